/*
 * Provides the assistant page, with two views. The setup view chooses a provider, model, endpoint
 * and session key. The ask view turns a written description into a plan of proposed parameter
 * changes. Offline requests are answered at once by local rules. Online ones go through the page's
 * service, which a 10 Hz timer polls for a result and cuts off at 30 seconds. showPlan renders the
 * plan, source links and running conversation. Apply writes each change as a host gesture after
 * recording the old values, which Undo restores. Changing the provider or the endpoint clears the
 * key, the plan and the conversation.
 */
#include "WrenlyPage.h"

#include "EditorLook.h"
#include "ParameterSpecs.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace orv::editor
{

namespace
{

// The page's own colours; they match the editor palette's accent, ink, muted, shadow and chassis.
const juce::Colour green { 0xffd4e400 };
const juce::Colour foreground { 0xffeceedd };
const juce::Colour secondary { 0xffa6ab94 };
const juce::Colour line { 0xff373c2c };
const juce::Colour background { 0xff0b0d08 };

// Character limits on typed text. The conversation sent with requests keeps only its last 6000
// characters.
constexpr int maxPromptLength = 2000;
constexpr int maxKeyLength = 512;
constexpr int maxModelLength = 100;
constexpr int maxEndpointLength = 2048;
constexpr int maxConversationLength = 6000;
// timerCallback cancels a request once this many whole seconds have passed, matching the 30 in the
// status texts.
constexpr int requestLimitSeconds = 30;
// Both the page's timer and the reaper's poll at this rate.
constexpr int pollHz = 10;

// Model IDs can be typed only with these characters.
const char* const modelCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:/";

const char* const setupStatus = "Choose a provider, add your key, or Continue offline.";
const char* const setupPrivacy = "Your key stays in memory for this editor session. No key is saved in songs or presets. "
                                 "Your voice stays local.";
const char* const offlinePrivacy = "Offline rules. No API key needed. Your voice stays local.";
const char* const onlinePrivacy = "Only your description and settings go to the selected provider. Your voice stays local.";

// One note per provider, read as providerNotes[providerIndex()], in the order of the provider box.
const char* const providerNotes[] {
    "OpenAI API credits are separate from ChatGPT subscriptions. Add API billing if needed. Web research requires a "
    "supported model.",
    "Google AI Studio offers limited free API access to selected models. Provider terms may allow free-tier prompts to "
    "improve its products. Live research is unavailable here.",
    "Groq offers a limited free developer tier. Model quotas vary; a free key does not mean unlimited requests. "
    "Suggestions use model knowledge, without live research.",
    "OpenRouter's free router chooses an available free model. Daily limits and availability apply. Suggestions use "
    "model knowledge, without live research.",
    "Use a trusted service with an OpenAI-compatible chat completions API. Set its exact model and HTTPS endpoint "
    "first, then paste its key. Suggestions have no live research.",
};

// The shared label style. Some labels override its font or colour afterwards.
void label (juce::Label& target, const juce::String& text)
{
    target.setText (text, juce::dontSendNotification);
    target.setColour (juce::Label::textColourId, secondary);
    target.setFont (juce::Font (12.0f));
}

// A spec row of any of the 217 parameters, or nullptr.
const ParameterSpec* specOf (const juce::String& id)
{
    // A linear scan of the spec table, where the first row with an equal ID wins.
    for (const auto& spec : parameterSpecs)
        if (id == spec.id)
            return &spec;
    return nullptr;
}

void setAsGesture (juce::RangedAudioParameter& parameter, float plainValue)
{
    // Begin, set and end together make the host see one discrete edit. The plain value is first
    // converted into the parameter's 0..1 range.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
    parameter.endChangeGesture();
}

// Every opener still running, of every link of every page. It reaps on a timer of its own, because
// an opener often ends long after its link and its page have gone (it can stay until the browser it
// started closes), and with no page left nothing else would wait for it. The framework deletes it
// at shutdown; an opener still running then outlives the plug-in and can no longer be waited for.
class OpenerReaper : public juce::DeletedAtShutdown,
                     private juce::Timer
{
public:
    ~OpenerReaper() override
    {
        // The timer is stopped before the last reap, so it cannot fire while the reaper is going
        // away.
        stopTimer();
        reap();
        // Clears the singleton pointer, so a later getInstance builds a fresh reaper instead of
        // returning this one.
        clearSingletonInstance();
    }

    void keep (std::unique_ptr<juce::ChildProcess> child)
    {
        children.push_back (std::move (child));
        // The timer runs only while at least one child is held.
        if (! isTimerRunning())
            startTimerHz (pollHz);
    }

    void reap()
    {
        // isRunning() waits for a child that has ended, which is what reaps it.
        children.erase (std::remove_if (children.begin(), children.end(), [] (const auto& child) { return ! child->isRunning(); }),
                        children.end());
        // An empty list stops polling until keep adds another child.
        if (children.empty())
            stopTimer();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (OpenerReaper)

private:
    void timerCallback() override { reap(); }

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
};

JUCE_IMPLEMENT_SINGLETON (OpenerReaper)

} // namespace

//==============================================================================
void FocusLink::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    {
        // The framework draws the text from the left edge, where the ring runs: the text moves
        // in, and a text that fills the whole width loses its last few units.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin ({ textIndent, 0 });
        juce::HyperlinkButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    }
    // Drawn after the saved state is restored, in unshifted coordinates, so the ring frames the
    // whole button.
    if (hasKeyboardFocus (false))
        focusRing (g, getLocalBounds().toFloat().reduced (1.0f), 4.0f);
}

//==============================================================================
SourceLink::SourceLink() : FocusLink ({}, {})
{
}

void SourceLink::setTarget (const juce::String& address)
{
    // The address is kept apart from the button's URL. open() checks and launches this string
    // itself.
    target = address;
    setURL (juce::URL (address));
}

bool SourceLink::open()
{
    // Each open first lets go of openers that have ended.
    reapFinished();

    // An address that began with "-" would reach the opener as an option.
    if (! target.startsWith ("https://"))
        return false;

    // The opener and the address are passed as separate arguments, with no shell in between.
    auto child = std::make_unique<juce::ChildProcess>();
    // A stream flag of 0 reads neither output of the child. If it fails to start, nothing is kept
    // and open returns false.
    if (! child->start (juce::StringArray { opener, target }, 0))
        return false;

    // Ownership passes to the reaper, which waits for the child after this link and page are gone.
    OpenerReaper::getInstance()->keep (std::move (child));
    return true;
}

void SourceLink::reapFinished()
{
    OpenerReaper::getInstance()->reap();
}

void SourceLink::clicked()
{
    // The base class would hand the address to a shell.
    open();
}

//==============================================================================
WrenlyPage::WrenlyPage (OndrelProcessor& processorToUse)
    : processor (processorToUse)
{
    setName ("Wrenly vocal assistant");
    setComponentID ("WrenlyPage");

    struct FieldText
    {
        juce::TextEditor& field;
        const char* name;
        const char* id;
        const char* placeholder;
        const char* tooltip;
    };

    // One table gives the five text fields their shared style. A null placeholder or tooltip
    // leaves that field without one.
    const FieldText fields[] {
        { prompt, "Describe your vocal sound", "wrenly.prompt",
          "Try: Brantic-era grit, tight and dry. Or: warm, intimate vocals with a soft echo.",
          "Describe an artist, era or sound. Include your song key and scale if you want pitch targets set. Reply to "
          "follow-up questions here." },
        { details, "Wrenly suggestion and parameter changes", "wrenly.details", nullptr, nullptr },
        { keyEditor, "Provider API key for this editor session", "wrenly.key", "Paste your provider's API key",
          "Kept in memory for this editor session. Never saved in your song or a preset. Sent only to the selected "
          "provider when you press Ask. Changing provider or custom endpoint clears the key." },
        { modelEditor, "AI model ID", "wrenly.model", nullptr,
          "Use the exact model ID offered by your provider. Defaults are starting points; free access and model "
          "availability can change." },
        { endpointEditor, "Custom HTTPS chat completions endpoint", "wrenly.endpoint",
          "https://llm.example.com/v1/chat/completions",
          "Full HTTPS OpenAI-compatible chat completions URL. Choose a provider you trust; the API key and description "
          "go to this destination. No credentials, queries or fragments in the URL. Editing clears the key." },
    };

    for (const auto& f : fields)
    {
        addAndMakeVisible (f.field);
        f.field.setColour (juce::TextEditor::backgroundColourId, background);
        f.field.setColour (juce::TextEditor::textColourId, foreground);
        f.field.setColour (juce::TextEditor::outlineColourId, line);
        f.field.setColour (juce::TextEditor::focusedOutlineColourId, green);
        f.field.setFont (juce::Font (14.0f));
        f.field.setIndents (12, 8);
        f.field.setName (f.name);
        f.field.setComponentID (f.id);
        if (f.placeholder != nullptr)
            f.field.setTextToShowWhenEmpty (f.placeholder, secondary);
        if (f.tooltip != nullptr)
            f.field.setTooltip (f.tooltip);
    }

    prompt.setMultiLine (true, true);
    prompt.setReturnKeyStartsNewLine (true);
    // The prompt is capped at 2000 characters as typed.
    prompt.setInputRestrictions (maxPromptLength);

    details.setMultiLine (true, true);
    details.setReadOnly (true);
    details.setScrollbarsShown (true);
    details.setText ("Describe the sound. Wrenly will suggest a starting point across your vocal chain.\n\n"
                     "Review the changes, Apply, and listen. Undo restores the settings from just before Apply.\n\n"
                     "Offline suggestions use local rules. Online AI interprets descriptions; web research is available "
                     "with supported OpenAI models.",
                     false);

    keyEditor.setMultiLine (false);
    // The key is shown only as mask characters and is capped at 512.
    keyEditor.setPasswordCharacter (static_cast<juce::juce_wchar> (0x2022));
    keyEditor.setInputRestrictions (maxKeyLength);

    modelEditor.setMultiLine (false);
    modelEditor.setInputRestrictions (maxModelLength, modelCharacters);

    endpointEditor.setMultiLine (false);
    endpointEditor.setInputRestrictions (maxEndpointLength);

    // Any edit to the endpoint clears the key, plan and conversation, so a key pasted for one
    // destination does not stay for another.
    endpointEditor.onTextChange = [this] { endpointEdited(); };

    modeBox.addItem ("Offline suggestions", 1);
    modeBox.addItem ("Online AI", 2);
    // The page starts in online mode, shown through the setup view that the constructor opens
    // below.
    modeBox.setSelectedId (2, juce::dontSendNotification);
    modeBox.setName ("Wrenly connection mode");
    modeBox.setComponentID ("wrenly.mode");
    modeBox.setTooltip ("Offline uses local rules. Online requires a provider API key and is subject to that provider's "
                        "limits or charges.");
    addAndMakeVisible (modeBox);
    modeBox.onChange = [this] { modeChanged(); };

    // One item per provider value, from 0 through Custom, with ID = value + 1.
    for (int provider = 0; provider <= static_cast<int> (orv::WrenlyProvider::Custom); ++provider)
        providerBox.addItem (orv::wrenlyProviderName (static_cast<orv::WrenlyProvider> (provider)), provider + 1);
    providerBox.setSelectedId (1, juce::dontSendNotification);
    providerBox.setName ("AI provider");
    providerBox.setComponentID ("wrenly.provider");
    providerBox.setTooltip ("Keys belong to their provider. Switching clears the previous key and conversation.");
    addAndMakeVisible (providerBox);
    providerBox.onChange = [this] { providerChanged(); };

    researchToggle.setButtonText ("Research the web");
    researchToggle.setToggleState (true, juce::dontSendNotification);
    researchToggle.setName ("Research artist reference online");
    researchToggle.setTooltip ("Supported OpenAI models may search for production references. Other providers give "
                               "suggestions without live research. Whole request limit: 30 seconds. No vocal audio is sent.");
    addAndMakeVisible (researchToggle);

    struct ButtonText
    {
        juce::TextButton& button;
        const char* text;
        const char* id;
        const char* tooltip;
    };

    const ButtonText buttons[] {
        { askButton, "Ask Wrenly", "wrenly.ask", "Generate a proposed vocal chain. Nothing changes until Apply changes." },
        { cancelButton, "Cancel", nullptr, "Cancel this request and discard its answer." },
        { applyButton, "Apply changes", "wrenly.apply", "Apply every validated suggested change to the listed controls." },
        { undoButton, "Undo", "wrenly.undo",
          "Restore the controls changed by the last Apply, including any later manual edits to those controls." },
        { setupButton, "API setup", "wrenly.connection",
          "Open provider setup and session credentials. This does not make an online request." },
        { useAIButton, "Use online AI", "wrenly.useAI",
          "Finish setup locally. Your first online request happens only when you press Ask Wrenly." },
        { offlineButton, "Continue offline", "wrenly.offline",
          "Use the vocal chain and offline suggestions without an API key or any online request." },
    };

    for (const auto& b : buttons)
    {
        b.button.setButtonText (b.text);
        b.button.setName (b.text);
        // Cancel gets no component ID. Each button's name is its text.
        if (b.id != nullptr)
            b.button.setComponentID (b.id);
        b.button.setTooltip (b.tooltip);
        b.button.setWantsKeyboardFocus (true);
        addAndMakeVisible (b.button);
    }

    askButton.onClick = [this] { ask(); };
    cancelButton.onClick = [this] { cancelClicked(); };
    applyButton.onClick = [this] { applyClicked(); };
    undoButton.onClick = [this] { undoPlan(); };
    setupButton.onClick = [this] { showSetup (true); };
    offlineButton.onClick = [this] { continueOffline(); };
    useAIButton.onClick = [this] { useOnlineAI(); };

    const std::pair<juce::Label*, const char*> labels[] {
        { &statusLabel, setupStatus },
        { &privacyLabel, "Keys stay in memory for this editor session. Your voice stays local." },
        { &keyLabel, "Your API key / session only" },
        { &modelLabel, "Model ID" },
        { &providerLabel, "AI provider" },
        { &endpointLabel, "Full HTTPS chat completions URL / set this before pasting your key" },
        { &welcomeLabel, "Hi, I'm Wrenly. Let's connect your AI." },
        { &stepsLabel, "1. Choose a provider below.\n2. Open its official dashboard and create an API key.\n"
                       "3. Paste the key, check the model, then Use online AI." },
        { &providerNote, "" },
    };

    for (const auto& [target, text] : labels)
    {
        addAndMakeVisible (*target);
        target->setMinimumHorizontalScale (1.0f);
        target->setJustificationType (juce::Justification::topLeft);
        label (*target, text);
    }

    welcomeLabel.setFont (juce::Font (23.0f, juce::Font::bold));
    welcomeLabel.setColour (juce::Label::textColourId, foreground);
    welcomeLabel.setComponentID ("wrenly.welcome");
    stepsLabel.setFont (juce::Font (13.0f));
    providerNote.setFont (juce::Font (12.0f));

    keyLink.setName ("Open official provider API key dashboard");
    keyLink.setComponentID ("wrenly.getKey");
    keyLink.setButtonText ("Get an API key");
    keyLink.setColour (juce::HyperlinkButton::textColourId, green);
    keyLink.setFont (juce::Font (13.0f), false, juce::Justification::centredLeft);
    addAndMakeVisible (keyLink);

    for (auto& link : sourceLinks)
    {
        // Source links stay hidden until showPlan gives them addresses.
        addChildComponent (link);
        link.setColour (juce::HyperlinkButton::textColourId, green);
        link.setFont (juce::Font (12.0f), false, juce::Justification::centredLeft);
    }

    setupShown = true;
    requestStartMs = 0.0;

    // Fills in the first provider's model, key link, note and research default, and shows the
    // setup view.
    providerChanged();
    setBusy (false);
    // Undo has nothing to restore until the first Apply.
    undoButton.setEnabled (false);
    startTimerHz (pollHz);
}

WrenlyPage::~WrenlyPage()
{
    stopTimer();
    // A running request is cancelled and the key text cleared before the page goes.
    service.cancel();
    keyEditor.clear();
}

//==============================================================================
int WrenlyPage::providerIndex() const
{
    // IDs 1 to 4 give indices 0 to 3, any higher ID gives Custom, and no selection (ID 0) gives
    // index 0.
    const auto n = providerBox.getSelectedId();
    if (n <= 0)
        return 0;
    if (n - 1 <= 3)
        return n - 1;
    return static_cast<int> (orv::WrenlyProvider::Custom);
}

orv::WrenlyProviderConfig WrenlyPage::providerConfig() const
{
    // Model and endpoint are passed trimmed, so stray spaces around a pasted value do not count.
    return { static_cast<orv::WrenlyProvider> (providerIndex()), modelEditor.getText().trim(),
             endpointEditor.getText().trim() };
}

void WrenlyPage::showStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

void WrenlyPage::providerChanged()
{
    // Keys belong to their provider, so a switch drops the key, the plan and the conversation.
    keyEditor.clear();
    plan = {};
    conversation.clear();
    applyButton.setEnabled (false);

    const auto p = providerIndex();
    const auto provider = static_cast<orv::WrenlyProvider> (p);

    // Cleared without a change message, so endpointEdited does not run a second time.
    endpointEditor.setText ({}, false);
    modelEditor.setText (orv::wrenlyDefaultModel (provider), false);
    keyLink.setURL (juce::URL (orv::wrenlyKeyURL (provider)));
    label (providerNote, providerNotes[p]);
    // Research defaults to on only where the provider supports it.
    researchToggle.setToggleState (orv::wrenlySupportsResearch (provider), juce::dontSendNotification);

    showStatus (setupStatus);
    setupShown = true;
    label (privacyLabel, setupPrivacy);

    resized();
    repaint();
    setBusy (false);
}

void WrenlyPage::setBusy (bool busy)
{
    askButton.setEnabled (! busy);
    modeBox.setEnabled (! busy);
    // Research can be toggled only in online mode (ID 2), with a provider that supports it, while
    // idle.
    researchToggle.setEnabled (! busy && modeBox.getSelectedId() == 2
                               && orv::wrenlySupportsResearch (providerConfig().provider));

    for (juce::Component* c : { static_cast<juce::Component*> (&providerBox), static_cast<juce::Component*> (&keyEditor),
                                static_cast<juce::Component*> (&modelEditor), static_cast<juce::Component*> (&endpointEditor),
                                static_cast<juce::Component*> (&setupButton), static_cast<juce::Component*> (&useAIButton),
                                static_cast<juce::Component*> (&offlineButton) })
        c->setEnabled (! busy);

    cancelButton.setVisible (busy);

    // The plan is validated on a copy, which leaves the stored plan as it is shown.
    auto copy = plan;
    applyButton.setEnabled (! busy && ! plan.changes.empty() && orv::validateWrenlyPlan (copy));
}

void WrenlyPage::showSetup (bool show)
{
    setupShown = show;
    if (show)
        label (privacyLabel, setupPrivacy);
    else
        label (privacyLabel, modeBox.getSelectedId() == 1 ? offlinePrivacy : onlinePrivacy);
    resized();
    repaint();
}

//==============================================================================
void WrenlyPage::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Only the custom provider shows the endpoint field. The others show the key link.
    const bool custom = providerIndex() == static_cast<int> (orv::WrenlyProvider::Custom);

    for (juce::Component* c : { static_cast<juce::Component*> (&welcomeLabel), static_cast<juce::Component*> (&stepsLabel),
                                static_cast<juce::Component*> (&providerNote), static_cast<juce::Component*> (&providerBox),
                                static_cast<juce::Component*> (&providerLabel), static_cast<juce::Component*> (&keyEditor),
                                static_cast<juce::Component*> (&keyLabel), static_cast<juce::Component*> (&modelEditor),
                                static_cast<juce::Component*> (&modelLabel), static_cast<juce::Component*> (&useAIButton),
                                static_cast<juce::Component*> (&offlineButton) })
        c->setVisible (setupShown);

    endpointEditor.setVisible (setupShown && custom);
    endpointLabel.setVisible (setupShown && custom);
    keyLink.setVisible (setupShown && ! custom);

    for (juce::Component* c : { static_cast<juce::Component*> (&prompt), static_cast<juce::Component*> (&details),
                                static_cast<juce::Component*> (&askButton), static_cast<juce::Component*> (&applyButton),
                                static_cast<juce::Component*> (&undoButton), static_cast<juce::Component*> (&modeBox),
                                static_cast<juce::Component*> (&researchToggle), static_cast<juce::Component*> (&setupButton) })
        c->setVisible (! setupShown);

    if (setupShown)
    {
        cancelButton.setVisible (false);
        for (auto& link : sourceLinks)
            link.setVisible (false);

        // Setup layout: the left 220 units hold the privacy note, and the fields start at x = 230.
        privacyLabel.setBounds (0, 202, 220, 110);
        welcomeLabel.setBounds (230, 0, w - 230, 31);
        stepsLabel.setBounds (230, 38, w - 230, 61);
        providerLabel.setBounds (230, 107, 200, 18);
        providerBox.setBounds (230, 130, 210, 32);
        keyLink.setBounds (458, 130, 180, 32);
        modelLabel.setBounds (w - 236, 107, 236, 18);
        modelEditor.setBounds (w - 236, 130, 236, 32);
        keyLabel.setBounds (230, 175, w - 230, 18);
        keyEditor.setBounds (230, 197, w - 230, 32);
        if (custom)
        {
            endpointLabel.setBounds (230, 240, w - 230, 18);
            endpointEditor.setBounds (230, 260, w - 230, 32);
            providerNote.setBounds (230, 300, w - 230, 34);
        }
        else
        {
            providerNote.setBounds (230, 244, w - 230, 61);
        }
        useAIButton.setBounds (230, h - 35, 150, 32);
        offlineButton.setBounds (394, h - 35, 150, 32);
        statusLabel.setBounds (560, h - 37, w - 560, 37);
        return;
    }

    // Cancel follows the service's busy flag whenever the ask view is laid out.
    cancelButton.setVisible (service.busy.load());

    privacyLabel.setBounds (0, 291, 220, 70);
    modeBox.setBounds (0, 186, 210, 30);
    researchToggle.setBounds (0, 220, 220, 28);
    setupButton.setBounds (0, 254, 110, 28);
    prompt.setBounds (230, 0, w - 230, 68);
    askButton.setBounds (230, 78, 130, 32);
    cancelButton.setBounds (370, 78, 84, 32);
    applyButton.setBounds (w - 238, 78, 148, 32);
    undoButton.setBounds (w - 80, 78, 80, 32);
    statusLabel.setBounds (230, 115, w - 230, 23);

    int shownLinks = 0;
    for (const auto& link : sourceLinks)
        if (link.isVisible())
            ++shownLinks;

    // Each visible link takes a 19-unit row at the bottom, and the details box keeps at least 50.
    // For example, h = 400 with three links gives 400 - 57 - 145 = 198.
    details.setBounds (230, 145, w - 230, juce::jmax (50, h - 19 * shownLinks - 145));

    auto y = h - 19 * shownLinks;
    for (auto& link : sourceLinks)
    {
        if (! link.isVisible())
            continue;
        link.setBounds (230, y, w - 230, 19);
        y += 19;
    }
}

void WrenlyPage::paint (juce::Graphics& g)
{
    juce::Path leaf;
    // A leaf outline in the left column. A digit is drawn only where its cell's top-left corner
    // lies inside it.
    leaf.startNewSubPath (34.0f, 144.0f);
    leaf.cubicTo (1.0f, 62.0f, 53.0f, 3.0f, 172.0f, 2.0f);
    leaf.cubicTo (193.0f, 102.0f, 140.0f, 159.0f, 34.0f, 144.0f);
    leaf.closeSubPath();

    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
    for (int i = 0; i <= 12; ++i)
    {
        // Alpha falls with each row, from 1.0 at row 0 to about 0.54 at row 12.
        g.setColour (green.withAlpha (0.5f + 0.5f * (1.0f - static_cast<float> (i) / 13.0f)));
        for (int j = 0; j <= 19; ++j)
        {
            const auto x = 8.5f * static_cast<float> (j) + 9.0f;
            const auto y = 11.0f * static_cast<float> (i) + 7.0f;
            if (! leaf.contains (x, y))
                continue;
            // A fixed pattern: where (17i + 7j) mod 5 is 0 or 1 the cell shows "1", so about two
            // cells in five.
            const auto digit = (17 * i + 7 * j) % 5 <= 1 ? "1" : "0";
            g.drawText (digit, juce::Rectangle<int> (static_cast<int> (x), static_cast<int> (y), 9, 12),
                        juce::Justification::centred, false);
        }
    }

    juce::Path stem;
    stem.startNewSubPath (24.0f, 158.0f);
    stem.quadraticTo (76.0f, 97.0f, 151.0f, 26.0f);
    g.setColour (green);
    g.strokePath (stem, juce::PathStrokeType (1.2f));

    g.setColour (foreground);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    // With the fonts of some systems the caption is a little wider than the column: it may narrow
    // slightly before it is cut short with an ellipsis.
    g.drawFittedText ("Your sound, steeped.", juce::Rectangle<int> (0, 155, 224, 27), juce::Justification::centredLeft, 1,
                      0.85f);
}

//==============================================================================
void WrenlyPage::endpointEdited()
{
    // The same clearing as a provider change, without resetting the model or the view.
    keyEditor.clear();
    plan = {};
    conversation.clear();
    applyButton.setEnabled (false);
}

void WrenlyPage::modeChanged()
{
    // Selecting online opens setup. Selecting offline shows the ask view with the offline privacy
    // note.
    showSetup (modeBox.getSelectedId() == 2);
    setBusy (false);
}

void WrenlyPage::cancelClicked()
{
    service.cancel();
    // Dropping the plan ensures that an answer from the cancelled request cannot be applied.
    plan = {};
    showStatus ("Cancelled. Your settings are unchanged.");
    setBusy (false);
}

void WrenlyPage::applyClicked()
{
    if (applyPlan (plan))
    {
        showStatus ("Applied. Listen, adjust, or Undo.");
        // Apply stays disabled after success until setBusy next re-checks a plan.
        applyButton.setEnabled (false);
    }
}

void WrenlyPage::continueOffline()
{
    // Set without notification, so modeChanged does not run. The view is laid out here instead.
    modeBox.setSelectedId (1, juce::dontSendNotification);
    setupShown = false;
    label (privacyLabel, offlinePrivacy);
    resized();
    repaint();
    setBusy (false);
    showStatus ("Offline suggestions / no API key needed");

    // The surrounding editor may react; selectTab, for example, is where focus goes when this
    // button leaves with its view.
    if (onContinueOffline)
        onContinueOffline();
}

void WrenlyPage::useOnlineAI()
{
    juce::String error;
    if (! orv::validateWrenlyConfig (providerConfig(), error))
    {
        showStatus (error);
        return;
    }

    const auto key = keyEditor.getText();
    // An empty key, or one holding a carriage return, line feed or tab, is refused.
    if (key.trim().isEmpty() || key.containsAnyOf ("\r\n\t"))
    {
        showStatus ("Paste a valid API key, or Continue offline.");
        return;
    }

    modeBox.setSelectedId (2, juce::dontSendNotification);
    setupShown = false;
    label (privacyLabel, onlinePrivacy);
    resized();
    repaint();
    setBusy (false);
    // No request is made here; the key is first used when Ask is pressed.
    showStatus ("Ready to ask " + orv::wrenlyProviderName (providerConfig().provider) + " / key not yet verified");
}

void WrenlyPage::openSetupForRequest()
{
    setupShown = true;
    label (privacyLabel, setupPrivacy);
    resized();
    repaint();
}

//==============================================================================
juce::var WrenlyPage::currentSettings() const
{
    // The var takes the DynamicObject through its reference count, so returning the var keeps it
    // alive.
    auto* settings = new juce::DynamicObject();
    juce::var result (settings);

    // Only the first numLiveParameters spec rows are included, as plain stored values.
    for (int row = 0; row < numLiveParameters; ++row)
    {
        const auto* id = parameterSpecs[row].id;
        if (const auto* value = processor.parameters.getRawParameterValue (id))
            settings->setProperty (id, static_cast<double> (value->load()));
    }
    return result;
}

void WrenlyPage::ask()
{
    // A second Ask while a request runs does nothing.
    if (service.busy.load())
        return;

    const auto description = prompt.getText().trim();
    if (description.isEmpty())
    {
        showStatus ("Describe the vocal sound first.");
        prompt.grabKeyboardFocus();
        return;
    }

    plan = {};
    applyButton.setEnabled (false);
    for (auto& link : sourceLinks)
        link.setVisible (false);
    // The details box takes back the rows of the links it no longer shows.
    resized();

    if (modeBox.getSelectedId() == 1)
    {
        // Offline mode answers at once from local rules, with no key, request or timer involved.
        lastDescription = description;
        showPlan (orv::offlineWrenly (description, currentSettings()));
        return;
    }

    // A missing key is caught before the configuration is validated, and setup opens so it can be
    // pasted.
    if (keyEditor.getText().trim().isEmpty())
    {
        showStatus ("Online AI needs your API key in API setup. Offline works without one.");
        openSetupForRequest();
        return;
    }

    lastDescription = description;
    const auto config = providerConfig();
    juce::String error;
    if (! orv::validateWrenlyConfig (config, error))
    {
        showStatus (error);
        openSetupForRequest();
        return;
    }

    const auto body = orv::wrenlyRequest (description, conversation, currentSettings(),
                                          researchToggle.getToggleState(), config);
    // An empty body means the request could not be built, so nothing is sent.
    if (body.isEmpty())
    {
        showStatus ("Request is too long or the model name is invalid. Shorten it and retry.");
        return;
    }

    if (service.startRequest (body, keyEditor.getText().trim(), config))
    {
        // The 30-second limit counts from here, and the busy state locks the inputs until a
        // result, cancel or timeout.
        requestStartMs = clockMs();
        setBusy (true);
        showStatus ("Thinking / up to 30 seconds");
    }
    else
    {
        showStatus ("Could not start. Check Connection and retry.");
    }
}

void WrenlyPage::timerCallback()
{
    orv::WrenlyPlan result;
    if (service.takeResult (result))
    {
        // The thread hands its plan over just before it clears busy; wait for that last step so
        // that the controls and the Cancel button follow the finished request.
        if (service.busy.load())
            service.cancel();

        showPlan (std::move (result));
        return;
    }

    if (! service.busy.load())
        return;

    // Whole seconds since the start. For example, 30.4 s gives 30, which reaches the limit.
    const auto seconds = static_cast<int> ((clockMs() - requestStartMs) / 1000.0);
    showStatus ("Thinking / " + juce::String (seconds) + " / 30 seconds");

    if (seconds >= requestLimitSeconds)
    {
        service.cancel();
        plan = {};
        showStatus ("30-second limit reached. Retry or use offline suggestions.");
        setBusy (false);
    }
}

juce::String WrenlyPage::valueText (const juce::String& id, float value)
{
    const auto* spec = specOf (id);
    // An ID with no spec row shows the bare value to two decimals.
    if (spec == nullptr)
        return juce::String (value, 2);

    // Discrete rows take the nearest whole value when applied, so that is what is shown.
    const bool discrete = spec->kind != ParameterKind::Float || spec->interval >= 1.0f;
    // Adding zero turns a rounded negative zero into the plain 0 that the parameter takes.
    const auto whole = std::round (static_cast<double> (value)) + 0.0;

    if (spec->kind == ParameterKind::Bool)
        return whole >= 1.0 ? "On" : "Off";

    if (spec->kind == ParameterKind::Choice)
    {
        // Choice names are stored joined by "|". An index outside the list shows as empty text.
        const auto choices = juce::StringArray::fromTokens (spec->choices, "|", {});
        const auto index = static_cast<int> (whole);
        return index >= 0 && index < choices.size() ? choices[index] : juce::String();
    }

    juce::String text;
    if (discrete)
    {
        std::ostringstream stream;
        // The stream prints a whole double without a decimal point; for example, 3.0 prints as 3.
        stream << whole;
        text = stream.str();
    }
    else
    {
        text = juce::String (static_cast<double> (value), 2);
    }

    // The unit is appended only when the row has one. For example, a continuous value of -6.4
    // prints as -6.40 followed by its unit.
    if (spec->unit[0] != 0)
        text << " " << spec->unit;
    return text;
}

void WrenlyPage::showPlan (orv::WrenlyPlan p)
{
    plan = std::move (p);

    for (auto& link : sourceLinks)
        link.setVisible (false);

    // An error plan shows only its error, adds nothing to the conversation, and stays unappliable.
    if (plan.error.isNotEmpty())
    {
        details.setText (plan.error, false);
        showStatus ("No changes applied. Retry or use offline suggestions.");
        setBusy (false);
        resized();
        return;
    }

    auto text = plan.summary;

    if (plan.question.isNotEmpty())
        text << "\n\nWRENLY ASKS\n" << plan.question << "\nReply in the description box, then Ask Wrenly again.";

    if (! plan.changes.empty())
    {
        text << "\n\nPROPOSED CHANGES / " << static_cast<int> (plan.changes.size()) << "\n";
        for (const auto& change : plan.changes)
        {
            const auto* spec = specOf (change.id);
            const auto name = spec != nullptr ? juce::String (spec->name) : change.id;
            text << name << "   " << valueText (change.id, change.value) << "\n" << change.reason << "\n\n";
        }
    }

    if (! plan.sources.empty())
    {
        text << "SOURCES\n";
        for (const auto& source : plan.sources)
            text << source.title << "\n" << source.url << "\n";

        // Only as many sources as there are link slots get a clickable link. All of them appear as
        // text above.
        for (size_t i = 0; i < sourceLinks.size() && i < plan.sources.size(); ++i)
        {
            auto& link = sourceLinks[i];
            link.setButtonText (plan.sources[i].title);
            link.setTarget (plan.sources[i].url);
            link.setTooltip (plan.sources[i].url);
            link.setVisible (true);
        }
    }

    details.setText (text, false);
    details.moveCaretToTop (false);

    if (modeBox.getSelectedId() == 1)
        showStatus ("Offline suggestion / no web research");
    else
        showStatus (plan.researched ? "Online AI / web sources found" : "Online AI / no web sources returned");

    // Each exchange is appended and the whole conversation trimmed to its last 6000 characters, so
    // the oldest turns drop first.
    conversation = (conversation + "\nUser: " + lastDescription + "\nWrenly: " + plan.summary + "\nQuestion: " + plan.question)
                       .getLastCharacters (maxConversationLength);

    setBusy (false);
    resized();
}

bool WrenlyPage::applyPlan (const orv::WrenlyPlan& planToApply)
{
    auto copy = planToApply;
    // Validation runs on a copy, so the plan that is applied is exactly the one the page showed.
    if (planToApply.changes.empty() || ! orv::validateWrenlyPlan (copy))
    {
        showStatus ("Suggestion rejected: invalid or unavailable controls.");
        return false;
    }

    std::vector<orv::WrenlyChange> taken;
    std::vector<juce::RangedAudioParameter*> targets;
    // Every parameter is looked up before any is written, so a missing ID leaves all controls
    // unchanged.
    for (const auto& change : planToApply.changes)
    {
        auto* parameter = processor.parameters.getParameter (change.id);
        if (parameter == nullptr)
            return false;
        // Records each control's current plain value. Undo restores it, even when later manual
        // edits changed that control.
        taken.push_back ({ change.id, parameter->convertFrom0to1 (parameter->getValue()), {} });
        targets.push_back (parameter);
    }

    for (size_t i = 0; i < targets.size(); ++i)
        setAsGesture (*targets[i], planToApply.changes[i].value);

    // Replaces any earlier snapshot, so Undo restores only the most recent Apply.
    snapshot = std::move (taken);
    undoButton.setEnabled (true);
    return true;
}

bool WrenlyPage::undoPlan()
{
    if (snapshot.empty())
        return false;

    // Moved out and then cleared, so a second Undo finds nothing to restore.
    const auto restoring = std::move (snapshot);
    snapshot.clear();

    for (const auto& entry : restoring)
        if (auto* parameter = processor.parameters.getParameter (entry.id))
            setAsGesture (*parameter, entry.value);

    undoButton.setEnabled (false);
    showStatus ("Restored the settings from before Apply.");
    return true;
}

} // namespace orv::editor
