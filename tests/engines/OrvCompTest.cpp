/*
 * Checks the compressor engine OrvComp and its shared log/power arithmetic against worked numbers
 * and against Reference, a plain per-sample model of the same algorithm. Each test builds settings
 * with settings(), then calls prepare, setParameters and process on a fresh engine, and reads
 * gainReductionDb after process. processed() and run() split channels into blocks through
 * testkit::runInBlocks, so block boundaries fall inside the signal. Most expectations come from
 * steady DC, where the detector level is constant and the reduction can be worked out by hand.
 * Exact-bit comparisons (sameBits) test invariance: block size, unlinked channels, parameter
 * clamping, sanitising and disabled state.
 */
#include "OrvComp.h"
#include "DynamicsMath.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr double rate = 48000.0;
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Builds a fast, fully wet, fully linked setting with no makeup and no thrust: 1 ms attack, 50 ms
// release. Tests change single fields afterwards. In Reference, knee 0 is hard, 1 is a 6 dB wide
// knee and 2 is a 12 dB wide knee.
orv::CompParameters settings (float thresholdDb, float ratio, int knee = 0, bool oldTopology = false)
{
    orv::CompParameters p;
    p.thresholdDb = thresholdDb;
    p.ratio = ratio;
    p.attackMs = 1.0f;
    p.releaseMs = 50.0f;
    p.knee = knee;
    p.makeupDb = 0.0f;
    p.mix = 1.0f;
    p.oldTopology = oldTopology;
    p.thrust = 0;
    p.link = 1.0f;
    return p;
}

void run (orv::OrvComp& comp, Channels& channels, int blockSize = 512)
{
    // In the lambda, n is the channel count and s the sample count of one block; both are passed
    // straight to process.
    testkit::runInBlocks (channels, blockSize, [&comp] (float* const* c, int n, int s) { comp.process (c, n, s); });
}

// Channels is taken by value, so the caller's input stays untouched. The engine is always prepared
// for 512 samples, whatever blockSize is.
Channels processed (const orv::CompParameters& p, Channels channels, int blockSize = 512, double sampleRate = rate)
{
    orv::OrvComp comp;
    comp.prepare (sampleRate, 512);
    comp.setParameters (p);
    run (comp, channels, blockSize);
    return channels;
}

/** Level of the last sample relative to the input in dB. */
double lastGainDb (const std::vector<float>& out, float in)
{
    // abs makes negative DC work. For example, out -0.25 and in -0.5 give -6.02 dB; callers negate
    // the result to get the reduction.
    return 20.0 * std::log10 (std::abs (out.back() / in));
}

/** The compressor written out plainly, one sample at a time, with the library's log10 and pow:
    the reference for the engine's vectorised paths. Settings must already be in range. */
struct Reference
{
    // State for one channel. lastOutput is the previous compressed sample, which the feedback
    // topology detects on. low and high are one-pole filter states used by thrust. reductionDb is
    // kept in double so that very slow followers still move.
    struct Channel
    {
        float lastOutput = 0, low = 0, high = 0;
        double reductionDb = 0;
    };

    double sampleRate = 48000.0;
    // attack and release are per-sample pole values. smoothing is the pole of the 5 ms parameter
    // glide. lowCoefficient is smaller than highCoefficient, so low follows the input more slowly.
    float smoothing = 0, attack = 0, release = 0, lowCoefficient = 0, highCoefficient = 0;
    float makeupAppliedDb = 0, makeupGain = 1, meterDb = 0;
    // While true, set() copies every setting at once instead of gliding. Only a reset clears the
    // glide this way; the first process call ends it.
    bool fresh = true;
    orv::CompParameters target, current;
    Channel channel[8];

    void prepare (double r)
    {
        sampleRate = r;
        // Gives a 5 ms one-pole: at 48 kHz that is 240 samples, so each sample covers 1 -
        // exp(-1/240) of the distance. MakeupAppliesAtOnce relies on this step.
        smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * r));
        lowCoefficient = 1.0f - std::exp (-628.31854f / (float) r);
        highCoefficient = 1.0f - std::exp (-9424.778f / (float) r);
        reset();
        // Runs set() again so attack and release are recomputed for the new rate.
        set (target);
    }

    void set (const orv::CompParameters& p)
    {
        target = p;
        // The time constant in samples is ms * 0.001 * rate. For example, 10 ms at 48 kHz gives
        // exp(-1/480), so after 480 samples 1 - 1/e of a step is covered.
        attack = std::exp (-1.0f / (float) ((double) p.attackMs * 0.001 * sampleRate));
        release = std::exp (-1.0f / (float) ((double) p.releaseMs * 0.001 * sampleRate));
        if (fresh)
            current = target;
    }

    void reset()
    {
        for (auto& c : channel)
            c = {};
        meterDb = 0;
        fresh = true;
        // Threshold, ratio, makeup, mix and link glide from current. Knee, thrust, oldTopology,
        // attack and release are always read from target, so they switch at once.
        current = target;
        makeupAppliedDb = current.makeupDb;
        makeupGain = std::pow (10.0f, makeupAppliedDb * 0.05f);
    }

    // Snaps filter states below 1e-20 to zero so they do not decay forever through tiny values.
    static float flush (float v) { return std::abs (v) < 1e-20f ? 0.0f : v; }
    // Non-finite values become 0 and finite ones are clamped to ±32.
    // NonFiniteAndHugeSamplesAreSanitised builds its clean input by the same rule.
    static float sanitise (float v) { return std::isfinite (v) ? std::min (std::max (v, -32.0f), 32.0f) : 0.0f; }

    void process (float* const* c, int numChannels, int numSamples)
    {
        fresh = false;
        // At most eight channels are processed; pointers beyond the eighth are never read or
        // written.
        const int n = std::min (numChannels, 8);
        float largest = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            current.thresholdDb += smoothing * (target.thresholdDb - current.thresholdDb);
            current.ratio += smoothing * (target.ratio - current.ratio);
            current.makeupDb += smoothing * (target.makeupDb - current.makeupDb);
            current.mix += smoothing * (target.mix - current.mix);
            current.link += smoothing * (target.link - current.link);
            // pow runs only when the glide has actually moved the makeup value.
            if (current.makeupDb != makeupAppliedDb)
            {
                makeupAppliedDb = current.makeupDb;
                makeupGain = std::pow (10.0f, current.makeupDb * 0.05f);
            }
            const float r = current.ratio;
            // Gives the dB of reduction per dB over the threshold. Feed-forward at 4:1 gives 0.75,
            // so 10 dB over becomes 7.5 dB. Feedback uses r - 1 (3 at 4:1) because it measures the
            // already reduced output. At 1:1 both give 0.
            const float slope = target.oldTopology ? r - 1.0f : 1.0f - 1.0f / r;
            float x[8] {}, det[8] {}, loudest = 0;
            // The first pass computes every channel's detector before any gain is applied, so link
            // can use this sample's loudest channel.
            for (int k = 0; k < n; ++k)
            {
                if (c[k] == nullptr)
                    continue;
                auto& s = channel[k];
                x[k] = sanitise (c[k][i]);
                // Feedback detects the previous output of this channel; feed-forward detects the
                // sanitised input.
                const float d = target.oldTopology ? s.lastOutput : x[k];
                s.low = flush (s.low + lowCoefficient * (d - s.low));
                s.high = flush (s.high + highCoefficient * (d - s.high));
                float e = d;
                // d - s.low is the part of d that the slower filter has not followed. On DC it
                // decays to 0, so thrust 1 leaves 0.65 of the level and thrust 2 leaves 0.35,
                // since d - s.high also decays.
                if (target.thrust == 1) e = 0.65f * d + 0.35f * (d - s.low);
                if (target.thrust == 2) e = 0.35f * d + 0.65f * (d - s.low) + 0.35f * (d - s.high);
                det[k] = std::abs (e);
                loudest = std::max (loudest, det[k]);
            }
            const float w = target.knee == 1 ? 6.0f : 12.0f;
            for (int k = 0; k < n; ++k)
            {
                if (c[k] == nullptr)
                    continue;
                auto& s = channel[k];
                // link 0 keeps the channel's own level, 1 uses the loudest. For example, 0.05 and
                // 0.5 at link 0.5 give 0.275.
                const float v = det[k] + (loudest - det[k]) * current.link;
                // dB over the threshold. The 1e-9 floor turns silence into -180 dB instead of
                // minus infinity.
                const float l = 20.0f * std::log10 (std::max (v, 1e-9f)) - current.thresholdDb;
                float o = std::max (l, 0.0f);
                if (target.knee != 0)
                    o = l <= -w / 2 ? 0.0f : (l >= w / 2 ? l : (l + w / 2) * (l + w / 2) / (2 * w));
                const float t = slope * o;
                // Release is used when the target is at or below the current reduction, attack
                // when the reduction must grow.
                const float coefficient = t <= s.reductionDb ? release : attack;
                double step = 1.0f - coefficient;
                if (target.oldTopology && o > 0.0f)
                    step = (1.0 - coefficient) / r;
                // The reduction stays between 0 and 72 dB. ReductionStopsAt72Db checks the upper
                // limit in both topologies.
                s.reductionDb = std::clamp (s.reductionDb + (t - s.reductionDb) * step, 0.0, 72.0);
                if (s.reductionDb < 1e-20)
                    s.reductionDb = 0;
                const auto reductionDb = (float) s.reductionDb;
                const float y = std::pow (10.0f, reductionDb * -0.05f) * x[k];
                // Stores the value before makeup and mix; the feedback detector reads this on the
                // next sample.
                s.lastOutput = y;
                // Mix 0 returns x, mix 1 returns y * makeupGain, and values between interpolate.
                // The result is sanitised again, since makeup can push it past ±32.
                c[k][i] = sanitise (x[k] + (y * makeupGain - x[k]) * current.mix);
                largest = std::max (largest, reductionDb);
            }
        }
        // The meter is the largest reduction over every channel and sample of this call. If every
        // channel pointer is null it is 0.
        meterDb = largest;
    }
};

// Each channel is a voice with its own pitch (140 + 30k Hz) and level plus its own seeded noise.
// In every 9000 samples the first 6000 are at full level and the last 3000 are scaled by 0.05, so
// the detector both attacks and releases.
Channels voiceLike (int numChannels, int numSamples, std::uint32_t seed)
{
    Channels c;
    for (int k = 0; k < numChannels; ++k)
    {
        auto v = testkit::syntheticVoice (140.0 + 30.0 * k, rate, numSamples, 0.6f - 0.05f * (float) k, 30.0);
        const auto n = testkit::noise (numSamples, 0.05f, seed + (std::uint32_t) k);
        for (int i = 0; i < numSamples; ++i)
            v[(size_t) i] = (v[(size_t) i] + n[(size_t) i]) * (i % 9000 < 6000 ? 1.0f : 0.05f);
        c.push_back (v);
    }
    return c;
}

// --- static curve -----------------------------------------------------------------------------

TEST (OrvComp, StaticCurveSettlesOnTheGainLaw)
{
    // DC 0.5 is -6.0206 dB; the threshold sets how far it is over.
    const float dcDb = 20.0f * std::log10 (0.5f);
    // overDb places the DC level relative to the threshold, and expectedDb is the settled
    // reduction. Example for soft, 2 dB over at 2:1: w = 12, (2 + 6)² / 24 = 2.667 dB, times slope
    // 0.5 gives 1.333 dB.
    struct Case
    {
        const char* name;
        float overDb, ratio;
        int knee;
        bool oldTopology;
        double expectedDb;
    };
    const Case cases[] {
        { "hard, 10 dB over, 4:1", 10.0f, 4.0f, 0, false, 7.5 },
        { "hard, feedback settles on the same curve", 10.0f, 4.0f, 0, true, 7.5 },
        { "hard, at the threshold", 0.0f, 4.0f, 0, false, 0.0 },
        { "hard, below the threshold", -1.0f, 10.0f, 0, false, 0.0 },
        { "medium, 3 dB under (half the width)", -3.0f, 4.0f, 1, false, 0.0 },
        { "medium, at the threshold: W/8", 0.0f, 4.0f, 1, false, 0.75 * 0.75 },
        { "medium, 3 dB over (half the width)", 3.0f, 4.0f, 1, false, 0.75 * 3.0 },
        { "soft, at the threshold: W/8", 0.0f, 4.0f, 2, false, 0.75 * 1.5 },
        { "soft, 2 dB over", 2.0f, 2.0f, 2, false, 0.5 * 8.0 * 8.0 / 24.0 },
        { "ratio 1, feed-forward", 20.0f, 1.0f, 0, false, 0.0 },
        { "ratio 1, feedback", 20.0f, 1.0f, 2, true, 0.0 },
        { "feedback, medium knee far over", 12.0f, 3.0f, 1, true, 12.0 * 2.0 / 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both polarities are run because the detector works on absolute values.
        for (const float sign : { 1.0f, -1.0f })
        {
            orv::OrvComp comp;
            comp.prepare (rate, 512);
            comp.setParameters (settings (dcDb - c.overDb, c.ratio, c.knee, c.oldTopology));
            Channels x { testkit::dc (0.5f * sign, 48000) };
            run (comp, x);
            EXPECT_NEAR (-lastGainDb (x[0], 0.5f * sign), c.expectedDb, 2e-3);
            EXPECT_NEAR (comp.gainReductionDb, c.expectedDb, 2e-3);
        }
    }
}

TEST (OrvComp, SquareWaveCompressesLikeDc)
{
    // The detector has no envelope: a square wave is one level, a sine would ripple.
    const float thresholdDb = 20.0f * std::log10 (0.5f) - 10.0f;
    // |square| is 0.5 on every sample, so the detector sees the same level as DC.
    Channels x { testkit::square (100.0, rate, 48000, 0.5f) };
    const auto y = processed (settings (thresholdDb, 4.0f), x);
    EXPECT_NEAR (-lastGainDb (y[0], x[0].back()), 7.5, 2e-3);
}

TEST (OrvComp, ReductionStopsAt72Db)
{
    for (const bool oldTopology : { false, true })
    {
        SCOPED_TRACE (oldTopology ? "feedback" : "feed-forward");
        orv::OrvComp comp;
        comp.prepare (rate, 512);
        // DC at -6 dB is 74 dB over -80. At 100:1 feed-forward aims at 73.26 dB and feedback aims
        // higher still, so both stop at the 72 dB limit.
        comp.setParameters (settings (-80.0f, 100.0f, 0, oldTopology));
        Channels x { testkit::dc (0.5f, 96000) };
        run (comp, x);
        EXPECT_FLOAT_EQ (comp.gainReductionDb, 72.0f);
        EXPECT_NEAR (-lastGainDb (x[0], 0.5f), 72.0, 1e-3);
    }
}

TEST (OrvComp, AttackAndReleaseFollowTheirTimeConstants)
{
    // A DC step 10 dB over at 4:1 aims at 7.5 dB; after one attack time constant the reduction
    // has covered 1 - 1/e of the way, and after the step ends it decays with the release.
    auto p = settings (20.0f * std::log10 (0.5f) - 10.0f, 4.0f);
    p.attackMs = 10.0f;
    p.releaseMs = 100.0f;

    orv::OrvComp comp;
    comp.prepare (rate, 512);
    comp.setParameters (p);
    // 480 samples is exactly one 10 ms attack time at 48 kHz, giving about 4.74 dB.
    Channels x { testkit::dc (0.5f, 480) };
    run (comp, x);
    EXPECT_NEAR (comp.gainReductionDb, 7.5 * (1.0 - std::exp (-1.0)), 0.01);

    Channels settle { testkit::dc (0.5f, 48000) };
    run (comp, settle);
    // 0.001 is far below the threshold, so the target is 0. 4800 samples is one 100 ms release
    // time, so about 2.76 dB remains.
    Channels quiet { testkit::dc (0.001f, 4800) };
    run (comp, quiet);
    EXPECT_NEAR (-lastGainDb (quiet[0], 0.001f), 7.5 * std::exp (-1.0), 0.01);
}

TEST (OrvComp, SlowestTimesReachTheirTargetsAtAnyRate)
{
    // At 384 kHz a 5 s release moves the reduction by about 5e-7 of the distance per sample,
    // less than a float step of a reduction near 10 dB: the follower must not stall short of it.
    for (double sampleRate : { 48000.0, 384000.0 })
    {
        SCOPED_TRACE (testing::Message() << sampleRate << " Hz");
        auto p = settings (-40.0f, 4.0f);
        p.attackMs = 1000.0f;
        p.releaseMs = 5000.0f;
        orv::OrvComp comp;
        comp.prepare (sampleRate, 4096);
        comp.setParameters (p);

        std::vector<float> block (4096);
        auto hold = [&] (float level, double seconds) {
            // Feeds the level in blocks of up to 4096 samples; the last block holds the remainder.
            for (auto left = (long) (seconds * sampleRate); left > 0; left -= (long) block.size())
            {
                const int n = (int) std::min<long> (left, (long) block.size());
                std::fill (block.begin(), block.begin() + n, level);
                float* io[] { block.data() };
                comp.process (io, 1, n);
            }
            // The meter is the largest reduction of a call: read it from a single sample.
            block[0] = level;
            float* io[] { block.data() };
            comp.process (io, 1, 1);
            return comp.gainReductionDb;
        };

        // -6 dB is 34 dB over the threshold at 4:1: 25.5 dB of reduction after ten attack times...
        EXPECT_NEAR (hold (0.5f, 10.0), 25.5, 0.05);
        // ...and -26 dB is 14 dB over: 10.5 dB after six release times.
        EXPECT_NEAR (hold (0.05f, 30.0), 10.5, 0.05);
    }
}

// --- makeup, mix, thrust, link --------------------------------------------------------------

TEST (OrvComp, MakeupAppliesAtOnceAfterPrepareAndGlidesLater)
{
    auto p = settings (20.0f, 4.0f); // never reaches the threshold
    p.makeupDb = 6.0f;

    orv::OrvComp comp;
    comp.prepare (rate, 512);
    comp.setParameters (p);
    Channels x { testkit::dc (0.25f, 64) };
    run (comp, x);
    // The first sample already carries the full +6 dB, because settings given right after prepare
    // do not glide.
    EXPECT_NEAR (x[0][0], 0.25 * std::pow (10.0, 0.3), 1e-6);

    // Later changes glide with a 5 ms one-pole: the makeup gain follows every sample.
    p.makeupDb = 18.0f;
    comp.setParameters (p);
    Channels y { testkit::dc (0.25f, 960) };
    // Blocks of 100 samples make the glide cross block boundaries.
    run (comp, y, 100);
    const double step = 1.0 - std::exp (-1.0 / 240.0);
    for (int i : { 0, 1, 10, 239, 959 })
    {
        // The glide covers the 12 dB gap by the same fraction each sample; sample i has taken i +
        // 1 steps.
        const double makeupDb = 18.0 - 12.0 * std::pow (1.0 - step, i + 1);
        EXPECT_NEAR (20.0 * std::log10 (y[0][(size_t) i] / 0.25), makeupDb, 1e-3) << "sample " << i;
    }

    // A reset ends the glide: the next settings apply at once again.
    comp.reset();
    p.makeupDb = 0.0f;
    comp.setParameters (p);
    Channels z { testkit::dc (0.25f, 4) };
    run (comp, z);
    EXPECT_FLOAT_EQ (z[0][0], 0.25f);
}

TEST (OrvComp, MixZeroReturnsTheInputWhileTheDetectorRuns)
{
    auto p = settings (-30.0f, 10.0f);
    p.makeupDb = 12.0f;
    p.mix = 0.0f;
    const Channels x { testkit::noise (9600, 0.5f, 7) };
    const auto y = processed (p, x);
    // Exact bits: with mix 0 neither the reduction nor the 12 dB makeup may touch the dry signal.
    EXPECT_TRUE (testkit::sameBits (x, y));

    // The detector kept running: half mix sits between dry and the fully wet output.
    p.mix = 1.0f;
    const auto wet = processed (p, x);
    p.mix = 0.5f;
    const auto half = processed (p, x);
    for (int i = 0; i < 9600; i += 97)
        EXPECT_NEAR (half[0][(size_t) i], 0.5f * (x[0][(size_t) i] + wet[0][(size_t) i]), 1e-6f);
}

TEST (OrvComp, ThrustChangesOnlyTheDetector)
{
    // Without reduction the audio path is x + (x * makeup - x) * mix, whatever the emphasis.
    auto p = settings (20.0f, 4.0f);
    p.makeupDb = 3.0f;
    p.mix = 0.7f;
    const Channels x { testkit::noise (4800, 0.9f, 3) };
    p.thrust = 0;
    const auto normal = processed (p, x);
    for (int thrust : { 1, 2 })
    {
        p.thrust = thrust;
        EXPECT_TRUE (testkit::sameBits (processed (p, x), normal)) << "thrust " << thrust;
    }

    // On DC the emphasis filters settle on the input, leaving 0.65 (Medium) or 0.35 (Loud) of it.
    const float dcDb = 20.0f * std::log10 (0.5f);
    const struct
    {
        int thrust;
        double detectorGain;
    } cases[] { { 0, 1.0 }, { 1, 0.65 }, { 2, 0.35 } };
    for (const auto& c : cases)
    {
        auto q = settings (dcDb - 10.0f, 4.0f);
        q.thrust = c.thrust;
        // At the start, the filters have not yet followed the DC, so the emphasised detector
        // briefly reads the full level and over-reduces. The short release lets it fall back
        // within the second of signal.
        q.releaseMs = 5.0f;
        const auto y = processed (q, Channels { testkit::dc (0.5f, 48000) });
        // For example, thrust 1 lowers the detector by 3.74 dB, leaving 6.26 dB over and 4.69 dB
        // of reduction. Thrust 2 lowers it by 9.12 dB, leaving 0.88 dB over and 0.66 dB of
        // reduction.
        const double expected = 0.75 * std::max (0.0, 10.0 + 20.0 * std::log10 (c.detectorGain));
        EXPECT_NEAR (-lastGainDb (y[0], 0.5f), expected, 2e-3) << "thrust " << c.thrust;
    }
}

TEST (OrvComp, LinkBlendsEachDetectorTowardsTheLoudest)
{
    // Left DC 0.5 is 10 dB over; right DC 0.05 is 10 dB under.
    const float thresholdDb = 20.0f * std::log10 (0.5f) - 10.0f;
    const struct
    {
        float link;
        double leftDb, rightDb;
    } cases[] {
        { 0.0f, 7.5, 0.0 },
        { 1.0f, 7.5, 7.5 },
        { 0.5f, 7.5, 0.75 * (20.0 * std::log10 (0.275) - thresholdDb) },
    };
    for (const auto& c : cases)
    {
        auto p = settings (thresholdDb, 4.0f);
        p.link = c.link;
        const auto y = processed (p, Channels { testkit::dc (0.5f, 48000), testkit::dc (0.05f, 48000) });
        EXPECT_NEAR (-lastGainDb (y[0], 0.5f), c.leftDb, 2e-3) << "link " << c.link;
        EXPECT_NEAR (-lastGainDb (y[1], 0.05f), c.rightDb, 2e-3) << "link " << c.link;
    }
}

// --- settings and samples from outside ----------------------------------------------------

TEST (OrvComp, NonFiniteAndOutOfRangeSettingsAreReplacedOrClamped)
{
    const Channels x = voiceLike (2, 9600, 11);
    const orv::CompParameters defaults;

    struct Case
    {
        const char* name;
        // spoil writes a bad value; mend writes the value the engine is expected to use in its
        // place. Non-finite values are replaced by fixed values and out-of-range ones are clamped
        // to the nearest limit, for example ratio 1000 to 100 and 0.1 to 1.
        void (*spoil) (orv::CompParameters&);
        void (*mend) (orv::CompParameters&);
    };
    const Case cases[] {
        { "NaN threshold", [] (auto& p) { p.thresholdDb = nan; }, [] (auto& p) { p.thresholdDb = -18.0f; } },
        { "NaN ratio", [] (auto& p) { p.ratio = nan; }, [] (auto& p) { p.ratio = 4.0f; } },
        { "infinite attack", [] (auto& p) { p.attackMs = inf; }, [] (auto& p) { p.attackMs = 10.0f; } },
        { "NaN release", [] (auto& p) { p.releaseMs = nan; }, [] (auto& p) { p.releaseMs = 100.0f; } },
        { "NaN makeup", [] (auto& p) { p.makeupDb = nan; }, [] (auto& p) { p.makeupDb = 0.0f; } },
        { "infinite mix", [] (auto& p) { p.mix = -inf; }, [] (auto& p) { p.mix = 1.0f; } },
        { "NaN link", [] (auto& p) { p.link = nan; }, [] (auto& p) { p.link = 1.0f; } },
        { "threshold below range", [] (auto& p) { p.thresholdDb = -200.0f; }, [] (auto& p) { p.thresholdDb = -80.0f; } },
        { "ratio above range", [] (auto& p) { p.ratio = 1000.0f; }, [] (auto& p) { p.ratio = 100.0f; } },
        { "ratio below range", [] (auto& p) { p.ratio = 0.1f; }, [] (auto& p) { p.ratio = 1.0f; } },
        { "attack below range", [] (auto& p) { p.attackMs = 0.0f; }, [] (auto& p) { p.attackMs = 0.01f; } },
        { "release above range", [] (auto& p) { p.releaseMs = 1e6f; }, [] (auto& p) { p.releaseMs = 5000.0f; } },
        { "knee above range", [] (auto& p) { p.knee = 7; }, [] (auto& p) { p.knee = 2; } },
        { "knee below range", [] (auto& p) { p.knee = -1; }, [] (auto& p) { p.knee = 0; } },
        { "makeup above range", [] (auto& p) { p.makeupDb = 99.0f; }, [] (auto& p) { p.makeupDb = 36.0f; } },
        { "mix above range", [] (auto& p) { p.mix = 2.0f; }, [] (auto& p) { p.mix = 1.0f; } },
        { "thrust above range", [] (auto& p) { p.thrust = 9; }, [] (auto& p) { p.thrust = 2; } },
        { "link below range", [] (auto& p) { p.link = -1.0f; }, [] (auto& p) { p.link = 0.0f; } },
    };

    for (const auto& c : cases)
    {
        orv::CompParameters spoilt = defaults, mended = defaults;
        // Both copies start from the same defaults with a threshold the voice crosses, so the
        // spoilt field is the only difference.
        spoilt.thresholdDb = mended.thresholdDb = -30.0f;
        c.spoil (spoilt);
        c.mend (mended);
        EXPECT_TRUE (testkit::sameBits (processed (spoilt, x), processed (mended, x))) << c.name;
    }
}

TEST (OrvComp, NonFiniteAndHugeSamplesAreSanitised)
{
    // Feedback is included because a bad sample would otherwise reach the next samples through
    // lastOutput.
    for (const bool oldTopology : { false, true })
    {
        auto p = settings (-20.0f, 4.0f, 1, oldTopology);
        p.makeupDb = 0.0f;
        Channels dirty = voiceLike (2, 4800, 5), clean = dirty;
        const std::pair<int, float> spoilt[] { { 100, nan }, { 101, inf }, { 2000, -inf }, { 3001, 1e9f }, { 3002, -1e30f } };
        for (auto [i, v] : spoilt)
        {
            dirty[1][(size_t) i] = v;
            // Applies the sanitise rule by hand: ±32 for huge finite values, 0 for NaN and
            // infinities.
            clean[1][(size_t) i] = std::isfinite (v) ? (v > 0 ? 32.0f : -32.0f) : 0.0f;
        }
        const auto a = processed (p, dirty), b = processed (p, clean);
        EXPECT_TRUE (testkit::sameBits (a, b)) << (oldTopology ? "feedback" : "feed-forward");
        EXPECT_TRUE (testkit::allFinite (a[1]));
        EXPECT_LE (testkit::peak (a[1]), 32.0f);
    }
}

TEST (OrvComp, BadSampleRatesFallBackTo48k)
{
    const Channels x = voiceLike (1, 4800, 2);
    const auto p = settings (-24.0f, 4.0f, 1);
    const auto reference = processed (p, x, 512, 48000.0);
    // Zero, 7999, negative and NaN rates must all give the 48 kHz bits exactly.
    for (const double bad : { 0.0, 7999.0, -44100.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_TRUE (testkit::sameBits (processed (p, x, 512, bad), reference)) << bad;
}

// --- channels, blocks, state ------------------------------------------------------------

TEST (OrvComp, MatchesAPlainSampleBySampleModel)
{
    // The engine runs channels side by side and samples in vectors; a literal model must agree.
    struct Case
    {
        const char* name;
        int channels, knee, thrust, blockSize;
        bool oldTopology;
        float link, ratio;
    };
    // Case fields give the channel count, knee, thrust, block size, topology, link and ratio. The
    // channel counts, odd block sizes and both topologies cover uneven splits across channels and
    // samples.
    const Case cases[] {
        { "stereo, medium knee", 2, 1, 0, 512, false, 1.0f, 4.0f },
        { "mono, hard knee, loud thrust", 1, 0, 2, 37, false, 1.0f, 6.0f },
        { "three channels, soft knee, medium thrust, half link", 3, 2, 1, 64, false, 0.5f, 10.0f },
        { "eight channels, unlinked, odd blocks", 8, 1, 2, 13, false, 0.0f, 3.0f },
        { "stereo feedback", 2, 1, 0, 512, true, 1.0f, 4.0f },
        { "five channels feedback, loud thrust", 5, 2, 2, 100, true, 0.3f, 10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = settings (-26.0f, c.ratio, c.knee, c.oldTopology);
        p.attackMs = 3.0f;
        p.releaseMs = 120.0f;
        p.makeupDb = 4.0f;
        p.mix = 0.8f;
        p.thrust = c.thrust;
        p.link = c.link;

        // engineOut and modelOut are never written back; each half is copied from them and
        // processed in place.
        Channels engineOut = voiceLike (c.channels, 24000, 21), modelOut = engineOut;
        orv::OrvComp comp;
        Reference model;
        comp.prepare (rate, 512);
        model.prepare (rate);
        comp.setParameters (p);
        model.set (p);

        // Halfway, every gliding setting moves.
        for (int half = 0; half < 2; ++half)
        {
            Channels a, b;
            for (int k = 0; k < c.channels; ++k)
            {
                a.emplace_back (engineOut[(size_t) k].begin() + half * 12000, engineOut[(size_t) k].begin() + (half + 1) * 12000);
                b.emplace_back (modelOut[(size_t) k].begin() + half * 12000, modelOut[(size_t) k].begin() + (half + 1) * 12000);
            }
            run (comp, a, c.blockSize);
            testkit::runInBlocks (b, c.blockSize, [&model] (float* const* ch, int n, int s) { model.process (ch, n, s); });
            for (int k = 0; k < c.channels; ++k)
                for (int i = 0; i < 12000; ++i)
                    ASSERT_NEAR (a[(size_t) k][(size_t) i], b[(size_t) k][(size_t) i], 2e-5f) << "channel " << k << " sample " << half * 12000 + i;
            EXPECT_NEAR (comp.gainReductionDb, model.meterDb, 1e-3f);

            p.thresholdDb = -14.0f;
            p.ratio = c.ratio * 2.0f;
            p.makeupDb = 10.0f;
            p.mix = 1.0f;
            // The new settings are applied to engine and model alike; in the second half
            // threshold, ratio, makeup, mix and link all glide.
            p.link = 1.0f - c.link;
            comp.setParameters (p);
            model.set (p);
        }
    }
}

TEST (OrvComp, BlockSizeDoesNotChangeTheResult)
{
    for (const bool oldTopology : { false, true })
    {
        auto p = settings (-24.0f, 6.0f, 2, oldTopology);
        p.thrust = 2;
        p.makeupDb = 3.0f;
        const Channels x = voiceLike (3, 6000, 9);
        const auto whole = processed (p, x, 6000);
        // Sizes range from single samples to odd and near-power-of-two blocks, against one
        // 6000-sample block.
        for (int blockSize : { 1, 3, 4, 63, 64, 65, 511 })
            EXPECT_TRUE (testkit::sameBits (processed (p, x, blockSize), whole)) << "block " << blockSize << (oldTopology ? " feedback" : "");
    }
}

TEST (OrvComp, UnlinkedChannelsAreIndependentOfTheirNeighbours)
{
    // With link 0, channel k of an eight-channel block gives exactly what it gives alone.
    for (const bool oldTopology : { false, true })
    {
        auto p = settings (-24.0f, 4.0f, 1, oldTopology);
        // At link 0 each channel's level is its own detector, so the other channels cannot change
        // its bits.
        p.link = 0.0f;
        p.thrust = 1;
        const Channels all = voiceLike (8, 4800, 13);
        const auto together = processed (p, all);
        for (int k = 0; k < 8; ++k)
        {
            const auto alone = processed (p, Channels { all[(size_t) k] });
            EXPECT_TRUE (testkit::sameBits (alone, Channels { together[(size_t) k] })) << "channel " << k;
        }
    }
}

TEST (OrvComp, ProcessesEightChannelsAndSkipsMissingOnes)
{
    auto p = settings (-30.0f, 4.0f);
    Channels x = voiceLike (8, 2400, 17);
    // Only eight channels are processed, so this NaN channel must come back unchanged.
    x.push_back (std::vector<float> (2400, nan)); // a ninth channel is never touched
    const Channels input = x;

    orv::OrvComp comp;
    comp.prepare (rate, 512);
    comp.setParameters (p);
    std::vector<float*> pointers;
    for (auto& c : x)
        pointers.push_back (c.data());
    // A null pointer is skipped and its buffer stays untouched.
    pointers[3] = nullptr;
    comp.process (pointers.data(), 9, 2400);

    EXPECT_TRUE (testkit::sameBits (Channels { x[3] }, Channels { input[3] }));
    EXPECT_TRUE (testkit::sameBits (Channels { x[8] }, Channels { input[8] }));
    for (int k : { 0, 1, 2, 4, 5, 6, 7 })
        EXPECT_FALSE (testkit::sameBits (Channels { x[(size_t) k] }, Channels { input[(size_t) k] })) << k;
    EXPECT_GT (comp.gainReductionDb, 1.0f);

    // Null arguments and empty blocks change nothing; a block of missing channels reduces nothing.
    const float meter = comp.gainReductionDb;
    comp.process (nullptr, 2, 64);
    comp.process (pointers.data(), 2, 0);
    EXPECT_EQ (comp.gainReductionDb, meter);
    float* none[2] {};
    // Every pointer is null, so no channel adds reduction and the meter reads 0.
    comp.process (none, 2, 64);
    EXPECT_EQ (comp.gainReductionDb, 0.0f);
}

TEST (OrvComp, DisabledOnlySanitisesAndKeepsItsState)
{
    auto p = settings (-30.0f, 4.0f, 1);
    const Channels first = voiceLike (2, 4800, 1), later = voiceLike (2, 4800, 2);

    orv::OrvComp a, b;
    for (auto* c : { &a, &b })
    {
        c->prepare (rate, 512);
        c->setParameters (p);
        Channels x = first;
        run (*c, x);
    }

    // While disabled, samples are only sanitised: NaN and infinities become 0 and 40 becomes 32.
    p.enabled = false;
    a.setParameters (p);
    Channels dirty { { 0.1f, nan, 40.0f, -inf } };
    run (a, dirty);
    EXPECT_EQ (dirty[0], (std::vector<float> { 0.1f, 0.0f, 32.0f, 0.0f }));
    EXPECT_EQ (a.gainReductionDb, 0.0f);

    p.enabled = true;
    a.setParameters (p);
    Channels ya = later, yb = later;
    run (a, ya);
    run (b, yb);
    // b was never disabled. Equal bits show that the disabled call neither advanced nor reset the
    // detector or glide state.
    EXPECT_TRUE (testkit::sameBits (ya, yb));
}

TEST (OrvComp, ProcessDoesNotAllocate)
{
    for (const bool oldTopology : { false, true })
    {
        orv::OrvComp comp;
        comp.prepare (rate, 512);
        comp.setParameters (settings (-30.0f, 4.0f, 1, oldTopology));
        Channels x = voiceLike (8, 2048, 4);
        std::vector<float*> pointers;
        for (auto& c : x)
            pointers.push_back (c.data());

        testkit::AllocationCounter counter;
        // The count covers every channel count from one to eight, in both topologies.
        for (int channels = 1; channels <= 8; ++channels)
            comp.process (pointers.data(), channels, 256);
        EXPECT_EQ (counter.count(), 0u);
    }
}

// --- the shared arithmetic ---------------------------------------------------------------

int ulpDistance (float a, float b)
{
    // Reads the float bits as integers. For two finite floats of the same sign, the difference
    // counts the representable floats between them.
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof ia);
    std::memcpy (&ib, &b, sizeof ib);
    return std::abs (ia - ib);
}

TEST (DynamicsMath, LogarithmAndPowerAreWithinOneUlpOfCorrectlyRounded)
{
    using namespace orv::dynamics;
    int worstLog = 0, worstPow = 0;
    // The factor steps through the detector's range from the 1e-9 floor up to 100, that is -9 to
    // +2 in log10.
    for (float x = 1e-9f; x < 100.0f; x *= 1.0001379f)
        worstLog = std::max (worstLog, ulpDistance (log10Of (x), (float) std::log10 ((double) x)));
    // Covers -4 to 2. The gain exponent of the 72 dB limit (-3.6) and of 36 dB makeup (1.8) fall
    // inside this range.
    for (float y = -4.0f; y < 2.0f; y += 0.0000731f)
        worstPow = std::max (worstPow, ulpDistance (exp10Of (y), (float) std::pow (10.0, (double) y)));
    EXPECT_LE (worstLog, 1);
    EXPECT_LE (worstPow, 1);
    // Exact results at 0, 1 and 1000 keep unity gain and round decades free of error.
    EXPECT_EQ (exp10Of (0.0f), 1.0f);
    EXPECT_EQ (log10Of (1.0f), 0.0f);
    EXPECT_EQ (log10Of (1000.0f), 3.0f);
}

TEST (DynamicsMath, VectorLanesGiveTheScalarBits)
{
    using namespace orv::dynamics;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> exponent (-9.0f, 2.0f), power (-3.6f, 1.8f);
    for (int i = 0; i < 20000; ++i)
    {
        float x[4], y[4], lx[4], py[4];
        for (int k = 0; k < 4; ++k)
        {
            x[k] = std::pow (10.0f, exponent (rng));
            y[k] = power (rng);
        }
        // lanes packs four values into one vector and store writes them back, so each lane can be
        // compared with the scalar call.
        store (log10Of (lanes (x[0], x[1], x[2], x[3])), lx);
        store (exp10Of (lanes (y[0], y[1], y[2], y[3])), py);
        for (int k = 0; k < 4; ++k)
        {
            // Exact equality lets vector and scalar code paths be mixed without changing output
            // bits.
            ASSERT_EQ (lx[k], log10Of (x[k])) << x[k];
            ASSERT_EQ (py[k], exp10Of (y[k])) << y[k];
        }
    }
}

} // namespace
