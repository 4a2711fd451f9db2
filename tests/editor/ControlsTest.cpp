#include "Controls.h"
#include "EditorHarness.h"
#include "EditorLook.h"
#include "PluginProcessor.h"

using namespace orv::editor;

namespace
{
class ControlsTest : public ::testing::Test
{
protected:
    float plain (const juce::String& id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    void setPlain (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    OndrelProcessor processor;
    OrvLook look;
};

/** Counts the host gestures that the editor begins and ends. */
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
    int begun = 0, ended = 0;
};
} // namespace

//==================================================================================================
TEST (ParameterHelp, FoldsBandIdsBeforeTheLookup)
{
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
        EXPECT_FALSE (parameterHelp (row.id).isEmpty()) << row.id;
        EXPECT_EQ (parameterHelp (row.id), parameterHelp (row.sameAs)) << row.id;
    }

    // Ids that must not fold, or fold onto nothing.
    EXPECT_NE (parameterHelp ("eq.enabled"), parameterHelp ("eq.band.enabled"));
    EXPECT_FALSE (parameterHelp ("eq.enabled").isEmpty());
    EXPECT_TRUE (parameterHelp ("sat.bands").contains ("bands"));
    EXPECT_NE (parameterHelp ("sat.bands"), parameterHelp ("sat.band.mix"));
    for (auto id : { "eq.bogus", "eq.b1.bogus", "midi.enabled", "", "Mix", "eq.b", "sat.b", "unknown" })
        EXPECT_EQ (parameterHelp (id), juce::String()) << id;
}

TEST (ParameterHelp, EveryAudioParameterHasPlainSentencesAndMidiSettingsHaveNone)
{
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
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE (parameterHelp (juce::String (modules[k]) + ".enabled").startsWith ("Enables " + pageNames[(size_t) k + 1]))
            << modules[k];

    EXPECT_TRUE (parameterHelp ("comp.mix").contains ("OrvComp"));
    EXPECT_TRUE (parameterHelp ("gate.mix").contains ("OrvGate"));
    EXPECT_TRUE (parameterHelp ("gate.output").contains ("OrvGate"));
    EXPECT_EQ (parameterHelp ("comp.ratio"),
               "Sets compression strength above threshold. Higher ratios allow less level increase; Limit uses a strong 100:1 ratio.");
    EXPECT_EQ (parameterHelp ("gate.external"),
               "Uses the host's external sidechain as the gate detector. If no usable sidechain is supplied, the detector falls back to the vocal input.");
}

//==================================================================================================
TEST_F (ControlsTest, EachKindShowsOnlyItsWidgetWithIdAndName)
{
    Control knob (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Slider, " dB");
    Control choice (processor.parameters, "comp.ratio", "Ratio", Control::Kind::Choice, {});
    Control toggle (processor.parameters, "comp.enabled", "Enabled", Control::Kind::Toggle, {});

    const struct
    {
        Control& control;
        juce::Component& widget;
    } rows[] = { { knob, knob.slider }, { choice, choice.box }, { toggle, toggle.toggle } };

    for (const auto& row : rows)
    {
        EXPECT_EQ (row.control.getNumChildComponents(), 1);
        EXPECT_EQ (row.widget.getParentComponent(), &row.control);
        EXPECT_TRUE (row.widget.isVisible());
        EXPECT_TRUE (row.widget.getWantsKeyboardFocus());
        EXPECT_EQ (row.widget.getComponentID(), row.control.getComponentID());
        EXPECT_EQ (row.widget.getName(), row.control.label);
        EXPECT_EQ (row.control.getName(), row.control.label);
        EXPECT_EQ (row.control.getParentComponent(), nullptr);
        EXPECT_TRUE (row.control.getBounds().isEmpty());
    }
    EXPECT_EQ (harness::findById (knob, "comp.threshold"), &knob);
    EXPECT_EQ (toggle.toggle.getButtonText(), "Enabled");
    EXPECT_NE (knob.sliderAttachment, nullptr);
    EXPECT_NE (choice.boxAttachment, nullptr);
    EXPECT_NE (toggle.toggleAttachment, nullptr);
    EXPECT_EQ (knob.boxAttachment, nullptr);
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 110);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 23);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
}

TEST_F (ControlsTest, WidgetsSitWhereTheirKindPutsThem)
{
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
    EXPECT_EQ (knob.slider.getTooltip(), help + " Drag to adjust; double-click to reset; Shift for fine adjustment.");

    auto* valueBox = dynamic_cast<juce::Label*> (knob.slider.getChildComponent (0));
    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (valueBox->getTooltip(), knob.slider.getTooltip());

    // The editor's look recreates the value box; the new one and its text editor keep the text.
    knob.setLookAndFeel (&look);
    valueBox = dynamic_cast<juce::Label*> (knob.slider.getChildComponent (0));
    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (valueBox->getTooltip(), knob.slider.getTooltip());
    valueBox->showEditor();
    ASSERT_NE (valueBox->getCurrentTextEditor(), nullptr);
    EXPECT_EQ (valueBox->getCurrentTextEditor()->getTooltip(), knob.slider.getTooltip());
    valueBox->hideEditor (true);
    knob.setLookAndFeel (nullptr);

    Control choice (processor.parameters, "eq.b3.type", "Type", Control::Kind::Choice, {});
    EXPECT_EQ (choice.getTooltip(), parameterHelp ("eq.band.type"));
    EXPECT_EQ (choice.box.getTooltip(), choice.getTooltip());

    Control toggle (processor.parameters, "delay.sync", "Tempo sync", Control::Kind::Toggle, {});
    EXPECT_EQ (toggle.toggle.getTooltip(), parameterHelp ("delay.sync"));

    // Without a help row the fallback is used; the knob hint is appended even to nothing.
    Control fallback (processor.parameters, "midi.enabled", "MIDI", Control::Kind::Toggle, {}, "Fallback text.");
    EXPECT_EQ (fallback.getTooltip(), "Fallback text.");
    EXPECT_EQ (fallback.toggle.getTooltip(), "Fallback text.");
    Control bare (processor.parameters, "midi.transpose", "Transpose", Control::Kind::Slider, {});
    EXPECT_EQ (bare.getTooltip(), juce::String());
    EXPECT_EQ (bare.slider.getTooltip(), " Drag to adjust; double-click to reset; Shift for fine adjustment.");
}

TEST_F (ControlsTest, ChoiceBoxListsTheChoicesAndFollowsTheParameter)
{
    Control ratio (processor.parameters, "comp.ratio", "Ratio", Control::Kind::Choice, {});
    ASSERT_EQ (ratio.box.getNumItems(), 7);
    EXPECT_EQ (ratio.box.getItemText (0), "1.5:1");
    EXPECT_EQ (ratio.box.getItemId (6), 7);
    EXPECT_EQ (ratio.box.getItemText (6), "Limit");
    EXPECT_EQ (ratio.box.getSelectedId(), 2); // default "2:1"

    setPlain ("comp.ratio", 5.0f);
    EXPECT_EQ (ratio.box.getText(), "10:1");
    ratio.box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("comp.ratio"), 0.0f);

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

    knob.setDecimalPlaces (2);
    EXPECT_EQ (valueBox->getText(), "-18.00 dB");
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

    setPlain ("tune.speed", 200.0f);
    speed.slider.mouseDoubleClick (harness::mouseEvent (speed.slider, centre, juce::ModifierKeys::leftButtonModifier, centre, 2));
    EXPECT_FLOAT_EQ (plain ("tune.speed"), 40.0f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);

    setPlain ("tune.speed", 321.0f);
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
    const juce::Point<float> start (55, 50), up (55, 0);
    const auto normalised = [this] { return processor.parameters.getParameter ("comp.threshold")->getValue(); };

    GestureCounter gestures;
    processor.addListener (&gestures);

    auto before = normalised();
    harness::drag (threshold.slider, start, up);
    const auto plainMove = normalised() - before;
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
    slider.mouseDrag (harness::mouseEvent (slider, { 55, 30 }, left, start));
    const auto midway = normalised() - before;
    slider.mouseDrag (harness::mouseEvent (slider, { 55, 30 }, shiftLeft, start));
    EXPECT_FLOAT_EQ (normalised() - before, midway);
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

    const juce::Point<float> thumb (7 + 28, 18);
    EXPECT_TRUE (harness::hasColourAt (harness::snapshot (control), thumb, phosphor));
    control.setEnabled (false);
    EXPECT_TRUE (harness::hasColourAt (harness::snapshot (control), thumb, phosphor.withMultipliedAlpha (0.4f)));
    EXPECT_TRUE (harness::hasColourAt (harness::snapshot (control, 1.5f), thumb, phosphor.withMultipliedAlpha (0.4f), 1.5f));
    control.setLookAndFeel (nullptr);
}
