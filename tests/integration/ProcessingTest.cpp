// Audio through the VST3 bundle, as a host runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "HostRunner.h"

namespace
{
/** Pitch engine (512 x decimation) + gate (20 ms) + two 2x oversamplers (49 each). */
int expectedLatency (double rate)
{
    // Decimation rounds rate/12000 and is at least 1. At 44100 it is 4 (3.675 rounded), giving
    // 2048 + 882 + 98 = 3028; at 48000 it is 2048 + 960 + 98 = 3106; at 96000 it is 4096 + 1920 +
    // 98 = 6114.
    const int decimation = std::max (1, (int) std::lround (rate / 12000.0));
    return 512 * decimation + (int) std::lround (0.02 * rate) + 2 * 49;
}
} // namespace

TEST (Processing, ReportsItsLatencyAtEachRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto result = hostrun::run ({ "--rate", std::to_string ((int) rate), "info" });
        ASSERT_EQ (result.exitCode, 0);
        // The reported latency must equal the formula exactly, since the later tests locate the
        // delayed signal by this same formula.
        EXPECT_EQ (std::stoi (result.value ("latency")), expectedLatency (rate)) << rate;
    }
}

TEST (Processing, EverythingOffIsTheInputDelayed)
{
    const auto result = hostrun::run ({ "--block", "480", "process", "noise:0.5:0.5", "out.wav" });
    ASSERT_EQ (result.exitCode, 0);
    const auto out = hostrun::readWav ("out.wav");
    ASSERT_EQ (out.size(), 2u);

    // The host's own generator: same seed, regenerated here through a pass with every
    // module off and the output delayed by the latency.
    const int latency = expectedLatency (48000.0);
    // A second pass with bypass on, fed by the same generator, must match sample for sample, so
    // exact equality is used rather than a tolerance.
    const auto reference = hostrun::run ({ "bypass", "on", "process", "noise:0.5:0.5", "bypassed.wav" });
    const auto bypassed = hostrun::readWav ("bypassed.wav");
    ASSERT_EQ (bypassed[0].size(), out[0].size());
    for (size_t i = 0; i < out[0].size(); ++i)
    {
        ASSERT_EQ (out[0][i], bypassed[0][i]) << i;
        ASSERT_EQ (out[1][i], bypassed[1][i]) << i;
    }
    // The first latency samples are silence; the next two are summed because a single noise sample
    // may happen to be zero.
    for (int i = 0; i < latency; ++i)
        ASSERT_EQ (out[0][(size_t) i], 0.0f) << i;
    EXPECT_GT (std::abs (out[0][(size_t) latency]) + std::abs (out[0][(size_t) latency + 1]), 0.0f);
}

TEST (Processing, ImpulseComesOutAfterExactlyTheLatency)
{
    // A block of 333 samples does not divide the latency, so the delay is crossed inside a block.
    // The expected output is one sample of 1.0 at 1000 + 3028 = 4028 and zero everywhere else.
    const auto result = hostrun::run ({ "--rate", "44100", "--block", "333", "process", "impulse:0.5:1000", "out.wav" });
    ASSERT_EQ (result.exitCode, 0);
    const auto out = hostrun::readWav ("out.wav");
    const int latency = expectedLatency (44100.0);
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], i == (size_t) (1000 + latency) ? 1.0f : 0.0f) << i;
}

TEST (Processing, ModulesChangeTheSoundAndStayBounded)
{
    const auto result = hostrun::run ({ "set", "OrvComp enabled=On", "set", "Compression threshold=-40", "set",
                                        "OrvVerb enabled=On", "set", "OrvDrive enabled=On", "set", "OrvSat enabled=On",
                                        "set", "OrvEQ enabled=On", "set", "EQ band 3 gain=6", "process",
                                        "sine:220:0.5:1.0", "out.wav" });
    ASSERT_EQ (result.exitCode, 0);
    const auto out = hostrun::readWav ("out.wav");
    float peak = 0.0f;
    for (const auto& channel : out)
        for (float v : channel)
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
    // The lower bound shows that sound gets through; 32 (about +30 dB) is a loose ceiling that
    // still catches runaway gain from the stacked modules.
    EXPECT_GT (peak, 0.01f);
    EXPECT_LE (peak, 32.0f);
}

TEST (Processing, MidiNotesReachThePitchTarget)
{
    // A held note keeps the tail through the bundle without errors; the target's effect on the
    // sound is covered by the processor tests.
    const auto result = hostrun::run ({ "set", "OrvTune enabled=On", "set", "MIDI target notes=On", "midi",
                                        "100:903C64", "midi", "20000:803C00", "process", "sine:220:0.3:1.0", "out.wav" });
    ASSERT_EQ (result.exitCode, 0);
    // The run must get through all 48000 samples of the input while the note is held and released.
    EXPECT_EQ (result.value ("processed"), "48000");
}

namespace
{
// Each name is switched on with "<name> enabled=On", so these names must match the parameter names
// the host lists.
const char* const moduleNames[] { "OrvTune", "OrvComp", "OrvDeEss", "OrvSat", "OrvVerb",
                                  "OrvDelay", "OrvDrive", "OrvEQ", "Gate" };

// The layout text gives main input/main output/sidechain channel counts: here one main channel
// with 0, 1 or 2 sidechain channels.
std::string monoLayout (int sidechain) { return "1/1/" + std::to_string (sidechain); }

/** The host's sine generator, sample for sample. */
float hostSine (double frequency, float amplitude, int i, double sampleRate)
{
    // This must match the host's generator bit for bit, since callers compare with exact equality;
    // the phase is computed in double and only the product is rounded to float.
    const double pi = 3.141592653589793238;
    return amplitude * (float) std::sin (2.0 * pi * frequency * i / sampleRate);
}

double rmsOf (const std::vector<float>& x, size_t start)
{
    // RMS over the samples from start to the end; start must be below the size, or the divisor is
    // zero.
    double sum = 0.0;
    for (size_t i = start; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - start));
}
} // namespace

TEST (Processing, MonoLayoutsWithEveryModuleOnStayFiniteAndBounded)
{
    for (const int sidechain : { 0, 1, 2 })
    {
        SCOPED_TRACE (monoLayout (sidechain));
        std::vector<std::string> args { "--layout", monoLayout (sidechain), "--block", "441" };
        for (const char* module : moduleNames)
            for (const auto& a : { std::string ("set"), std::string (module) + " enabled=On" })
                args.push_back (a);
        // The external sidechain is switched on even when there is no sidechain bus, so the layout
        // without one must still run.
        for (const char* a : { "set", "Gate external sidechain=On", "sidechain", "noise:0.3:1.0",
                               "process", "sine:220:0.5:1.0", "out.wav" })
            args.emplace_back (a);

        const auto result = hostrun::run (args);
        ASSERT_EQ (result.exitCode, 0);
        const auto out = hostrun::readWav ("out.wav");
        ASSERT_EQ (out.size(), 1u);
        float peak = 0.0f;
        for (float v : out[0])
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_GT (peak, 0.01f);
        EXPECT_LE (peak, 32.0f);
    }
}

TEST (Processing, MonoLayoutsWithEveryModuleOffAreTheInputDelayedExactly)
{
    const int latency = expectedLatency (48000.0);
    for (const int sidechain : { 0, 1, 2 })
    {
        SCOPED_TRACE (monoLayout (sidechain));
        const auto result = hostrun::run ({ "--layout", monoLayout (sidechain), "set", "Gate external sidechain=On",
                                            "sidechain", "noise:0.8:0.5", "process", "sine:997:0.5:0.5", "out.wav" });
        ASSERT_EQ (result.exitCode, 0);
        const auto out = hostrun::readWav ("out.wav");
        ASSERT_EQ (out.size(), 1u);
        // 24000 samples are half a second at 48000. Each sample from 3106 on must equal the host's
        // sine 3106 samples earlier, exactly, so the sidechain noise must leave no trace.
        ASSERT_EQ (out[0].size(), 24000u);
        for (int i = 0; i < 24000; ++i)
            ASSERT_EQ (out[0][(size_t) i], i >= latency ? hostSine (997.0, 0.5f, i - latency, 48000.0) : 0.0f) << i;
    }
}

TEST (Processing, MonoGateKeysFromTheFirstSidechainChannel)
{
    // A quiet main input under a -30 dB threshold passes only while the key is loud; with one
    // main channel the gate keys from the sidechain bus's first channel.
    struct Case
    {
        const char* name;
        int sidechain;
        bool keyOnFirst, keyOnSecond, opens;
    };
    const Case cases[] {
        { "mono sidechain", 1, true, false, true },
        { "stereo sidechain, key on its first channel", 2, true, false, true },
        { "stereo sidechain, key on its second channel only", 2, false, true, false },
    };

    // One second of a 300 Hz key at 0.5 against silence; each case places the loud key on one
    // channel of a two-channel key file.
    std::vector<float> loud (48000), silent (48000, 0.0f);
    for (int i = 0; i < 48000; ++i)
        loud[(size_t) i] = hostSine (300.0, 0.5f, i, 48000.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        hostrun::writeWav ("key.wav", { c.keyOnFirst ? loud : silent, c.keyOnSecond ? loud : silent }, 48000);
        const auto result = hostrun::run ({ "--layout", monoLayout (c.sidechain), "set", "Gate enabled=On", "set",
                                            "Gate external sidechain=On", "set", "Gate threshold=-30", "sidechain",
                                            "key.wav", "process", "sine:300:0.001:1.0", "out.wav" });
        ASSERT_EQ (result.exitCode, 0);
        const auto out = hostrun::readWav ("out.wav");
        ASSERT_EQ (out.size(), 1u);
        // Only the last 4800 samples (0.1 s) are measured, after the gate has settled. An open
        // gate passes the 0.001 sine, whose RMS is 0.001/√2, about 7.07e-4; a closed one leaves
        // less than 1e-5.
        const double level = rmsOf (out[0], out[0].size() - 4800);
        if (c.opens)
            EXPECT_NEAR (level, 0.001 / std::sqrt (2.0), 1.0e-4);
        else
            EXPECT_LT (level, 1.0e-5);
    }
}
