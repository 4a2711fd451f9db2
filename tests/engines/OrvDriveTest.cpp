/*
 * Tests OrvDrive against PlainDrive, a plain one-sample-at-a-time version of its algorithm, and
 * checks its edge behaviour: silence with bias, hard-clip linearity, DC from bias, sanitised
 * pass-through, fades on switching on and off, style crossfades, setting glides, clamped settings,
 * the channel limit, reset and allocation-free processing. Most tests build a fresh engine and
 * follow the order prepare, setParameters, process. The helpers drive, processed and voiceLike
 * build the settings, run the engine and make signals, and run sets where the block boundaries
 * fall. Results are mostly compared bitwise with testkit::firstDifference, where -1 means the two
 * buffers agree.
 */
#include "OrvDrive.h"
#include "SaturationCurves.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// The default rate for every test, so the fade lengths below follow from it: 10 ms is 960 samples
// and 6 ms is 576.
constexpr double engineRate = 96000.0;
// The style index that PlainDrive shapes in closed form instead of through saturationCurves.
constexpr int hardClip = 2;

// Builds an enabled setting with a fully wet mix and unity output, so a test varies only style,
// drive and bias; toneHz keeps whatever DriveParameters starts it with.
orv::DriveParameters drive (int style, float driveDb = 12.0f, float bias = 0.0f)
{
    orv::DriveParameters p;
    p.enabled = true;
    p.style = style;
    p.driveDb = driveDb;
    p.bias = bias;
    p.mix = 1.0f;
    p.outputDb = 0.0f;
    return p;
}

// Feeds the channels to the engine through testkit::runInBlocks with the given block size, so each
// test chooses where the block boundaries fall.
void run (orv::OrvDrive& engine, Channels& channels, int blockSize)
{
    testkit::runInBlocks (channels, blockSize, [&] (float* const* data, int numChannels, int numSamples) {
        engine.process (data, numChannels, numSamples);
    });
}

/** Output of a freshly prepared engine with settings p for a signal. */
std::vector<float> processed (const orv::DriveParameters& p, std::vector<float> signal, double rate = engineRate,
                              int blockSize = 256)
{
    // A new engine on every call, so no history carries over between calls; it is prepared for the
    // same block size that run then uses.
    orv::OrvDrive engine;
    engine.prepare (rate, blockSize);
    engine.setParameters (p);
    Channels channels { std::move (signal) };
    run (engine, channels, blockSize);
    return channels[0];
}

// A 220 Hz sine plus noise at a tenth of its amplitude, e.g. 0.04 for 0.4; the seed picks the
// noise, so channels with different seeds differ.
std::vector<float> voiceLike (int n, float amplitude = 0.4f, std::uint32_t seed = 7)
{
    return testkit::sum (testkit::sine (220.0, engineRate, n, amplitude), testkit::noise (n, 0.1f * amplitude, seed));
}

// Averages in double over [start, end); it needs end > start, or it divides by zero.
double mean (const std::vector<float>& x, int start, int end)
{
    return std::accumulate (x.begin() + start, x.begin() + end, 0.0) / (end - start);
}

/** The algorithm written plainly, one sample and one channel at a time, for settings that are in
    range and do not change and an engine that is on: the oracle for the engine's fast paths. */
class PlainDrive
{
public:
    // Works out the per-setting constants once: a dB value becomes 10^(dB/20), so 12 dB of drive
    // gives a gain of about 3.98; the tone coefficient is 1 - exp(-2π f / rate); pole gives a 5 Hz
    // DC blocker, about 0.99967 at 96 kHz.
    PlainDrive (const orv::DriveParameters& p, double rate, int numChannels) : params (p), state ((size_t) numChannels)
    {
        const auto r = (float) rate;
        gain = std::pow (10.0f, p.driveDb * 0.05f);
        output = std::pow (10.0f, p.outputDb * 0.05f);
        toneCoefficient = 1.0f - std::exp (-6.2831855f * p.toneHz / r);
        pole = std::exp (-31.415928f / r);
        // offset is the shaped value of a constant bias, taken off the wet signal so that silence
        // maps to zero. For hard clip, shape (bias, bias) takes the near-equal branch and returns
        // the bias clamped to ±1, so that result is written directly.
        offset = p.style == hardClip ? std::clamp (p.bias, -1.0f, 1.0f) : shape (p.bias, p.bias);
    }

    // Drives the current and previous inputs, averages the curve between them, subtracts the bias
    // offset, adds back x minus the two-sample midpoint, then DC-blocks, tone-filters and mixes
    // with the sanitised input.
    float process (int channel, float input)
    {
        auto& s = state[(size_t) channel];
        // A non-finite input becomes 0 and a finite one is clamped to ±32, so no NaN or infinity
        // reaches the state.
        const float x = std::isfinite (input) ? std::clamp (input, -32.0f, 32.0f) : 0.0f;
        const float a = std::clamp (gain * x + params.bias, -256.0f, 256.0f);
        // On a channel's first sample b equals a, so shape gets equal arguments and takes its
        // near-equal path.
        const float b = s.hasPrevious ? std::clamp (gain * s.previous + params.bias, -256.0f, 256.0f) : a;
        const float dry = s.hasPrevious ? (s.previous + x) * 0.5f : x;
        const float w = (shape (a, b) - offset) + (x - dry);
        // DC blocker: e[n] = w[n] - w[n-1] + pole * e[n-1].
        const float e = w - s.dcInput + pole * s.dcOutput;
        s.dcInput = w;
        // Values below 1e-20 are set to exactly 0, so a decaying tail of silence ends at exact
        // zero.
        s.dcOutput = std::abs (e) < 1.0e-20f ? 0.0f : e;
        s.tone += (e - s.tone) * toneCoefficient;
        if (std::abs (s.tone) < 1.0e-20f)
            s.tone = 0.0f;
        s.previous = x;
        s.hasPrevious = true;
        // With mix 0 this is exactly x, which the pass-through test relies on.
        const float y = x + (s.tone * output - x) * 1.0f * params.mix;
        return std::isfinite (y) ? std::clamp (y, -32.0f, 32.0f) : 0.0f;
    }

private:
    // Returns (F(a) - F(b)) / (a - b), the average of the curve between the two driven samples.
    // For hard clip, h is the antiderivative of a clip at ±1; with a = 2 and b = 0 it gives (1.5 -
    // 0) / 2 = 0.75. Below |a - b| = 1e-4 the division loses precision, so the clipped midpoint is
    // used instead.
    float shape (float a, float b) const
    {
        if (params.style == hardClip)
        {
            const auto h = [] (double u) { return std::abs (u) <= 1.0 ? 0.5 * u * u : std::abs (u) - 0.5; };
            const double d = (double) a - (double) b;
            if (std::abs (d) < 1.0e-4)
                return (float) std::clamp (((double) a + (double) b) * 0.5, -1.0, 1.0);
            return (float) ((h (a) - h (b)) / d);
        }
        // Maps a style to the curve index passed to saturationCurves().integrated together with
        // the gain; style 3, for example, uses curve 4.
        const int curveOfStyle[] { 0, 1, 0, 4, 5, 6 };
        return orv::saturationCurves().integrated (a, b, curveOfStyle[params.style], gain);
    }

    // Per-channel history: the last sanitised input, the tone filter state and the DC blocker's
    // previous input and output; hasPrevious stays false until the channel's first sample.
    struct State
    {
        float previous = 0.0f, tone = 0.0f, dcInput = 0.0f, dcOutput = 0.0f;
        bool hasPrevious = false;
    };

    orv::DriveParameters params;
    std::vector<State> state;
    float gain = 1.0f, output = 1.0f, toneCoefficient = 0.0f, pole = 0.0f, offset = 0.0f;
};

// Between them the cases cover every style from 0 to 5, mono and stereo, and block sizes from 1 to
// odd lengths, so neither the channel count nor the block splitting may change a single bit of the
// output.
TEST (OrvDrive, MatchesThePlainAlgorithmSampleForSample)
{
    struct Case { int style; float driveDb; float bias; float toneHz; int numChannels; int blockSize; };
    const Case cases[] {
        { 0, 12.0f, 0.0f, 6000.0f, 2, 512 },  { 0, 30.0f, 0.3f, 12000.0f, 1, 1 },
        { 1, 18.0f, -0.2f, 3000.0f, 2, 37 },  { 2, 6.0f, 0.5f, 20000.0f, 2, 100 },
        { 2, 48.0f, -1.0f, 8000.0f, 1, 64 },  { 3, 24.0f, 0.1f, 9000.0f, 2, 333 },
        { 4, 20.0f, 0.05f, 15000.0f, 2, 512 }, { 5, 9.0f, -0.4f, 5000.0f, 2, 77 },
    };

    const int n = 6000;
    for (const auto& c : cases)
    {
        auto p = drive (c.style, c.driveDb, c.bias);
        p.toneHz = c.toneHz;
        p.outputDb = -3.0f;
        p.mix = 0.7f;

        Channels channels;
        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            auto x = voiceLike (n, 0.4f, (std::uint32_t) (3 + ch));
            // The peak of about 0.44 becomes about 8.8, and at 30 dB of drive (×31.6) that is
            // about 278 before the clamp at ±256.
            for (int i = 3000; i < 3500; ++i)
                x[(size_t) i] *= 20.0f;   // beyond the tables and the clamps
            channels.push_back (x);
        }
        Channels expected = channels;

        orv::OrvDrive engine;
        engine.prepare (engineRate, c.blockSize);
        engine.setParameters (p);
        run (engine, channels, c.blockSize);

        PlainDrive plain (p, engineRate, c.numChannels);
        // The reference runs sample by sample across the channels, while the engine runs block by
        // block, so an exact match also shows that the channels do not affect each other.
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < c.numChannels; ++ch)
                expected[(size_t) ch][(size_t) i] = plain.process (ch, expected[(size_t) ch][(size_t) i]);

        for (int ch = 0; ch < c.numChannels; ++ch)
            EXPECT_EQ (testkit::firstDifference (channels[(size_t) ch], expected[(size_t) ch]), -1)
                << "style " << c.style << ", channel " << ch << ", blocks of " << c.blockSize;
    }
}

// Each bias and style first runs one silent block, then the style moves three places on, e.g. 4 to
// 1, the bias is halved and negated and the drive drops to 6 dB, while three more blocks are
// processed.
TEST (OrvDrive, SilenceStaysSilentForAnyBiasStyleAndFade)
{
    // The bias offset goes through the same shaping as the signal, also while drive and bias
    // glide and while one style fades into the next.
    for (float bias : { -1.0f, -0.37f, 0.5f, 1.0f })
        for (int style = 0; style <= 5; ++style)
        {
            orv::OrvDrive engine;
            engine.prepare (engineRate, 512);
            auto p = drive (style, 30.0f, bias);
            engine.setParameters (p);
            // 4096 samples are four blocks of 1024, and the pointers step through them one block
            // at a time.
            Channels silence { std::vector<float> (4096, 0.0f), std::vector<float> (4096, 0.0f) };
            std::vector<float*> pointers { silence[0].data(), silence[1].data() };
            engine.process (pointers.data(), 2, 1024);
            p.style = (style + 3) % 6;
            p.bias = -0.5f * bias;
            p.driveDb = 6.0f;
            engine.setParameters (p);
            for (int block = 1; block < 4; ++block)
            {
                pointers = { silence[0].data() + block * 1024, silence[1].data() + block * 1024 };
                engine.process (pointers.data(), 2, 1024);
            }
            for (const auto& channel : silence)
                for (float y : channel)
                    ASSERT_EQ (y, 0.0f) << "style " << style << ", bias " << bias;
        }
}

TEST (OrvDrive, HardClipIsLinearWithinItsKnee)
{
    // At 0 dB drive and no bias the wet path of Hard Clip is the input itself for |x| <= 1, so
    // the engine is linear there (its DC blocker and tone filter are); beyond 1 it clips.
    const int n = 9600;
    // Peak below 0.45.
    const auto twoTones = testkit::sum (testkit::sine (300.0, engineRate, n, 0.25f), testkit::sine (3100.0, engineRate, n, 0.2f));

    const auto scaled = [&] (float factor) {
        auto x = twoTones;
        for (auto& v : x)
            v *= factor;
        return x;
    };
    // The tone is set at 40 kHz, so the low-pass barely touches the 3.1 kHz tone.
    auto p = drive (hardClip, 0.0f);
    p.toneHz = 40000.0f;
    const auto base = processed (p, scaled (1.0f));
    const auto twice = processed (p, scaled (2.0f));
    // Scaled by 2 the peak stays under 0.9, inside the knee; scaled by 4 it can reach 1.8 and
    // clips.
    const auto fourTimes = processed (p, scaled (4.0f));

    double linearError = 0.0, clipError = 0.0;
    for (size_t i = 0; i < base.size(); ++i)
    {
        linearError = std::max (linearError, (double) std::abs (twice[i] - 2.0f * base[i]));
        clipError = std::max (clipError, (double) std::abs (fourTimes[i] - 4.0f * base[i]));
    }
    EXPECT_LT (linearError, 2.0e-6);
    EXPECT_GT (clipError, 0.05);

    // Linear and its tone filter wide open: the 3.1 kHz tone comes out at the input level, with
    // no intermodulation product at 2.5 kHz.
    EXPECT_NEAR (testkit::magnitudeAt (twice, 3100.0, engineRate, n / 2), 0.4, 0.01);
    // 2.5 kHz is 3100 - 2 × 300, an intermodulation product that only a nonlinearity would create.
    EXPECT_LT (testkit::magnitudeAt (twice, 2500.0, engineRate, n / 2), 1.0e-5);
}

TEST (OrvDrive, BiasAddsNoDcStep)
{
    // Without its offset taken out, a bias of 0.5 would add a DC step of about f(0.5) = 0.46 that
    // the 5 Hz blocker needs a few hundred milliseconds to remove.
    const int n = 96000;
    // Checks the mean over the first 1920 samples (20 ms) and over the second half, after the
    // blocker has settled.
    const auto input = testkit::sine (200.0, engineRate, n, 0.3f);
    for (int style : { 0, 1, 3, 5 })
    {
        const auto out = processed (drive (style, 0.0f, 0.5f), input);
        EXPECT_LT (std::abs (mean (out, 0, 1920)), 0.03) << "style " << style;   // the first 20 ms
        EXPECT_LT (std::abs (mean (out, n / 2, n)), 1.0e-3) << "style " << style;
    }
}

// NaN, minus infinity and 100 at indices 10 to 12 must come out as testkit::sanitised gives them
// with a bound of 32, whether the mix is 0, the engine is off or it was never prepared.
TEST (OrvDrive, MixZeroAndFadedOffPassTheSanitisedInput)
{
    auto input = voiceLike (2000);
    input[10] = std::numeric_limits<float>::quiet_NaN();
    input[11] = -std::numeric_limits<float>::infinity();
    input[12] = 100.0f;

    auto p = drive (3, 40.0f, 0.3f);
    p.mix = 0.0f;
    EXPECT_EQ (testkit::firstDifference (processed (p, input), testkit::sanitised (input, 32.0f)), -1);

    p.mix = 1.0f;
    p.enabled = false;
    EXPECT_EQ (testkit::firstDifference (processed (p, input), testkit::sanitised (input, 32.0f)), -1);

    // This engine never gets prepare or setParameters, yet it must still pass the sanitised input
    // through.
    orv::OrvDrive unprepared;
    Channels channels { input };
    run (unprepared, channels, 64);
    EXPECT_EQ (testkit::firstDifference (channels[0], testkit::sanitised (input, 32.0f)), -1);
}

/** An engine prepared at `rate` and processed while off, then switched on for `input`. */
std::vector<float> switchedOn (const orv::DriveParameters& on, const std::vector<float>& input, double rate)
{
    orv::OrvDrive engine;
    engine.prepare (rate, 512);
    auto off = on;
    off.enabled = false;
    engine.setParameters (off);
    std::vector<float> quiet (512, 0.25f);
    float* pointer[] { quiet.data() };
    engine.process (pointer, 1, 512);
    engine.setParameters (on);
    Channels channels { input };
    run (engine, channels, 512);
    return channels[0];
}

TEST (OrvDrive, SwitchingOnFadesInOverTenMilliseconds)
{
    struct Case { double rate; int fadeSamples; };
    // 960 is 10 ms at 96 kHz; a NaN rate is expected to behave like 96 kHz, and at 1 MHz and 1 kHz
    // the expected lengths are the listed ones rather than 10 ms at those rates.
    const Case cases[] { { 96000.0, 960 }, { std::numeric_limits<double>::quiet_NaN(), 960 }, { 1.0e6, 7680 },
                         { 1000.0, 80 } };
    for (const auto& c : cases)
    {
        const int n = c.fadeSamples + 2000;
        const auto input = voiceLike (n, 0.5f);
        const auto p = drive (0, 24.0f);
        const auto faded = switchedOn (p, input, c.rate);
        const auto full = processed (p, input, c.rate, 512);

        // The wet share grows linearly: (faded - x) = (full - x) x (n + 1) / fadeSamples.
        for (int i = 0; i < n; ++i)
        {
            const double wet = (double) full[(size_t) i] - input[(size_t) i];
            // Samples with a small wet part are skipped, because dividing by it would make the
            // ratio unreliable.
            if (std::abs (wet) < 0.05)
                continue;
            const double expected = std::min ((i + 1.0) / c.fadeSamples, 1.0);
            ASSERT_NEAR (((double) faded[(size_t) i] - input[(size_t) i]) / wet, expected, 2.0e-3)
                << "rate " << c.rate << ", sample " << i;
        }
        // Once the fade ends, the output must equal that of an engine that was on from the start,
        // bit for bit.
        EXPECT_EQ (testkit::firstDifference (std::vector<float> (faded.begin() + c.fadeSamples, faded.end()),
                                    std::vector<float> (full.begin() + c.fadeSamples, full.end())), -1)
            << "rate " << c.rate;
    }
}

TEST (OrvDrive, SwitchingOffFadesOutThenClearsTheHistory)
{
    const int n = 9600, fadeSamples = 960;
    const auto input = voiceLike (3 * n, 0.5f);
    auto p = drive (1, 24.0f, 0.2f);

    orv::OrvDrive engine;
    engine.prepare (engineRate, 512);
    engine.setParameters (p);
    Channels channels { input };
    std::vector<float*> pointer { channels[0].data() };
    engine.process (pointer.data(), 1, n);
    p.enabled = false;
    engine.setParameters (p);
    // One sample per call, so that the call in which the fade reaches 0 ends there: the history
    // it clears is then what the engine starts from when it is switched on again.
    for (int i = n; i < 2 * n; ++i)
    {
        pointer[0] = channels[0].data() + i;
        engine.process (pointer.data(), 1, 1);
    }
    p.enabled = true;
    engine.setParameters (p);
    pointer[0] = channels[0].data() + 2 * n;
    engine.process (pointer.data(), 1, n);

    // Off: the wet share falls to 0 over 10 ms, and the output is the input from then on.
    EXPECT_NE (channels[0][(size_t) (n + fadeSamples - 100)], input[(size_t) (n + fadeSamples - 100)]);
    for (int i = n + fadeSamples; i < 2 * n; ++i)
        ASSERT_EQ (channels[0][(size_t) i], input[(size_t) i]) << i;

    // On again: from a cleared history, exactly like an engine switched on for the first time.
    const auto fresh = switchedOn (p, std::vector<float> (input.begin() + 2 * n, input.end()), engineRate);
    EXPECT_EQ (testkit::firstDifference (std::vector<float> (channels[0].begin() + 2 * n, channels[0].end()), fresh), -1);
}

TEST (OrvDrive, StyleChangeCrossfadesOverSixMilliseconds)
{
    // The change falls at 1536, three blocks of 512; 576 samples are 6 ms at 96 kHz.
    const int n = 4800, change = 1536, fadeSamples = 576;
    const auto input = testkit::sine (150.0, engineRate, n, 0.5f);

    // Processes up to each change position, then sets that style; the positions must rise and stay
    // within n.
    const auto runWithChanges = [&] (std::vector<std::pair<int, int>> changes) {
        orv::OrvDrive engine;
        engine.prepare (engineRate, 512);
        auto p = drive (0, 12.0f, 0.2f);
        engine.setParameters (p);
        Channels channels { input };
        int done = 0;
        for (const auto& [at, style] : changes)
        {
            std::vector<float*> pointer { channels[0].data() + done };
            engine.process (pointer.data(), 1, at - done);
            done = at;
            p.style = style;
            engine.setParameters (p);
        }
        std::vector<float*> pointer { channels[0].data() + done };
        engine.process (pointer.data(), 1, n - done);
        return channels[0];
    };

    const auto softClip = runWithChanges ({});
    const auto faded = runWithChanges ({ { change, 3 } });
    // Output at the change sample itself is unchanged; the first different sample is change + 1.
    EXPECT_EQ (testkit::firstDifference (faded, softClip), change + 1);

    const auto twice = runWithChanges ({ { change, 3 }, { change + 100, 5 } });
    const int split = testkit::firstDifference (twice, faded);
    EXPECT_GE (split, change + fadeSamples);
    // A second change 100 samples into the fade leaves the output as it was until the first fade's
    // 576 samples are over, give or take 3 samples.
    EXPECT_LE (split, change + fadeSamples + 3);
}

TEST (OrvDrive, SettingsGlideToTheirTargets)
{
    // Each setting changed on its own after the first block glides to its new value: the engine
    // then sounds like one that started with it, once the 5 Hz blocker has forgotten the change.
    const int n = 48000, change = 4800;
    const auto input = voiceLike (n, 0.3f);
    struct Edit { const char* name; void (*apply) (orv::DriveParameters&); };
    const Edit edits[] {
        { "drive", [] (orv::DriveParameters& p) { p.driveDb = 24.0f; } },
        { "tone", [] (orv::DriveParameters& p) { p.toneHz = 1500.0f; } },
        { "bias", [] (orv::DriveParameters& p) { p.bias = 0.4f; } },
        { "output", [] (orv::DriveParameters& p) { p.outputDb = 3.0f; } },
        { "mix", [] (orv::DriveParameters& p) { p.mix = 0.2f; } },
    };
    for (const auto& edit : edits)
    {
        auto p = drive (1, 12.0f, 0.0f);
        orv::OrvDrive engine;
        engine.prepare (engineRate, 512);
        engine.setParameters (p);
        Channels channels { input };
        std::vector<float*> pointer { channels[0].data() };
        // The first 4800 samples (50 ms) run with the starting settings before one edit is
        // applied.
        engine.process (pointer.data(), 1, change);
        edit.apply (p);
        engine.setParameters (p);
        pointer[0] = channels[0].data() + change;
        engine.process (pointer.data(), 1, n - change);

        const auto target = processed (p, input);
        // At the change the output still differs from the target, so the new value is reached
        // gradually rather than at once.
        EXPECT_NE (channels[0][(size_t) change], target[(size_t) change]) << edit.name;
        float tail = 0.0f;
        // Over the last 4800 samples the output must be within 1e-3 of an engine that started with
        // the edited setting.
        for (int i = n - 4800; i < n; ++i)
            tail = std::max (tail, std::abs (channels[0][(size_t) i] - target[(size_t) i]));
        EXPECT_LT (tail, 1.0e-3f) << edit.name;
    }
}

TEST (OrvDrive, SettingsAreClampedWithTheirDefaults)
{
    const auto input = voiceLike (4000);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // NaN in every float field must behave like the values in the same positions of defaults.
    orv::DriveParameters nonFinite { true, nan, nan, nan, nan, nan, 0 };
    orv::DriveParameters defaults { true, 8.0f, 6000.0f, 0.0f, -6.0f, 0.35f, 0 };
    EXPECT_EQ (testkit::firstDifference (processed (nonFinite, input), processed (defaults, input)), -1);

    // Each out-of-range field must behave like the value in the same position of limits, e.g. 42
    // in the style position becomes 5.
    orv::DriveParameters wild { true, 99.0f, 1.0e6f, -7.0f, 60.0f, 4.0f, 42 };
    orv::DriveParameters limits { true, 48.0f, 43200.0f, -1.0f, 24.0f, 1.0f, 5 };
    EXPECT_EQ (testkit::firstDifference (processed (wild, input), processed (limits, input)), -1);

    orv::DriveParameters low { true, -3.0f, 1.0f, 0.0f, -99.0f, -1.0f, -4 };
    orv::DriveParameters lowLimits { true, 0.0f, 100.0f, 0.0f, -36.0f, 0.0f, 0 };
    EXPECT_EQ (testkit::firstDifference (processed (low, input), processed (lowLimits, input)), -1);
}

TEST (OrvDrive, ProcessesAtMostTwoChannelsAndStaysBounded)
{
    const int n = 2048;
    // Three channels at 20 and 0.5 amplitude, with an infinity in the first and a NaN in the
    // third; only the first two are expected to be processed.
    Channels channels { voiceLike (n, 20.0f, 1), voiceLike (n, 20.0f, 2), voiceLike (n, 0.5f, 3) };
    channels[0][7] = std::numeric_limits<float>::infinity();
    channels[2][9] = std::numeric_limits<float>::quiet_NaN();
    const auto third = channels[2];

    for (int style = 0; style <= 5; ++style)
    {
        // 48 dB of drive with 24 dB of output and a ±1 bias push the output far past 32, so the
        // clamp in the output stage must hold it.
        auto p = drive (style, 48.0f, style % 2 == 0 ? 1.0f : -1.0f);
        p.outputDb = 24.0f;
        auto copy = channels;
        orv::OrvDrive engine;
        engine.prepare (engineRate, n);
        engine.setParameters (p);
        std::vector<float*> pointers { copy[0].data(), copy[1].data(), copy[2].data() };
        engine.process (pointers.data(), 3, n);

        EXPECT_TRUE (testkit::allFinite (copy[0]) && testkit::allFinite (copy[1])) << "style " << style;
        EXPECT_LE (std::max (testkit::peak (copy[0]), testkit::peak (copy[1])), 32.0f) << "style " << style;
        // The third channel is left untouched, NaN included, so it matches its copy once index 9
        // is zeroed.
        EXPECT_TRUE (std::isnan (copy[2][9]));
        copy[2][9] = 0.0f;
        auto expectedThird = third;
        expectedThird[9] = 0.0f;
        EXPECT_EQ (testkit::firstDifference (copy[2], expectedThird), -1) << "style " << style;
    }
}

TEST (OrvDrive, ResetClearsHistoryAndProcessingDoesNotAllocate)
{
    const int n = 2048;
    const auto input = voiceLike (n);
    auto p = drive (4, 18.0f, 0.1f);

    orv::OrvDrive engine;
    engine.prepare (engineRate, n);
    engine.setParameters (p);
    Channels first { input, input };
    Channels second { input, input };
    float* firstPointers[] { first[0].data(), first[1].data() };
    float* secondPointers[] { second[0].data(), second[1].data() };
    {
        // The counter's scope covers processing, the settings change, reset and processing again,
        // and none of them may allocate.
        testkit::AllocationCounter allocations;
        engine.process (firstPointers, 2, n);
        p.style = 0;
        p.bias = -0.3f;
        engine.setParameters (p);
        engine.reset();
        engine.process (secondPointers, 2, n);
        EXPECT_EQ (allocations.count(), 0u);
    }
    // After reset the output equals a fresh engine with the new settings, so reset clears the
    // history and the new style and bias apply without a glide or crossfade.
    EXPECT_EQ (testkit::firstDifference (second[0], processed (p, input, engineRate, n)), -1);
    // Both channels get the same input, so their outputs must be identical.
    EXPECT_EQ (testkit::firstDifference (second[1], second[0]), -1);
}

} // namespace
