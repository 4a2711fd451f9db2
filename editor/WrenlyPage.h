#pragma once

// The assistant page: the user describes a vocal sound, asks the offline rules or a language-model
// provider, reviews the proposed changes, applies them in one step and undoes them. Editor-internal.

#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"
#include "Wrenly.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace orv::editor
{

/** A link that shows the look's focus ring while it holds the keyboard focus; the framework's
    link draws no sign of it. */
class FocusLink : public juce::HyperlinkButton
{
public:
    using juce::HyperlinkButton::HyperlinkButton;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Units between the link's left edge and its text, clear of the ring. */
    static constexpr int textIndent = 6;
};

/** A link to a web page that a provider cited. The address came from outside, so it is handed to
    the desktop's opener as one argument of a child process, never through a shell; the process
    object is kept until the child has ended, past the link and its page, so that it is reaped.
    Message thread. */
class SourceLink : public FocusLink
{
public:
    SourceLink();

    /** The address as received; it is passed on byte for byte. */
    void setTarget (const juce::String& address);
    const juce::String& getTarget() const { return target; }

    /** Starts the opener with the address; false when there is none or the opener cannot start. */
    bool open();

    /** Forgets the openers of every link that have ended, which reaps them; a timer of their own
        does so as well while any runs. */
    static void reapFinished();

    /** The program that opens an address; tests point it elsewhere. */
    juce::String opener { "xdg-open" };

    void clicked() override;
    void clicked (const juce::ModifierKeys&) override { clicked(); }

private:
    juce::String target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceLink)
};

/** Page 10 of the editor. The surface builds it with the processor, installs onContinueOffline
    and destroys it with itself; everything runs on the message thread. */
class WrenlyPage : public juce::Component,
                   public juce::Timer
{
public:
    explicit WrenlyPage (OndrelProcessor& processor);
    /** Stops the timer, cancels and joins any request, clears the key, then the members go. */
    ~WrenlyPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** 10 Hz: collects a finished plan, counts the seconds of a running request, ends it at 30. */
    void timerCallback() override;

    /** Provider, trimmed model and trimmed endpoint as the fields show them. */
    orv::WrenlyProviderConfig providerConfig() const;
    /** Resets key, plan, conversation, model and endpoint for the newly chosen provider. */
    void providerChanged();
    /** Enables or disables the controls for a running request. */
    void setBusy (bool busy);
    /** Switches between the setup view and the main view. */
    void showSetup (bool show);

    /** Current plain value of each live parameter, keyed by id, in table order. */
    juce::var currentSettings() const;
    /** Turns the prompt into a plan: offline at once, online through the request thread. */
    void ask();
    /** Makes p the plan on show and renders it into the details box and the source links. */
    void showPlan (orv::WrenlyPlan p);
    /** Snapshots the plan's parameters, then sets each one as a host gesture; all or nothing. */
    bool applyPlan (const orv::WrenlyPlan& planToApply);
    /** Restores the parameters the last Apply touched; false when there is nothing to undo. */
    bool undoPlan();

    /** The text the details box shows for one change's value: the value the parameter takes. */
    static juce::String valueText (const juce::String& id, float value);

    //==============================================================================
    std::function<void()> onContinueOffline;

    OndrelProcessor& processor;
    orv::WrenlyService service;

    orv::WrenlyPlan plan;
    std::vector<orv::WrenlyChange> snapshot;
    juce::String conversation;
    juce::String lastDescription;

    juce::TextEditor prompt, details, keyEditor, modelEditor, endpointEditor;
    juce::ComboBox modeBox, providerBox;
    juce::ToggleButton researchToggle;
    juce::TextButton askButton, cancelButton, applyButton, undoButton, setupButton;
    juce::Label statusLabel, privacyLabel, keyLabel, modelLabel, providerLabel, endpointLabel, welcomeLabel,
        stepsLabel, providerNote;
    juce::TextButton useAIButton, offlineButton;
    FocusLink keyLink;
    std::array<SourceLink, 3> sourceLinks;

    bool setupShown = true;
    double requestStartMs = 0.0;
    /** Milliseconds on a steady clock, on which the request's time limit counts; tests set their own. */
    std::function<double()> clockMs { [] { return juce::Time::getMillisecondCounterHiRes(); } };

private:
    void endpointEdited();
    void modeChanged();
    void cancelClicked();
    void applyClicked();
    void continueOffline();
    void useOnlineAI();
    void openSetupForRequest();
    void showStatus (const juce::String& text);
    int providerIndex() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrenlyPage)
};

} // namespace orv::editor
