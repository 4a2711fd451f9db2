/*
 * Builds the processor and its editor in-process so surface tests can drive the editor's interface
 * directly and read parameters back. EditorTest opens the editor in SetUp through the processor's
 * createEditor. Its helpers look components up by ID inside the interface, check whether they are
 * visible there, and set or read parameters in plain units. TearDown destroys the editor before
 * the processor, pumping messages in between, so anything the editor posted still runs while the
 * processor exists. GestureCount listens on one parameter and tallies the begin and end gestures a
 * host would see.
 */
#pragma once

// A processor with its editor, built in-process for the surface tests.

#include "EditorHarness.h"
#include "EditorSurface.h"
#include "PluginProcessor.h"

#include <memory>

namespace surface_test
{

/** Counts the change gestures a host would see on one parameter. */
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    explicit GestureCount (juce::AudioProcessorParameter* p) : parameter (p)
    {
        if (parameter != nullptr)
            parameter->addListener (this);
    }
    ~GestureCount() override
    {
        if (parameter != nullptr)
            parameter->removeListener (this);
    }
    void parameterValueChanged (int, float) override {}
    // The conditional picks the counter: a starting gesture bumps begun, an ending one bumps
    // ended.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }

    juce::AudioProcessorParameter* parameter;
    int begun = 0, ended = 0;
};

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    // The editor goes first because it refers to the processor; the pump drains messages it left
    // queued before the processor goes.
    void TearDown() override
    {
        editor.reset();
        harness::pumpMessages (0);
        processor.reset();
    }

    void open()
    {
        // The dynamic_cast gives null if createEditor returns another editor type; the assertion
        // then returns from open only.
        editor.reset (dynamic_cast<OndrelEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    OndrelEditor::Interface& ui() { return *editor->content; }

    juce::Component* find (const juce::String& id) { return harness::findById (ui(), id); }

    bool shown (const juce::String& id)
    {
        auto* c = find (id);
        return c != nullptr && harness::isVisibleWithin (*c, ui());
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor->parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Converts the plain value to the 0..1 range, so callers pass real units such as a band count.
    void setPlain (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float plain (const juce::String& id) { return processor->parameters.getRawParameterValue (id)->load(); }

    std::unique_ptr<OndrelProcessor> processor = std::make_unique<OndrelProcessor>();
    std::unique_ptr<OndrelEditor> editor;
};

} // namespace surface_test
