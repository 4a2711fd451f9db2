/*
 * Tests the orv::OrvDeEss de-esser against measured gains, analytic biquad responses and a plain
 * sample-by-sample model of the same algorithm (Reference). Every engine is driven in the same
 * order: prepare, then setParameters, then process in blocks through testkit::runInBlocks. Filter,
 * envelope and glide state carry over from one process call to the next, so some tests compare
 * engines that were fed the same history. Checks fall into four groups: what the user hears, when
 * settings take effect, how bad settings and samples are handled, and channel, block and
 * allocation behaviour.
 */
#include "OrvDeEss.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

// Sample rate for most tests; it is also the rate that BadSampleRatesFallBackTo48k expects invalid
// rates to fall back to.
constexpr double rate = 48000.0;
// Used to spoil both settings and samples in the sanitising tests.
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Mode and filter codes passed as plain ints; Reference treats mode 1 as wide and filter 1 as
// band-pass, so these values must stay in step with it.
constexpr int split = 0, wide = 1, highPass = 0, bandPass = 1;

/** Hard de-essing: anything sibilant is far over the threshold, so the reduction sits on the range. */
orv::DeEssParameters settings (int mode, float rangeDb = 12.0f, int filter = highPass, float frequencyHz = 6000.0f)
{
    // With threshold -60 dB and ratio 30, a key at -10 dB is 50 dB over, giving (1 - 1/30) x 50 ≈
    // 48.3 dB, so every range up to 32 dB is reached and the reduction equals rangeDb.
    orv::DeEssParameters p;
    p.frequencyHz = frequencyHz;
    p.thresholdDb = -60.0f;
    p.rangeDb = rangeDb;
    p.mode = mode;
    p.filter = filter;
    p.listen = false;
    p.ratio = 30.0f;
    p.attackMs = 0.5f;
    p.releaseMs = 200.0f;
    return p;
}

// Splits the channels into blocks of blockSize samples and processes them in place, one block
// after the other on the same engine.
void run (orv::OrvDeEss& deEss, Channels& channels, int blockSize = 512)
{
    testkit::runInBlocks (channels, blockSize, [&deEss] (float* const* c, int n, int s) { deEss.process (c, n, s); });
}

// Takes the channels by value and uses a new engine for each call, so two calls never share state
// and their outputs can be compared bit for bit.
Channels processed (const orv::DeEssParameters& p, Channels channels, int blockSize = 512, double sampleRate = rate)
{
    orv::OrvDeEss deEss;
    deEss.prepare (sampleRate, 512);
    deEss.setParameters (p);
    run (deEss, channels, blockSize);
    return channels;
}

/** A de-esser with settings p must not touch x: no reduction on the meter, Wide passes x bit for
    bit and Split, whose bands are summed back, within 1e-6. */
void expectLeftAlone (const orv::DeEssParameters& p, const Channels& x)
{
    orv::OrvDeEss deEss;
    deEss.prepare (rate, 512);
    deEss.setParameters (p);
    // Works on a copy so that the output can be compared with the untouched input x.
    Channels y = x;
    run (deEss, y);
    EXPECT_EQ (deEss.gainReductionDb, 0.0f);
    // In Wide a gain of exactly 1 multiplies each sample by 1, so the bits cannot change; Split
    // rebuilds the sample as low + (x - low) x 1, which may round, so only the tolerance below
    // applies to it.
    if (p.mode == wide)
    {
        EXPECT_TRUE (testkit::sameBits (y, x));
    }
    // Only channel 0 is compared sample by sample.
    for (size_t i = 0; i < x[0].size(); ++i)
        ASSERT_NEAR (y[0][i], x[0][i], 1e-6f) << "mode " << p.mode << " sample " << i;
}

/** Gain in dB at f of out against in, measured after the first `skip` samples. */
double gainDbAt (const std::vector<float>& out, const std::vector<float>& in, double f, double sampleRate = rate, int skip = 9600)
{
    // Ratio of the two magnitudes at f: an output half as large as the input gives 20 log10 0.5 ≈
    // -6.02 dB. The default skip of 9600 samples is 0.2 s at 48 kHz and keeps the settling of
    // filters and envelope out of the measurement.
    return 20.0 * std::log10 (testkit::magnitudeAt (out, f, sampleRate, skip) / testkit::magnitudeAt (in, f, sampleRate, skip));
}

/** Response of the cookbook low-pass or high-pass (Q = 1/sqrt 2) at f, designed in double. */
std::complex<double> response (bool highpass, double cornerHz, double f, double sampleRate)
{
    // With Q = 1/sqrt 2, alpha = sin w0 / (2Q) reduces to sin w0 / sqrt 2.
    const double w0 = 2.0 * testkit::pi * cornerHz / sampleRate;
    const double c = std::cos (w0), alpha = std::sin (w0) / std::sqrt (2.0), a0 = 1.0 + alpha;
    const double b0 = (highpass ? 0.5 * (1.0 + c) : 0.5 * (1.0 - c)) / a0;
    const double b1 = (highpass ? -(1.0 + c) : (1.0 - c)) / a0;
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    // z1 is e^-jw at the tone's frequency; b2 equals b0 for both shapes, so b0 appears twice in
    // the numerator.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * testkit::pi * f / sampleRate), z2 = z1 * z1;
    return (b0 + b1 * z1 + b0 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

double toDb (std::complex<double> h) { return 20.0 * std::log10 (std::abs (h)); }

/** The de-esser written out plainly, one sample at a time, with the library's log10 and pow: the
    reference for the engine's vectorised paths. Settings must already be in range. */
struct Reference
{
    // Coefficients already divided by a0, so a0 is left out.
    struct Biquad
    {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    // State of a transposed direct form II section: two delays per filter and channel.
    struct State
    {
        float z1 = 0, z2 = 0;
    };

    double sampleRate = 48000.0;
    // smoothing is the per-sample one-pole coefficient for settings that glide; designed is the
    // frequency the current filters were built for, -1 forcing a design; meterDb is the largest
    // reduction of the last block.
    float smoothing = 0, attack = 0, release = 0, designed = -1, meterDb = 0;
    // True until the first process call; while set, set() applies settings at once instead of
    // letting them glide.
    bool fresh = true;
    orv::DeEssParameters target, current;
    Biquad split, high, band;
    // Room for eight channels; process ignores any channel past the eighth.
    State splitState[8], highState[8], bandState[8];
    float envelope[8] {};

    // Magnitudes below 1e-20 become exactly 0, so decaying filter state and envelopes reach zero
    // instead of lingering as tiny values.
    static float flush (float v) { return std::abs (v) < 1e-20f ? 0.0f : v; }
    // NaN and infinities become 0; finite values are clamped to ±32, so 1e12 gives 32 and -100
    // gives -32.
    static float sanitise (float v) { return std::isfinite (v) ? std::min (std::max (v, -32.0f), 32.0f) : 0.0f; }

    void prepare (double r)
    {
        sampleRate = r;
        // A 5 ms time constant: at 48 kHz that is 240 samples and a coefficient of 1 - e^(-1/240)
        // ≈ 0.00416, so a step in a setting is 1 - e^-1 of the way done after 240 samples.
        smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * r));
        for (int k = 0; k < 8; ++k)
        {
            splitState[k] = {};
            highState[k] = {};
            bandState[k] = {};
            envelope[k] = 0;
        }
        // prepare lands straight on the target, and designed = -1 forces the filters to be
        // designed on the first sample.
        current = target;
        fresh = true;
        designed = -1;
        // Recomputes the attack and release coefficients for the new rate.
        set (target);
    }

    void set (const orv::DeEssParameters& p)
    {
        target = p;
        // Coefficient for a time constant of attackMs: 2 ms at 48 kHz is 96 samples, giving
        // e^(-1/96) ≈ 0.9897.
        attack = std::exp (-1.0f / (float) ((double) p.attackMs * 0.001 * sampleRate));
        release = std::exp (-1.0f / (float) ((double) p.releaseMs * 0.001 * sampleRate));
        // Before the first process call settings jump; afterwards only target changes and current
        // follows it sample by sample.
        if (fresh)
            current = target;
    }

    Biquad design (float f, bool highpass) const
    {
        // 6.2831855f is 2π in float and 0.70710677f is 1/sqrt 2: the same design as response(),
        // computed in float.
        const float w = 6.2831855f * f / (float) sampleRate;
        const float c = std::cos (w), alpha = std::sin (w) * 0.70710677f, a0 = 1.0f + alpha;
        Biquad b;
        b.b0 = b.b2 = highpass ? 0.5f * (1.0f + c) / a0 : 0.5f * (1.0f - c) / a0;
        b.b1 = highpass ? -(1.0f + c) / a0 : (1.0f - c) / a0;
        b.a1 = -2.0f * c / a0;
        b.a2 = (1.0f - alpha) / a0;
        return b;
    }

    static float filter (const Biquad& b, State& s, float x)
    {
        const float y = b.b0 * x + s.z1;
        // Transposed direct form II: each output needs one new input and the two stored delays,
        // which are updated right after.
        s.z1 = flush (b.b1 * x - b.a1 * y + s.z2);
        s.z2 = flush (b.b2 * x - b.a2 * y);
        return y;
    }

    void process (float* const* c, int numChannels, int numSamples)
    {
        // From here on set() no longer copies target into current, so later changes glide.
        fresh = false;
        // Only the first eight channels are read or written, matching the model's arrays.
        const int n = std::min (numChannels, 8);
        float largest = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            // When a step no longer changes the float value, the frequency is snapped to the
            // target, so a glide ends on exactly the target's coefficients instead of stalling a
            // few ulps short.
            const float next = current.frequencyHz + smoothing * (target.frequencyHz - current.frequencyHz);
            current.frequencyHz = next == current.frequencyHz ? target.frequencyHz : next;
            // Filters are redesigned only when the frequency moved, which during a glide is every
            // sample.
            if (current.frequencyHz != designed)
            {
                designed = current.frequencyHz;
                split = design (designed, false);
                high = design (designed, true);
                // The band's low-pass sits at 1.5 x the frequency, capped at 0.45 x the rate: 16
                // kHz at 44.1 kHz would give 24 kHz and is capped at 19845 Hz.
                band = design (std::min (1.5f * designed, (float) (0.45 * sampleRate)), false);
            }
            // Threshold, range and ratio glide without snapping; mode, filter and listen are read
            // from target, so they switch at the next sample.
            current.thresholdDb += smoothing * (target.thresholdDb - current.thresholdDb);
            current.rangeDb += smoothing * (target.rangeDb - current.rangeDb);
            current.ratio += smoothing * (target.ratio - current.ratio);

            // Zero-initialised, so a null channel adds nothing to peak.
            float x[8] {}, low[8] {}, key[8] {}, peak = 0;
            for (int k = 0; k < n; ++k)
            {
                // A null channel is neither read nor written, and its filter state does not
                // advance.
                if (c[k] == nullptr)
                    continue;
                x[k] = sanitise (c[k][i]);
                low[k] = filter (split, splitState[k], x[k]);
                const float hp = filter (high, highState[k], x[k]);
                // Both key filters run whatever the filter setting, so a later switch to band-pass
                // finds the band filter's state already current.
                const float bp = filter (band, bandState[k], hp);
                key[k] = target.filter == 1 ? bp : hp;
                const float a = std::abs (key[k]);
                // One-pole follower of the key's magnitude: a rising level uses the attack
                // coefficient, a falling one the release coefficient.
                envelope[k] = flush (a + (envelope[k] - a) * (a > envelope[k] ? attack : release));
                // The largest envelope over all channels drives one gain for every channel.
                peak = std::max (peak, envelope[k]);
            }
            // The 1e-9 floor (-180 dB) keeps log10 finite on silence.
            const float levelDb = 20.0f * std::log10 (std::max (peak, 1e-9f));
            const float over = std::max (levelDb - current.thresholdDb, 0.0f);
            // Example: ratio 4, threshold -36 dB and a level of -20 dB give 0.75 x 16 = 12 dB,
            // capped at a 10 dB range to 10 dB. Ratio 1 always gives 0.
            const float reduction = flush (std::min ((1.0f - 1.0f / current.ratio) * over, current.rangeDb));
            // 12 dB of reduction gives a gain of 10^-0.6 ≈ 0.251.
            const float gain = std::pow (10.0f, reduction * -0.05f);
            for (int k = 0; k < n; ++k)
            {
                if (c[k] == nullptr)
                    continue;
                // Listen outputs the unscaled key; Wide scales the whole sample; Split keeps the
                // low band and scales the rest: with gain 0.25, x = 1 and low = 0.6 the output is
                // 0.6 + 0.4 x 0.25 = 0.7.
                const float y = target.listen ? key[k] : (target.mode == 1 ? x[k] * gain : low[k] + (x[k] - low[k]) * gain);
                c[k][i] = sanitise (y);
            }
            largest = std::max (largest, reduction);
        }
        // The meter holds the largest reduction of this block only, not of the engine's whole
        // history.
        meterDb = largest;
    }
};

// Each channel is a synthetic voice at 150 + 20k Hz with noise bursts of 2500 samples in every
// 7000, shifted by 2000 samples per channel so the channels are sibilant at different times; each
// channel gets its own noise seed.
Channels voiceWithSibilance (int numChannels, int numSamples, std::uint32_t seed)
{
    Channels c;
    for (int k = 0; k < numChannels; ++k)
    {
        auto v = testkit::syntheticVoice (150.0 + 20.0 * k, rate, numSamples, 0.4f, 20.0);
        const auto hiss = testkit::noise (numSamples, 0.3f, seed + (std::uint32_t) k);
        for (int i = 0; i < numSamples; ++i)
            v[(size_t) i] += (i + 2000 * k) % 7000 < 2500 ? hiss[(size_t) i] : 0.0f;
        c.push_back (v);
    }
    return c;
}

// --- what the user hears ----------------------------------------------------------------------

TEST (OrvDeEss, WideReducesTheWholeSignalByTheRange)
{
    const auto ess = testkit::sine (8000.0, rate, 48000, 0.5f);
    const auto low = testkit::sine (200.0, rate, 48000, 0.5f);

    // Wide must take the full range off both the 8 kHz and the 200 Hz tone, and the meter must
    // show the range.
    for (const float rangeDb : { 3.0f, 12.0f, 24.0f })
    {
        orv::OrvDeEss deEss;
        deEss.prepare (rate, 512);
        deEss.setParameters (settings (wide, rangeDb));
        Channels x { testkit::sum (ess, low) };
        run (deEss, x);
        EXPECT_NEAR (gainDbAt (x[0], ess, 8000.0), -rangeDb, 0.01) << rangeDb;
        EXPECT_NEAR (gainDbAt (x[0], low, 200.0), -rangeDb, 0.01) << rangeDb;
        EXPECT_NEAR (deEss.gainReductionDb, rangeDb, 1e-4) << rangeDb;
    }
}

TEST (OrvDeEss, QuietSidechainLeavesTheSignalAlone)
{
    // 200 Hz is about 59 dB down in a 6 kHz high-pass: far under a -40 dB threshold.
    const Channels x { testkit::sine (200.0, rate, 24000, 0.5f) };
    for (const int mode : { split, wide })
    {
        auto p = settings (mode);
        p.thresholdDb = -40.0f;
        ASSERT_NO_FATAL_FAILURE (expectLeftAlone (p, x));
    }
}

TEST (OrvDeEss, SplitReducesOnlyAboveTheFrequency)
{
    // Split keeps the low-passed part and scales the rest: out = LP + (1 - LP) g.
    const auto ess = testkit::sine (8000.0, rate, 48000, 0.5f);
    const auto low = testkit::sine (200.0, rate, 48000, 0.5f);
    // 10^(-12/20) ≈ 0.251, the gain for the 12 dB range that the sibilance reaches.
    const double g = std::pow (10.0, -12.0 / 20.0);
    const auto expectedDb = [g] (double f) {
        const auto lp = response (false, 6000.0, f, rate);
        // At 200 Hz the low-pass is close to 1, so the expected gain is near 0 dB; at 8 kHz most
        // of the tone is scaled by g.
        return toDb (lp + (1.0 - lp) * g);
    };

    const auto y = processed (settings (split, 12.0f), Channels { testkit::sum (ess, low) });
    EXPECT_NEAR (gainDbAt (y[0], ess, 8000.0), expectedDb (8000.0), 0.02);
    EXPECT_LT (gainDbAt (y[0], ess, 8000.0), -6.0);
    EXPECT_NEAR (gainDbAt (y[0], low, 200.0), expectedDb (200.0), 0.02);
    EXPECT_NEAR (gainDbAt (y[0], low, 200.0), 0.0, 0.05);
}

TEST (OrvDeEss, ListenOutputsTheUnscaledSidechain)
{
    struct Case
    {
        double sampleRate;
        float frequencyHz;
        int filter;
        double bandLowpassHz; // 0: high-pass only
    };
    // bandLowpassHz is 1.5 x the frequency, as in Reference::process: 4000 → 6000 and 9000 →
    // 13500.
    const Case cases[] {
        { 48000.0, 6000.0f, highPass, 0.0 },
        { 48000.0, 4000.0f, bandPass, 6000.0 },
        { 96000.0, 9000.0f, bandPass, 13500.0 },
        // 1.5 x 16 kHz would be past Nyquist: the band's upper edge stops at 0.45 x 44.1 kHz.
        { 44100.0, 16000.0f, bandPass, 19845.0 },
    };

    for (const auto& c : cases)
    {
        // Tones at half, at and 1.3 x the frequency test the key's response below, at and above
        // the corner.
        for (const double ratio : { 0.5, 1.0, 1.3 })
        {
            const double f = c.frequencyHz * ratio;
            auto p = settings (wide, 24.0f, c.filter, c.frequencyHz);
            p.listen = true;
            const Channels x { testkit::sine (f, c.sampleRate, 24000, 0.5f) };
            const auto y = processed (p, x, 512, c.sampleRate);
            auto h = response (true, c.frequencyHz, f, c.sampleRate);
            if (c.bandLowpassHz > 0.0)
                h *= response (false, c.bandLowpassHz, f, c.sampleRate);
            // Skips 4800 samples only, as the key filters settle without waiting for an envelope.
            EXPECT_NEAR (gainDbAt (y[0], x[0], f, c.sampleRate, 4800), toDb (h), 0.02)
                << c.sampleRate << " Hz, " << c.frequencyHz << " Hz, tone " << f;
        }
    }
}

TEST (OrvDeEss, FrequencyIsClampedForTheRate)
{
    struct Case
    {
        double sampleRate;
        float requested, effective;
    };
    // The upper bound is 0.4 x the rate and the lower bound is 500 Hz; non-finite frequencies are
    // expected to act like 6000 Hz.
    const Case cases[] {
        { 8000.0, 6000.0f, 3200.0f },   // 0.4 x the rate
        { 44100.0, 30000.0f, 17640.0f },
        { 48000.0, 100.0f, 500.0f },    // the fixed lower bound
        { 48000.0, nan, 6000.0f },
        { 48000.0, -inf, 6000.0f },
    };
    for (const auto& c : cases)
    {
        for (const bool listen : { false, true })
        {
            // The requested frequency must give bit for bit the output of an engine set directly
            // to the effective one, both in normal output and when listening to the key.
            auto asked = settings (split, 12.0f, bandPass, c.requested), meant = settings (split, 12.0f, bandPass, c.effective);
            asked.listen = meant.listen = listen;
            asked.thresholdDb = meant.thresholdDb = -30.0f;
            Channels x { testkit::noise ((int) c.sampleRate / 4, 0.5f, 3) };
            EXPECT_TRUE (testkit::sameBits (processed (asked, x, 512, c.sampleRate), processed (meant, x, 512, c.sampleRate)))
                << c.sampleRate << " " << c.requested;
        }
    }

    // A later prepare at a lower rate clamps the stored frequency again.
    orv::OrvDeEss moved;
    moved.prepare (48000.0, 512);
    moved.setParameters (settings (split, 12.0f, highPass, 6000.0f));
    // The 6000 Hz stored at 48 kHz is above 0.4 x 8000 = 3200 Hz and must be clamped again.
    moved.prepare (8000.0, 512);
    Channels a { testkit::noise (4000, 0.5f, 8) }, b = a;
    run (moved, a);
    EXPECT_TRUE (testkit::sameBits (a, processed (settings (split, 12.0f, highPass, 3200.0f), b, 512, 8000.0)));
}

TEST (OrvDeEss, RatioOneAndRangeZeroAreIdentities)
{
    const Channels x { testkit::sum (testkit::sine (8000.0, rate, 24000, 0.5f), testkit::noise (24000, 0.3f, 4)) };
    for (const int mode : { split, wide })
    {
        auto unity = settings (mode), noRange = settings (mode, 0.0f);
        // Ratio 1 makes (1 - 1/ratio) zero, and range 0 caps any reduction at zero.
        unity.ratio = 1.0f;
        for (const auto& p : { unity, noRange })
            ASSERT_NO_FATAL_FAILURE (expectLeftAlone (p, x));
    }
}

TEST (OrvDeEss, OneSibilantChannelReducesEveryChannel)
{
    const auto low = testkit::sine (200.0, rate, 48000, 0.5f);
    // Only channel 5 carries the 8 kHz tone; linked detection must still take 10 dB off the 200 Hz
    // tone in all eight channels.
    Channels x (8, low);
    x[5] = testkit::sum (low, testkit::sine (8000.0, rate, 48000, 0.5f));
    const auto y = processed (settings (wide, 10.0f), x);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR (gainDbAt (y[(size_t) k], low, 200.0), -10.0, 0.01) << "channel " << k;
}

// --- timing of settings -------------------------------------------------------------------

TEST (OrvDeEss, SettingsApplyAtOnceAfterPrepareAndGlideLater)
{
    const auto ess = testkit::sine (8000.0, rate, 48000, 0.5f);
    // Slices [from, to) of the same sine, so consecutive parts continue the signal without a jump.
    const auto part = [&ess] (int from, int to) { return Channels { std::vector<float> (ess.begin() + from, ess.begin() + to) }; };

    orv::OrvDeEss deEss, listening;
    deEss.prepare (rate, 512);
    listening.prepare (rate, 512);
    auto p = settings (wide, 20.0f), q = p;
    q.listen = true;
    deEss.setParameters (p);
    listening.setParameters (q);

    // 48 samples are enough for the envelope, and the range is 20 dB at once, not on its way from 12.
    auto x = part (0, 48);
    run (deEss, x);
    EXPECT_NEAR (deEss.gainReductionDb, 20.0, 1e-4);
    x = part (48, 4800);
    run (deEss, x);

    // Now the range glides from 20 to 32 dB with a 5 ms one-pole; the meter shows the block's largest.
    p.rangeDb = 32.0f;
    deEss.setParameters (p);
    x = part (4800, 5040);
    run (deEss, x, 240);
    // 240 samples at 48 kHz is one 5 ms time constant: 20 + 12 (1 - e^-1) = 32 - 12 e^-1 ≈ 27.59
    // dB, reached on the block's last sample.
    EXPECT_NEAR (deEss.gainReductionDb, 32.0 - 12.0 * std::exp (-1.0), 1e-3);

    // Listen switches at the next sample: from here on the output is exactly that of an engine
    // that listened all along.
    x = part (0, 4800);
    // The listening engine gets the same input and the same glide, so its filters and envelope
    // match deEss when deEss switches to listen.
    run (listening, x);
    q.rangeDb = 32.0f;
    listening.setParameters (q);
    x = part (4800, 5040);
    run (listening, x);

    p.listen = true;
    deEss.setParameters (p);
    auto a = part (5040, 48000), b = a;
    run (deEss, a);
    run (listening, b);
    EXPECT_TRUE (testkit::sameBits (a, b));

    // A reset ends a glide and lets the next settings apply at once.
    deEss.reset();
    p.listen = false;
    p.rangeDb = 3.0f;
    deEss.setParameters (p);
    x = part (0, 4800);
    run (deEss, x);
    // After reset the 3 dB range must show at once instead of gliding down from 32 dB.
    EXPECT_NEAR (deEss.gainReductionDb, 3.0, 1e-4);
}

TEST (OrvDeEss, MatchesAPlainSampleBySampleModel)
{
    // The engine runs channels side by side and samples in vectors; a literal model must agree,
    // also while the frequency glides and the filters are redesigned every sample.
    struct Case
    {
        const char* name;
        int channels, mode, filter, blockSize;
    };
    const Case cases[] {
        { "stereo split high-pass", 2, split, highPass, 512 },
        { "mono wide band-pass, odd blocks", 1, wide, bandPass, 37 },
        { "three channels split band-pass", 3, split, bandPass, 64 },
        { "eight channels wide, one-sample blocks", 8, wide, highPass, 1 },
        { "five channels split, listening", 5, split, bandPass, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        orv::DeEssParameters p;
        p.frequencyHz = 5000.0f;
        p.thresholdDb = -36.0f;
        p.rangeDb = 10.0f;
        p.mode = c.mode;
        p.filter = c.filter;
        // The five-channel case is the only one that listens.
        p.listen = c.channels == 5;
        p.ratio = 4.0f;
        p.attackMs = 2.0f;
        p.releaseMs = 80.0f;

        const Channels input = voiceWithSibilance (c.channels, 24000, 31);
        orv::OrvDeEss deEss;
        Reference model;
        deEss.prepare (rate, 512);
        model.prepare (rate);
        deEss.setParameters (p);
        model.set (p);

        // Two halves of 12000 samples; state carries across, and between them the settings change
        // and the mode flips.
        for (int part = 0; part < 2; ++part)
        {
            Channels a, b;
            for (int k = 0; k < c.channels; ++k)
                a.emplace_back (input[(size_t) k].begin() + part * 12000, input[(size_t) k].begin() + (part + 1) * 12000);
            b = a;
            run (deEss, a, c.blockSize);
            testkit::runInBlocks (b, c.blockSize, [&model] (float* const* ch, int n, int s) { model.process (ch, n, s); });
            for (int k = 0; k < c.channels; ++k)
                for (int i = 0; i < 12000; ++i)
                    ASSERT_NEAR (a[(size_t) k][(size_t) i], b[(size_t) k][(size_t) i], 2e-5f)
                        << "channel " << k << " sample " << part * 12000 + i;
            EXPECT_NEAR (deEss.gainReductionDb, model.meterDb, 1e-3f);

            p.frequencyHz = 9000.0f;
            p.thresholdDb = -30.0f;
            p.rangeDb = 16.0f;
            p.ratio = 8.0f;
            // 1 - mode swaps Split and Wide in the middle of the run.
            p.mode = 1 - c.mode;
            deEss.setParameters (p);
            model.set (p);
        }
    }
}

// --- settings and samples from outside ----------------------------------------------------

TEST (OrvDeEss, NonFiniteAndOutOfRangeSettingsAreReplacedOrClamped)
{
    const Channels x = voiceWithSibilance (2, 9600, 3);
    orv::DeEssParameters base;
    base.thresholdDb = -40.0f;

    struct Case
    {
        const char* name;
        void (*spoil) (orv::DeEssParameters&);
        void (*mend) (orv::DeEssParameters&);
    };
    // Each spoilt value must give bit for bit the output of its mended value. The cases show the
    // expected handling: threshold clamped to -80…0 dB, range to 0…36 dB, ratio to 1…30, attack to
    // at least 0.01 ms, release to at most 1000 ms, mode to 0…1, filter to at most 1, and
    // non-finite values replaced.
    const Case cases[] {
        { "NaN threshold", [] (auto& p) { p.thresholdDb = nan; }, [] (auto& p) { p.thresholdDb = -24.0f; } },
        { "NaN range", [] (auto& p) { p.rangeDb = nan; }, [] (auto& p) { p.rangeDb = 12.0f; } },
        { "infinite ratio", [] (auto& p) { p.ratio = inf; }, [] (auto& p) { p.ratio = 6.0f; } },
        { "NaN attack", [] (auto& p) { p.attackMs = nan; }, [] (auto& p) { p.attackMs = 1.0f; } },
        { "NaN release", [] (auto& p) { p.releaseMs = -inf; }, [] (auto& p) { p.releaseMs = 60.0f; } },
        { "threshold above range", [] (auto& p) { p.thresholdDb = 6.0f; }, [] (auto& p) { p.thresholdDb = 0.0f; } },
        { "threshold below range", [] (auto& p) { p.thresholdDb = -100.0f; }, [] (auto& p) { p.thresholdDb = -80.0f; } },
        { "range above range", [] (auto& p) { p.rangeDb = 99.0f; }, [] (auto& p) { p.rangeDb = 36.0f; } },
        { "negative range", [] (auto& p) { p.rangeDb = -5.0f; }, [] (auto& p) { p.rangeDb = 0.0f; } },
        { "ratio below range", [] (auto& p) { p.ratio = 0.5f; }, [] (auto& p) { p.ratio = 1.0f; } },
        { "ratio above range", [] (auto& p) { p.ratio = 99.0f; }, [] (auto& p) { p.ratio = 30.0f; } },
        { "attack below range", [] (auto& p) { p.attackMs = 0.0f; }, [] (auto& p) { p.attackMs = 0.01f; } },
        { "release above range", [] (auto& p) { p.releaseMs = 9999.0f; }, [] (auto& p) { p.releaseMs = 1000.0f; } },
        { "mode above 1", [] (auto& p) { p.mode = 7; }, [] (auto& p) { p.mode = 1; } },
        { "negative mode", [] (auto& p) { p.mode = -3; }, [] (auto& p) { p.mode = 0; } },
        { "filter above 1", [] (auto& p) { p.filter = 2; }, [] (auto& p) { p.filter = 1; } },
    };

    for (const auto& c : cases)
    {
        orv::DeEssParameters spoilt = base, mended = base;
        c.spoil (spoilt);
        c.mend (mended);
        EXPECT_TRUE (testkit::sameBits (processed (spoilt, x), processed (mended, x))) << c.name;
    }
}

TEST (OrvDeEss, NonFiniteAndHugeSamplesAreSanitised)
{
    for (const int mode : { split, wide })
    {
        Channels dirty = voiceWithSibilance (2, 4800, 6), clean = dirty;
        const std::pair<int, float> spoilt[] { { 10, nan }, { 11, inf }, { 1000, -inf }, { 2000, 1e12f }, { 2001, -100.0f } };
        for (auto [i, v] : spoilt)
        {
            dirty[0][(size_t) i] = v;
            // The clean copy holds what sanitising must produce: non-finite samples become 0,
            // finite ones beyond ±32 become ±32.
            clean[0][(size_t) i] = std::isfinite (v) ? (v > 0 ? 32.0f : -32.0f) : 0.0f;
        }
        auto p = settings (mode);
        p.thresholdDb = -30.0f;
        const auto a = processed (p, dirty), b = processed (p, clean);
        EXPECT_TRUE (testkit::sameBits (a, b)) << "mode " << mode;
        EXPECT_TRUE (testkit::allFinite (a[0]));
        EXPECT_LE (testkit::peak (a[0]), 32.0f);
    }
}

TEST (OrvDeEss, BadSampleRatesFallBackTo48k)
{
    const Channels x = voiceWithSibilance (1, 4800, 2);
    const auto p = settings (split);
    const auto reference = processed (p, x, 512, 48000.0);
    // Zero, a rate just below 8000, a negative rate and infinity must all act as 48 kHz.
    for (const double bad : { 0.0, 7999.0, -48000.0, std::numeric_limits<double>::infinity() })
        EXPECT_TRUE (testkit::sameBits (processed (p, x, 512, bad), reference)) << bad;
}

// --- channels, blocks, state ------------------------------------------------------------

TEST (OrvDeEss, BlockSizeDoesNotChangeTheResult)
{
    for (const int mode : { split, wide })
    {
        auto p = settings (mode, 12.0f, bandPass);
        p.thresholdDb = -30.0f;
        p.ratio = 5.0f;
        const Channels x = voiceWithSibilance (3, 6000, 12);

        // A frequency change halfway makes the filters glide inside the blocks.
        const auto runWith = [&] (int blockSize) {
            orv::OrvDeEss deEss;
            deEss.prepare (rate, 512);
            deEss.setParameters (p);
            Channels first, second;
            for (const auto& c : x)
            {
                first.emplace_back (c.begin(), c.begin() + 3000);
                second.emplace_back (c.begin() + 3000, c.end());
            }
            run (deEss, first, blockSize);
            auto q = p;
            q.frequencyHz = 3000.0f;
            deEss.setParameters (q);
            run (deEss, second, blockSize);
            for (size_t k = 0; k < first.size(); ++k)
                first[k].insert (first[k].end(), second[k].begin(), second[k].end());
            return first;
        };

        const auto whole = runWith (6000);
        // Sizes of 1, 3 and 4, and 63 to 65, sit on both sides of small and larger multiples.
        for (int blockSize : { 1, 3, 4, 63, 64, 65, 511 })
            EXPECT_TRUE (testkit::sameBits (runWith (blockSize), whole)) << "block " << blockSize << " mode " << mode;
    }
}

TEST (OrvDeEss, ProcessesEightChannelsAndSkipsMissingOnes)
{
    Channels x = voiceWithSibilance (8, 2400, 17);
    x.push_back (std::vector<float> (2400, nan)); // a ninth channel is never touched
    const Channels input = x;

    orv::OrvDeEss deEss;
    deEss.prepare (rate, 512);
    deEss.setParameters (settings (wide));
    std::vector<float*> pointers;
    for (auto& c : x)
        pointers.push_back (c.data());
    // A null channel pointer must be skipped; channel 8, past the eighth, must not be touched
    // either.
    pointers[6] = nullptr;
    deEss.process (pointers.data(), 9, 2400);

    EXPECT_TRUE (testkit::sameBits (Channels { x[6] }, Channels { input[6] }));
    EXPECT_TRUE (testkit::sameBits (Channels { x[8] }, Channels { input[8] }));
    for (int k : { 0, 1, 2, 3, 4, 5, 7 })
        EXPECT_FALSE (testkit::sameBits (Channels { x[(size_t) k] }, Channels { input[(size_t) k] })) << k;
    // The default 12 dB range of settings() reached by the sibilant channels.
    EXPECT_NEAR (deEss.gainReductionDb, 12.0f, 1e-4f);

    // Null arguments and empty blocks change nothing; a block of missing channels reduces nothing.
    const float meter = deEss.gainReductionDb;
    deEss.process (nullptr, 2, 64);
    deEss.process (pointers.data(), 2, -1);
    EXPECT_EQ (deEss.gainReductionDb, meter);
    float* none[2] {};
    deEss.process (none, 2, 64);
    // With every channel missing there is no key, so the meter falls to 0.
    EXPECT_EQ (deEss.gainReductionDb, 0.0f);
}

TEST (OrvDeEss, DisabledOnlySanitisesAndKeepsItsFilters)
{
    auto p = settings (split);
    p.thresholdDb = -30.0f;
    const Channels first = voiceWithSibilance (2, 4800, 1), later = voiceWithSibilance (2, 4800, 2);

    orv::OrvDeEss a, b;
    for (auto* d : { &a, &b })
    {
        d->prepare (rate, 512);
        d->setParameters (p);
        // Both engines see the same first signal, so their state is identical before a is
        // disabled.
        Channels x = first;
        run (*d, x);
    }

    p.enabled = false;
    a.setParameters (p);
    Channels dirty { { 0.25f, nan, -50.0f, inf }, { 1.0f, 2.0f, 3.0f, 4.0f } };
    run (a, dirty);
    // While disabled, samples are only sanitised: NaN and inf become 0 and -50 is clamped to -32.
    EXPECT_EQ (dirty[0], (std::vector<float> { 0.25f, 0.0f, -32.0f, 0.0f }));
    EXPECT_EQ (dirty[1], (std::vector<float> { 1.0f, 2.0f, 3.0f, 4.0f }));
    EXPECT_EQ (a.gainReductionDb, 0.0f);

    p.enabled = true;
    a.setParameters (p);
    Channels ya = later, yb = later;
    run (a, ya);
    run (b, yb);
    // b never saw the disabled block, so equal outputs mean disabled processing left a's filters
    // and envelope untouched.
    EXPECT_TRUE (testkit::sameBits (ya, yb));
}

TEST (OrvDeEss, ProcessDoesNotAllocate)
{
    orv::OrvDeEss deEss;
    deEss.prepare (rate, 512);
    auto p = settings (split, 12.0f, bandPass);
    deEss.setParameters (p);
    Channels x = voiceWithSibilance (8, 2048, 4);
    std::vector<float*> pointers;
    for (auto& c : x)
        pointers.push_back (c.data());

    // Counts allocations made from here on; prepare and the first setParameters happen before it.
    testkit::AllocationCounter counter;
    p.frequencyHz = 9000.0f; // glide, so that the filters are redesigned inside process
    deEss.setParameters (p);
    // Every channel count from 1 to 8 is processed while the filters are being redesigned.
    for (int channels = 1; channels <= 8; ++channels)
        deEss.process (pointers.data(), channels, 256);
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
