#include <gtest/gtest.h>

#include <algorithm>

#include "ProcessorRig.h"
#include "TestSignals.h"

using testkit::ProcessorRig;

namespace
{
using Channels = std::vector<std::vector<float>>;

/** Loud for the first `loudSamples` samples, silent after: the input meter, which holds the
    peak of the last sub-block, then tells where the block was cut. */
Channels loudThenSilent (int total, int loudSamples)
{
    std::vector<float> x ((size_t) total, 0.0f);
    std::fill (x.begin(), x.begin() + loudSamples, 0.5f);
    return { x, x };
}

struct Event
{
    int position;
    std::vector<juce::uint8> bytes;
};

juce::MidiBuffer midiOf (const std::vector<Event>& events)
{
    juce::MidiBuffer midi;
    for (const auto& e : events)
        midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.position);
    return midi;
}

/** Runs a stereo signal through a fresh processor with every module on and MIDI targets on, in
    host blocks that end at each of `cuts` (ascending positions in the whole signal) and at every
    512 samples; each event goes to the block it falls in, at its offset there. */
Channels runCutAt (const std::vector<float>& in, std::vector<int> cuts, const std::vector<Event>& events)
{
    ProcessorRig rig (48000.0, 512);
    testkit::everyModuleOn (rig);
    rig.set ("tune.midi", 1.0f);
    rig.set ("tune.speed", 0.0f);

    const int total = (int) in.size();
    for (int p = 512; p < total; p += 512)
        cuts.push_back (p);
    cuts.push_back (total);
    std::sort (cuts.begin(), cuts.end());
    cuts.erase (std::unique (cuts.begin(), cuts.end()), cuts.end());

    Channels out (2, std::vector<float> ((size_t) total));
    juce::AudioBuffer<float> buffer (2, 512);
    int start = 0;
    for (const int end : cuts)
    {
        const int n = end - start;
        if (n <= 0)
            continue;
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in.data() + start, n);
        juce::MidiBuffer midi;
        for (const auto& e : events)
            if (e.position >= start && e.position < end)
                midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.position - start);
        rig.processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].begin() + start);
        start = end;
    }
    return out;
}
} // namespace

TEST (HostBlocks, MidiEventsSetTheTargetNote)
{
    struct Case
    {
        const char* name;
        std::vector<Event> events;
        float target;
    };
    const Case cases[] = {
        { "note on", { { 100, { 0x90, 60, 100 } } }, 60.0f },
        { "stacked, top released", { { 0, { 0x90, 60, 100 } }, { 1, { 0x91, 64, 90 } }, { 2, { 0x80, 64, 0 } } }, 60.0f },
        { "all released", { { 0, { 0x90, 60, 100 } }, { 1, { 0x80, 60, 0 } } }, -1.0f },
        { "velocity 0 is a note off", { { 0, { 0x90, 60, 100 } }, { 5, { 0x90, 60, 0 } } }, -1.0f },
        { "release of an unheld note recomputes", { { 0, { 0x90, 50, 1 } }, { 0, { 0x90, 70, 1 } }, { 3, { 0x80, 10, 0 } } }, 70.0f },
        { "highest held wins after a release", { { 0, { 0x90, 72, 1 } }, { 0, { 0x90, 48, 1 } }, { 0, { 0x90, 60, 1 } }, { 9, { 0x80, 60, 0 } } }, 72.0f },
        { "all notes off", { { 0, { 0x90, 60, 100 } }, { 10, { 0xbf, 123, 0 } } }, -1.0f },
        { "all sound off", { { 0, { 0x90, 60, 100 } }, { 10, { 0xb3, 120, 0 } } }, -1.0f },
        { "other controllers ignored", { { 0, { 0x90, 60, 100 } }, { 10, { 0xb0, 7, 0 } } }, 60.0f },
        { "pitch bend ignored", { { 0, { 0x90, 60, 100 } }, { 10, { 0xe0, 0, 64 } } }, 60.0f },
        { "data byte out of range ignored", { { 0, { 0x90, 60, 100 } }, { 10, { 0x90, 0x85, 100 } } }, 60.0f },
        { "two-byte message ignored", { { 0, { 0x90, 60, 100 } }, { 10, { 0xc0, 5 } } }, 60.0f },
        { "event past the block end", { { 600, { 0x90, 62, 100 } } }, 62.0f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, 512);
        rig.set ("tune.midi", 1.0f);
        auto midi = midiOf (c.events);
        rig.block (loudThenSilent (512, 0), midi);
        EXPECT_EQ (rig.processor.midiTargetNote, c.target) << c.name;
        EXPECT_EQ (rig.processor.pitchParameters.targetNote, c.target) << c.name;
        EXPECT_TRUE (midi.isEmpty()) << c.name;
    }
}

TEST (HostBlocks, SubBlocksAreCutAtEventsAndThePreparedSize)
{
    struct Case
    {
        const char* name;
        int blockSize, loud;
        std::vector<Event> events;
        bool lastSubBlockSilent;
    };
    const Case cases[] = {
        { "no event, one sub-block", 512, 100, {}, false },
        { "note at 100 cuts there", 512, 100, { { 100, { 0x90, 60, 100 } } }, true },
        { "event past the end does not cut", 512, 100, { { 700, { 0x90, 60, 100 } } }, false },
        { "ignored message does not cut", 512, 100, { { 100, { 0xb0, 7, 1 } } }, false },
        { "longer than prepared: 512 + 488", 1000, 512, {}, true },
        { "longer than prepared: loud into the second", 1000, 513, {}, false },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, 512);
        auto midi = midiOf (c.events);
        rig.block (loudThenSilent (c.blockSize, c.loud), midi);
        EXPECT_EQ (rig.processor.inputLevel.load() == 0.0f, c.lastSubBlockSilent) << c.name;
    }
}

TEST (HostBlocks, TargetsChangeAtTheirSampleAsIfTheBlockWereCutThere)
{
    // A voice is corrected towards MIDI notes. An event inside a host block must give, sample
    // for sample, what a host that cut its block at the event's sample would get. The pitch
    // engine reads the target at every analysis hop (each 256 samples, the first at sample
    // 255): events at 300 of a 512-sample block lie between two hops, so applying one at either
    // end of its block would change the output.
    const int total = 48000;
    const auto voice = testkit::syntheticVoice (196.0, 48000.0, total, 0.5f);
    const struct
    {
        const char* name;
        std::vector<Event> events;
    } cases[] {
        { "note on", { { 40 * 512 + 300, { 0x90, 60, 100 } } } },
        { "a second note, then its release", { { 512 + 7, { 0x90, 52, 100 } }, { 40 * 512 + 300, { 0x91, 58, 90 } },
                                               { 60 * 512 + 300, { 0x81, 58, 0 } } } },
        { "all notes off", { { 512 + 7, { 0x90, 60, 100 } }, { 40 * 512 + 300, { 0xb5, 123, 0 } } } },
        { "velocity 0 releases", { { 512 + 7, { 0x90, 60, 100 } }, { 40 * 512 + 300, { 0x90, 60, 0 } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int> eventPositions;
        for (const auto& e : c.events)
            eventPositions.push_back (e.position);

        const auto inside = runCutAt (voice, {}, c.events);
        const auto cut = runCutAt (voice, eventPositions, c.events);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto difference = testkit::firstDifference (inside[ch], cut[ch]);
            EXPECT_EQ (difference, -1) << "channel " << ch;
        }

        // The comparison can see a misplaced event: the last one moved to before the hop
        // changes the output.
        auto early = c.events;
        early.back().position -= 100;
        EXPECT_NE (testkit::firstDifference (inside[0], runCutAt (voice, {}, early)[0]), -1);
    }
}

TEST (HostBlocks, TargetReachesThePitchEngineOnlyWithMidiTargetsOn)
{
    ProcessorRig rig (48000.0, 512);
    auto midi = midiOf ({ { 0, { 0x90, 67, 100 } } });
    rig.block (loudThenSilent (512, 0), midi);
    EXPECT_EQ (rig.processor.midiTargetNote, 67.0f);
    EXPECT_EQ (rig.processor.pitchParameters.targetNote, -1.0f);

    rig.set ("tune.midi", 1.0f); // the held note becomes the target at the next refresh
    juce::MidiBuffer none;
    rig.block (loudThenSilent (512, 0), none);
    EXPECT_EQ (rig.processor.pitchParameters.targetNote, 67.0f);
}

TEST (HostBlocks, UnpreparedOrChannellessBlocksOnlyClear)
{
    OndrelProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (1, 3, 0.5f);
    buffer.setSample (0, 3, 0.25f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (buffer.getSample (0, 3), 0.25f); // untouched
    EXPECT_EQ (processor.midiTargetNote, -1.0f);

}

TEST (HostBlocks, SidechainKeysTheGate)
{
    // The gate opens on a loud sidechain while the main input stays quiet.
    for (const int sidechainChannels : { 1, 2 })
    {
        ProcessorRig rig (48000.0, 512, 2, sidechainChannels);
        rig.set ("gate.enabled", 1.0f);
        rig.set ("gate.external", 1.0f);
        rig.set ("gate.threshold", -30.0f);
        const auto quiet = testkit::sine (300.0, 48000.0, 24000, 0.001f);
        const auto loud = testkit::sine (300.0, 48000.0, 24000, 0.5f);
        rig.runWithSidechain ({ quiet, quiet }, { loud, loud }, 512);
        EXPECT_TRUE (rig.processor.gateOpen.load()) << sidechainChannels;
        EXPECT_EQ (rig.processor.numSidechainChannels, sidechainChannels);
        EXPECT_NE (rig.processor.sidechainChannels[0], nullptr);
        EXPECT_EQ (rig.processor.sidechainChannels[1] != nullptr, sidechainChannels == 2);
    }

    // Without the external switch the same sidechain does nothing.
    ProcessorRig rig (48000.0, 512, 2, 2);
    rig.set ("gate.enabled", 1.0f);
    rig.set ("gate.threshold", -30.0f);
    const auto quiet = testkit::sine (300.0, 48000.0, 24000, 0.001f);
    const auto loud = testkit::sine (300.0, 48000.0, 24000, 0.5f);
    rig.runWithSidechain ({ quiet, quiet }, { loud, loud }, 512);
    EXPECT_FALSE (rig.processor.gateOpen.load());
}
