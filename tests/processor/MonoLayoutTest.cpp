// The mono layouts the processor accepts: mono in and out, with no sidechain, a mono one or a
// stereo one.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ProcessorRig.h"
#include "TestSignals.h"

using testkit::ProcessorRig;

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr int sidechainCounts[] { 0, 1, 2 };
} // namespace

TEST (MonoLayouts, EveryModuleOnStaysFiniteAndBounded)
{
    for (const int sidechain : sidechainCounts)
        for (const int hostBlock : { 512, 1000, 33 })
        {
            SCOPED_TRACE (testing::Message() << "sidechain " << sidechain << ", host blocks of " << hostBlock);
            ProcessorRig rig (48000.0, 512, 1, sidechain);
            testkit::everyModuleOn (rig);
            rig.set ("gate.external", 1.0f);
            rig.set ("inputGain", 12.0f);

            const int total = 48000;
            auto voice = testkit::syntheticVoice (200.0, 48000.0, total, 0.8f);
            for (int i = 0; i < total; i += 1001)
                voice[(size_t) i] = (i / 1001) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0e30f;
            const auto key = testkit::noise (total, 0.5f, 5);

            const auto out = rig.runWithSidechain ({ voice }, { key, key }, hostBlock);
            ASSERT_EQ (out.size(), 1u);
            ASSERT_TRUE (testkit::allFinite (out[0]));
            EXPECT_LE (testkit::peak (out[0]), 32.0f);
            // The voice gets through once the chain's latency has passed.
            EXPECT_GT (testkit::rms (out[0], total / 2), 0.01f);
        }
}

TEST (MonoLayouts, EveryModuleOffIsTheInputDelayedExactly)
{
    for (const int sidechain : sidechainCounts)
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "sidechain " << sidechain << (bypassed ? ", host bypass" : ""));
            ProcessorRig rig (44100.0, 256, 1, sidechain);
            rig.set ("gate.external", 1.0f); // the sidechain must still not reach the output
            const int latency = rig.processor.getLatencySamples();
            const auto in = testkit::noise (latency + 3000, 0.5f, 9);
            const auto key = testkit::sine (1000.0, 44100.0, latency + 3000, 0.9f);

            const auto out = rig.runWithSidechain ({ in }, { key, key }, 700, bypassed);
            for (int i = 0; i < (int) in.size(); ++i)
                ASSERT_EQ (out[0][(size_t) i], i >= latency ? in[(size_t) (i - latency)] : 0.0f) << i;
        }
}

TEST (MonoLayouts, TheGateReadsTheSidechainAfterTheMonoInput)
{
    // A quiet main input under a -30 dB threshold: the gate opens only on a loud key. With one
    // main channel the gate keys from the first sidechain channel, which follows the main input
    // in the host buffer.
    struct Case
    {
        const char* name;
        int sidechain;
        bool external, keyOnFirst, keyOnSecond, opens;
    };
    const Case cases[] {
        { "mono sidechain", 1, true, true, false, true },
        { "stereo sidechain, key on its first channel", 2, true, true, false, true },
        { "stereo sidechain, key on its second channel only", 2, true, false, true, false },
        { "external off", 2, false, true, true, false },
        { "no sidechain bus", 0, true, true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig (48000.0, 512, 1, c.sidechain);
        rig.set ("gate.enabled", 1.0f);
        rig.set ("gate.external", c.external ? 1.0f : 0.0f);
        rig.set ("gate.threshold", -30.0f);
        const auto quiet = testkit::sine (300.0, 48000.0, 24000, 0.001f);
        const auto loud = testkit::sine (300.0, 48000.0, 24000, 0.5f);
        const std::vector<float> silent (quiet.size(), 0.0f);

        const auto out = rig.runWithSidechain ({ quiet }, { c.keyOnFirst ? loud : silent, c.keyOnSecond ? loud : silent }, 512);
        EXPECT_EQ (rig.processor.gateOpen.load(), c.opens);
        EXPECT_EQ (rig.processor.numSidechainChannels, c.sidechain);

        // Open, the quiet tone passes; closed, it is attenuated by the gate's range.
        const double level = testkit::rms (out[0], (int) out[0].size() - 4800);
        if (c.opens)
            EXPECT_NEAR (level, 0.001 / std::sqrt (2.0), 1.0e-4);
        else
            EXPECT_LT (level, 1.0e-5);
    }
}
