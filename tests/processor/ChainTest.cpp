/*
 * Drives OndrelProcessor through ProcessorRig. Each test sets parameters by id, often prepares
 * again so gains and stage switches start at their set values, then feeds stereo test signals in
 * host blocks through rig.run. The output is checked against what the processor's latency fields
 * and the dB helpers predict. The tests cover latency, exact passthrough, chain order, crossfades,
 * bypass, tail length, hostile input, allocation in processBlock, the analyser handover and the
 * meters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AllocationCounter.h"
#include "ProcessorRig.h"
#include "TestSignals.h"

using testkit::everyModuleOn;
using testkit::ProcessorRig;

namespace
{
using Channels = std::vector<std::vector<float>>;

Channels stereo (const std::vector<float>& left, const std::vector<float>& right) { return { left, right }; }

// At 48000 Hz the two 49-sample stages and the 960-sample gate account for 1058 samples of this
// sum; the rest is the pitch engine's.
int expectedLatency (const OndrelProcessor& p)
{
    return p.pitch.latencySamples + p.gate.latencySamples + p.satLatency + p.driveLatency;
}
} // namespace

TEST (ProcessingChain, LatencyIsTheSumOfTheEnginesWhateverIsOn)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        ProcessorRig rig (rate, 512);
        auto& p = rig.processor;
        EXPECT_EQ (p.satLatency, 49);
        EXPECT_EQ (p.driveLatency, 49);
        EXPECT_EQ (p.gate.latencySamples, (int) std::lround (0.02 * rate));
        const int latency = expectedLatency (p);
        EXPECT_EQ (p.getLatencySamples(), latency);

        // The reported latency must be the same with every module on and the processor prepared
        // again, so it does not depend on which stages run.
        everyModuleOn (rig);
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getLatencySamples(), latency);
    }
}

TEST (ProcessingChain, EverythingOffIsTheInputDelayedExactly)
{
    for (const int hostBlock : { 512, 1000, 77 })
    {
        SCOPED_TRACE (hostBlock);
        ProcessorRig rig (48000.0, 512);
        // Blocks of 1000 and 77 differ from the prepared 512, and the check is exact equality: the
        // output must be zeros for the latency, then the input shifted by it.
        const int latency = rig.processor.getLatencySamples();
        const auto left = testkit::noise (latency + 4000, 0.5f, 3);
        const auto right = testkit::noise (latency + 4000, 0.5f, 4);
        const auto out = rig.run (stereo (left, right), hostBlock);

        for (int i = 0; i < (int) left.size(); ++i)
        {
            const float expectedLeft = i >= latency ? left[(size_t) (i - latency)] : 0.0f;
            const float expectedRight = i >= latency ? right[(size_t) (i - latency)] : 0.0f;
            ASSERT_EQ (out[0][(size_t) i], expectedLeft) << i;
            ASSERT_EQ (out[1][(size_t) i], expectedRight) << i;
        }
    }
}

TEST (ProcessingChain, MixZeroIsTheGainedDryPath)
{
    ProcessorRig rig (44100.0, 256);
    everyModuleOn (rig);
    rig.set ("mix", 0.0f);
    rig.set ("inputGain", 6.0f);
    rig.set ("outputGain", -3.0f);
    rig.processor.prepareToPlay (44100.0, 256); // start the gains at their values, without ramps

    const int latency = rig.processor.getLatencySamples();
    const auto in = testkit::sine (330.0, 44100.0, latency + 8000, 0.25f);
    const auto out = rig.run (stereo (in, in), 256);
    // About 1.995 × 0.708 = 1.413, expected after the latency within 1e-5.
    const float gain = (float) (testkit::fromDb (6.0) * testkit::fromDb (-3.0));
    for (int i = latency; i < (int) in.size(); ++i)
        ASSERT_NEAR (out[0][(size_t) i], in[(size_t) (i - latency)] * gain, 1.0e-5f) << i;
}

TEST (ProcessingChain, ChainOrderDecidesWhereTheMiddleStagesRun)
{
    // Saturation clips; the compressor used as a pure +12 dB gain (threshold above the signal)
    // then either follows the clipper (loud) or precedes it (clipped).
    auto peakWithOrder = [] (int order) {
        ProcessorRig rig (48000.0, 512);
        rig.set ("chainOrder", (float) order);
        rig.set ("sat.enabled", 1.0f);
        rig.set ("sat.bands", 0.0f);
        rig.set ("sat.b1.drive", 30.0f);
        rig.set ("sat.b1.style", 3.0f); // Soft Clip
        rig.set ("comp.enabled", 1.0f);
        rig.set ("comp.threshold", 20.0f);
        rig.set ("comp.makeup", 12.0f);
        // The threshold sits 20 dB above a 0.5 sine, so the compressor only adds 12 dB, about 3.98
        // times; the peak is read from sample 24000 on, past the latency and any settling.
        rig.processor.prepareToPlay (48000.0, 512);
        const auto in = testkit::sine (200.0, 48000.0, 48000, 0.5f);
        const auto out = rig.run (stereo (in, in), 512);
        return testkit::peak (out[0], 24000);
    };

    const float satFirst = peakWithOrder (2);
    const float compFirst = peakWithOrder (0);
    EXPECT_NEAR (peakWithOrder (1), compFirst, 1.0e-3f);
    // Orders 0 and 1 must agree, and order 2 must give more than 2.5 times their peak: the clipped
    // signal amplified rather than the amplified signal clipped.
    EXPECT_GT (satFirst, 2.5f * compFirst);

    // De-esser before or after the compressor: the de-esser's listen output (the sidechain's
    // high band) is compressed by a loud low tone only when the compressor runs first.
    auto highBandWithOrder = [] (int order) {
        ProcessorRig rig (48000.0, 512);
        rig.set ("chainOrder", (float) order);
        rig.set ("deess.enabled", 1.0f);
        rig.set ("deess.listen", 1.0f);
        rig.set ("comp.enabled", 1.0f);
        rig.set ("comp.threshold", -30.0f);
        rig.set ("comp.ratio", 6.0f);
        rig.processor.prepareToPlay (48000.0, 512);
        auto in = testkit::sine (100.0, 48000.0, 48000, 0.5f);
        const auto high = testkit::sine (8000.0, 48000.0, 48000, 0.01f);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] += high[i];
        const auto out = rig.run (stereo (in, in), 512);
        return testkit::magnitudeAt (out[0], 8000.0, 48000.0, 24000);
    };
    // An 8 kHz tone at 0.01 rides on a 0.5 tone at 100 Hz; order 1 must leave less than a third of
    // order 0's 8 kHz level.
    EXPECT_GT (highBandWithOrder (0), 3.0 * highBandWithOrder (1));
}

TEST (ProcessingChain, StageSwitchCrossfadesOverTenMilliseconds)
{
    ProcessorRig rig (48000.0, 512);
    rig.set ("comp.threshold", 20.0f);
    rig.set ("comp.makeup", 12.0f); // the compressor is a pure gain of 4 here
    const int latency = rig.processor.getLatencySamples();
    const int total = latency + 4096;
    const auto in = testkit::dc (0.1f, total);

    // comp.enabled is set between runs without preparing again, so the switch happens while audio
    // runs and must ramp.
    rig.run (stereo (in, in), 512); // settle the delays on DC
    rig.set ("comp.enabled", 1.0f);
    const auto out = rig.run (stereo (in, in), 512);

    const float gain = (float) testkit::fromDb (12.0);
    // The compressor runs before the reverb, delay, distortion and saturation delays, so its
    // ramp appears at the output after the saturation and distortion latencies.
    const int start = rig.processor.satLatency + rig.processor.driveLatency;
    for (int k = 0; k <= 480; k += 60)
    {
        // At 48000 Hz the 10 ms ramp spans 480 samples, and its first output sample is already one
        // step in. So k = 0 expects 0.1 × (1 + 2.98 / 480), and k = 240 about 0.250. jmin caps k =
        // 480, where (k + 1) / 480 passes 1, at the full 0.398.
        const float expected = 0.1f * (1.0f + (gain - 1.0f) * (float) (k + 1) / 480.0f);
        EXPECT_NEAR (out[0][(size_t) (start + k)], juce::jmin (expected, 0.1f * gain), 2.0e-4f) << k;
    }
    EXPECT_NEAR (out[0][(size_t) (start + 1000)], 0.1f * gain, 1.0e-4f);
}

TEST (ProcessingChain, OversampledStagesFadeToTheAlignedDryPathAndStop)
{
    // The saturation or distortion switched off mid-signal: the output leaves the stage-on
    // signal W for the stage-off signal D (the input delayed exactly) along the 10 ms crossfade
    // (W - D) x e + D, e falling by 1/480 per sample, and is D exactly afterwards.
    struct Case
    {
        const char* module;
        const char* drive;
        // Pointer to the flag for the stage under test, read with .* to see whether its engine
        // still runs.
        bool OndrelProcessor::*active;
    };
    const Case cases[] { { "sat.enabled", "sat.drive", &OndrelProcessor::satActive },
                         { "drive.enabled", "drive.amount", &OndrelProcessor::driveActive } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.module);
        auto makeRig = [&] (bool on) {
            auto rig = std::make_unique<ProcessorRig> (48000.0, 512);
            rig->set (c.module, on ? 1.0f : 0.0f);
            rig->set (c.drive, 18.0f);
            rig->processor.prepareToPlay (48000.0, 512);
            return rig;
        };
        const int total = 16384;
        const auto in = testkit::sine (330.0, 48000.0, total, 0.5f);
        const int switchAt = 8192; // a host block boundary

        // Reference runs with the stage held on and held off throughout; the third rig is switched
        // off at sample 8192, a multiple of 512.
        const auto wet = makeRig (true)->run (stereo (in, in), 512)[0];
        const auto dry = makeRig (false)->run (stereo (in, in), 512)[0];
        auto rig = makeRig (true);
        const std::vector<float> first (in.begin(), in.begin() + switchAt), second (in.begin() + switchAt, in.end());
        auto out = rig->run (stereo (first, first), 512)[0];
        EXPECT_TRUE (rig->processor.*c.active);
        rig->set (c.module, 0.0f);
        const auto rest = rig->run (stereo (second, second), 512)[0];
        out.insert (out.end(), rest.begin(), rest.end());

        // The fade begins where the switched run first leaves the all-on run; it is allowed to
        // come later than 8192, never earlier.
        const int fadeStart = testkit::firstDifference (out, wet);
        ASSERT_GE (fadeStart, switchAt);
        for (int k = 0; k < 480; ++k)
        {
            const auto i = (size_t) (fadeStart + k);
            // e falls from 479/480 at k = 0 to 0 at k = 479, so the last fade sample already
            // equals the dry signal.
            const float e = 1.0f - (float) (k + 1) / 480.0f;
            ASSERT_NEAR (out[i], dry[i] + (wet[i] - dry[i]) * e, 1.0e-5f) << k;
        }
        // After the fade, output and dry run must compare equal sample for sample, and the stage's
        // flag must have gone false.
        EXPECT_EQ (testkit::firstDifference (std::vector<float> (out.begin() + fadeStart + 480, out.end()),
                                             std::vector<float> (dry.begin() + fadeStart + 480, dry.end())), -1);
        EXPECT_FALSE (rig->processor.*c.active) << "the engine still runs";
    }
}

TEST (ProcessingChain, HostBypassIsTheDelayedInputAndFadesBackIn)
{
    ProcessorRig rig (48000.0, 512);
    rig.set ("inputGain", 6.0f);
    rig.processor.prepareToPlay (48000.0, 512);
    const int latency = rig.processor.getLatencySamples();
    const auto in = testkit::dc (0.1f, latency + 2048);

    rig.run (stereo (in, in), 512);
    // The third argument true runs these blocks as host bypass; on DC the expected output is 0.1
    // at every sample.
    const auto bypassed = rig.run (stereo (in, in), 512, true);
    for (size_t i = 0; i < bypassed[0].size(); ++i)
        ASSERT_EQ (bypassed[0][i], 0.1f) << i; // the input, unprocessed, at once

    const auto back = rig.run (stereo (in, in), 512);
    // After bypass the first 98 samples (49 + 49) must still be the plain input; then the
    // processed signal fades in over 480 samples.
    const int hold = rig.processor.satLatency + rig.processor.driveLatency;
    for (int i = 0; i < hold; ++i)
        ASSERT_EQ (back[0][(size_t) i], 0.1f) << i;
    const float processed = 0.1f * (float) testkit::fromDb (6.0);
    // With processed = 0.1 × 1.995 = 0.1995, sample hold + 240 expects 0.1 + 0.0995 × 241 / 480,
    // about 0.150, and hold + 480 the full 0.1995.
    EXPECT_NEAR (back[0][(size_t) (hold + 240)], 0.1f + (processed - 0.1f) * 241.0f / 480.0f, 1.0e-4f);
    EXPECT_NEAR (back[0][(size_t) (hold + 480)], processed, 1.0e-5f);
}

TEST (ProcessingChain, TimeEffectsRestartClearedAfterABypass)
{
    ProcessorRig rig (48000.0, 512);
    rig.set ("delay.enabled", 1.0f);
    rig.set ("delay.time", 100.0f);
    rig.set ("delay.feedback", 80.0f);
    rig.set ("delay.mix", 50.0f);
    rig.set ("delay.duck", 0.0f);
    rig.processor.prepareToPlay (48000.0, 512);

    // Only the first 2400 samples (50 ms at 440 Hz) sound, since the off part outlasts the signal;
    // with 80% feedback every 100 ms, echoes a second later would still be near 0.8^10 ≈ 0.11 of
    // the burst.
    const auto burst = testkit::sineBursts (440.0, 48000.0, 24000, 2400, 100000, 0.5f);
    rig.run (stereo (burst, burst), 512);
    rig.run (stereo (testkit::dc (0.0f, 2048), testkit::dc (0.0f, 2048)), 512, true);
    const auto after = rig.run (stereo (testkit::dc (0.0f, 48000), testkit::dc (0.0f, 48000)), 512);
    // Exactly zero: anything left in the delay line or feedback path after the bypass would show
    // as a nonzero peak.
    EXPECT_EQ (testkit::peak (after[0]), 0.0f);
}

TEST (ProcessingChain, TailLength)
{
    struct Case { bool verb, delay, sync; float feedback, timeMs; double extraSeconds; };
    // Expected tail beyond the latency and 0.1 s: 3.625 s for the reverb alone; 96 s and 12 s for
    // a synced delay with and without feedback; 0.5 × (135 + 1) = 68 s for 500 ms at 95% feedback;
    // and 3.625 + 3 = 6.625 s for the reverb with a 375 ms delay at 35%.
    const Case cases[] = {
        { false, false, false, 35.0f, 375.0f, 0.0 },
        { true, false, false, 35.0f, 375.0f, 2.4 * 1.5 + 0.025 },
        { false, true, true, 35.0f, 375.0f, 12.0 * 8 },
        { false, true, true, 0.0f, 375.0f, 12.0 },
        { false, true, false, 95.0f, 500.0f, 0.5 * (std::ceil (-6.907755278982137 / std::log (0.95)) + 1) },
        { true, true, false, 35.0f, 375.0f, 2.4 * 1.5 + 0.025 + 0.375 * 8 },
    };
    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, 512);
        rig.set ("verb.enabled", c.verb ? 1.0f : 0.0f);
        rig.set ("delay.enabled", c.delay ? 1.0f : 0.0f);
        rig.set ("delay.sync", c.sync ? 1.0f : 0.0f);
        rig.set ("delay.feedback", c.feedback);
        rig.set ("delay.time", c.timeMs);
        const double latencySeconds = rig.processor.getLatencySamples() / 48000.0;
        // Parameter values pass through the normalised range, hence the tolerance.
        EXPECT_NEAR (rig.processor.getTailLengthSeconds(), latencySeconds + c.extraSeconds + 0.1, 1.0e-4)
            << c.verb << c.delay << c.sync << " " << c.feedback;
    }
}

TEST (ProcessingChain, SurvivesEveryRateAndBlockSizeWithHostileInput)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 })
        for (const int block : { 1, 64, 512, 8192 })
        {
            SCOPED_TRACE (std::to_string (rate) + " / " + std::to_string (block));
            ProcessorRig rig (rate, block);
            everyModuleOn (rig);
            rig.set ("inputGain", 24.0f);
            // Each case runs 0.15 s, 1200 samples at 8000 Hz; the host block is three times the
            // announced size plus one (4, 193, 1537), except 8192, which arrives as announced.
            const int total = (int) (0.15 * rate);
            auto left = testkit::noise (total, 4.0f, 11);
            auto right = testkit::sine (220.0, rate, total, 40.0f);
            // Every 97th left sample is replaced, alternately NaN (0, 194, ...) and infinity (97,
            // 291, ...), on noise of amplitude 4 beside a right channel at 40, all raised by 24
            // dB.
            for (int i = 0; i < total; i += 97)
                left[(size_t) i] = (i / 97) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                     : std::numeric_limits<float>::infinity();
            // The host delivers blocks longer than it announced.
            const auto out = rig.run (stereo (left, right), block == 8192 ? block : block * 3 + 1);
            for (const auto& channel : out)
            {
                ASSERT_TRUE (testkit::allFinite (channel));
                ASSERT_LE (testkit::peak (channel), 32.0f);
            }
        }
}

TEST (ProcessingChain, ProcessBlockDoesNotAllocate)
{
    ProcessorRig rig (48000.0, 512);
    everyModuleOn (rig);
    rig.set ("gate.external", 1.0f);
    rig.processor.editorOpen = true;
    rig.processor.eqAnalyserEnabled = true;
    const auto in = testkit::syntheticVoice (220.0, 48000.0, 48000, 0.5f);
    // The measured blocks start only after this warm-up second.
    rig.run (stereo (in, in), 512); // first refresh and ramps

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (64);
    size_t allocations = 0;
    for (int b = 0; b < 40; ++b)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in.data() + b * 512, 512);
        if (b == 10)
            rig.set ("comp.threshold", -30.0f); // so that a refresh runs inside the measured span
        if (b == 20)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 200);

        // A fresh counter per block covers exactly one processBlock call on this thread. The
        // buffer copies, the parameter change at block 10 and the note-on at sample 200 of block
        // 20 all fall outside it. With the GNU C library the malloc family is counted too;
        // elsewhere only operator new.
        testkit::AllocationCounter counter;
        rig.processor.processBlock (buffer, midi);
        allocations += counter.count();
        // Clearing the flag stands in for the editor taking the analyser pair, so the handover
        // path runs in every measured block.
        rig.processor.eqAnalyserReady.store (false, std::memory_order_release);
    }
    EXPECT_EQ (allocations, 0u);
}

TEST (ProcessingChain, AnalyserHandsOverWholeBlocksOnly)
{
    ProcessorRig rig (48000.0, 512);
    rig.processor.eqAnalyserEnabled = true;
    const auto in = testkit::sine (1000.0, 48000.0, 4096, 0.5f);
    rig.run (stereo (in, in), 512);
    ASSERT_TRUE (rig.processor.eqAnalyserReady.load (std::memory_order_acquire));
    const float firstInput = rig.processor.eqAnalyserInput[100];

    // While the editor has not taken the pair, completed blocks are dropped, not half-written.
    const auto other = testkit::sine (1000.0, 48000.0, 4096, 0.1f);
    rig.run (stereo (other, other), 512);
    // While eqAnalyserReady stays set, the quieter signal must not reach the handed-over input.
    EXPECT_EQ (rig.processor.eqAnalyserInput[100], firstInput);

    rig.processor.eqAnalyserReady.store (false, std::memory_order_release);
    rig.run (stereo (other, other), 512);
    ASSERT_TRUE (rig.processor.eqAnalyserReady.load (std::memory_order_acquire));
    // Once cleared, the next handover must hold only the 0.1 sine across its first 2048 samples;
    // one sample left from the 0.5 sine would push the peak past 0.11.
    EXPECT_LT (testkit::peak (std::vector<float> (rig.processor.eqAnalyserInput, rig.processor.eqAnalyserInput + 2048)), 0.11f);
}

TEST (ProcessingChain, PublishesMetersAndResetClearsThem)
{
    ProcessorRig rig (48000.0, 512);
    rig.set ("comp.enabled", 1.0f);
    rig.set ("comp.threshold", -40.0f);
    rig.set ("inputGain", 6.0f);
    rig.processor.prepareToPlay (48000.0, 512);
    const auto in = testkit::sine (300.0, 48000.0, 24000, 0.25f);
    rig.run (stereo (in, in), 512);

    auto& p = rig.processor;
    // About 0.25 × 1.995 = 0.499: the input meter reads the level after the input gain.
    EXPECT_NEAR (p.inputLevel.load(), 0.25f * (float) testkit::fromDb (6.0), 1.0e-3f);
    EXPECT_GT (p.outputLevel.load(), 0.0f);
    EXPECT_GT (p.compReductionDb.load(), 1.0f);
    EXPECT_EQ (p.deEssReductionDb.load(), 0.0f);

    // reset must bring the levels and reductions back to 0 and set both notes to -1.
    p.reset();
    EXPECT_EQ (p.inputLevel.load(), 0.0f);
    EXPECT_EQ (p.outputLevel.load(), 0.0f);
    EXPECT_EQ (p.compReductionDb.load(), 0.0f);
    EXPECT_EQ (p.detectedNote.load(), -1.0f);
    EXPECT_EQ (p.targetNote.load(), -1.0f);
    EXPECT_EQ (p.pitchConfidence.load(), 0.0f);
}
