/*
 * Checks an OndrelProcessor as a host first meets it: which bus layouts it accepts, what a fresh
 * instance reports, and that the plugin entry point returns a processor of this type with the full
 * parameter set. The layout test builds each layout from a table of channel counts and only
 * queries the processor, so one instance serves every row.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"

// Entry point the plugin defines; declared here so the last test can call it the way a host would.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Maps a channel count to a set: 0 gives a disabled bus, 1 mono, 2 stereo, and any count above 2 a
// discrete set, so 3 yields three channels with no named layout.
juce::AudioChannelSet channels (int n)
{
    switch (n)
    {
        case -1: return {}; // bus absent from the layout
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        default: return juce::AudioChannelSet::discreteChannels (n);
    }
}
} // namespace

TEST (ProcessorObject, BusLayoutRules)
{
    // In the table, the accepted rows keep main input and output equal at one or two channels,
    // with the sidechain absent, disabled, mono or stereo; every other row is refused.
    struct Case { int in, out, sidechain; bool accepted; };
    // sidechain -1: the layout has no second input bus at all.
    const Case cases[] = {
        { 2, 2, 0, true },  { 2, 2, -1, true }, { 2, 2, 1, true },  { 2, 2, 2, true },
        { 1, 1, 0, true },  { 1, 1, 1, true },  { 1, 1, 2, true },  { 1, 2, 0, false },
        { 2, 1, 0, false }, { 2, 2, 3, false }, { 0, 2, 0, false }, { 2, 0, 0, false },
        { 0, 0, 0, false }, { 3, 3, 0, false }, { -1, 2, -1, false },
    };

    OndrelProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // An in of -1 leaves out the main input, so in the last row the layout holds an output bus
        // only.
        if (c.in >= 0)
            layout.inputBuses.add (channels (c.in));
        if (c.sidechain >= 0)
            layout.inputBuses.add (channels (c.sidechain));
        layout.outputBuses.add (channels (c.out));
        // The streamed counts name the row that failed.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << "in " << c.in << " out " << c.out << " sidechain " << c.sidechain;
    }
}

TEST (ProcessorObject, FreshProcessor)
{
    OndrelProcessor processor;
    EXPECT_EQ (processor.getName(), juce::String ("Ondrel+"));
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (true, 1)->getName(), juce::String ("Sidechain"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
    // The sidechain bus exists but starts disabled, while its default layout is stereo.
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    EXPECT_EQ (processor.gateKeyLevelDb.load(), -120.0f);
    EXPECT_EQ (processor.gateNoiseFloorDb.load(), -70.0f);
    EXPECT_EQ (processor.gateThresholdDb.load(), -40.0f);
    EXPECT_EQ (processor.detectedNote.load(), -1.0f);
    EXPECT_EQ (processor.targetNote.load(), -1.0f);
    EXPECT_FALSE (processor.editorOpen.load());
    EXPECT_FALSE (processor.prepared);
}

TEST (ProcessorObject, EntryMakesAProcessorTheCallerOwns)
{
    // The unique_ptr takes ownership, so the processor is deleted when the test ends.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    ASSERT_NE (dynamic_cast<OndrelProcessor*> (plugin.get()), nullptr);
    EXPECT_EQ (plugin->getParameters().size(), orv::numParameters);
}
