/*
 * Tests the multiband saturation engine against plain reference models written here. PlainSat
 * applies fixed settings one sample at a time, and GlidingSat recomputes every smoothed value on
 * every sample. Both share plainSatSample, which splits a sample into bands with one-pole
 * low-passes, shapes and scales each band, then blends the summed change back into the input
 * through a DC blocker. The engine must match these models bit for bit across band counts, styles,
 * channel counts and block sizes. Further tests cover transparency, crossover clamping and
 * sorting, the dry paths, style crossfades, glides, channel limits, bounds and allocation-free
 * processing.
 */
#include "OrvSat.h"
#include "SaturationCurves.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// The reference models and most tests run at 96 kHz.
constexpr double engineRate = 96000.0;

// All six bands get the same drive, level and style. bandCount decides how many of them are used.
orv::SatParameters bands (int count, float driveDb = 0.0f, float levelDb = 0.0f, int style = 0)
{
    orv::SatParameters p;
    p.bandCount = count;
    for (auto& b : p.bands)
    {
        b.driveDb = driveDb;
        b.levelDb = levelDb;
        b.style = style;
    }
    return p;
}

// Processes the channels in place, block by block, through testkit::runInBlocks.
void run (orv::OrvSat& sat, Channels& channels, int blockSize)
{
    testkit::runInBlocks (channels, blockSize, [&] (float* const* data, int numChannels, int numSamples) {
        sat.process (data, numChannels, numSamples);
    });
}

/** Output of a freshly prepared engine with settings p for a signal. */
std::vector<float> processed (const orv::SatParameters& p, std::vector<float> signal, double rate = engineRate,
                              int blockSize = 256)
{
    // A new engine per call, prepared with the same block size used to run it, so no two calls
    // share state.
    orv::OrvSat sat;
    sat.prepare (rate, blockSize);
    sat.setParameters (p);
    Channels channels { std::move (signal) };
    run (sat, channels, blockSize);
    return channels[0];
}

// A 220 Hz tone plus quiet noise with a fixed seed.
std::vector<float> voiceLike (int n, double rate = engineRate)
{
    return testkit::sum (testkit::sine (220.0, rate, n, 0.4f), testkit::noise (n, 0.05f, 7));
}

// Largest absolute difference between neighbouring samples in [start, end), used to detect clicks.
// The loop starts at index 1 or later so that i - 1 is always valid.
float largestStep (const std::vector<float>& x, int start, int end)
{
    float m = 0.0f;
    for (int i = std::max (start, 1); i < end; ++i)
        m = std::max (m, std::abs (x[(size_t) i] - x[(size_t) (i - 1)]));
    return m;
}

/** One channel's state in the plain models. */
struct PlainSatChannel
{
    // split holds the low-pass state at each of the five crossovers. previous and hasPrevious keep
    // each band's last sample for the shaper; hasPrevious is false only before a band's first
    // sample. dcInput and dcOutput are the DC blocker's previous input and output.
    std::array<float, 5> split {};
    std::array<float, 6> previous {};
    std::array<bool, 6> hasPrevious {};
    float dcInput = 0.0f, dcOutput = 0.0f;
};

/** Values derived from the settings, per crossover and per band, in the plain models. */
struct PlainSatDerived
{
    // The crossover coefficients, and each band's drive gain, wet amount and output level, all as
    // linear values.
    std::array<float, 5> coefficient {};
    std::array<float, 6> gain {}, wet {}, level {};
};

/** One sample of one channel through the bands, written plainly: the core both models share. */
float plainSatSample (PlainSatChannel& s, float input, const orv::SatParameters& styles, int n,
                      const PlainSatDerived& d, float pole, float mix)
{
    const auto& curves = orv::saturationCurves();
    // Non-finite input becomes 0, and finite input is clamped to ±32 before anything else.
    const float x = std::isfinite (input) ? std::clamp (input, -32.0f, 32.0f) : 0.0f;
    float rest = x, sum = 0.0f;
    // Each crossover low-passes what is left, and that output becomes band k and is subtracted
    // from the remainder. The last band takes the final remainder, so the unshaped bands sum back
    // to x up to rounding.
    for (int k = 0; k < n; ++k)
    {
        const auto kk = (size_t) k;
        float band = rest;
        if (k < n - 1)
        {
            s.split[kk] += d.coefficient[kk] * (rest - s.split[kk]);
            // A decayed state below 1e-20 is set to exactly 0, so silence settles to 0.
            if (std::abs (s.split[kk]) < 1.0e-20f)
                s.split[kk] = 0.0f;
            band = s.split[kk];
            rest -= band;
        }
        float out = band;
        // wet = (1 - 1/gain) × mix is not positive when the total drive is 0 dB or less or the
        // band mix is 0. In that case the band passes unshaped.
        if (d.wet[kk] > 0.0f)
        {
            // The driven current and previous samples are clamped to ±256 before the curve. On a
            // band's first sample the previous value equals the current one.
            const float a = std::clamp (band * d.gain[kk], -256.0f, 256.0f);
            const float b = s.hasPrevious[kk] ? std::clamp (s.previous[kk] * d.gain[kk], -256.0f, 256.0f) : a;
            const float y = curves.integrated (a, b, styles.bands[kk].style, d.gain[kk]);
            // The dry reference is the average of the previous and current band sample, or the
            // current sample alone the first time. The band adds wet times y - dry.
            const float dry = s.hasPrevious[kk] ? (s.previous[kk] + band) * 0.5f : band;
            out = band + (y - dry) * d.wet[kk];
        }
        s.previous[kk] = band;
        s.hasPrevious[kk] = true;
        sum += out * d.level[kk];
    }
    // Only the change the bands make, e0 = sum - x, goes through the DC blocker: e[n] = e0[n] -
    // e0[n-1] + pole · e[n-1].
    const float e0 = sum - x;
    const float e = e0 - s.dcInput + pole * s.dcOutput;
    s.dcInput = e0;
    s.dcOutput = std::abs (e) < 1.0e-20f ? 0.0f : e;
    // The master mix scales only this filtered change, so mix 0 returns x itself. The result is
    // sanitised again to ±32.
    const float y = x + e * mix;
    return std::isfinite (y) ? std::clamp (y, -32.0f, 32.0f) : 0.0f;
}

/** The algorithm written plainly, one sample and one channel at a time, for settings that are in
    range and already sorted and that do not change: the oracle for the engine's fast paths. */
class PlainSat
{
public:
    PlainSat (const orv::SatParameters& p, double rate, int numChannels) : params (p), state ((size_t) numChannels)
    {
        // coefficient = 1 - exp(-2π fc / rate). For example, 150 Hz at 96 kHz gives 1 -
        // exp(-0.00982) ≈ 0.00977.
        const auto r = (float) rate;
        for (int k = 0; k < 5; ++k)
            derived.coefficient[(size_t) k] = 1.0f - std::exp (-6.2831855f * p.crossovers[(size_t) k] / r);
        for (int k = 0; k < 6; ++k)
        {
            const auto& b = p.bands[(size_t) k];
            // Band and master drive add in dB before conversion: 4 + 12 dB gives 10^(16/20) ≈
            // 6.31, so wet = (1 - 1/6.31) × mix ≈ 0.84 × mix.
            derived.gain[(size_t) k] = std::pow (10.0f, (b.driveDb + p.driveDb) * 0.05f);
            derived.wet[(size_t) k] = (1.0f - 1.0f / derived.gain[(size_t) k]) * b.mix;
            derived.level[(size_t) k] = std::pow (10.0f, b.levelDb * 0.05f);
        }
        // The DC blocker's pole, exp(-2π · 5 / rate), which is about 0.99967 at 96 kHz.
        pole = std::exp (-31.415928f / r);
    }

    // Each channel keeps its own state, so channels can be interleaved in any order.
    float process (int channel, float input)
    {
        // Settings are used as given, with no clamping, sorting or gliding. That is why the model
        // is limited to valid, fixed settings.
        return plainSatSample (state[(size_t) channel], input, params, params.bandCount, derived, pole, params.mix);
    }

private:
    orv::SatParameters params;
    std::vector<PlainSatChannel> state;
    PlainSatDerived derived;
    float pole = 0.0f;
};

TEST (OrvSat, MatchesThePlainAlgorithmSampleForSample)
{
    // The cases vary band count from 1 to 6, styles, master drive from 0 to 36 dB, channels from 1
    // to 8, and block sizes including 1, 37 and 333, which cut 6000 samples unevenly.
    struct Case { int bandCount; std::array<int, 6> styles; float masterDb; int numChannels; int blockSize; };
    const Case cases[] {
        { 1, { 0, 0, 0, 0, 0, 0 }, 12.0f, 1, 512 },
        { 2, { 1, 4, 0, 0, 0, 0 }, 6.0f, 2, 1 },
        { 3, { 2, 3, 5, 0, 0, 0 }, 18.0f, 2, 37 },
        { 4, { 6, 0, 1, 2, 0, 0 }, 0.0f, 3, 64 },
        { 5, { 3, 4, 5, 6, 0, 0 }, 24.0f, 2, 1000 },
        { 6, { 0, 1, 2, 3, 4, 5 }, 9.0f, 8, 128 },
        { 6, { 4, 4, 4, 4, 4, 4 }, 36.0f, 2, 333 },
    };

    const int n = 6000;
    for (const auto& c : cases)
    {
        auto p = bands (c.bandCount);
        p.driveDb = c.masterDb;
        // A master mix of 0.8 and band mixes falling from 1 to 0.5 put the wet, dry and DC-blocker
        // paths all in play.
        p.mix = 0.8f;
        p.crossovers = { 150.0f, 600.0f, 1800.0f, 5000.0f, 12000.0f };
        for (int k = 0; k < 6; ++k)
        {
            auto& b = p.bands[(size_t) k];
            b.style = c.styles[(size_t) k];
            b.driveDb = k == 1 ? 0.0f : 4.0f * (float) k;   // band 1 undriven when the master is 0
            b.mix = 1.0f - 0.1f * (float) k;
            b.levelDb = 1.5f * (float) k - 3.0f;
        }

        // A voice-like signal with a loud section that drives the curves beyond their tables.
        Channels channels;
        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            auto x = voiceLike (n);
            const auto extra = testkit::noise (n, 0.3f, (std::uint32_t) (11 + ch));
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = (x[(size_t) i] + extra[(size_t) i]) * (i > 3000 && i < 4000 ? 8.0f : 1.0f);
            channels.push_back (x);
        }
        Channels expected = channels;

        orv::OrvSat sat;
        sat.prepare (engineRate, c.blockSize);
        sat.setParameters (p);
        run (sat, channels, c.blockSize);

        // The model runs sample by sample across all channels. Because channel states are
        // separate, this matches the engine's block-by-block order.
        PlainSat plain (p, engineRate, c.numChannels);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < c.numChannels; ++ch)
                expected[(size_t) ch][(size_t) i] = plain.process (ch, expected[(size_t) ch][(size_t) i]);

        // firstDifference returning -1 means no sample differs.
        for (int ch = 0; ch < c.numChannels; ++ch)
            EXPECT_EQ (testkit::firstDifference (channels[(size_t) ch], expected[(size_t) ch]), -1)
                << c.bandCount << " bands, channel " << ch << " of " << c.numChannels << ", blocks of " << c.blockSize;
    }
}

TEST (OrvSat, TransparentWithoutDriveOrLevel)
{
    const auto input = voiceLike (4000);
    for (int count = 1; count <= 6; ++count)
        for (double rate : { 88200.0, 96000.0 })
        {
            // count % 7 gives styles 1 to 6, and the crossovers are unsorted. With no drive, wet
            // is 0 and level is 1, so the output equals the input up to the rounding of the split
            // and sum, hence the 2e-6 tolerance.
            auto p = bands (count, 0.0f, 0.0f, count % 7);
            p.crossovers = { 3000.0f, 80.0f, 700.0f, 15000.0f, 250.0f };
            const auto out = processed (p, input, rate, 100);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR (out[i], input[i], 2.0e-6f) << count << " bands at " << rate << " Hz, sample " << i;
        }
}

TEST (OrvSat, BandLevelChangesOnlyItsBand)
{
    // Two bands split at 500 Hz, with the upper band at -24 dB.
    auto p = bands (2);
    p.crossovers[0] = 500.0f;
    p.bands[1].levelDb = -24.0f;

    const int n = 19200;
    const auto gainDb = [&] (double f) {
        const auto out = processed (p, testkit::sine (f, engineRate, n, 0.5f));
        // Measured over the second half of 0.2 s. Dividing by the 0.5 amplitude gives the gain.
        return testkit::toDb (testkit::magnitudeAt (out, f, engineRate, n / 2) / 0.5);
    };
    // A 50 Hz tone lies in the low band and must pass within 0.5 dB. An 8 kHz tone, mostly in the
    // upper band, must drop by more than 12 dB.
    EXPECT_NEAR (gainDb (50.0), 0.0, 0.5);
    EXPECT_LT (gainDb (8000.0), -12.0);

    // Half the master mix leaves the linear sum halfway: 0.5 x (1 + g) at 8 kHz in amplitude.
    const double full = testkit::fromDb (gainDb (8000.0));
    p.mix = 0.5f;
    EXPECT_NEAR (testkit::fromDb (gainDb (8000.0)), 0.5 * (1.0 + full), 0.01);
}

TEST (OrvSat, CrossoversAreClampedAndSorted)
{
    const auto input = voiceLike (4800, 48000.0);
    // Every band is driven 6 dB and set 6 dB quieter than the band below it, so a moved crossover
    // changes the output samples.
    auto withCrossovers = [] (int count, std::array<float, 5> crossovers) {
        auto p = bands (count, 6.0f);
        for (int k = 0; k < 6; ++k)
            p.bands[(size_t) k].levelDb = -6.0f * (float) k;
        p.crossovers = crossovers;
        return p;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Pair { int count; std::array<float, 5> given, used; };
    const Pair pairs[] {
        { 4, { 8000, 500, 2000, 1, 1 }, { 500, 2000, 8000, 1, 1 } },        // sorted before use
        { 2, { 8000, 500, 2000, 1, 1 }, { 8000, 20000, 20, 1, 1 } },        // only the first in use
        { 3, { 30000, 5, 1, 1, 1 }, { 20, 21600, 1, 1, 1 } },               // 0.45 x 48 kHz and 20 Hz
        { 6, { nan, nan, 700, nan, nan }, { 60, 240, 700, 3840, 15360 } },  // 60 x 4^k when not finite
    };
    // Each pair runs through separate engines and must match exactly. In the second row the used
    // array puts unrelated values in the unused slots, showing that they are ignored.
    for (const auto& pair : pairs)
    {
        const auto a = processed (withCrossovers (pair.count, pair.given), input, 48000.0);
        const auto b = processed (withCrossovers (pair.count, pair.used), input, 48000.0);
        EXPECT_EQ (testkit::firstDifference (a, b), -1) << pair.count << " bands";
    }

    // The limit follows the guarded rate: a rate that is not usable means 48 kHz.
    const auto p = withCrossovers (2, { 30000, 1, 1, 1, 1 });
    const auto at48 = processed (withCrossovers (2, { 21600, 1, 1, 1, 1 }), input, 48000.0);
    EXPECT_EQ (testkit::firstDifference (processed (p, input, std::numeric_limits<double>::quiet_NaN()), at48), -1);
    EXPECT_EQ (testkit::firstDifference (processed (p, input, 4000.0), at48), -1);
    EXPECT_NE (testkit::firstDifference (processed (p, input, 192000.0), processed (p, input, 48000.0)), -1);
}

TEST (OrvSat, MixZeroAndDisabledPassTheSanitisedInput)
{
    auto input = voiceLike (2000);
    input[10] = std::numeric_limits<float>::quiet_NaN();
    input[11] = std::numeric_limits<float>::infinity();
    input[12] = 100.0f;
    input[13] = -100.0f;
    // The expected pass-through is testkit::sanitised with a limit of 32, matching the first and
    // last steps of plainSatSample.
    const auto sanitised = testkit::sanitised (input, 32.0f);

    auto p = bands (4, 24.0f, 6.0f, 4);
    p.driveDb = 12.0f;
    // Heavy drive and style 4, but mix 0: the change term is scaled by 0, so the output must be
    // the sanitised input exactly.
    p.mix = 0.0f;
    EXPECT_EQ (testkit::firstDifference (processed (p, input), sanitised), -1);

    p.mix = 1.0f;
    p.enabled = false;
    EXPECT_EQ (testkit::firstDifference (processed (p, input), sanitised), -1);

    // Not prepared: nothing to shape with, but the output is still clean.
    orv::OrvSat unprepared;
    Channels channels { input };
    run (unprepared, channels, 64);
    EXPECT_EQ (testkit::firstDifference (channels[0], sanitised), -1);
}

TEST (OrvSat, StyleChangeCrossfadesOverSixMilliseconds)
{
    const int n = 4800, change = 1536, fadeSamples = 576;  // 6 ms at 96 kHz
    const auto input = testkit::sine (100.0, engineRate, n, 0.5f);

    // Processing is cut at each change sample, where the new style is applied before the rest is
    // processed.
    const auto runWithChanges = [&] (std::vector<std::pair<int, int>> changes) {
        orv::OrvSat sat;
        sat.prepare (engineRate, 512);
        auto p = bands (1, 12.0f, 0.0f, 0);
        sat.setParameters (p);
        Channels channels { input };
        int done = 0;
        for (const auto& [at, style] : changes)
        {
            std::vector<float*> pointer { channels[0].data() + done };
            sat.process (pointer.data(), 1, at - done);
            done = at;
            p.bands[0].style = style;
            sat.setParameters (p);
        }
        std::vector<float*> pointer { channels[0].data() + done };
        sat.process (pointer.data(), 1, n - done);
        return channels[0];
    };

    const auto tape = runWithChanges ({});
    const auto fold = processed (bands (1, 12.0f, 0.0f, 4), input, engineRate, 512);
    // Style 0 throughout, style 4 throughout, and 0 switching to 4 at sample 1536 (three
    // 512-sample blocks).
    const auto faded = runWithChanges ({ { change, 4 } });

    EXPECT_EQ (testkit::firstDifference (faded, tape), change + 1);  // the fade starts at 0

    // No click: no step larger than either style makes on its own, although the two outputs are
    // far apart; switching without the fade would jump by that distance.
    const float ownSteps = std::max (largestStep (tape, change - 100, change + 800), largestStep (fold, change - 100, change + 800));
    // The faded switch may step by at most 25% more than either style's own largest step in the
    // window.
    EXPECT_LT (largestStep (faded, change - 100, change + 800), 1.25f * ownSteps);
    // For contrast, a hard splice of the two outputs at the change must step by more than three
    // times that.
    auto spliced = tape;
    std::copy (fold.begin() + change, fold.end(), spliced.begin() + change);
    EXPECT_GT (largestStep (spliced, change - 100, change + 800), 3.0f * ownSteps);

    // A change during the fade waits for it: until the fade ends the output is the one with a
    // single change, and the second fade starts only then.
    const auto twice = runWithChanges ({ { change, 4 }, { change + 100, 3 } });
    const int split = testkit::firstDifference (twice, faded);
    // The first difference from the single-change run must fall 576 to 579 samples after the first
    // change, where the first fade ends.
    EXPECT_GE (split, change + fadeSamples);
    EXPECT_LE (split, change + fadeSamples + 3);
}

TEST (OrvSat, SettingsGlideAfterTheFirstBlock)
{
    const int n = 19200, change = 4800;
    const auto input = testkit::sine (1000.0, engineRate, n, 0.25f);

    // Runs with p until `change`, then with the edited settings.
    const auto runWithChange = [&] (orv::SatParameters p, auto edit) {
        orv::OrvSat sat;
        sat.prepare (engineRate, 480);
        // Sets p, the starting settings, before any processing.
        sat.setParameters (p);   // applies at once: nothing has been processed since prepare
        Channels channels { input };
        std::vector<float*> pointer { channels[0].data() };
        sat.process (pointer.data(), 1, change);
        edit (p);
        sat.setParameters (p);
        pointer[0] = channels[0].data() + change;
        sat.process (pointer.data(), 1, n - change);
        return channels[0];
    };
    const auto levelDb = [&] (const std::vector<float>& y, int start) {
        // Peak over 96 samples, which is 1 ms at 96 kHz and one full cycle of 1 kHz, so it reads
        // the amplitude. Dividing by 0.25 gives the gain.
        return testkit::toDb (testkit::peak (y, start, start + 96) / 0.25);
    };

    // Only the band level changes, to +12 dB.
    const auto louder = runWithChange (bands (1), [] (orv::SatParameters& p) { p.bands[0].levelDb = 12.0f; });
    EXPECT_NEAR (levelDb (louder, change - 96), 0.0, 0.01);
    // 5 ms time constant: about a fifth of the way 1 ms after the change, all of it 100 ms later.
    EXPECT_LT (levelDb (louder, change), 3.0);
    // The model glides the level in dB, so 1 ms in gives about 12 × (1 - exp(-0.2)) ≈ 2.2 dB,
    // between the 0.5 and 3 bounds. 9600 samples later is 100 ms.
    EXPECT_GT (levelDb (louder, change), 0.5);
    EXPECT_NEAR (levelDb (louder, change + 9600), 12.0, 0.05);

    // The master mix glides the same way, while everything else stands still.
    const auto drier = runWithChange (bands (1, 0.0f, 12.0f), [] (orv::SatParameters& p) { p.mix = 0.0f; });
    EXPECT_NEAR (levelDb (drier, change - 96), 12.0, 0.05);
    EXPECT_GT (levelDb (drier, change), 9.0);
    // By 100 ms the mix has reached 0 exactly (a glide snaps once within 1e-4), so the output
    // equals the input within 1e-6.
    for (int i = change + 9600; i < n; ++i)
        ASSERT_NEAR (drier[(size_t) i], input[(size_t) i], 1.0e-6f) << i;
}

namespace
{
/** The gliding path written plainly: every smoothed setting glides and every derived value is
    recomputed on every sample, for in-range, sorted settings with fixed styles. The engine may
    skip work while nothing moves, but never change the result. */
class GlidingSat
{
public:
    GlidingSat (double rate, int numChannels) : sampleRate ((float) rate), state ((size_t) numChannels)
    {
        // Per-sample fraction for a 5 ms time constant: 1 - exp(-1/480) ≈ 0.00208 at 96 kHz.
        smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * rate));
    }

    void setParameters (const orv::SatParameters& p)
    {
        // A call before any processing also sets current, so the first settings apply without a
        // glide. Later calls glide.
        target = p;
        if (fresh)
            current = p;
    }

    void process (Channels& channels, int start, int end)
    {
        fresh = false;
        // On every sample, the mix and master drive glide first. Crossovers glide only below the
        // current band count, so unused ones keep their last value. Band settings glide only for
        // used bands, and the derived values are then recomputed.
        const float pole = std::exp (-31.415928f / sampleRate);
        for (int i = start; i < end; ++i)
        {
            glide (current.mix, target.mix);
            glide (current.driveDb, target.driveDb);
            // Band count and styles come from target at once; they do not glide.
            const int n = target.bandCount;
            for (int k = 0; k < n - 1; ++k)
            {
                glide (current.crossovers[(size_t) k], target.crossovers[(size_t) k]);
                derived.coefficient[(size_t) k] = 1.0f - std::exp (-6.2831855f * current.crossovers[(size_t) k] / sampleRate);
            }
            for (int k = 0; k < n; ++k)
            {
                auto& b = current.bands[(size_t) k];
                const auto& t = target.bands[(size_t) k];
                glide (b.driveDb, t.driveDb);
                glide (b.mix, t.mix);
                glide (b.levelDb, t.levelDb);
                derived.gain[(size_t) k] = std::pow (10.0f, (b.driveDb + current.driveDb) * 0.05f);
                derived.wet[(size_t) k] = (1.0f - 1.0f / derived.gain[(size_t) k]) * b.mix;
                derived.level[(size_t) k] = std::pow (10.0f, b.levelDb * 0.05f);
            }

            for (size_t ch = 0; ch < channels.size(); ++ch)
            {
                float& io = channels[ch][(size_t) i];
                io = plainSatSample (state[ch], io, target, n, derived, pole, current.mix);
            }
        }
    }

private:
    void glide (float& value, float wanted) const
    {
        // A value close enough snaps to the target so the glide ends exactly. A step that float
        // resolution cannot make also snaps, so the glide never stalls short of the target.
        if (std::abs (value - wanted) < 1.0e-4f)
        {
            value = wanted;
            return;
        }
        const float next = value + smoothing * (wanted - value);
        value = next == value ? wanted : next;
    }

    float sampleRate, smoothing;
    bool fresh = true;
    orv::SatParameters target, current;
    std::vector<PlainSatChannel> state;
    PlainSatDerived derived;
};
} // namespace

TEST (OrvSat, GlidesBandCountCrossoversAndDrivesLikeThePlainAlgorithm)
{
    // Three bands, then five with moved crossovers and more master drive, then two: the newly
    // used crossovers glide from where they were left, the master drive and every band's
    // drive, mix and level settle along the same path as the model's, sample for sample.
    auto first = bands (3);
    first.driveDb = 6.0f;
    first.mix = 0.8f;
    first.crossovers = { 200.0f, 1200.0f, 3000.0f, 6000.0f, 12000.0f };
    for (int k = 0; k < 6; ++k)
    {
        auto& b = first.bands[(size_t) k];
        b.style = k % 4;
        b.driveDb = 3.0f * (float) k;
        b.mix = 1.0f - 0.1f * (float) k;
        b.levelDb = (float) k - 2.0f;
    }
    auto second = first;
    second.bandCount = 5;
    second.driveDb = 18.0f;
    second.mix = 0.5f;
    second.crossovers = { 120.0f, 700.0f, 2500.0f, 9000.0f, 12000.0f };
    second.bands[1].driveDb = 20.0f;
    second.bands[3].levelDb = -9.0f;
    auto third = second;
    third.bandCount = 2;
    third.driveDb = 0.0f;
    third.crossovers[0] = 900.0f;
    third.bands[0].mix = 0.3f;

    const int n = 24000;
    // Each segment is cut at its change, so the last block before a change may be short: with 77,
    // 6000 = 77 × 77 + 71.
    for (const int blockSize : { 480, 1, 77 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        Channels channels { voiceLike (n), testkit::sum (voiceLike (n), testkit::noise (n, 0.2f, 4)) };
        Channels expected = channels;

        orv::OrvSat sat;
        sat.prepare (engineRate, blockSize);
        GlidingSat model (engineRate, 2);
        // Changes at 0, 6000 and 14000 samples. The first comes before any processing, so it
        // applies immediately in both the engine and the model.
        const std::pair<int, const orv::SatParameters*> changes[] { { 0, &first }, { 6000, &second }, { 14000, &third } };
        for (size_t c = 0; c < std::size (changes); ++c)
        {
            sat.setParameters (*changes[c].second);
            model.setParameters (*changes[c].second);
            const int start = changes[c].first, end = c + 1 < std::size (changes) ? changes[c + 1].first : n;
            for (int b = start; b < end; b += blockSize)
            {
                const int length = std::min (blockSize, end - b);
                float* pointers[] { channels[0].data() + b, channels[1].data() + b };
                sat.process (pointers, 2, length);
            }
            // The model processes each segment in one call, so any block-size dependence in the
            // engine would show as a difference.
            model.process (expected, start, end);
        }

        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (testkit::firstDifference (channels[ch], expected[ch]), -1) << "channel " << ch;
    }
}

TEST (OrvSat, ProcessesAtMostEightChannelsAndSkipsMissingOnes)
{
    const int n = 1024;
    Channels channels;
    // Nine channels. The ninth carries a NaN and a 100 to show that it is left untouched rather
    // than sanitised.
    for (int ch = 0; ch < 9; ++ch)
        channels.push_back (voiceLike (n));
    channels[8][5] = std::numeric_limits<float>::quiet_NaN();
    channels[8][6] = 100.0f;
    auto ninth = channels[8];
    const auto third = channels[2];

    orv::OrvSat sat;
    sat.prepare (engineRate, n);
    sat.setParameters (bands (3, 18.0f));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back (c.data());
    // A null pointer for the third channel must be skipped without touching its data.
    pointers[2] = nullptr;
    sat.process (pointers.data(), 9, n);

    // The first and eighth channels must be processed. The ninth is beyond the eight-channel
    // limit.
    EXPECT_NE (testkit::firstDifference (channels[0], voiceLike (n)), -1);
    EXPECT_NE (testkit::firstDifference (channels[7], voiceLike (n)), -1);
    EXPECT_EQ (testkit::firstDifference (channels[2], third), -1);
    EXPECT_TRUE (std::isnan (channels[8][5]));
    EXPECT_EQ (channels[8][6], 100.0f);
    // NaN never compares equal to itself, so both copies get 0 at that sample before the exact
    // comparison.
    channels[8][5] = ninth[5] = 0.0f;
    EXPECT_EQ (testkit::firstDifference (channels[8], ninth), -1);
}

TEST (OrvSat, ExtremeSettingsAndInputsStayBounded)
{
    const int n = 4096;
    // Noise at amplitude 20, plus 1e30 and -infinity, with every style at maximum drive and the
    // crossovers crowded at both ends.
    auto input = testkit::noise (n, 20.0f, 3);
    input[100] = 1.0e30f;
    input[101] = -std::numeric_limits<float>::infinity();
    for (int style = 0; style <= 6; ++style)
    {
        auto p = bands (6, 36.0f, 24.0f, style);
        p.driveDb = 36.0f;
        p.crossovers = { 20.0f, 21.0f, 22.0f, 40000.0f, 43000.0f };
        const auto out = processed (p, input, engineRate, 64);
        EXPECT_TRUE (testkit::allFinite (out)) << "style " << style;
        // The peak must stay within 32 for all seven styles.
        EXPECT_LE (testkit::peak (out), 32.0f) << "style " << style;
    }

    // Settings outside their ranges are clamped, so they behave as the nearest valid ones.
    auto wild = bands (17, 99.0f, 99.0f, 12);
    wild.driveDb = -5.0f;
    wild.mix = 3.0f;
    auto tame = bands (6, 36.0f, 24.0f, 6);
    tame.driveDb = 0.0f;
    tame.mix = 1.0f;
    const auto voice = voiceLike (n);
    EXPECT_EQ (testkit::firstDifference (processed (wild, voice), processed (tame, voice)), -1);
}

TEST (OrvSat, ResetClearsHistoryAndProcessingDoesNotAllocate)
{
    const int n = 2048;
    const auto input = voiceLike (n);
    auto p = bands (6, 12.0f, 0.0f, 1);

    orv::OrvSat sat;
    sat.prepare (engineRate, 512);
    sat.setParameters (p);
    Channels first { input, input };
    Channels second { input, input };
    float* firstPointers[] { first[0].data(), first[1].data() };
    float* secondPointers[] { second[0].data(), second[1].data() };
    {
        // Zero allocations must be counted across processing, a style and drive change, reset and
        // further processing.
        testkit::AllocationCounter allocations;
        sat.process (firstPointers, 2, n);
        p.bands[2].style = 4;
        p.driveDb = 3.0f;
        sat.setParameters (p);
        // reset comes right after setParameters. The comparison below shows that the new settings
        // then apply at once, with no glide and no style crossfade.
        sat.reset();
        sat.process (secondPointers, 2, n);
        EXPECT_EQ (allocations.count(), 0u);
    }
    // After reset the new settings apply at once and the history is gone.
    EXPECT_EQ (testkit::firstDifference (second[0], processed (p, input, engineRate, n)), -1);
    // Both channels had the same input and the same history since reset, so they must match.
    EXPECT_EQ (testkit::firstDifference (second[1], second[0]), -1);
}

} // namespace
