#include "Controls.h"
#include "EditorHarness.h"
#include "EditorLook.h"
#include "PluginProcessor.h"

using namespace orv::editor;

TEST (Controls, HelpFoldsBandIds)
{
    EXPECT_EQ (parameterHelp ("eq.b7.gain"), parameterHelp ("eq.band.gain"));
    EXPECT_TRUE (parameterHelp ("eq.b1.gain").startsWith ("Boosts with positive dB"));
    EXPECT_EQ (parameterHelp ("midi.enabled"), juce::String());
    EXPECT_EQ (parameterHelp ("eq.bogus"), juce::String());
}

TEST (Controls, EachKindShowsOnlyItsWidget)
{
    OndrelProcessor processor;
    Control knob (processor.parameters, "comp.threshold", "Threshold", Control::Kind::Slider, " dB");
    Control choice (processor.parameters, "comp.ratio", "Ratio", Control::Kind::Choice, {});
    Control toggle (processor.parameters, "comp.enabled", "Enabled", Control::Kind::Toggle, {});

    EXPECT_TRUE (knob.slider.isVisible() && knob.slider.getParentComponent() == &knob);
    EXPECT_EQ (knob.box.getParentComponent(), nullptr);
    EXPECT_TRUE (choice.box.isVisible() && choice.box.getParentComponent() == &choice);
    EXPECT_EQ (choice.box.getNumItems(), 7);
    EXPECT_TRUE (toggle.toggle.isVisible() && toggle.toggle.getParentComponent() == &toggle);
    EXPECT_EQ (harness::findById (knob, "comp.threshold"), &knob);
}
