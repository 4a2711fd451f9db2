/*
 * Builds the plug-in window around one surface of fixed design size and keeps that surface scaled
 * and centred in whatever window the host gives. The outer editor owns the Interface. The
 * Interface constructor creates the preset bar, page tabs, module enable toggles and shared
 * controls, then opens on page 10. selectTab is the single path for switching pages: it sets what
 * is visible, turns the EQ analyser and its graph timer on or off, and returns keyboard focus to
 * the tab. A 20 Hz timer polls the processor's atomics for meters, pitch, saturation band count,
 * delay sync and the current program, and repaints only what changed.
 */
#include "PluginEditor.h"

#include <cmath>

#include "EQGainBank.h"
#include "EQInstrument.h"
#include "EditorSurface.h"
#include "GatePage.h"
#include "PluginProcessor.h"
#include "WrenlyPage.h"

using namespace orv::editor;

namespace
{
// Window limits as multiples of the design size: 1120 by 740 allows a window from 896 by 592 up to
// 1680 by 1110.
constexpr float minimumScale = 0.8f;
constexpr float maximumScale = 1.5f;

// Enable parameter IDs, indexed by module k. Toggle k is named after page k + 1, so each module's
// own page is k + 1, and page 0 holds all of the toggles.
const char* const enableIds[OndrelEditor::Interface::numModules] { "tune.enabled", "comp.enabled", "deess.enabled",
                                                                   "sat.enabled",  "verb.enabled", "delay.enabled",
                                                                   "drive.enabled", "eq.enabled",  "gate.enabled" };

// Pitch-class names with C at index 0. Index j is also bit j of tune.customMask.
const char* const noteNames[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

/** A telemetry note number as the display takes it: -1 unless finite and within 0..127. */
float validNote (float v)
{
    return std::isfinite (v) && v >= 0.0f && v <= 127.0f ? v : -1.0f;
}
} // namespace

//==================================================================================================
OndrelEditor::OndrelEditor (OndrelProcessor& p) : juce::AudioProcessorEditor (p)
{
    // The surface exists before setSize runs. setSize calls resized, which returns early while
    // content is null.
    content = std::make_unique<Interface> (p);
    addAndMakeVisible (*content);

    setResizable (true, true);
    // With the fixed aspect ratio set below, a window dragged by the host or user keeps the
    // 1120:740 proportion within these limits.
    setResizeLimits (juce::roundToInt (designWidth * minimumScale), juce::roundToInt (designHeight * minimumScale),
                     juce::roundToInt (designWidth * maximumScale), juce::roundToInt (designHeight * maximumScale));
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setSize (designWidth, designHeight);
}

OndrelEditor::~OndrelEditor()
{
    // The surface is released first, so its destructor (stopping timers, clearing editorOpen and
    // the analyser flag) runs before the rest of the editor is torn down.
    content.reset();
}

void OndrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (chassis);
}

void OndrelEditor::resized()
{
    if (content == nullptr)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The smaller ratio keeps the whole surface inside the window. For example, 1400 by 740 gives
    // s = min(1.25, 1.0) = 1.0, leaving 280 pixels of bars at the sides.
    const auto s = juce::jmin (w / (float) designWidth, h / (float) designHeight);
    // An empty window (a host can pass through one while it sets up its view) would make the
    // transform singular, and every coordinate conversion through it would fail.
    if (! (s > 0.0f))
        return;

    // The framework would scale a non-zero position along with the surface, so the surface stays at
    // the origin and its transform carries the centring offset after the scale.
    const auto x = (float) juce::roundToInt ((w - (float) designWidth * s) * 0.5f);
    // Half the leftover space, rounded to whole window pixels. In the 1400 by 740 example, x =
    // (1400 - 1120) * 0.5 = 140 and y = 0.
    const auto y = (float) juce::roundToInt ((h - (float) designHeight * s) * 0.5f);
    content->setBounds (0, 0, designWidth, designHeight);
    // Scaling before translating keeps the offset in window pixels rather than design units.
    content->setTransform (juce::AffineTransform::scale (s).translated (x, y));
}

//==================================================================================================
OndrelEditor::Interface::Interface (OndrelProcessor& p) : processor (p), tooltipWindow (this, 600)
{
    // The look is a member of this surface, so the destructor detaches it again before the member
    // is destroyed.
    setLookAndFeel (&look);
    // The surface holds the focus whenever no control has been chosen: a click on empty space
    // rests it here, and the framework hands it here rather than to some control when the
    // focused widget goes away. Tab stays within the surface.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    // The listener is desktop-wide and sees focus changes anywhere, so the destructor removes it
    // before anything else.
    juce::Desktop::getInstance().addFocusChangeListener (&scrollToFocus);
    auto& tree = processor.parameters;

    presetBox.setName ("Factory preset");
    presetBox.setTooltip ("Choose an original vocal-chain starting point. Set key and scale for your song.");
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presetBox.addItem (processor.getProgramName (i), i + 1);
    // shownProgram is what the box currently shows. presetPicked and the timer compare it with
    // currentProgram to tell a host change from a user pick.
    shownProgram = processor.currentProgram.load();
    // Item IDs are the program index + 1, because a combo box reads ID 0 as no selection.
    presetBox.setSelectedId (shownProgram + 1, juce::dontSendNotification);
    presetBox.onChange = [this] { presetPicked(); };
    addAndMakeVisible (presetBox);

    chainOrderBox.setName ("Signal chain order");
    chainOrderBox.setTooltip (parameterHelp ("chainOrder"));
    // Items come from the parameter's own choice list, starting at ID 1, the numbering the
    // attachment maps to choice index 0.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter ("chainOrder")))
        chainOrderBox.addItemList (choice->choices, 1);
    chainOrderAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "chainOrder", chainOrderBox);
    addAndMakeVisible (chainOrderBox);

    setupButton (loadButton, "Load", [this] { choosePreset (false); });
    setupButton (saveButton, "Save", [this] { choosePreset (true); });
    setupButton (reloadButton, "Reload", [this] { reloadPreset(); });
    reloadButton.setTooltip ("Restore the currently named factory preset, replacing manual edits. Selecting a "
                             "different preset applies it immediately.");

    setupButton (advancedButton, "Advanced", [this] { toggleAdvanced(); });
    advancedButton.setComponentID ("advanced.controls");
    advancedButton.setTooltip ("Show or hide expert controls. Hidden controls keep their values and continue "
                               "processing.");

    for (int j = 0; j < numPages; ++j)
    {
        // Each tab's lambda captures its own j by value, so each tab selects its own page.
        setupButton (tabs[(size_t) j], pageNames[(size_t) j], [this, j] { selectTab (j); });
        tabs[(size_t) j].setTooltip ("Show " + pageNames[(size_t) j] + " controls");
        tabs[(size_t) j].getProperties().set ("moduleTab", true);
        tabs[(size_t) j].getProperties().set ("effectIcon", j);
    }

    for (int k = 0; k < numModules; ++k)
    {
        auto& toggle = enableToggles[(size_t) k];
        toggle = std::make_unique<Control> (tree, enableIds[k], "Enabled", Control::Kind::Toggle, juce::String(),
                                            "Enable " + pageNames[(size_t) k + 1]);
        addAndMakeVisible (*toggle);
        // The button for module k opens page k + 1, the page whose tab bears the same name as the
        // toggle.
        setupButton (openButtons[(size_t) k], "Open controls", [this, k] { selectTab (k + 1); });
    }

    // These three go on page 0, whose controls selectTab keeps visible on every page.
    add (0, "inputGain", "Input", Control::Kind::Slider, " dB", {});
    add (0, "outputGain", "Output", Control::Kind::Slider, " dB", {});
    add (0, "mix", "Parallel mix", Control::Kind::Slider, " %", {});

    for (int j = 0; j < 12; ++j)
    {
        auto& button = noteButtons[(size_t) j];
        const juce::String name (noteNames[j]);
        // The click toggles the button's state, and the lambda then rewrites the mask parameter.
        // The attachment below redraws every button from the stored value.
        setupButton (button, name, [this, j] { toggleCustomNote (j); });
        button.setClickingTogglesState (true);
        button.setTooltip ("Include " + name + " in the Custom scale (absolute pitch class)");
        button.setName ("Custom scale " + name);
    }

    if (auto* mask = tree.getParameter ("tune.customMask"))
    {
        customMaskAttachment = std::make_unique<juce::ParameterAttachment> (
            *mask,
            [this] (float v)
            {
                // Bit j lights button j. For example, a mask of 145 (bits 0, 4 and 7) lights C, E
                // and G. The buttons are set without notification, so redrawing them never writes
                // the parameter back.
                const auto m = (int) v;
                for (int j = 0; j < 12; ++j)
                    noteButtons[(size_t) j].setToggleState (((m >> j) & 1) != 0, juce::dontSendNotification);
            },
            nullptr);
        // Pushes the stored value once, so the buttons match the parameter before any change
        // arrives.
        customMaskAttachment->sendInitialUpdate();
    }

    satBandBox.setName ("Saturation band to edit");
    satBandBox.setTooltip ("Choose a band to edit its drive, blend, level and distortion style. Band count "
                           "determines which bands process audio.");
    // Six band items. The timer later disables those above the active band count.
    for (int i = 1; i <= 6; ++i)
        satBandBox.addItem ("Band " + juce::String (i), i);
    satBandBox.setSelectedId (1, juce::dontSendNotification);
    satBandBox.onChange = [this] { bindBand(); };
    // Added hidden. selectTab shows it only on page 4, as it does the EQ band box on page 8.
    addChildComponent (satBandBox);

    eqBandBox.setName ("Equalizer band to edit");
    eqBandBox.setTooltip ("Select one of seven equalizer bands. You can also click a node in the response graph.");
    eqBandBox.setWantsKeyboardFocus (true);
    for (int i = 1; i <= 7; ++i)
        eqBandBox.addItem ("Band " + juce::String (i), i);
    eqBandBox.setSelectedId (1, juce::dontSendNotification);
    eqBandBox.onChange = [this] { bindEQBand(); };
    addChildComponent (eqBandBox);

    pitchInstrument.setName ("Live pitch instrument");
    // The display covers its whole area with its own background: marking it opaque spares the
    // surface from redrawing what lies under it on each of its 20 Hz repaints.
    pitchInstrument.setOpaque (true);
    addChildComponent (pitchInstrument);

    setSize (OndrelEditor::designWidth, OndrelEditor::designHeight);
    // The surface opens on page 10, the page that shows wrenlyPage.
    selectTab (10);
    // The flag is raised before the first poll and lowered in the destructor.
    processor.editorOpen = true;
    // One immediate poll fills the meters, pitch display and preset box, rather than waiting 50 ms
    // for the first tick.
    timerCallback();
    startTimerHz (20);
}

OndrelEditor::Interface::~Interface()
{
    // The focus listener and the timer go first, so no callback reaches a surface that is being
    // destroyed.
    juce::Desktop::getInstance().removeFocusChangeListener (&scrollToFocus);
    stopTimer();
    processor.editorOpen = false;
    // The audio side fills analyser blocks only while the EQ page is shown. With no editor, that
    // is switched off.
    processor.eqAnalyserEnabled = false;

    if (eqInstrument != nullptr)
    {
        eqInstrument->stopTimer();
        // A drag on the graph that is still under way is ended, as selectTab also does when the
        // graph is hidden.
        endEQDrag();
    }

    // Releases an open preset dialog. Its callback holds only a SafePointer, so it cannot reach
    // this surface afterwards.
    fileChooser.reset();
    setLookAndFeel (nullptr);
}

void OndrelEditor::Interface::setupButton (juce::TextButton& button, const juce::String& text,
                                           std::function<void()> action)
{
    button.setButtonText (text);
    button.setName (text);
    button.setComponentID (text);
    button.setWantsKeyboardFocus (true);
    button.onClick = std::move (action);
    // Every button set up here is visible and focusable, so Tab reaches it inside the focus
    // container.
    addAndMakeVisible (button);
}

void OndrelEditor::Interface::endEQDrag()
{
    // Ends only a drag that is actually under way, so it can be called whenever the graph is
    // hidden or torn down.
    if (eqInstrument != nullptr && eqInstrument->dragging)
        eqInstrument->endDrag();
}

//==================================================================================================
void OndrelEditor::Interface::selectTab (int n)
{
    // Only a focus the editor holds is moved: a page change never takes it from the host.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // isParentOf checks every level of nesting, so a focused control deep inside a page also
    // counts.
    const auto focusInside = focused == this || isParentOf (focused);

    // Out-of-range requests clamp; for example, n = -3 selects page 0.
    page = juce::jlimit (0, numPages - 1, n);
    ensurePage (page);

    for (int i = 0; i < numPages; ++i)
    {
        tabs[(size_t) i].setToggleState (i == page, juce::dontSendNotification);
        // A control on page i shows when page i is selected, and page 0's controls show on every
        // page.
        for (auto& control : pages[(size_t) i])
            control->setVisible (i == page || i == 0);
    }

    for (int k = 0; k < numModules; ++k)
    {
        // A module's toggle shows on the overview and on its own page. Its Open button shows only
        // on the overview.
        enableToggles[(size_t) k]->setVisible (page == 0 || page == k + 1);
        openButtons[(size_t) k].setVisible (page == 0);
    }
    chainOrderBox.setVisible (page == 0);
    for (auto& button : noteButtons)
        button.setVisible (page == 1);
    pitchInstrument.setVisible (page == 1);
    satBandBox.setVisible (page == 4);
    for (auto& control : satBandControls)
        control->setVisible (page == 4);
    eqBandBox.setVisible (page == 8);
    for (auto& control : eqBandControls)
        control->setVisible (page == 8);
    if (eqInstrument != nullptr)
        eqInstrument->setVisible (page == 8);
    if (gainBank != nullptr)
        gainBank->setVisible (page == 8);
    if (gatePage != nullptr)
        gatePage->setVisible (page == 9);
    if (wrenlyPage != nullptr)
        wrenlyPage->setVisible (page == 10);

    updateDisclosure();
    // The processor publishes analyser blocks only while this flag is set, which is only on the EQ
    // page.
    processor.eqAnalyserEnabled = (page == 8);
    resized();

    if (eqInstrument != nullptr)
    {
        if (page == 8)
        {
            // One step at once, so the graph is current when it appears, then 20 Hz steps while it
            // stays.
            eqInstrument->timerCallback();
            eqInstrument->startTimerHz (20);
        }
        else
        {
            eqInstrument->stopTimer();
            // Leaving the EQ page stops the graph's timer and closes any drag it had open.
            endEQDrag();
        }
    }

    // timerCallback refreshes only the current page's state, so it runs again straight after the
    // switch.
    timerCallback();
    rebuildSurface();
    repaint();

    // The control that had the focus may have left with its page ("Open controls", "Continue
    // offline"); the selected tab is where the user can see it and go on from.
    if (focusInside)
        tabs[(size_t) page].grabKeyboardFocus();
}

void OndrelEditor::Interface::toggleAdvanced()
{
    // Disclosure is remembered separately for each page, so returning to a page restores its
    // choice.
    advanced[(size_t) page] = ! advanced[(size_t) page];
    updateDisclosure();
    resized();
    rebuildSurface();
    repaint();
}

void OndrelEditor::Interface::toggleCustomNote (int j)
{
    if (customMaskAttachment == nullptr)
        return;
    // The mask is read from the parameter's stored value, not from the buttons, whose state the
    // click has just changed.
    const auto* raw = processor.parameters.getRawParameterValue ("tune.customMask");
    const auto m = raw != nullptr ? (int) raw->load() : 0;
    // XOR flips only bit j. For example, mask 145 with j = 4 (E) becomes 129. It is written as one
    // complete gesture, so the host records a single edit.
    customMaskAttachment->setValueAsCompleteGesture ((float) (m ^ (1 << j)));
}

//==================================================================================================
float OndrelEditor::Interface::quantiseMeter (float v)
{
    // NaN, infinities and negative readings all show as 0.
    if (! std::isfinite (v) || v < 0.0f)
        return 0.0f;
    // Capped at 1000 and rounded to four decimals; for example, 0.123456 becomes 0.1235. Jitter
    // below that step is not a change in timerCallback.
    return (float) (std::round ((double) juce::jmin (v, 1000.0f) * 10000.0) / 10000.0);
}

void OndrelEditor::Interface::timerCallback()
{
    const std::array<float, 4> now { quantiseMeter (processor.inputLevel.load()),
                                     quantiseMeter (processor.outputLevel.load()),
                                     quantiseMeter (processor.compReductionDb.load()),
                                     quantiseMeter (processor.deEssReductionDb.load()) };
    // Repaints only the meter strip, 560 by 65 at (49, 625), and only when a rounded reading
    // changed.
    if (now != meters)
    {
        meters = now;
        repaint (49, 625, 560, 65);
    }

    if (page == 1)
    {
        const auto d = validNote (processor.detectedNote.load());
        const auto t = validNote (processor.targetNote.load());
        auto c = processor.pitchConfidence.load();
        // A non-finite confidence reads as 0, and any other value is clamped to 0..1.
        c = std::isfinite (c) ? juce::jlimit (0.0f, 1.0f, c) : 0.0f;
        // No voiced note stays -1. Otherwise the note is rounded to hundredths; for example,
        // 60.4371 becomes 60.44, so tiny drifts do not repaint.
        const auto a = d < 0.0f ? -1.0f : (float) (std::round ((double) d * 100.0) / 100.0);

        // A new detected or target note repaints. Confidence has to move by at least 0.02.
        if (a != pitchInstrument.detectedNote || t != pitchInstrument.targetNote
            || std::abs (c - pitchInstrument.confidence) >= 0.02f)
        {
            pitchInstrument.detectedNote = a;
            pitchInstrument.targetNote = t;
            pitchInstrument.confidence = c;
            pitchInstrument.setDescription (a < 0.0f ? juce::String ("No voiced input")
                                                     : "Detected " + noteName (a) + ", target " + noteName (t));
            if (pitchInstrument.isVisible())
                pitchInstrument.repaint();
        }
    }

    if (page == 4)
    {
        const auto* raw = processor.parameters.getRawParameterValue ("sat.bands");
        const auto n = raw != nullptr ? (int) raw->load() : 0;
        // n + 1 is the number of active bands; for example, n = 2 enables band items 1 to 3.
        // shownBandCount caches it, so the controls change only when the count does.
        if (n + 1 != shownBandCount)
        {
            shownBandCount = n + 1;
            for (int i = 1; i <= 6; ++i)
                satBandBox.setItemEnabled (i, i <= n + 1);
            if (satBandBox.getSelectedId() > n + 1)
                satBandBox.setSelectedId (1, juce::sendNotificationAsync);

            auto& list = pages[4];
            // Entries from index 3 on are enabled while i - 2 <= n. For example, n = 1 keeps index
            // 3 live and dims index 4 onward to alpha 0.36. Indices 0 to 2 are left as they are.
            for (size_t i = 3; i < list.size(); ++i)
            {
                const auto on = (int) i - 2 <= n;
                list[i]->setEnabled (on);
                list[i]->setAlpha (on ? 1.0f : 0.36f);
            }
        }
    }

    // The size check keeps index 4 valid before the page's controls exist. With sync on, control 0
    // dims and control 4 is live; with sync off, the reverse.
    if (page == 6 && pages[6].size() > 4)
    {
        const auto* raw = processor.parameters.getRawParameterValue ("delay.sync");
        const auto sync = raw != nullptr && raw->load() > 0.5f;
        pages[6][0]->setEnabled (! sync);
        pages[6][0]->setAlpha (sync ? 0.4f : 1.0f);
        pages[6][4]->setEnabled (sync);
        pages[6][4]->setAlpha (sync ? 1.0f : 0.4f);
    }

    if (page == 8 && gainBank != nullptr)
        gainBank->tick();

    if (page == 9 && gatePage != nullptr && gatePage->isShowing())
        gatePage->refreshHeader();

    // Follows program changes made by the host or a restored state, without firing the box's
    // onChange.
    const auto p = processor.currentProgram.load();
    if (p != shownProgram)
    {
        shownProgram = p;
        presetBox.setSelectedId (p + 1, juce::dontSendNotification);
    }
}
