/*
 * Tests the OrvVerb reverb engine against ReferenceVerb, a plain sample-by-sample copy of its
 * algorithm, and against measured behaviour: decay time per band, onset delay, width, ducking,
 * fade-out on switching off, independence from block size, clamping of settings, sanitising of
 * input, and allocation. The first test feeds both engines the same irregular blocks and settings
 * changes and requires them to agree within 1e-6. The other tests build input with burstInput, run
 * a fresh engine through runVerb, and measure the output with reverberationTime or testkit
 * helpers. Every test runs inside the OrvVerbTest fixture, whose member flushes denormals for the
 * whole test.
 */
#include "OrvVerb.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Settings with only enabled switched on; every other field keeps the default that VerbParameters
// gives it.
orv::VerbParameters enabledVerb()
{
    orv::VerbParameters p;
    p.enabled = true;
    return p;
}

/** The reverb written out step by step in the plainest way, on whole EffectDelayLine
    operations and sequential sums: the engine's lockstep, split-tap and four-lane code must
    stay within rounding of it. Settings are taken as given (the tests pass valid ones). */
class ReferenceVerb
{
public:
    void prepare (double r)
    {
        rate = r;
        // Per-sample glide factor with a 10 ms time constant; at 48 kHz this is 1 - exp(-1/480),
        // about 0.00208.
        smoothing = 1.0f - std::exp (-1.0f / (float) (0.01 * rate));
        for (auto& line : fdn)
            line.prepare ((std::size_t) (0.16 * rate) + 4);
        for (auto& line : predelay)
            line.prepare ((std::size_t) (0.5 * rate) + 4);
        for (auto& channel : allpass)
            for (auto& line : channel)
                line.prepare (std::max<std::size_t> (4, (std::size_t) (0.012 * rate) + 4));
        for (int k = 0; k < 8; ++k)
        {
            const float w = 6.2831855f * (0.13f + 0.019f * (float) k) / (float) rate;
            sinStep[k] = std::sin (w);
            cosStep[k] = std::cos (w);
        }
        clearHistory();
        // Settings given before prepare take effect at once with no glide, and fade starts fully
        // in or out.
        current = target;
        fade = target.enabled ? 1.0f : 0.0f;
        fresh = true;
    }

    void setParameters (const orv::VerbParameters& p)
    {
        target = p;
        // Until the first process call, new settings are jumped to instead of glided toward.
        if (fresh)
        {
            current = p;
            fade = p.enabled ? 1.0f : 0.0f;
        }
    }

    void process (float* const* channels, int numChannels, int numSamples)
    {
        fresh = false;
        float* left = channels[0];
        float* right = numChannels > 1 ? channels[1] : nullptr;
        // Disabled and fully faded: the network was already cleared, so only the dry signal is
        // sanitised.
        if (! target.enabled && fade == 0.0f)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                left[i] = orv::sanitiseSample (left[i], 32.0f);
                if (right != nullptr)
                    right[i] = orv::sanitiseSample (right[i], 32.0f);
            }
            return;
        }

        const auto fr = (float) rate;
        // The slow settings update once every 32 samples, so their 5 ms time constant is counted
        // in updates. At 48 kHz, 5 ms is 240 samples, or 7.5 updates, giving 1 - exp(-1/7.5) ≈
        // 0.125.
        const float blockStep = 1.0f - std::exp (-1.0f / (0.005f * fr / 32.0f));
        // One-pole factors for the envelope follower: 5 ms attack and 150 ms release.
        const float attack = std::exp (-1.0f / (0.005f * fr)), release = std::exp (-1.0f / (0.15f * fr));
        // fade crosses 0 to 1 in 10 ms, which is 480 steps at 48 kHz. Modulation swings each delay
        // by ±0.35 ms, which is 16.8 samples at 48 kHz.
        const float fadeStep = 1.0f / (0.01f * fr), modDepth = 0.00035f * fr;
        const float base[8] { 1499, 1601, 1747, 1867, 1999, 2131, 2269, 2399 };
        // Two sign patterns across the eight lines. Each one injects one input channel into the
        // network and extracts one of the two outputs.
        const float signsA[8] { 1, 1, 1, 1, -1, -1, -1, -1 }, signsB[8] { 1, 1, -1, -1, 1, 1, -1, -1 };

        for (int i = 0; i < numSamples; ++i)
        {
            // After each update, countdown is set to 31, so the slow settings and their
            // coefficients change on every 32nd sample. After a history clear, countdown 0 and
            // valid false force an update on the next sample.
            if (countdown > 0)
                --countdown;
            else
            {
                // A coefficient is recomputed only when its setting moved or history was just
                // cleared. The moved flags are taken before gliding, so the first update after
                // clearing still sees the change.
                const bool sizeMoved = ! valid || current.size != target.size;
                const bool decayMoved = ! valid || current.decayS != target.decayS;
                const bool dampingMoved = ! valid || current.dampingHz != target.dampingHz;
                const bool lowcutMoved = ! valid || current.lowcutHz != target.lowcutHz;
                glide (current.size, target.size, blockStep);
                glide (current.decayS, target.decayS, blockStep);
                glide (current.dampingHz, target.dampingHz, blockStep);
                glide (current.lowcutHz, target.lowcutHz, blockStep);
                if (dampingMoved)
                    dampingCoeff = 1.0f - std::exp (-6.2831855f * current.dampingHz / fr);
                if (lowcutMoved)
                    lowcutCoeff = 1.0f - std::exp (-6.2831855f * current.lowcutHz / fr);
                for (int k = 0; k < 8; ++k)
                {
                    const float norm = std::sqrt (lfoSin[k] * lfoSin[k] + lfoCos[k] * lfoCos[k]);
                    lfoSin[k] /= norm;
                    lfoCos[k] /= norm;
                    if (sizeMoved)
                        length[k] = (0.45f + 1.55f * current.size) * (base[k] * fr / 48000.0f);
                    if (sizeMoved || decayMoved)
                        gain[k] = std::pow (0.001f, length[k] / fr / current.decayS);
                }
                valid = true;
                countdown = 31;
            }

            // Each sample the fade steps toward 1 while enabled and toward 0 while disabled,
            // clamped to [0, 1].
            fade = std::clamp (fade + (target.enabled ? fadeStep : -fadeStep), 0.0f, 1.0f);
            // The fast settings glide every sample with the 10 ms factor.
            glide (current.mix, target.mix, smoothing);
            glide (current.predelayMs, target.predelayMs, smoothing);
            glide (current.width, target.width, smoothing);
            glide (current.duck, target.duck, smoothing);

            const float inL = orv::sanitiseSample (left[i], 32.0f);
            // Mono reuses the left sample as the right input, so both network inputs and the
            // envelope see the same signal.
            const float inR = right != nullptr ? orv::sanitiseSample (right[i], 32.0f) : inL;
            const float level = std::max (std::abs (inL), std::abs (inR));
            // The envelope follows the louder channel's magnitude. It uses the attack factor while
            // rising and the release factor while falling.
            envelope = orv::flushTiny (level + (envelope - level) * (envelope < level ? attack : release));

            float diffused[2];
            for (int c = 0; c < 2; ++c)
            {
                // While disabled, no new input enters the network, so the tail dies during the
                // fade while the dry path keeps running.
                const float in = target.enabled ? (c == 0 ? inL : inR) : 0.0f;
                // lowcut[c] is a one-pole lowpass, so h (input minus lowpass) is the low-cut
                // signal.
                lowcut[c] = orv::flushTiny (lowcut[c] + (in - lowcut[c]) * lowcutCoeff);
                const float h = in - lowcut[c];
                // Reading before pushing gives a delay of at least 1 sample; for example, 12 ms at
                // 48 kHz reads 576 samples back.
                const float p = predelay[c].read (std::max (1.0f, current.predelayMs * 0.001f * fr));
                predelay[c].push (h);
                // Below 0.01 ms the predelay line is bypassed, giving a delay of zero rather than
                // one sample.
                const float u = current.predelayMs < 0.01f ? h : p;
                // Two allpass stages in series with gain 0.6, at 4.3 ms and 7.1 ms (206.4 and
                // 340.8 samples at 48 kHz).
                const float y1 = -0.6f * u + allpass[c][0].read (0.0043f * fr);
                allpass[c][0].push (u + 0.6f * y1);
                const float y2 = -0.6f * y1 + allpass[c][1].read (0.0071f * fr);
                allpass[c][1].push (y1 + 0.6f * y2);
                diffused[c] = y2;
            }

            float taps[8], sum = 0.0f, outA = 0.0f, outB = 0.0f;
            for (int k = 0; k < 8; ++k)
            {
                // Rotates each (sin, cos) pair by its precomputed step, advancing the LFO one
                // sample without calling sin.
                const float s = lfoSin[k] * cosStep[k] + lfoCos[k] * sinStep[k];
                const float c = lfoCos[k] * cosStep[k] - lfoSin[k] * sinStep[k];
                lfoSin[k] = s;
                lfoCos[k] = c;
                // Fractional read at the slow length plus ±modDepth of modulation.
                taps[k] = fdn[k].read (length[k] + modDepth * s);
                damping[k] = orv::flushTiny (damping[k] + (taps[k] - damping[k]) * dampingCoeff);
                sum += damping[k];
                // The outputs take the undamped taps, so damping shapes only what is fed back.
                outA += taps[k] * signsA[k];
                outB += taps[k] * signsB[k];
            }
            // Every line is read above before any is pushed, so all eight writes use taps from the
            // same sample. damping[k] - 0.25·sum is the 8-line Householder reflection (x minus 2/8
            // of the sum), scaled by the loop gain.
            for (int k = 0; k < 8; ++k)
                fdn[k].push (0.25f * (signsA[k] * diffused[0] + signsB[k] * diffused[1])
                             + (damping[k] - 0.25f * sum) * gain[k]);

            const float mid = 0.1767767f * (outA + outB);
            // Width scales only the side signal. Width 0 makes both channels equal, and width 2
            // doubles their difference.
            const float side = 0.1767767f * (outA - outB) * current.width;
            // With full duck and an envelope of 1, the wet signal is scaled by 1/13.
            const float duckGain = 1.0f / (1.0f + 12.0f * current.duck * envelope);
            const float wet = current.mix * fade;
            // Crossfades dry to wet by mix times fade; a wet amount of 0 leaves exactly the
            // sanitised input.
            left[i] = orv::sanitiseSample (inL + ((mid + side) * duckGain - inL) * wet, 32.0f);
            if (right != nullptr)
                right[i] = orv::sanitiseSample (inR + ((mid - side) * duckGain - inR) * wet, 32.0f);

            // When the fade first reaches zero while disabled, history is cleared once, so
            // switching back on starts silent. cleared prevents clearing again on every later
            // sample.
            if (target.enabled)
                cleared = false;
            else if (fade == 0.0f && ! cleared)
                clearHistory();
        }
    }

private:
    // Jumps to the target when within 1e-4 of it relatively, with a floor of 1e-4 near zero.
    // Otherwise it moves a step fraction closer. For example, target 2 and value 1.9998: the limit
    // is 3e-4, so the value snaps to 2. Snapping lets the != tests in process settle.
    static void glide (float& value, float to, float step)
    {
        if (std::abs (to - value) < (std::abs (to) + 1.0f) * 1.0e-4f)
            value = to;
        else
            value += (to - value) * step;
    }

    // Empties every line and filter, restarts LFO k at phase 0.71k radians, and forces a full
    // coefficient update on the next sample.
    void clearHistory()
    {
        for (auto& line : fdn)
            line.clear();
        for (auto& line : predelay)
            line.clear();
        for (auto& channel : allpass)
            for (auto& line : channel)
                line.clear();
        for (int k = 0; k < 8; ++k)
        {
            damping[k] = 0.0f;
            lfoSin[k] = std::sin (0.71f * (float) k);
            lfoCos[k] = std::cos (0.71f * (float) k);
        }
        lowcut[0] = lowcut[1] = envelope = 0.0f;
        countdown = 0;
        valid = false;
        cleared = true;
    }

    // Eight feedback lines, one predelay per channel, and two allpasses per channel.
    orv::EffectDelayLine fdn[8], predelay[2], allpass[2][2];
    float damping[8] {}, lfoSin[8] {}, lfoCos[8] {}, sinStep[8] {}, cosStep[8] {}, length[8] {}, gain[8] {};
    float lowcut[2] {}, dampingCoeff = 0.0f, lowcutCoeff = 0.0f;
    // Samples left until the next slow-setting update.
    int countdown = 0;
    bool valid = false;
    orv::VerbParameters target, current;
    double rate = 48000.0;
    float smoothing = 0.0f, fade = 0.0f, envelope = 0.0f;
    // fresh means no process call yet; cleared means history is empty and need not be cleared
    // again.
    bool fresh = true, cleared = true;
};

/** Stereo noise bursts: a dry voice-like level with gaps in which the tail is heard. */
Channels burstInput (int numSamples, double rate)
{
    // Different noise seeds for left and right keep the channels uncorrelated.
    auto left = testkit::noise (numSamples, 0.4f, 3);
    auto right = testkit::noise (numSamples, 0.4f, 4);
    // At 48 kHz the period is 24000 samples: noise for the first 4800, then silence.
    const int period = (int) (0.5 * rate), on = (int) (0.1 * rate);
    for (int i = 0; i < numSamples; ++i)
        if (i % period >= on)
            left[(size_t) i] = right[(size_t) i] = 0.0f;
    return { left, right };
}

/** Runs the reverb with one settings record over the channels in blocks of `blockSize`. */
Channels runVerb (const orv::VerbParameters& p, Channels channels, double rate = 48000.0, int blockSize = 512)
{
    // A fresh engine for each call keeps runs independent. The channels arrive by value and are
    // returned processed.
    orv::OrvVerb verb;
    verb.prepare (rate, blockSize);
    verb.setParameters (p);
    testkit::runInBlocks (channels, blockSize, [&] (float* const* ch, int n, int len) { verb.process (ch, n, len); });
    return channels;
}

/** Reverberation time at frequencyHz of both channels' tail from `from` on, the way rooms are
    measured: the band energy in 20 ms windows, integrated backwards (Schroeder), and the time
    from -5 dB to -35 dB doubled. */
double reverberationTime (const Channels& x, double frequencyHz, double rate, int from)
{
    // Windows of 960 samples at 48 kHz.
    const int window = (int) (0.02 * rate);
    std::vector<double> energy;
    for (int start = from; start + window <= (int) x[0].size(); start += window)
    {
        double e = 0.0;
        for (const auto& channel : x)
            e += std::pow (testkit::magnitudeAt (channel, frequencyHz, rate, start, start + window), 2.0);
        energy.push_back (e);
    }

    // remaining[i] is the energy from window i to the end; the extra last entry is the zero that
    // starts the backward sum.
    std::vector<double> remaining (energy.size() + 1, 0.0);
    for (size_t i = energy.size(); i-- > 0;)
        remaining[i] = remaining[i + 1] + energy[i];

    double at5 = -1.0, at35 = -1.0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        // Level of the remaining energy relative to the total; it is 0 dB at window 0.
        const double db = 10.0 * std::log10 (remaining[i] / remaining[0]);
        if (at5 < 0.0 && db <= -5.0)
            at5 = (double) i * window / rate;
        if (at35 < 0.0 && db <= -35.0)
            at35 = (double) i * window / rate;
    }
    // -1 means the tail never fell 35 dB. Otherwise the 30 dB drop is doubled to estimate a 60 dB
    // time.
    return at35 < 0.0 ? -1.0 : 2.0 * (at35 - at5);
}

class OrvVerbTest : public ::testing::Test
{
protected:
    testkit::ScopedFlushDenormals flush;   // the processor flushes denormals around every block
};
} // namespace

TEST_F (OrvVerbTest, FollowsThePlainAlgorithmThroughChangesFadesAndRates)
{
    // Irregular blocks, every setting moving, a switch off (fade, then emptying) and back on.
    struct Case { double rate; int numChannels; };
    // 16 kHz: short lines, in samples, for the taps that a run reads ahead (the settings here
    // need no clamping at that rate).
    for (const auto& c : { Case { 48000.0, 2 }, Case { 44100.0, 2 }, Case { 96000.0, 2 }, Case { 48000.0, 1 }, Case { 16000.0, 2 } })
    {
        // 2.5 s per case, covering the settings change, the switch-off and the switch back on.
        const int n = (int) (2.5 * c.rate);
        Channels engineOut = burstInput (n, c.rate);
        // For the mono case this drops the right channel.
        engineOut.resize ((size_t) c.numChannels);
        Channels referenceOut = engineOut;

        orv::OrvVerb verb;
        ReferenceVerb reference;
        verb.prepare (c.rate, 512);
        reference.prepare (c.rate);
        auto p = enabledVerb();
        p.predelayMs = 12.0f;
        verb.setParameters (p);
        reference.setParameters (p);

        // Block lengths cycle through 1, 37, 512, 300 and 5, so block edges fall at many points of
        // the 32-sample update cycle.
        const int blocks[] { 1, 37, 512, 300, 5 };
        int start = 0;
        for (int b = 0; start < n; ++b)
        {
            const int len = std::min (blocks[b % 5], n - start);
            const double t = start / c.rate;
            // A change happens only if a block starts inside one of these 10 ms windows; p keeps
            // the change afterwards.
            if (t > 0.6 && t < 0.61)
            {
                p.size = 0.95f, p.decayS = 6.0f, p.dampingHz = 3000.0f, p.lowcutHz = 400.0f;
                p.predelayMs = 0.0f, p.width = 1.8f, p.duck = 0.7f, p.mix = 0.5f;
            }
            if (t > 1.2 && t < 1.21)
                p.enabled = false;
            if (t > 1.5 && t < 1.51)
                p.enabled = true, p.predelayMs = 80.0f, p.size = 0.1f;
            verb.setParameters (p);
            reference.setParameters (p);

            std::vector<float*> a, r;
            for (int ch = 0; ch < c.numChannels; ++ch)
            {
                a.push_back (engineOut[(size_t) ch].data() + start);
                r.push_back (referenceOut[(size_t) ch].data() + start);
            }
            verb.process (a.data(), c.numChannels, len);
            reference.process (r.data(), c.numChannels, len);
            start += len;
        }

        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            float worst = 0.0f;
            for (int i = 0; i < n; ++i)
                worst = std::max (worst, std::abs (engineOut[(size_t) ch][(size_t) i] - referenceOut[(size_t) ch][(size_t) i]));
            // Largest difference between the engine and the reference, checked per channel.
            EXPECT_LT (worst, 1.0e-6f) << "rate " << c.rate << ", channels " << c.numChannels << ", channel " << ch;
        }
        // RMS from 0.3 to 0.5 s, in the gap after the first 100 ms burst, where only the tail
        // remains.
        EXPECT_GT (testkit::rms (engineOut[0], (int) (0.3 * c.rate), (int) (0.5 * c.rate)), 0.001f);   // the tail is there
    }
}

TEST_F (OrvVerbTest, MixZeroOutputsTheSanitisedInput)
{
    auto p = enabledVerb();
    p.mix = 0.0f;
    Channels in = burstInput (24000, 48000.0);
    // NaN, infinities and out-of-range values, to check that the dry path sanitises exactly.
    in[0][10] = notANumber, in[0][11] = inf, in[1][12] = -inf, in[1][13] = 50.0f, in[0][14] = -40.0f;

    const Channels out = runVerb (p, in);
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in[0].size(); ++i)
            ASSERT_EQ (out[(size_t) ch][i], orv::sanitiseSample (in[(size_t) ch][i], 32.0f)) << "channel " << ch << ", sample " << i;
}

TEST_F (OrvVerbTest, WetSignalStaysExactlyZeroUntilPredelayPlusTheShortestLine)
{
    // An impulse reaches the output no earlier than predelay + shortest line - modulation depth
    // (the diffusers pass part of their input straight through), and soon after that.
    struct Case { double rate; float predelayMs; float size; };
    for (const auto& c : { Case { 48000.0, 20.0f, 0.6f }, Case { 48000.0, 0.0f, 0.6f }, Case { 48000.0, 0.01f, 0.0f },
                           Case { 44100.0, 100.0f, 1.0f }, Case { 96000.0, 5.0f, 0.3f } })
    {
        auto p = enabledVerb();
        p.mix = 1.0f, p.duck = 0.0f, p.predelayMs = c.predelayMs, p.size = c.size;
        const int n = (int) (0.3 * c.rate);
        const Channels out = runVerb (p, { testkit::impulse (n), testkit::impulse (n) }, c.rate);

        // Predelay in samples the way the reference computes it. For example, 0.01 ms at 48 kHz is
        // 0.48, which rises to 1 sample.
        const double predelay = c.predelayMs < 0.01f ? 0.0 : std::max (1.0, c.predelayMs * 0.001 * c.rate);
        const double shortest = (0.45 + 1.55 * c.size) * 1499.0 * c.rate / 48000.0;
        const double depth = 0.00035 * c.rate;
        // For 48 kHz, 20 ms and size 0.6: 960 + 2068.65 - 16.8 = 3011.85 gives silentUntil 3010,
        // and 3045.45 gives heardBy 3048.
        const int silentUntil = (int) std::floor (predelay + shortest - depth) - 1;
        const int heardBy = (int) std::ceil (predelay + shortest + depth) + 2;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& x = out[(size_t) ch];
            const auto first = std::find_if (x.begin() + 1, x.end(), [] (float v) { return v != 0.0f; }) - x.begin();
            EXPECT_GT (first, silentUntil) << "rate " << c.rate << ", predelay " << c.predelayMs;
            EXPECT_LE (first, heardBy) << "rate " << c.rate << ", predelay " << c.predelayMs;
        }
    }
}

TEST_F (OrvVerbTest, LowAndMidBandsDecaySixtyDecibelsInTheDecayTime)
{
    // A noise burst excites the room, then stops; at 1 kHz and below the tail must lose 60 dB
    // in the decay time, within 15 %. Higher bands fall faster: the loop damping cuts them.
    // Its small loss per pass at 1 kHz (about 0.1 dB at the default 6.5 kHz) adds up over the
    // many passes of a long decay, so there 1 kHz falls short and only lower bands hold.
    constexpr double rate = 48000.0;
    // The noise lasts 0.5 s; measuring starts 0.15 s after it ends.
    const int burstEnd = (int) (0.5 * rate);
    const int from = burstEnd + (int) (0.15 * rate);   // past the predelay and the diffusers' own ringing

    auto tailOf = [&] (const orv::VerbParameters& p) {
        // Runs 1.3 times the decay plus 0.2 s beyond the start of measurement, so a -35 dB point
        // can be reached.
        const int n = from + (int) ((p.decayS * 1.3 + 0.2) * rate);
        Channels in { testkit::noise (n, 0.5f, 21), testkit::noise (n, 0.5f, 22) };
        for (auto& channel : in)
            std::fill (channel.begin() + burstEnd, channel.end(), 0.0f);
        return runVerb (p, in);
    };

    for (float decayS : { 0.5f, 2.4f, 8.0f })
    {
        auto p = enabledVerb();
        p.mix = 1.0f, p.duck = 0.0f, p.decayS = decayS;
        const Channels out = tailOf (p);
        for (double hz : { 200.0, 500.0, 1000.0 })
        {
            // The 1 kHz band is skipped for the 8 s decay.
            if (hz >= 1000.0 && decayS > 2.4f)
                continue;
            EXPECT_NEAR (reverberationTime (out, hz, rate, from), decayS, 0.15 * decayS) << hz << " Hz, decay " << decayS << " s";
        }
    }

    auto p = enabledVerb();
    p.mix = 1.0f, p.duck = 0.0f, p.dampingHz = 2000.0f;
    // With damping at 2 kHz, the 6 kHz band must decay in under a quarter of the decay time.
    EXPECT_LT (reverberationTime (tailOf (p), 6000.0, rate, from), 0.25 * p.decayS);
}

TEST_F (OrvVerbTest, WidthScalesTheSideOfTheWetSignal)
{
    // Different noise left and right, mix 100 %: after the input stops, the output is all wet.
    constexpr double rate = 48000.0;
    const int n = (int) (0.8 * rate), inputEnd = (int) (0.2 * rate);
    Channels in { testkit::noise (n, 0.5f, 8), testkit::noise (n, 0.5f, 9) };
    for (auto& ch : in)
        std::fill (ch.begin() + inputEnd, ch.end(), 0.0f);

    auto p = enabledVerb();
    p.mix = 1.0f, p.duck = 0.0f;
    auto withWidth = [&] (float width) {
        p.width = width;
        return runVerb (p, in);
    };
    const Channels narrow = withWidth (0.0f), normal = withWidth (1.0f), wide = withWidth (2.0f);

    double sideNormal = 0.0, sideWide = 0.0;
    for (int i = inputEnd; i < n; ++i)
    {
        // At width 0 both channels must be exactly equal.
        ASSERT_EQ (narrow[0][(size_t) i], narrow[1][(size_t) i]) << "sample " << i;
        const float midNormal = normal[0][(size_t) i] + normal[1][(size_t) i];
        const float midWide = wide[0][(size_t) i] + wide[1][(size_t) i];
        // The sum of the channels (mid) must not depend on width.
        ASSERT_NEAR (midWide, midNormal, 1.0e-6f);
        // Width 0 gives each channel the average of the width-1 channels.
        ASSERT_NEAR (narrow[0][(size_t) i], 0.5f * midNormal, 1.0e-6f);
        sideNormal += std::abs (normal[0][(size_t) i] - normal[1][(size_t) i]);
        sideWide += std::abs (wide[0][(size_t) i] - wide[1][(size_t) i]);
    }
    EXPECT_GT (sideNormal, 1.0);
    // Width 2 must double the channel difference.
    EXPECT_NEAR (sideWide / sideNormal, 2.0, 1.0e-4);
}

TEST_F (OrvVerbTest, LoudDryVoiceDucksTheWetSignalAndReleasesIn150Ms)
{
    // Mix 100 %, a full-scale square wave (its envelope settles at 1): with full duck the wet
    // signal is 1/13 of the unducked one; after the square stops the ratio follows the
    // envelope's 150 ms release. Ducking acts on the output only, so the two runs' networks
    // carry the same signal and the ratio can be taken sample by sample.
    constexpr double rate = 48000.0;
    const int squareEnd = (int) (0.6 * rate), n = (int) (1.8 * rate);
    auto square = testkit::square (200.0, rate, n, 1.0f);
    std::fill (square.begin() + squareEnd, square.end(), 0.0f);

    auto p = enabledVerb();
    p.mix = 1.0f, p.duck = 0.0f;
    const Channels free = runVerb (p, { square, square });
    p.duck = 1.0f;
    const Channels ducked = runVerb (p, { square, square });

    auto ratioNear = [&] (double seconds) {
        const int centre = (int) (seconds * rate);
        int best = centre;
        // Uses the largest unducked sample within ±200 samples, so the ratio is never taken near a
        // zero crossing.
        for (int i = centre - 200; i < centre + 200; ++i)
            if (std::abs (free[0][(size_t) i]) > std::abs (free[0][(size_t) best]))
                best = i;
        return std::make_pair ((double) ducked[0][(size_t) best] / free[0][(size_t) best], best);
    };

    EXPECT_NEAR (ratioNear (0.5).first, 1.0 / 13.0, 1.0e-3);
    for (double after : { 0.15, 0.45, 1.0 })
    {
        const auto [ratio, i] = ratioNear (0.6 + after);
        // The envelope has released for i - squareEnd + 1 samples with a 150 ms time constant.
        const double envelope = std::exp (-(i - squareEnd + 1) / (0.15 * rate));
        EXPECT_NEAR (ratio, 1.0 / (1.0 + 12.0 * envelope), 2.0e-3) << after << " s after the square";
    }
}

TEST_F (OrvVerbTest, SwitchingOffFadesOutIn10MsThenStartsSilentWhenSwitchedOn)
{
    constexpr double rate = 48000.0;
    orv::OrvVerb verb;
    verb.prepare (rate, 512);
    auto p = enabledVerb();
    p.mix = 1.0f, p.decayS = 8.0f;
    verb.setParameters (p);

    Channels ringing = burstInput ((int) (0.4 * rate), rate);
    testkit::runInBlocks (ringing, 256, [&] (float* const* ch, int n, int len) { verb.process (ch, n, len); });

    p.enabled = false;
    verb.setParameters (p);
    Channels off { std::vector<float> ((size_t) (0.1 * rate), 0.0f), std::vector<float> ((size_t) (0.1 * rate), 0.0f) };
    testkit::runInBlocks (off, 256, [&] (float* const* ch, int n, int len) { verb.process (ch, n, len); });

    // The 10 ms fade plus one sample: 481 samples at 48 kHz.
    const int fadeEnd = (int) std::ceil (0.01 * rate) + 1;
    const int end = (int) ringing[0].size();
    // RMS of the last 48 samples before the switch-off and the first 48 after it.
    const float before = testkit::rms (ringing[0], end - 48, end), after = testkit::rms (off[0], 0, 48);
    EXPECT_GT (before, 0.01f);
    EXPECT_NEAR (after / before, 1.0f, 0.3f);              // the tail carries on at first, without a jump,
    EXPECT_EQ (testkit::peak (off[0], fadeEnd), 0.0f);      // and is gone after 10 ms
    EXPECT_EQ (testkit::peak (off[1], fadeEnd), 0.0f);
    // The tail must still sound shortly before the fade ends.
    EXPECT_GT (testkit::peak (off[0], fadeEnd - 100, fadeEnd - 50), 0.0f);

    p.enabled = true;
    verb.setParameters (p);
    Channels on { std::vector<float> ((size_t) rate, 0.0f), std::vector<float> ((size_t) rate, 0.0f) };
    testkit::runInBlocks (on, 256, [&] (float* const* ch, int n, int len) { verb.process (ch, n, len); });
    EXPECT_EQ (testkit::peak (on[0]), 0.0f);   // nothing of the old tail survived
    EXPECT_EQ (testkit::peak (on[1]), 0.0f);
}

TEST_F (OrvVerbTest, LongestDecayAtLargestSizeStaysBoundedAndDecays)
{
    constexpr double rate = 48000.0;
    auto p = enabledVerb();
    p.mix = 1.0f, p.duck = 0.0f, p.decayS = 30.0f, p.size = 1.0f, p.dampingHz = 21600.0f, p.lowcutHz = 10.0f;
    const int n = (int) (20.0 * rate);
    Channels in { testkit::noise (n, 1.0f, 5), testkit::noise (n, 1.0f, 6) };
    for (auto& ch : in)
        std::fill (ch.begin() + (int) (0.5 * rate), ch.end(), 0.0f);

    const Channels out = runVerb (p, in);
    EXPECT_TRUE (testkit::allFinite (out[0]) && testkit::allFinite (out[1]));
    EXPECT_LE (testkit::peak (out[0]), 32.0f);
    const double early = testkit::toDb (testkit::rms (out[0], (int) (1.0 * rate), (int) (2.0 * rate)));
    const double late = testkit::toDb (testkit::rms (out[0], (int) (19.0 * rate), (int) (20.0 * rate)));
    // The two 1 s windows are centred 18 s apart, so 60 dB per 30 s gives 36 dB.
    EXPECT_NEAR (early - late, 60.0 * 18.0 / 30.0, 6.0);   // about 2 dB per second
}

TEST_F (OrvVerbTest, BlockSizeDoesNotChangeTheOutput)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto p = enabledVerb();
        p.mix = 0.6f;
        const Channels in = burstInput ((int) (0.5 * rate), rate);
        // One block of 1 << 20 samples covers the whole input in a single call.
        const Channels whole = runVerb (p, in, rate, 1 << 20);
        for (int blockSize : { 1, 31, 512 })
            EXPECT_EQ (runVerb (p, in, rate, blockSize), whole) << "rate " << rate << ", block " << blockSize;
    }
}

TEST_F (OrvVerbTest, MonoFeedsBothInputsAndReceivesTheLeftOutput)
{
    auto p = enabledVerb();
    p.mix = 0.7f, p.width = 1.5f;
    const auto voice = testkit::syntheticVoice (220.0, 48000.0, 24000);
    const Channels mono = runVerb (p, { voice });
    const Channels stereo = runVerb (p, { voice, voice });
    // Mono must produce exactly the left output of a stereo run whose two inputs are equal.
    EXPECT_EQ (mono[0], stereo[0]);
}

TEST_F (OrvVerbTest, NonFiniteSettingsTakeTheirDefaultsAndOthersAreClamped)
{
    const Channels in = burstInput (30000, 48000.0);
    const Channels defaults = runVerb (enabledVerb(), in);

    for (float bad : { notANumber, inf, -inf })
    {
        orv::VerbParameters p { true, bad, bad, bad, bad, bad, bad, bad, bad };
        EXPECT_EQ (runVerb (p, in), defaults) << "settings " << bad;
    }

    auto clampedTo = enabledVerb();
    clampedTo.size = 1.0f, clampedTo.decayS = 30.0f, clampedTo.predelayMs = 500.0f, clampedTo.dampingHz = 21600.0f;
    clampedTo.lowcutHz = 19200.0f, clampedTo.width = 2.0f, clampedTo.duck = 1.0f, clampedTo.mix = 1.0f;
    // Read against clampedTo, the positions are: size 0–1, decay 0.1–30 s, predelay 0–500 ms,
    // damping 100–21600 Hz, lowcut 10–19200 Hz, width 0–2, and duck and mix 0–1.
    const orv::VerbParameters high { true, 5.0f, 100.0f, 9000.0f, 1.0e6f, 1.0e6f, 7.0f, 3.0f, 2.0f };
    EXPECT_EQ (runVerb (high, in), runVerb (clampedTo, in));

    clampedTo = { true, 0.0f, 0.1f, 0.0f, 100.0f, 10.0f, 0.0f, 0.0f, 0.0f };
    const orv::VerbParameters low { true, -1.0f, 0.0f, -5.0f, 1.0f, -3.0f, -1.0f, -1.0f, -1.0f };
    EXPECT_EQ (runVerb (low, in), runVerb (clampedTo, in));
}

TEST_F (OrvVerbTest, NonFiniteAndHugeSamplesGiveBoundedFiniteOutput)
{
    auto p = enabledVerb();
    p.mix = 1.0f, p.decayS = 30.0f, p.size = 1.0f;
    Channels in = burstInput (48000, 48000.0);
    for (int i = 0; i < 48000; i += 97)
        in[(size_t) (i % 2)][(size_t) i] = (i % 3 == 0) ? notANumber : (i % 3 == 1 ? inf : 1.0e9f);
    const Channels out = runVerb (p, in);
    for (const auto& ch : out)
    {
        EXPECT_TRUE (testkit::allFinite (ch));
        EXPECT_LE (testkit::peak (ch), 32.0f);
    }
}

TEST_F (OrvVerbTest, OnlyTheFirstTwoChannelsAreTouched)
{
    auto p = enabledVerb();
    // A third channel holding NaN, an infinity and large values must come back unchanged.
    const auto third = std::vector<float> { notANumber, 100.0f, -inf, 0.25f };
    Channels in { { 0.1f, 0.2f, 0.3f, 0.4f }, { 0.0f, 0.0f, 0.0f, 0.0f }, third };
    const auto out = runVerb (p, in);
    EXPECT_TRUE (std::isnan (out[2][0]));
    EXPECT_EQ (out[2][1], 100.0f);
    EXPECT_EQ (out[2][2], -inf);
    EXPECT_EQ (out[2][3], 0.25f);
}

TEST_F (OrvVerbTest, AllocatesOnlyInPrepare)
{
    orv::OrvVerb verb;
    {
        testkit::AllocationCounter counter;
        verb.prepare (48000.0, 512);
        // 14 allocations: 8 feedback lines, 2 predelays and 4 allpasses.
        EXPECT_EQ (counter.count(), 14u);   // one ring per line, nothing else
    }

    Channels audio = burstInput (48000, 48000.0);
    auto processAll = [&] {
        for (int start = 0; start < 48000; start += 250)
        {
            float* ch[2] { audio[0].data() + start, audio[1].data() + start };
            verb.process (ch, 2, 250);
        }
    };

    testkit::AllocationCounter counter;
    auto p = enabledVerb();
    verb.setParameters (p);
    processAll();
    p.enabled = false;
    p.size = 0.1f;
    verb.setParameters (p);
    processAll();   // fades out and empties the network
    verb.reset();
    // setParameters, process through a fade-out with a size change, and reset must allocate
    // nothing.
    EXPECT_EQ (counter.count(), 0u);
}

TEST_F (OrvVerbTest, ProcessingBeforePrepareOnlyAttenuatesTheDryPart)
{
    // No lines yet: the wet signal is silent, so the output is the input scaled by 1 - mix.
    orv::OrvVerb verb;
    auto p = enabledVerb();
    p.mix = 0.25f;
    verb.setParameters (p);
    Channels audio { testkit::sine (440.0, 48000.0, 2000), testkit::sine (550.0, 48000.0, 2000) };
    const Channels in = audio;
    testkit::runInBlocks (audio, 128, [&] (float* const* ch, int n, int len) { verb.process (ch, n, len); });
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in[0].size(); ++i)
            ASSERT_NEAR (audio[(size_t) ch][i], 0.75f * in[(size_t) ch][i], 1.0e-6f);
}
