/*
 * Tests the editor's `Control` wrapper, the `parameterHelp` texts behind its tooltips, and the
 * drawing of `OrvLook` through a gallery of widgets. The `ControlsTest` fixture owns a processor
 * whose parameter state each `Control` binds to, and an `OrvLook` that tests attach before drawing
 * and detach afterwards. `plain` and `setPlain` read and write parameters in their own units. The
 * help tests check that band ids fold onto shared rows and that sentence counts and exact texts
 * hold. The `Control` tests cover layout, attachments, tooltips, value text, reset and Shift
 * fine-dragging, with `GestureCounter` counting host gestures. `Gallery` lays out every widget for
 * snapshots at 1x and 1.5x and for focus-ring and popup-menu checks.
 */
#include "Controls.h"
#include "EditorHarness.h"
#include "EditorLook.h"
#include "PluginProcessor.h"
#include "ValueBoxColours.h"

using namespace orv::editor;

namespace
{
class ControlsTest : public ::testing::Test
{
protected:
    // Reads the raw atomic value, so the result is in the parameter's own units, such as dB, not 0
    // to 1.
    float plain (const juce::String& id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    // Converts a plain value to the normalised position and sets it through the host path, so
    // bound widgets and listeners see it as a host edit.
    void setPlain (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Each test gets a fresh processor, so parameter values never leak between tests.
    OndrelProcessor processor;
    OrvLook look;
};

/** Counts the host gestures that the editor begins and ends. */
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Only the gesture callbacks count anything; value changes are ignored, so a test can check
    // that an edit is wrapped in exactly one begin/end pair.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
    int begun = 0, ended = 0;
};
} // namespace

//==================================================================================================
TEST (ParameterHelp, FoldsBandIdsBeforeTheLookup)
{
    // Each numbered band or crossover id is paired with the generic row whose help it must share.
    const struct
    {
        const char* id;
        const char* sameAs;
    } rows[] = {
        { "eq.b7.freq", "eq.band.freq" },  { "eq.b1.freq", "eq.band.freq" }, { "eq.b3.q", "eq.band.q" },
        { "eq.b4.gain", "eq.band.gain" },  { "eq.b2.type", "eq.band.type" }, { "sat.b2.mix", "sat.band.mix" },
        { "sat.b6.style", "sat.band.style" }, { "sat.b1.drive", "sat.band.drive" },
        { "sat.b3.level", "sat.band.level" }, { "sat.cross5", "sat.crossover" }, { "sat.cross1", "sat.crossover" },
    };
    for (const auto& row : rows)
    {
        // The non-empty check matters: two missing entries would otherwise compare equal.
        EXPECT_FALSE (parameterHelp (row.id).isEmpty()) << row.id;
        EXPECT_EQ (parameterHelp (row.id), parameterHelp (row.sameAs)) << row.id;
    }

    // Ids that must not fold, or fold onto nothing.
    EXPECT_NE (parameterHelp ("eq.enabled"), parameterHelp ("eq.band.enabled"));
    EXPECT_FALSE (parameterHelp ("eq.enabled").isEmpty());
    // `sat.bands` starts with "sat.b" but names the band count, so it must keep its own row and
    // not fold onto a band row.
    EXPECT_TRUE (parameterHelp ("sat.bands").contains ("bands"));
    EXPECT_NE (parameterHelp ("sat.bands"), parameterHelp ("sat.band.mix"));
    // Bare prefixes without a number, wrong letter case, an empty id and the MIDI row all yield an
    // empty string, not some nearby row.
    for (auto id : { "eq.bogus", "eq.b1.bogus", "midi.enabled", "", "Mix", "eq.b", "sat.b", "unknown" })
        EXPECT_EQ (parameterHelp (id), juce::String()) << id;
}

TEST (ParameterHelp, EveryAudioParameterHasPlainSentencesAndMidiSettingsHaveNone)
{
    // Specs from `numLiveParameters` up to `numParameters` are the rows past the live ones and
    // must have no help. Every live row must have some.
    for (int i = 0; i < orv::numParameters; ++i)
    {
        const juce::String id (orv::parameterSpecs[i].id);
        const auto text = parameterHelp (id);
        if (i >= orv::numLiveParameters)
        {
            EXPECT_TRUE (text.isEmpty()) << id;
            continue;
        }
        ASSERT_FALSE (text.isEmpty()) << id;
        // Sentences are counted as one plus the number of ". " separators. For example, "A. B. C."
        // has two separators and counts 3.
        int sentences = 1;
        for (auto at = text.indexOf (". "); at >= 0; at = text.indexOf (at + 2, ". "))
            ++sentences;
        EXPECT_TRUE (text.endsWithChar ('.')) << id;
        EXPECT_TRUE (sentences == 2 || sentences == 3) << id << ": " << text;
    }
}

TEST (ParameterHelp, ModuleSwitchesAndModuleLevelRowsNameTheirPage)
{
    const char* modules[] = { "tune", "comp", "deess", "sat", "verb", "delay", "drive", "eq", "gate" };
    // Module k is named by `pageNames[k + 1]`, so the page names are shifted one place from this
    // module list.
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE (parameterHelp (juce::String (modules[k]) + ".enabled").startsWith ("Enables " + pageNames[(size_t) k + 1]))
            << modules[k];

    // Module-level mix and output rows must name their module, so they are not confused with band
    // or chain-wide rows.
    EXPECT_TRUE (parameterHelp ("comp.mix").contains ("OrvComp"));
    EXPECT_TRUE (parameterHelp ("gate.mix").contains ("OrvGate"));
    EXPECT_TRUE (parameterHelp ("gate.output").contains ("OrvGate"));
}

TEST (ParameterHelp, QuotedTextsStandAsWritten)
{
    const struct
    {
        const char* id;
        const char* text;
    } rows[] = {
        { "chainOrder",
          "Reorders compression, de-essing and saturation. Gate, pitch correction and EQ stay before them; Drive, Delay and Reverb follow." },
        { "tune.enabled",
          "Enables OrvTune pitch correction, transposition and added vibrato. Bypass preserves the live pitch display without applying the effect." },
        { "tune.humanize",
          "Reduces correction when input is within 35 cents of its target. Higher values retain more small pitch variations; larger errors still receive correction." },
        { "comp.ratio",
          "Sets compression strength above threshold. Higher ratios allow less level increase; Limit uses a strong 100:1 ratio." },
        { "sat.crossover",
          "Sets an active boundary between saturation bands. Raising it assigns more low-frequency content below that boundary; active crossovers are sorted by frequency." },
        { "sat.band.style",
          "Chooses the selected band's nonlinear shaping curve. Tape, Tube, Transformer, Soft Clip, Fold, Bitcrush and Rectify create different harmonic textures." },
        { "delay.sync",
          "Uses host tempo and Beat division for repeat spacing. Turn off to use Delay time in milliseconds; unavailable host tempo falls back to 120 BPM." },
        { "eq.band.gain",
          "Boosts with positive dB and cuts with negative dB. Applies to Bell, Low Shelf and High Shelf; pass, Notch and Off types ignore gain. Range is +/-24 dB." },
        { "eq.band.type",
          "Chooses Bell, Low Shelf, High Shelf, High-pass, Low-pass, Notch or Off. Pass and Notch use frequency and Q; gain applies only to Bell and shelves." },
        { "gate.lookahead",
          "Lets detection lead the delayed audio by up to 20 ms, helping preserve onsets. Higher values anticipate more; reported gate latency remains fixed." },
        { "gate.detector",
          "Peak follows brief level peaks; RMS averages energy over about 10 ms. Peak catches onsets readily; RMS is smoother on sustained sound." },
        { "gate.external",
          "Uses the host's external sidechain as the gate detector. If no usable sidechain is supplied, the detector falls back to the vocal input." },
        { "comp.enabled",
          "Enables OrvComp dynamic compression. Bypass removes its gain reduction, makeup gain and parallel blend from the chain." },
    };
    // Compared verbatim, so any wording change to these rows must be made here as well.
    for (const auto& row : rows)
        EXPECT_EQ (parameterHelp (row.id), juce::String (row.text)) << row.id;
}

//==================================================================================================
TEST_F (ControlsTest, EachKindShowsOnlyItsWidgetWithIdAndName)
{
    // The fifth argument is the value suffix. An optional sixth argument, used further down, is
    // the fallback tooltip.
    Control knob (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Slider, " dB");
    Control choice (processor.parameters, "comp.ratio", "Ratio", Control::Kind::Choice, {});
    Control toggle (processor.parameters, "comp.enabled", "Enabled", Control::Kind::Toggle, {});

    // Pairs each control with the widget its kind should show.
    const struct
    {
        Control& control;
        juce::Component& widget;
    } rows[] = { { knob, knob.slider }, { choice, choice.box }, { toggle, toggle.toggle } };

    for (const auto& row : rows)
    {
        // Only the widget of the control's kind is added as a child, even though every `Control`
        // also owns the others, such as `box`.
        EXPECT_EQ (row.control.getNumChildComponents(), 1);
        EXPECT_EQ (row.widget.getParentComponent(), &row.control);
        EXPECT_TRUE (row.widget.isVisible());
        EXPECT_TRUE (row.widget.getWantsKeyboardFocus());
        // The id and label are copied onto the widget, and the control itself is found first by
        // id.
        EXPECT_EQ (row.widget.getComponentID(), row.control.getComponentID());
        EXPECT_EQ (row.widget.getName(), row.control.label);
        EXPECT_EQ (row.control.getName(), row.control.label);
        // A new control is unparented and has empty bounds until its owner lays it out.
        EXPECT_EQ (row.control.getParentComponent(), nullptr);
        EXPECT_TRUE (row.control.getBounds().isEmpty());
    }
    EXPECT_EQ (harness::findById (knob, "comp.threshold"), &knob);
    EXPECT_EQ (toggle.toggle.getButtonText(), "Enabled");
    EXPECT_NE (knob.sliderAttachment, nullptr);
    EXPECT_NE (choice.boxAttachment, nullptr);
    EXPECT_NE (toggle.toggleAttachment, nullptr);
    // Only the attachment for the control's own kind is created.
    EXPECT_EQ (knob.boxAttachment, nullptr);
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 110);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 23);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
}

TEST_F (ControlsTest, WidgetsSitWhereTheirKindPutsThem)
{
    // Each row gives a control size and the widget bounds expected there. A slider starts 25 down
    // and gets the remaining height, clamped at 0: 20 - 25 gives 0. A choice box is inset 12 each
    // side (180 - 24 = 156) at a fixed height of 35. A toggle is inset 7 each side (160 - 14 =
    // 146), 36 high, and its y matches (h - 36) / 2 with integer division: 100 gives 32, 37 gives
    // 0, 10 gives -13.
    const struct
    {
        Control::Kind kind;
        const char* id;
        int w, h;
        juce::Rectangle<int> widget;
    } rows[] = {
        { Control::Kind::Slider, "comp.threshold", 110, 140, { 0, 25, 110, 115 } },
        { Control::Kind::Slider, "comp.threshold", 80, 20, { 0, 25, 80, 0 } },
        { Control::Kind::Choice, "comp.ratio", 180, 80, { 12, 39, 156, 35 } },
        { Control::Kind::Choice, "comp.ratio", 20, 20, { 12, 39, 0, 35 } },
        { Control::Kind::Toggle, "comp.enabled", 160, 100, { 7, 32, 146, 36 } },
        { Control::Kind::Toggle, "comp.enabled", 160, 35, { 7, 0, 146, 36 } },
        { Control::Kind::Toggle, "comp.enabled", 160, 37, { 7, 0, 146, 36 } },
        { Control::Kind::Toggle, "comp.enabled", 10, 10, { 7, -13, 0, 36 } },
    };

    for (const auto& row : rows)
    {
        Control control (processor.parameters, row.id, "Caption", row.kind, {});
        control.setSize (row.w, row.h);
        // Picks the widget matching the row's kind, so one expectation covers all three kinds.
        const juce::Component* widget = row.kind == Control::Kind::Slider ? static_cast<juce::Component*> (&control.slider)
                                        : row.kind == Control::Kind::Choice ? static_cast<juce::Component*> (&control.box)
                                                                             : &control.toggle;
        EXPECT_EQ (widget->getBounds(), row.widget) << row.id << " at " << row.w << " x " << row.h;
    }
}

TEST_F (ControlsTest, TooltipsCarryHelpAndTheKnobHint)
{
    const auto help = parameterHelp ("comp.threshold");
    Control knob (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Slider, " dB");
    EXPECT_EQ (knob.getTooltip(), help);
    // The slider adds the drag hint, with a leading space, after the help text. The control itself
    // shows only the help.
    EXPECT_EQ (knob.slider.getTooltip(), help + " Drag to adjust; double-click to reset; Shift for fine adjustment.");

    // The value box is the slider's first child Label and must carry the slider's tooltip.
    auto* valueBox = dynamic_cast<juce::Label*> (knob.slider.getChildComponent (0));
    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (valueBox->getTooltip(), knob.slider.getTooltip());

    // The editor's look recreates the value box; the new one and its text editor keep the text.
    knob.setLookAndFeel (&look);
    valueBox = dynamic_cast<juce::Label*> (knob.slider.getChildComponent (0));
    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (valueBox->getTooltip(), knob.slider.getTooltip());
    // Opening the editor creates a TextEditor inside the box, which must carry the same tooltip.
    // `hideEditor (true)` then discards the edit.
    valueBox->showEditor();
    ASSERT_NE (valueBox->getCurrentTextEditor(), nullptr);
    EXPECT_EQ (valueBox->getCurrentTextEditor()->getTooltip(), knob.slider.getTooltip());
    valueBox->hideEditor (true);
    knob.setLookAndFeel (nullptr);

    Control choice (processor.parameters, "eq.b3.type", "Type", Control::Kind::Choice, {});
    // A numbered band id gets the folded band row's help.
    EXPECT_EQ (choice.getTooltip(), parameterHelp ("eq.band.type"));
    EXPECT_EQ (choice.box.getTooltip(), choice.getTooltip());

    Control toggle (processor.parameters, "delay.sync", "Tempo sync", Control::Kind::Toggle, {});
    EXPECT_EQ (toggle.toggle.getTooltip(), parameterHelp ("delay.sync"));

    // Without a help row the fallback is used; the knob hint is appended even to nothing.
    Control fallback (processor.parameters, "midi.enabled", "MIDI", Control::Kind::Toggle, {}, "Fallback text.");
    EXPECT_EQ (fallback.getTooltip(), "Fallback text.");
    EXPECT_EQ (fallback.toggle.getTooltip(), "Fallback text.");
    // With no help row and no fallback, the control's tooltip is empty, but the slider still
    // prepends nothing and keeps the hint's leading space.
    Control bare (processor.parameters, "midi.transpose", "Transpose", Control::Kind::Slider, {});
    EXPECT_EQ (bare.getTooltip(), juce::String());
    EXPECT_EQ (bare.slider.getTooltip(), " Drag to adjust; double-click to reset; Shift for fine adjustment.");
}

TEST_F (ControlsTest, KnobValueBoxIsInkOnChassisInAShadowOutline)
{
    Control knob (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Slider, " dB");
    knob.setLookAndFeel (&look);
    knob.setSize (110, 140);
    valuebox::expectInkOnChassisInAShadowOutline (knob.slider, knob);
    knob.setLookAndFeel (nullptr);
}

TEST_F (ControlsTest, ChoiceBoxListsTheChoicesAndFollowsTheParameter)
{
    Control ratio (processor.parameters, "comp.ratio", "Ratio", Control::Kind::Choice, {});
    // Items take ids from 1, so id = index + 1 and item 6 has id 7.
    ASSERT_EQ (ratio.box.getNumItems(), 7);
    EXPECT_EQ (ratio.box.getItemText (0), "1.5:1");
    EXPECT_EQ (ratio.box.getItemId (6), 7);
    EXPECT_EQ (ratio.box.getItemText (6), "Limit");
    EXPECT_EQ (ratio.box.getSelectedId(), 2); // default "2:1"

    // The choice's plain value is its index, so 5 selects id 6. Selecting id 1 then writes back
    // index 0.
    setPlain ("comp.ratio", 5.0f);
    EXPECT_EQ (ratio.box.getText(), "10:1");
    ratio.box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("comp.ratio"), 0.0f);

    // A Choice bound to a non-choice parameter gets an empty list rather than failing.
    Control notAChoice (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Choice, {});
    EXPECT_EQ (notAChoice.box.getNumItems(), 0);
}

TEST_F (ControlsTest, ToggleAndKnobMoveWithTheirParameterBothWays)
{
    Control toggle (processor.parameters, "comp.enabled", "Enabled", Control::Kind::Toggle, {});
    EXPECT_FALSE (toggle.toggle.getToggleState());
    toggle.toggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("comp.enabled"), 1.0f);
    setPlain ("comp.enabled", 0.0f);
    EXPECT_FALSE (toggle.toggle.getToggleState());

    // Values are checked with a tolerance, since the slider and the parameter range may round
    // differently.
    Control knob (processor.parameters, "verb.decay", "Decay", Control::Kind::Slider, " s");
    setPlain ("verb.decay", 5.0f);
    EXPECT_NEAR (knob.slider.getValue(), 5.0, 1e-4);
    knob.slider.setValue (1.25, juce::sendNotificationSync);
    EXPECT_NEAR (plain ("verb.decay"), 1.25f, 1e-4f);
}

TEST_F (ControlsTest, ValueTextShowsTheChosenDecimalsAndSuffix)
{
    Control knob (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Slider, " dB");
    auto* valueBox = dynamic_cast<juce::Label*> (knob.slider.getChildComponent (0));
    ASSERT_NE (valueBox, nullptr);

    // Without `setDecimalPlaces`, the text shows one decimal followed by the suffix.
    EXPECT_EQ (knob.slider.getTextFromValue (-18.0), "-18.0 dB");
    EXPECT_EQ (valueBox->getText(), "-18.0 dB");

    const struct
    {
        int places;
        double value;
        const char* text;
    } rows[] = { { 0, -18.0, "-18 dB" }, { 0, -17.6, "-18 dB" }, { 2, -12.345, "-12.35 dB" }, { 1, 3.0, "3.0 dB" } };
    for (const auto& row : rows)
    {
        knob.setDecimalPlaces (row.places);
        EXPECT_EQ (knob.slider.getTextFromValue (row.value), row.text);
        EXPECT_EQ (knob.valueText (row.value), row.text);
    }

    // Changing the places also refreshes the text already in the value box, not only new
    // conversions.
    knob.setDecimalPlaces (2);
    EXPECT_EQ (valueBox->getText(), "-18.00 dB");
    // Parsing accepts text with or without the suffix.
    EXPECT_NEAR (knob.slider.getValueFromText ("-12.5 dB"), -12.5, 1e-9);
    EXPECT_NEAR (knob.slider.getValueFromText ("7"), 7.0, 1e-9);
}

TEST_F (ControlsTest, DoubleClickAndAltClickResetToTheDefaultInPlainUnits)
{
    // A skewed range: the default must come back exactly, not through a rounded position.
    Control speed (processor.parameters, "tune.speed", "Speed", Control::Kind::Slider, " ms");
    speed.setSize (110, 140);
    const juce::Point<float> centre (55, 50);

    GestureCounter gestures;
    processor.addListener (&gestures);

    // Double-clicking resets from 200 to the expected default of 40, inside exactly one host
    // gesture.
    setPlain ("tune.speed", 200.0f);
    speed.slider.mouseDoubleClick (harness::mouseEvent (speed.slider, centre, juce::ModifierKeys::leftButtonModifier, centre, 2));
    EXPECT_FLOAT_EQ (plain ("tune.speed"), 40.0f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);

    setPlain ("tune.speed", 321.0f);
    // Alt-click on press is the second reset path. The release carries no button flag, as a real
    // release would.
    const auto altClick = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    speed.slider.mouseDown (harness::mouseEvent (speed.slider, centre, altClick));
    speed.slider.mouseUp (harness::mouseEvent (speed.slider, centre, juce::ModifierKeys::altModifier));
    EXPECT_FLOAT_EQ (plain ("tune.speed"), 40.0f);

    processor.removeListener (&gestures);
}

TEST_F (ControlsTest, ShiftDragMovesATenthAsFarAsAPlainDrag)
{
    Control threshold (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Slider, " dB");
    threshold.setSize (110, 140);
    // A 50 px drag straight up from the knob's centre.
    const juce::Point<float> start (55, 50), up (55, 0);
    const auto normalised = [this] { return processor.parameters.getParameter ("comp.threshold")->getValue(); };

    GestureCounter gestures;
    processor.addListener (&gestures);

    auto before = normalised();
    harness::drag (threshold.slider, start, up);
    const auto plainMove = normalised() - before;
    // A plain 50 px drag moves the normalised value by 50/250, i.e. 250 px covers the whole range.
    // The drag must also open and close one gesture.
    EXPECT_NEAR (plainMove, 50.0f / 250.0f, 0.01f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);

    before = normalised();
    harness::drag (threshold.slider, start, up, juce::ModifierKeys::shiftModifier);
    const auto fineMove = normalised() - before;
    EXPECT_NEAR (fineMove / plainMove, FineSlider::fineDragFraction, 0.01f);

    // Pressing Shift halfway through a drag slows it from there on, without a jump.
    before = normalised();
    auto& slider = threshold.slider;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto shiftLeft = juce::ModifierKeys (left | juce::ModifierKeys::shiftModifier);
    slider.mouseDown (harness::mouseEvent (slider, start, left));
    // First 20 px without Shift. Then the same position is repeated with Shift held, which must
    // not move the value.
    slider.mouseDrag (harness::mouseEvent (slider, { 55, 30 }, left, start));
    const auto midway = normalised() - before;
    slider.mouseDrag (harness::mouseEvent (slider, { 55, 30 }, shiftLeft, start));
    EXPECT_FLOAT_EQ (normalised() - before, midway);
    // A further 20 px with Shift adds only 2/250, so the total is 22/250.
    slider.mouseDrag (harness::mouseEvent (slider, { 55, 10 }, shiftLeft, start));
    slider.mouseUp (harness::mouseEvent (slider, { 55, 10 }, juce::ModifierKeys::shiftModifier, start));
    EXPECT_NEAR (midway, 20.0f / 250.0f, 0.005f);
    EXPECT_NEAR (normalised() - before, (20.0f + 2.0f) / 250.0f, 0.005f);

    processor.removeListener (&gestures);
}

TEST_F (ControlsTest, UnknownIdGivesAnUnboundButHarmlessControl)
{
    for (auto kind : { Control::Kind::Slider, Control::Kind::Choice, Control::Kind::Toggle })
    {
        // An id with no parameter must still build, show the fallback tooltip, have no items and
        // paint.
        Control control (processor.parameters, "no.such.parameter", "Nothing", kind, {}, "Fallback.");
        control.setSize (120, 140);
        EXPECT_EQ (control.getTooltip(), "Fallback.");
        EXPECT_EQ (control.box.getNumItems(), 0);
        harness::snapshot (control);
    }
}

TEST_F (ControlsTest, DisabledSwitchIsDrawnTranslucent)
{
    Control control (processor.parameters, "comp.enabled", "Enabled", Control::Kind::Toggle, {});
    control.setLookAndFeel (&look);
    control.setSize (160, 36);
    setPlain ("comp.enabled", 1.0f);

    // 7 is the toggle's left inset from the layout test; the point sits on the thumb of a switch
    // that is on.
    const juce::Point<float> thumb (7 + 28, 18);
    EXPECT_TRUE (harness::hasColourAt (harness::snapshot (control), thumb, phosphor));
    control.setEnabled (false);
    // Disabling multiplies the thumb colour's alpha by 0.4, and the same holds when snapshotted at
    // 1.5x.
    EXPECT_TRUE (harness::hasColourAt (harness::snapshot (control), thumb, phosphor.withMultipliedAlpha (0.4f)));
    EXPECT_TRUE (harness::hasColourAt (harness::snapshot (control, 1.5f), thumb, phosphor.withMultipliedAlpha (0.4f), 1.5f));
    control.setLookAndFeel (nullptr);
}

//==================================================================================================
namespace
{
/** Every widget the look draws, in each state worth seeing, for the snapshot folder. */
class Gallery : public juce::Component
{
public:
    // Binds seven controls to the same state as the fixture, so parameter values set beforehand
    // show in the snapshot.
    explicit Gallery (juce::AudioProcessorValueTreeState& state)
        : threshold (state, "comp.threshold", "Threshold", Control::Kind::Slider, " dB"),
          speed (state, "tune.speed", "Retune speed", Control::Kind::Slider, " ms"),
          mix (state, "verb.mix", "Mix", Control::Kind::Slider, " %"),
          ratio (state, "comp.ratio", "Ratio", Control::Kind::Choice, {}),
          enabled (state, "comp.enabled", "Enabled", Control::Kind::Toggle, {}),
          sync (state, "delay.sync", "Tempo sync", Control::Kind::Toggle, {}),
          disabledKnob (state, "gate.range", "Range", Control::Kind::Slider, " dB")
    {
        // Set on the gallery so every child draws with the member look.
        setLookAndFeel (&look);

        const char* captions[] = { "Plain", "On", "Disabled", "Hovered" };
        for (int i = 0; i < 4; ++i)
        {
            auto& b = buttons[(size_t) i];
            b.setButtonText (captions[i]);
            addAndMakeVisible (b);
        }
        // The four buttons show plain, toggled on, disabled and hovered.
        buttons[1].setToggleState (true, juce::dontSendNotification);
        buttons[2].setEnabled (false);
        buttons[3].setState (juce::Button::buttonOver);

        for (int i = 0; i < 4; ++i)
        {
            auto& tab = tabs[(size_t) i];
            // Tabs use pages 0, 3, 6 and 10, and each carries its page index as the `effectIcon`
            // property.
            const int page = i == 3 ? 10 : i * 3;
            tab.setButtonText (pageNames[(size_t) page]);
            tab.getProperties().set ("moduleTab", true);
            tab.getProperties().set ("effectIcon", page);
            addAndMakeVisible (tab);
        }
        tabs[1].setToggleState (true, juce::dontSendNotification);

        const char* switchCaptions[] = { "Enabled", "Enabled", "Listen", "Enabled" };
        for (int i = 0; i < 4; ++i)
        {
            auto& s = switches[(size_t) i];
            s.setButtonText (switchCaptions[i]);
            addAndMakeVisible (s);
        }
        // The switches show on, off, hovered, and on while disabled.
        switches[0].setToggleState (true, juce::dontSendNotification);
        switches[2].setState (juce::Button::buttonOver);
        switches[3].setToggleState (true, juce::dontSendNotification);
        switches[3].setEnabled (false);

        combo.addItemList ({ "Bell", "Low Shelf", "High Shelf" }, 1);
        combo.setSelectedId (2);
        addAndMakeVisible (combo);

        for (auto* c : { &threshold, &speed, &mix, &ratio, &enabled, &sync, &disabledKnob })
            addAndMakeVisible (c);
        disabledKnob.setEnabled (false);
        mix.setDecimalPlaces (0);

        // Seven faders, each with its band colour. Values -24 + 8i give -24 for the first, 0 for
        // the fourth and 24 for the last, spanning the whole range.
        for (size_t i = 0; i < faders.size(); ++i)
        {
            auto& f = faders[i];
            f.setSliderStyle (juce::Slider::LinearVertical);
            f.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 44, 18);
            f.getProperties().set ("eqGain", true);
            f.setColour (juce::Slider::thumbColourId, eqBandColours[i]);
            f.setRange (-24.0, 24.0, 0.1);
            f.setValue (-24.0 + 8.0 * (double) i);
            addAndMakeVisible (f);
        }
        // Called last, so `resized` lays out widgets that are already added and configured.
        setSize (940, 600);
    }

    // Clears the look pointer before the member look is destroyed.
    ~Gallery() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (chassis);
        // Four large panels frame the four widget groups. Two small ones below hold the
        // measurement readout and a third style.
        panel (g, { 10, 10, 430, 200 }, 8, false);
        panel (g, { 450, 10, 480, 200 }, 8, false);
        panel (g, { 10, 220, 430, 370 }, 8, false);
        panel (g, { 450, 220, 480, 370 }, 8, false);
        panel (g, { 470, 520, 180, 60 }, 12, true);
        panel (g, { 660, 520, 250, 60 }, 4, false);

        // Each icon is drawn twice, at two sizes and in two colours, in rows stepped 36 px apart.
        for (int i = 0; i < orv_icons::numIcons; ++i)
        {
            orv_icons::draw (g, i, { 20.0f + 36.0f * (float) i, 170, 24, 24 }, ink);
            orv_icons::draw (g, i, { 22.0f + 36.0f * (float) i, 150, 16, 16 }, accent);
        }
        measurement (g, noteName (61.2f) + "  -12.5 dB  440.0 Hz", { 470, 530, 170, 40 }, 12.0f, phosphor,
                     juce::Justification::centred);
    }

    void resized() override
    {
        for (int i = 0; i < 4; ++i)
        {
            buttons[(size_t) i].setBounds (20 + 104 * i, 20, 96, 34);
            tabs[(size_t) i].setBounds (20 + 104 * i, 64, 96, 36);
            switches[(size_t) i].setBounds (460 + 116 * i, 20, 112, 36);
        }
        combo.setBounds (20, 108, 200, 35);
        ratio.setBounds (460, 70, 200, 90);
        enabled.setBounds (680, 70, 160, 50);
        sync.setBounds (680, 120, 160, 50);
        threshold.setBounds (20, 230, 130, 150);
        speed.setBounds (160, 230, 130, 150);
        mix.setBounds (300, 230, 130, 150);
        disabledKnob.setBounds (20, 400, 110, 130);
        for (size_t i = 0; i < faders.size(); ++i)
            faders[i].setBounds (470 + 62 * (int) i, 230, 54, 280);
    }

    // Declared first, so the look is built before and destroyed after every widget that uses it.
    OrvLook look;
    std::array<juce::TextButton, 4> buttons, tabs;
    std::array<juce::ToggleButton, 4> switches;
    juce::ComboBox combo;
    Control threshold, speed, mix, ratio, enabled, sync, disabledKnob;
    std::array<juce::Slider, 7> faders;
};
} // namespace

TEST_F (ControlsTest, GalleryOfEveryWidgetRendersAtBothScales)
{
    // Values are set before the gallery is built, so the bound controls start from them.
    setPlain ("comp.enabled", 1.0f);
    setPlain ("comp.threshold", -6.0f);
    setPlain ("tune.speed", 0.0f);
    Gallery gallery (processor.parameters);

    for (auto scale : { 1.0f, 1.5f })
    {
        const auto image = harness::snapshotAndSave (gallery, "look-gallery", scale);
        // The snapshot's width scales with the factor: 940 at 1x, 1410 at 1.5x.
        ASSERT_EQ (image.getWidth(), juce::roundToInt (940 * scale));
        EXPECT_TRUE (harness::hasColourAt (image, { 200, 190 }, panelFace, scale));
        EXPECT_TRUE (harness::hasColourAt (image, { 5, 5 }, chassis, scale));
        // The threshold knob's body, right of its centre (clear of the pointer).
        const auto knob = harness::designBounds (gallery.threshold.slider, gallery);
        EXPECT_TRUE (harness::hasColourAt (image, knob.getCentre().toFloat() + juce::Point<float> (0, -10), light, scale))
            << harness::describeTree (gallery);
    }
}

TEST_F (ControlsTest, FocusRingsFollowTheKeyboardFocus)
{
    Gallery gallery (processor.parameters);
    // The gallery must be on the desktop and visible before a child can take keyboard focus.
    gallery.addToDesktop (0);
    gallery.setVisible (true);
    harness::pumpMessages (50);

    const struct
    {
        juce::Component* target;
        const char* name;
    } rows[] = { { &gallery.threshold.slider, "knob" }, { &gallery.buttons[0], "button" },
                 { &gallery.tabs[0], "tab" }, { &gallery.switches[1], "switch" }, { &gallery.faders[3], "fader" } };

    for (const auto& row : rows)
    {
        // Buttons and faders do not take focus by default, so it is enabled before grabbing.
        row.target->setWantsKeyboardFocus (true);
        row.target->grabKeyboardFocus();
        ASSERT_TRUE (row.target->hasKeyboardFocus (true)) << row.name;
        // The area is grown by 14 px so that a ring drawn outside the widget's bounds is captured.
        const auto area = harness::designBounds (*row.target, gallery).expanded (14);
        for (auto scale : { 1.0f, 1.5f })
        {
            const auto image = gallery.createComponentSnapshot (area, true, scale);
            harness::saveSnapshot (image, juce::String ("look-focus-") + row.name + "@" + juce::String (scale, 1) + "x");
            EXPECT_TRUE (harness::containsColour (image, { 0, 0, (float) area.getWidth(), (float) area.getHeight() },
                                                  phosphor, scale, 40))
                << row.name;
        }
    }
    gallery.removeFromDesktop();
}

TEST (FineSlider, ShiftSlowsAVerticalFaderToo)
{
    // A bare `FineSlider` with no text box, showing that Shift slowing also applies to vertical
    // linear sliders.
    FineSlider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    fader.setRange (-24.0, 24.0);
    fader.setSize (40, 220);

    auto moveFrom = [&fader] (juce::ModifierKeys modifiers)
    {
        // Each run starts at 0 so both moves are measured from the same point.
        fader.setValue (0.0);
        const auto centre = fader.getLocalBounds().getCentre().toFloat();
        fader.mouseDown (harness::mouseEvent (fader, centre, juce::ModifierKeys::leftButtonModifier));
        const auto atPress = fader.getValue();
        // The drag keeps the left button held alongside any modifier, while the release carries
        // only the modifier.
        const auto held = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);
        fader.mouseDrag (harness::mouseEvent (fader, centre + juce::Point<float> (0, -60), held, centre));
        fader.mouseUp (harness::mouseEvent (fader, centre + juce::Point<float> (0, -60), modifiers, centre));
        return fader.getValue() - atPress;
    };

    const auto plainMove = moveFrom ({});
    const auto fineMove = moveFrom (juce::ModifierKeys::shiftModifier);
    // The plain move must be large enough for the ratio to be meaningful.
    EXPECT_GT (plainMove, 5.0);
    EXPECT_NEAR (fineMove / plainMove, FineSlider::fineDragFraction, 0.01);
}

TEST_F (ControlsTest, PopupMenuOfAChoiceBoxUsesThePalette)
{
    Gallery gallery (processor.parameters);
    gallery.addToDesktop (0);
    gallery.setVisible (true);
    harness::pumpMessages (50);

    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    // Shown at once; not pumped, since without a window manager no window of this process has the
    // focus and the menu would close itself as soon as its timer runs.
    gallery.ratio.box.showPopup();
    // The menu opens as a new desktop component, so the count must rise.
    ASSERT_GT (juce::Desktop::getInstance().getNumComponents(), windowsBefore);

    // The newest desktop component is taken to be the menu, and it must not be the gallery.
    auto* menu = juce::Desktop::getInstance().getComponent (juce::Desktop::getInstance().getNumComponents() - 1);
    ASSERT_NE (menu, &gallery);
    for (auto scale : { 1.0f, 1.5f })
    {
        const auto image = harness::snapshotAndSave (*menu, "look-popup-menu", scale);
        EXPECT_TRUE (harness::hasColourAt (image, { 3, (float) menu->getHeight() / 2 }, panelFace, scale));
        // The current choice starts highlighted.
        EXPECT_TRUE (harness::containsColour (image, menu->getLocalBounds().toFloat(), look_colours::buttonOn, scale, 1));
    }

    // Menus are dismissed and messages pumped so the menu window is gone before the gallery leaves
    // the desktop.
    juce::PopupMenu::dismissAllActiveMenus();
    harness::pumpMessages (50);
    gallery.removeFromDesktop();
}
