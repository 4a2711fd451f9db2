/*
 * Tests orv::OrvDelay by running it next to ReferenceDelay, a plain sample-by-sample version of
 * the same delay, and requiring bit-identical output through changes of mode, time, tempo sync,
 * feedback, filters, ducking and switching. Other tests each check one behaviour: echo timing,
 * tempo divisions, the feedback cap, stereo and ping-pong routing, mono input, ducking, time
 * crossfades, fading out and emptying, clamping of settings, sanitising of samples, independence
 * from block size, and allocation only in prepare. processRange, runDelay and runWithChanges drive
 * an engine over sample vectors in blocks, with settings changed only at block boundaries, and
 * energy sums squares over a window to find where echoes land.
 */
#include "OrvDelay.h"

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

// Settings left at their defaults apart from switching the delay on.
orv::DelayParameters enabledDelay()
{
    orv::DelayParameters p;
    p.enabled = true;
    return p;
}

/** Echoes as plain as they come: one read per tap and line, one push per line, no filtering
    of the repeats, Stereo mode, nothing ducked, only echoes in the output. */
orv::DelayParameters cleanEchoes (float timeMs, float feedback)
{
    // With mix 1 the output is wet signal only, so any dry input never shows up in the echo
    // measurements.
    auto p = enabledDelay();
    p.timeMs = timeMs, p.feedback = feedback, p.mix = 1.0f, p.mode = 0, p.duck = 0.0f;
    p.lowcutHz = 10.0f, p.highcutHz = 1.0e6f;   // clamped to 0.45 x rate
    return p;
}

/** The delay written out step by step in the plainest way, on whole EffectDelayLine reads and
    pushes. The engine's shared-position and split-tap shortcuts are exact, so the two must agree
    bit for bit. Settings are taken as given (the tests pass valid ones). */
class ReferenceDelay
{
public:
    void prepare (double r)
    {
        rate = r;
        // One-pole glide coefficient with a 10 ms time constant, for example 1 - exp(-1/480) ≈
        // 0.00208 at 48 kHz.
        smoothing = 1.0f - std::exp (-1.0f / (float) (0.01 * rate));
        for (auto& line : lines)
            line.prepare ((std::size_t) std::floor (12.0 * rate) + 4);
        // reset runs after the lines are sized, so it clears them at their new length.
        reset();
    }

    void setParameters (const orv::DelayParameters& p)
    {
        target = p;
        // Until the first process call after a reset, new settings are applied at once instead of
        // glided, so the first block already runs at its target values.
        if (fresh)
            snap();
    }

    void reset()
    {
        clearHistory();
        snap();
        timeFade = 1.0f;
        wowPhase = 0.0f;
        fresh = true;
    }

    void process (float* const* channels, int numChannels, int numSamples)
    {
        fresh = false;
        // Switched off and fully faded out: the input is only sanitised, and the lines, which
        // clearHistory has already emptied, are left alone.
        if (! target.enabled && fade == 0.0f)
        {
            for (int c = 0; c < std::min (numChannels, 2); ++c)
                for (int i = 0; i < numSamples; ++i)
                    channels[c][i] = orv::sanitiseSample (channels[c][i], 32.0f);
            return;
        }

        const auto fr = (float) rate;
        // The requested time is read once per block, so a new time can only take effect at a block
        // boundary.
        const float requested = requestedTime();
        // Crossfade step per sample for a 40 ms fade between read points, for example 1/1920 at 48
        // kHz. fadeStep gives 480 samples (10 ms) for switching on and off.
        const float timeStep = 1.0f / (0.04f * fr);
        const float attack = std::exp (-1.0f / (0.005f * fr)), release = std::exp (-1.0f / (0.15f * fr));
        // One-pole coefficients for the low and high cut corner frequencies. The caller keeps
        // lowcutHz and highcutHz in range.
        const float cL = 1.0f - std::exp (-6.2831855f * target.lowcutHz / fr);
        const float cH = 1.0f - std::exp (-6.2831855f * target.highcutHz / fr);
        const float fadeStep = 1.0f / (0.01f * fr), wowStep = 4.3982296f / fr;

        for (int i = 0; i < numSamples; ++i)
        {
            // A new crossfade starts only when none is running and the request differs from the
            // current target by more than half a sample. A time given during a fade waits until
            // that fade has finished. Example: 100 ms plus 0.45/48 ms at 48 kHz is 4800.45
            // samples, a 0.45 difference, so nothing happens.
            if (timeFade >= 1.0f && std::abs (requested - toTime) > 0.5f)
                fromTime = currentTime, toTime = requested, timeFade = 0.0f;

            glide (current.feedback, target.feedback);
            glide (current.mix, target.mix);
            glide (current.duck, target.duck);
            // Linear on/off ramp, clamped to [0, 1], which scales the wet part of the output.
            fade = target.enabled ? std::min (1.0f, fade + fadeStep) : std::max (0.0f, fade - fadeStep);
            // Mode weights glide too: w moves from Stereo (0) towards ping-pong (1), and t moves
            // towards tape (1).
            glide (pingPong, target.mode == 1 ? 1.0f : 0.0f);
            glide (tape, target.mode == 2 ? 1.0f : 0.0f);
            const float w = pingPong, t = tape;

            const float inL = orv::sanitiseSample (channels[0][i], 32.0f);
            // Mono input feeds both lines with the left sample.
            const float inR = numChannels > 1 ? orv::sanitiseSample (channels[1][i], 32.0f) : inL;
            const float level = std::max (std::abs (inL), std::abs (inR));
            // Peak follower driving the ducking. It rises with the 5 ms attack coefficient and
            // falls with the 150 ms release coefficient.
            envelope = orv::flushTiny (level + (envelope - level) * (envelope < level ? attack : release));

            // The phase wraps at 2π. The step is 4.3982296/rate radians, which is 0.7 turns per
            // second.
            wowPhase += wowStep;
            if (wowPhase > 6.2831855f)
                wowPhase -= 6.2831855f;
            // Wow moves the read point by up to t * 0.0003 * rate samples, for example 14.4
            // samples at 48 kHz in full tape mode.
            const float wow = t > 0.0f ? std::sin (wowPhase) * t * 0.0003f * fr : 0.0f;

            float f[2];
            for (int c = 0; c < 2; ++c)
            {
                float tap;
                if (timeFade < 1.0f)
                {
                    // Read points are kept at least 1 sample deep, however large and negative the
                    // wow becomes.
                    const float a = lines[c].read (std::max (fromTime + wow, 1.0f));
                    const float b = lines[c].read (std::max (toTime + wow, 1.0f));
                    // During a time change both read points are heard, blended linearly by
                    // timeFade, so the output does not jump from one to the other.
                    tap = a + (b - a) * timeFade;
                }
                else
                    tap = lines[c].read (std::max (currentTime + wow, 1.0f));
                // lowcut tracks the tap's low part, and tap - lowcut is the high-passed echo.
                // highcut then low-passes that, so f is the band-limited echo used both for output
                // and for feedback.
                lowcut[c] = orv::flushTiny (lowcut[c] + cL * (tap - lowcut[c]));
                const float h = tap - lowcut[c];
                highcut[c] = orv::flushTiny (highcut[c] + cH * (h - highcut[c]));
                f[c] = highcut[c];
            }

            // Ping-pong swaps the sides in the feedback path: with w = 1, sL is the right echo and
            // sR the left.
            float sL = f[0] + (f[1] - f[0]) * w, sR = f[1] + (f[0] - f[1]) * w;
            if (t > 0.0f)
            {
                // Tape mode blends each feedback sample towards tanh(1.4x)/1.4 by t, which bounds
                // loud repeats.
                sL += (std::tanh (1.4f * sL) / 1.4f - sL) * t;
                sR += (std::tanh (1.4f * sR) / 1.4f - sR) * t;
            }
            // While switched off, no new input enters the lines, and the old echoes keep decaying
            // through the feedback.
            const float in = target.enabled ? 1.0f : 0.0f;
            // The input is crossed by w as well, so in ping-pong a left-only input goes into the
            // right line first.
            lines[0].push ((inL + (inR - inL) * w) * in + current.feedback * sL);
            lines[1].push ((inR + (inL - inR) * w) * in + current.feedback * sR);

            // Ducking gain 1/(1 + 12·duck·envelope): with duck 1 and envelope 1 it is 1/13.
            const float duckGain = 1.0f / (1.0f + 12.0f * current.duck * envelope);
            // Dry plus (wet - dry)·fade·mix: mix 1 and fade 1 give echoes only, and fade 0 gives
            // the dry signal only.
            channels[0][i] = orv::sanitiseSample (inL + (f[0] * duckGain - inL) * fade * current.mix, 32.0f);
            if (numChannels > 1)
                channels[1][i] = orv::sanitiseSample (inR + (f[1] * duckGain - inR) * fade * current.mix, 32.0f);

            // The crossfade advances after the sample is output. Once it completes, all three
            // times collapse onto the new one, which lets the next change start.
            if (timeFade < 1.0f)
            {
                timeFade = std::min (timeFade + timeStep, 1.0f);
                if (timeFade >= 1.0f)
                    currentTime = fromTime = toTime;
            }

            // The lines are emptied once, on the first sample where the off fade reaches 0, so
            // switching on again starts from silence.
            if (target.enabled)
                cleared = false;
            else if (fade == 0.0f && ! cleared)
                clearHistory();
        }
    }

private:
    float requestedTime() const
    {
        // Beat lengths picked by division. Example: 120 BPM at division 3 gives 60000/120·1 = 500
        // ms, which is 24000 samples at 48 kHz.
        const float beats[7] { 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 4.0f };
        const float ms = target.sync ? 60000.0f / target.bpm * beats[target.division] : target.timeMs;
        // Clamped to between 1 sample and the 12 s the lines hold.
        return std::clamp ((float) rate * (ms * 0.001f), 1.0f, (float) (12.0 * rate));
    }

    void glide (float& value, float to) const
    {
        // The value snaps to the target once it is within a relative 1e-4. Glides therefore end
        // exactly on the target and do not creep towards it forever.
        if (std::abs (to - value) < 1.0e-4f * (std::abs (to) + 1.0f))
            value = to;
        else
            value += smoothing * (to - value);
    }

    void snap()
    {
        // Every smoothed value jumps straight to the target, with no glide and no time crossfade.
        current = target;
        fade = target.enabled ? 1.0f : 0.0f;
        currentTime = fromTime = toTime = requestedTime();
        pingPong = target.mode == 1 ? 1.0f : 0.0f;
        tape = target.mode == 2 ? 1.0f : 0.0f;
    }

    void clearHistory()
    {
        for (auto& line : lines)
            line.clear();
        // Filter and envelope state are cleared along with the lines, so nothing of the old echoes
        // leaks back in.
        envelope = lowcut[0] = lowcut[1] = highcut[0] = highcut[1] = 0.0f;
        cleared = true;
    }

    orv::EffectDelayLine lines[2];
    float lowcut[2] {}, highcut[2] {};
    orv::DelayParameters target, current;
    double rate = 48000.0;
    float smoothing = 0.0f, fade = 0.0f, envelope = 0.0f, currentTime = 1.0f, fromTime = 1.0f, toTime = 1.0f;
    float timeFade = 1.0f, pingPong = 1.0f, tape = 0.0f, wowPhase = 0.0f;
    bool fresh = true, cleared = true;
};

/** Calls process on [start, start + length) of every channel. */
template <typename Engine>
void processRange (Engine& engine, Channels& channels, int start, int length)
{
    // Pointers start at the range offset. When only one channel is given, the second pointer stays
    // null and process is told a single channel.
    float* pointers[2] {};
    for (size_t c = 0; c < channels.size() && c < 2; ++c)
        pointers[c] = channels[c].data() + start;
    engine.process (pointers, (int) std::min<size_t> (channels.size(), 2), length);
}

/** Runs a delay prepared at `rate` with one settings record over the channels in blocks. */
Channels runDelay (const orv::DelayParameters& p, Channels channels, double rate = 48000.0, int blockSize = 512)
{
    orv::OrvDelay delay;
    // The block size given to prepare is also the size runInBlocks uses.
    delay.prepare (rate, blockSize);
    delay.setParameters (p);
    testkit::runInBlocks (channels, blockSize, [&] (float* const* ch, int n, int len) { delay.process (ch, n, len); });
    return channels;
}

/** Runs a delay over the channels and applies `change` to the settings at the given sample
    positions (block boundaries). */
Channels runWithChanges (orv::DelayParameters p, Channels channels, const std::vector<std::pair<int, orv::DelayParameters>>& changes,
                         double rate = 48000.0)
{
    orv::OrvDelay delay;
    delay.prepare (rate, 512);
    delay.setParameters (p);
    // The change positions must be in ascending order. A position before the current start is
    // applied without processing first.
    const int n = (int) channels[0].size();
    int start = 0;
    for (const auto& [at, next] : changes)
    {
        // Chunks of at most 256 samples, cut short so that processing stops exactly at each change
        // position.
        while (start < at)
        {
            const int len = std::min (256, at - start);
            processRange (delay, channels, start, len);
            start += len;
        }
        delay.setParameters (next);
    }
    for (; start < n; start += 256)
        processRange (delay, channels, start, std::min (256, n - start));
    return channels;
}

double energy (const std::vector<float>& x, int start, int end)
{
    double e = 0.0;
    // Bounds are clipped to the vector, so windows that reach past either end just sum fewer
    // samples.
    for (int i = std::max (0, start); i < std::min (end, (int) x.size()); ++i)
        e += (double) x[(size_t) i] * x[(size_t) i];
    return e;
}

class OrvDelayTest : public ::testing::Test
{
protected:
    // Held for each test, so tests and ReferenceDelay run with denormals flushed as the engine
    // does during each block.
    testkit::ScopedFlushDenormals flush;   // the processor flushes denormals around every block
};
} // namespace

TEST_F (OrvDelayTest, FollowsThePlainAlgorithmInEveryModeThroughChanges)
{
    // Irregular blocks; mode, time (also during a running crossfade), tempo sync, feedback,
    // filters and ducking change; a switch off (fade, echoes decaying, emptying) and back on.
    struct Case { double rate; int numChannels; };
    for (const auto& c : { Case { 48000.0, 2 }, Case { 44100.0, 2 }, Case { 96000.0, 2 }, Case { 48000.0, 1 } })
    {
        // Two and a half seconds, long enough for all six timed changes, the last at 2.2 s.
        const int n = (int) (2.5 * c.rate);
        Channels engineOut { testkit::noise (n, 0.5f, 31), testkit::syntheticVoice (180.0, c.rate, n, 0.6f, 30.0) };
        // Gates the input: in each 0.7 s cycle only the first 0.2 s is kept, for example 9600 of
        // every 33600 samples at 48 kHz, so echoes ring out in the gaps.
        for (int i = 0; i < n; ++i)
            if (i % (int) (0.7 * c.rate) > (int) (0.2 * c.rate))
                engineOut[0][(size_t) i] = engineOut[1][(size_t) i] = 0.0f;
        // For the mono case the voice channel is dropped, leaving only the noise.
        engineOut.resize ((size_t) c.numChannels);
        Channels referenceOut = engineOut;

        orv::OrvDelay delay;
        ReferenceDelay reference;
        delay.prepare (c.rate, 512);
        reference.prepare (c.rate);
        auto p = enabledDelay();
        p.timeMs = 90.0f, p.feedback = 0.7f, p.mode = 2, p.duck = 0.5f, p.mix = 0.6f;
        delay.setParameters (p);
        reference.setParameters (p);

        struct Change { double at; void (*apply) (orv::DelayParameters&); };
        const Change changes[] {
            { 0.40, [] (orv::DelayParameters& q) { q.timeMs = 130.0f; } },
            { 0.41, [] (orv::DelayParameters& q) { q.timeMs = 61.0f, q.mode = 1; } },   // during the crossfade
            { 0.90, [] (orv::DelayParameters& q) { q.sync = true, q.bpm = 140.0f, q.division = 0, q.mode = 0; } },
            { 1.30, [] (orv::DelayParameters& q) { q.feedback = 0.95f, q.lowcutHz = 600.0f, q.highcutHz = 2500.0f, q.duck = 1.0f; } },
            { 1.70, [] (orv::DelayParameters& q) { q.enabled = false; } },
            { 2.20, [] (orv::DelayParameters& q) { q.enabled = true, q.sync = false, q.timeMs = 33.3f, q.mode = 2; } },
        };

        // Irregular block sizes in a cycle of five, so changes and crossfades fall at odd
        // positions within blocks.
        const int blocks[] { 1, 64, 511, 300, 7 };
        int start = 0;
        size_t nextChange = 0;
        for (int b = 0; start < n; ++b)
        {
            const int len = std::min (blocks[b % 5], n - start);
            // A change is applied before the first block that starts at or after its time, so both
            // engines get it at the same sample.
            if (nextChange < std::size (changes) && start >= changes[nextChange].at * c.rate)
            {
                changes[nextChange++].apply (p);
                delay.setParameters (p);
                reference.setParameters (p);
            }
            processRange (delay, engineOut, start, len);
            processRange (reference, referenceOut, start, len);
            start += len;
        }

        // Exact equality: the engine's shortcuts must reproduce the plain algorithm bit for bit.
        EXPECT_EQ (engineOut, referenceOut) << "rate " << c.rate << ", channels " << c.numChannels;
        // The input is silent from 0.2 s to 0.7 s, so energy in that window comes from echoes.
        EXPECT_GT (testkit::rms (engineOut[0], (int) (0.25 * c.rate), (int) (0.7 * c.rate)), 0.01f);   // echoes are there
    }
}

TEST_F (OrvDelayTest, EchoKArrivesAfterKTimesTheDelayTime)
{
    struct Case { double rate; float timeMs; };
    for (const auto& c : { Case { 48000.0, 250.0f }, Case { 44100.0, 100.0f }, Case { 96000.0, 37.5f } })
    {
        // Echo spacing in samples, for example 0.25 s at 48 kHz gives 12000.
        const int period = (int) std::lround (c.rate * c.timeMs * 0.001);
        const int n = 5 * period;
        const Channels out = runDelay (cleanEchoes (c.timeMs, 0.5f), { testkit::impulse (n, 10), testkit::impulse (n, 10) }, c.rate);
        for (int k = 1; k <= 4; ++k)
        {
            // 100-sample window centred on k periods. The impulse sits at sample 10, so its echo
            // should peak 10 samples past the centre.
            std::vector<float> window (out[0].begin() + k * period - 50, out[0].begin() + k * period + 50);
            EXPECT_EQ (testkit::peakPosition (window) - 50, 10) << "echo " << k << " at " << c.rate << " Hz";
            // With feedback 0.5, echo k carries roughly 0.5^(k-1) of the impulse, and the check
            // leaves room below that.
            EXPECT_GT (testkit::peak (window), 0.3f * std::pow (0.5f, (float) (k - 1)));
        }
        // With mix 1 the dry impulse is absent, so the output stays exactly zero until the first
        // echo.
        EXPECT_EQ (testkit::peak (out[0], 12, period), 0.0f);   // nothing before the first echo
    }
}

TEST_F (OrvDelayTest, TempoDivisionsGiveTheirTimes)
{
    struct Case { float bpm; int division; double rate; double expectedSamples; };
    // Expected samples = 60/bpm·beats·rate. For example, 400 BPM at division 6 and 44.1 kHz gives
    // 0.15·4·44100 = 26460. The last rows expect tempo to be clamped to 20..400 (1000 BPM gives
    // the same as 400), a non-finite tempo to read as 120, and division to be clamped to 0..6.
    const Case cases[] {
        { 120.0f, 0, 48000.0, 6000.0 },    { 120.0f, 1, 48000.0, 12000.0 }, { 120.0f, 2, 48000.0, 18000.0 },
        { 120.0f, 3, 48000.0, 24000.0 },   { 120.0f, 4, 48000.0, 36000.0 }, { 120.0f, 5, 48000.0, 48000.0 },
        { 120.0f, 6, 48000.0, 96000.0 },   { 400.0f, 0, 48000.0, 1800.0 },  { 400.0f, 6, 44100.0, 26460.0 },
        { 20.0f, 3, 48000.0, 144000.0 },   { 20.0f, 6, 48000.0, 576000.0 }, /* 12 s, all the lines hold */
        { 20.0f, 6, 384000.0, 4608000.0 }, { 10.0f, 6, 48000.0, 576000.0 }, /* tempo clamped to 20 */
        { 1000.0f, 0, 48000.0, 1800.0 },   { notANumber, 3, 48000.0, 24000.0 }, { 120.0f, 9, 48000.0, 96000.0 },
        { 120.0f, -2, 48000.0, 6000.0 },
    };
    for (const auto& c : cases)
    {
        orv::OrvDelay delay;
        delay.prepare (c.rate, 512);
        auto p = enabledDelay();
        p.sync = true, p.bpm = c.bpm, p.division = c.division;
        delay.setParameters (p);
        EXPECT_NEAR (delay.requestedTime(), c.expectedSamples, c.expectedSamples * 1.0e-6)
            << c.bpm << " BPM, division " << c.division << ", " << c.rate << " Hz";
    }

    // Without sync the time in ms counts, clamped to 1..8000 ms.
    orv::OrvDelay delay;
    delay.prepare (48000.0, 512);
    // 375 ms is 18000 samples at 48 kHz. 0 ms becomes 1 ms (48 samples), 9000 ms becomes 8000 ms,
    // and NaN gives the same as 375 ms.
    const std::pair<float, double> times[] { { 375.0f, 18000.0 }, { 0.0f, 48.0 }, { 9000.0f, 384000.0 }, { notANumber, 18000.0 } };
    for (auto [ms, expected] : times)
    {
        auto p = enabledDelay();
        p.timeMs = ms;
        delay.setParameters (p);
        EXPECT_NEAR (delay.requestedTime(), expected, expected * 1.0e-6) << ms << " ms";
    }

    // And the echo lands there: 400 BPM, 1/16. (Not an impulse at sample 0: 37.5 ms is a hair
    // over 1800 samples in float, which reaches one sample deeper than a just-emptied line holds.)
    auto p = cleanEchoes (500.0f, 0.0f);
    p.sync = true, p.bpm = 400.0f, p.division = 0;
    const int n = 4000;
    const Channels out = runDelay (p, { testkit::impulse (n, 10), testkit::impulse (n, 10) });
    // 400 BPM at 1/16 is 1800 samples, plus the impulse's position of 10.
    EXPECT_EQ (testkit::peakPosition (out[0]), 1810);
}

TEST_F (OrvDelayTest, FeedbackIsCappedSoTheLoopAlwaysDecays)
{
    // 50 ms is 2400 samples at 48 kHz, and 60 periods leave room for 59 echoes.
    const int period = 2400, n = 60 * period;
    const Channels in { testkit::impulse (n), testkit::impulse (n) };
    const Channels capped = runDelay (cleanEchoes (50.0f, 0.95f), in);
    // A feedback of 2 must give exactly the same output as 0.95, so 0.95 is the cap.
    EXPECT_EQ (runDelay (cleanEchoes (50.0f, 2.0f), in), capped);

    double previous = energy (capped[0], period - 100, period + 100);
    for (int k = 2; k < 60; ++k)
    {
        // Every echo window must hold strictly less energy than the one before, yet never nothing,
        // so the loop decays without dying out early.
        const double e = energy (capped[0], k * period - 100, k * period + 100);
        ASSERT_LT (e, previous) << "echo " << k;
        ASSERT_GT (e, 0.0) << "echo " << k;
        previous = e;
    }
}

TEST_F (OrvDelayTest, StereoKeepsEachSideAndPingPongAlternatesThem)
{
    const int period = 4800, n = 6 * period;
    const Channels leftOnly { testkit::impulse (n), std::vector<float> ((size_t) n, 0.0f) };

    const Channels stereo = runDelay (cleanEchoes (100.0f, 0.6f), leftOnly);
    // Stereo mode never moves anything across sides, so the right output stays exactly zero.
    EXPECT_EQ (testkit::peak (stereo[1]), 0.0f);
    EXPECT_GT (energy (stereo[0], 3 * period - 100, 3 * period + 100), 0.0);

    auto p = cleanEchoes (100.0f, 0.6f);
    p.mode = 1;
    const Channels pingPong = runDelay (p, leftOnly);
    for (int k = 1; k <= 5; ++k)
    {
        // The first echo comes from the right. The other side only carries what is left of the
        // low cut's slow settling after its previous echo.
        const int heard = k % 2 == 1 ? 1 : 0;
        const double e = energy (pingPong[(size_t) heard], k * period - 100, k * period + 100);
        EXPECT_GT (e, 1.0e-3) << "echo " << k;
        EXPECT_LT (energy (pingPong[(size_t) (1 - heard)], k * period - 100, k * period + 100), 1.0e-6 * e) << "echo " << k;
    }
    // The input goes into the right line first, so the left line holds nothing until the first
    // echo is fed back into it.
    EXPECT_EQ (energy (pingPong[0], period - 100, period + 100), 0.0);   // nothing had reached the left line yet
}

TEST_F (OrvDelayTest, MonoFeedsBothLinesAndHearsTheLeftEcho)
{
    for (int mode : { 0, 1, 2 })
    {
        auto p = cleanEchoes (80.0f, 0.5f);
        p.mode = mode, p.mix = 0.5f;
        const auto voice = testkit::syntheticVoice (200.0, 48000.0, 20000);
        // For each mode, a mono run must give bit for bit the left output of a stereo run with the
        // same voice on both sides.
        EXPECT_EQ (runDelay (p, { voice })[0], runDelay (p, { voice, voice })[0]) << "mode " << mode;
    }
}

TEST_F (OrvDelayTest, LoudDryVoiceDucksTheEchoesToAThirteenth)
{
    // Left: an impulse that echoes after 200 ms. Right: a full-scale square (the envelope
    // settles at 1) in Stereo mode, so its own echoes stay on the right.
    const int n = 12000;
    Channels in { testkit::impulse (n), testkit::square (100.0, 48000.0, n, 1.0f) };
    auto p = cleanEchoes (200.0f, 0.0f);
    const Channels free = runDelay (p, in);
    p.duck = 1.0f;
    const Channels ducked = runDelay (p, in);

    // 200 ms at 48 kHz. By then the square has kept the envelope at 1 for a long time.
    const int echo = 9600;
    ASSERT_GT (std::abs (free[0][echo]), 0.5f);
    // duck 1 with envelope 1 gives the 1/(1 + 12) gain, so the echo is a thirteenth of its
    // unducked level.
    EXPECT_NEAR (ducked[0][echo] / free[0][echo], 1.0f / 13.0f, 1.0e-4f);
}

TEST_F (OrvDelayTest, TimeChangeCrossfadesOver40MsWithoutAClick)
{
    constexpr double rate = 48000.0;
    // 24064 is 94 blocks of 256, so the change falls where runWithChanges stops.
    const int n = (int) (1.5 * rate), change = 24064;   // at a block boundary
    const auto tone = testkit::sine (220.0, rate, n, 0.5f);
    const Channels in { tone, tone };
    const auto before = cleanEchoes (300.0f, 0.0f);
    auto after = before;
    after.timeMs = 320.0f;

    const Channels changed = runWithChanges (before, in, { { change, after } });
    // Block size 256, the chunking runWithChanges uses.
    const Channels unchanged = runDelay (before, in, rate, 256);
    const Channels fresh = runDelay (after, in, rate, 256);

    // A sine's largest step between samples, with a little room for the crossfade itself; a
    // jump from one read point to the other would be up to twice the amplitude.
    const float largestStep = (float) (2.0 * testkit::pi * 220.0 / rate * 0.5) * 1.2f;
    // Checking starts at 0.31 s, after the first 300 ms echo has arrived.
    for (int i = (int) (0.31 * rate); i < n; ++i)
        ASSERT_LT (std::abs (changed[0][(size_t) i] - changed[0][(size_t) i - 1]), largestStep) << "sample " << i;

    // The old read point is heard at the change, then the new one takes over within 40 ms.
    EXPECT_EQ (changed[0][(size_t) change], unchanged[0][(size_t) change]);
    EXPECT_NE (changed[0][(size_t) change + 10], unchanged[0][(size_t) change + 10]);
    // 24064 + 1920 + 14400 = 40384: the 40 ms fade, then 300 ms for the filters that the echoes
    // pass through to settle.
    const int settled = change + (int) (0.04 * rate) + (int) (0.3 * rate);   // plus the loop filters settling
    for (int i = settled; i < n; ++i)
        ASSERT_NEAR (changed[0][(size_t) i], fresh[0][(size_t) i], 1.0e-4f) << "sample " << i;
}

TEST_F (OrvDelayTest, SmallTimeChangesAreIgnoredAndChangesDuringAFadeWait)
{
    constexpr double rate = 48000.0;
    // 12032 is 47 blocks of 256.
    const int n = 40000, change = 12032;
    const auto voice = testkit::syntheticVoice (150.0, rate, n);
    const Channels in { voice, voice };
    const auto base = cleanEchoes (100.0f, 0.3f);   // 4800 samples
    const Channels unchanged = runWithChanges (base, in, {});

    auto withTime = [&] (float ms) {
        auto q = base;
        q.timeMs = ms;
        return q;
    };
    // 0.45/48 ms is 0.45 samples at 48 kHz, under the half-sample threshold, so output is
    // untouched. The next line's 0.55 samples is over it.
    EXPECT_EQ (runWithChanges (base, in, { { change, withTime (100.0f + 0.45f / 48.0f) } }), unchanged);   // 0.45 samples
    EXPECT_NE (runWithChanges (base, in, { { change, withTime (100.0f + 0.55f / 48.0f) } }), unchanged);   // 0.55 samples

    // A third time given during the 40 ms fade towards the second is taken up when that fade
    // ends, whenever it arrived.
    const Channels early = runWithChanges (base, in, { { change, withTime (110.0f) }, { change + 256, withTime (125.0f) } });
    const Channels late = runWithChanges (base, in, { { change, withTime (110.0f) }, { change + 1536, withTime (125.0f) } });
    const Channels secondOnly = runWithChanges (base, in, { { change, withTime (110.0f) } });
    // A change is taken up only when the running fade ends, so the moment it arrived must not
    // matter.
    EXPECT_EQ (early, late);
    const int fadeEnd = change + 1920;
    // Up to the end of the first fade the pending third time has no effect at all.
    for (int i = change; i < fadeEnd; ++i)
        ASSERT_EQ (early[0][(size_t) i], secondOnly[0][(size_t) i]) << "sample " << i;
    EXPECT_NE (early, secondOnly);
}

TEST_F (OrvDelayTest, SwitchingOffFadesOutIn10MsThenEmptiesTheLines)
{
    constexpr double rate = 48000.0;
    orv::OrvDelay delay;
    delay.prepare (rate, 512);
    auto p = cleanEchoes (20.0f, 0.9f);
    p.mix = 0.5f;
    delay.setParameters (p);

    // Noise for 100 ms and then silence leaves the 20 ms, 0.9 feedback loop ringing when the delay
    // is switched off.
    Channels ringing { testkit::noise (9600, 0.5f, 41), testkit::noise (9600, 0.5f, 42) };
    for (auto& ch : ringing)
        std::fill (ch.begin() + 4800, ch.end(), 0.0f);
    testkit::runInBlocks (ringing, 128, [&] (float* const* ch, int n, int len) { delay.process (ch, n, len); });

    // Off, with the voice still singing: the dry voice stays, the echoes fade out in 10 ms.
    p.enabled = false;
    delay.setParameters (p);
    const auto voice = testkit::syntheticVoice (220.0, rate, 4800);
    Channels off { voice, voice };
    testkit::runInBlocks (off, 128, [&] (float* const* ch, int n, int len) { delay.process (ch, n, len); });
    // Early in the fade the echoes are still audible on top of the voice.
    EXPECT_GT (std::abs (off[0][5] - voice[5]), 1.0e-3f);
    // After the 480-sample (10 ms) fade at 48 kHz the output is the dry voice exactly.
    for (size_t i = 481; i < voice.size(); ++i)
        ASSERT_EQ (off[0][i], voice[i]) << "sample " << i;

    // On again: the old echoes are gone, only the new input echoes.
    p.enabled = true;
    delay.setParameters (p);
    Channels on { std::vector<float> (4800, 0.0f), std::vector<float> (4800, 0.0f) };
    testkit::runInBlocks (on, 128, [&] (float* const* ch, int n, int len) { delay.process (ch, n, len); });
    // Silent input after switching back on gives silence, so the ringing echoes were cleared when
    // the fade ended.
    EXPECT_EQ (testkit::peak (on[0]), 0.0f);
    EXPECT_EQ (testkit::peak (on[1]), 0.0f);
}

TEST_F (OrvDelayTest, BeforePrepareOnlyTheDryPartIsHeard)
{
    orv::OrvDelay delay;
    auto p = enabledDelay();
    p.mix = 0.3f;
    delay.setParameters (p);
    Channels audio { testkit::sine (440.0, 48000.0, 1000), testkit::sine (660.0, 48000.0, 1000) };
    const Channels in = audio;
    testkit::runInBlocks (audio, 100, [&] (float* const* ch, int n, int len) { delay.process (ch, n, len); });
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < in[0].size(); ++i)
            ASSERT_NEAR (audio[c][i], 0.7f * in[c][i], 1.0e-6f);
}

TEST_F (OrvDelayTest, NonFiniteSettingsTakeTheirDefaultsAndOthersAreClamped)
{
    const auto voice = testkit::syntheticVoice (200.0, 48000.0, 30000);
    const Channels in { voice, testkit::noise (30000, 0.3f, 5) };
    const Channels defaults = runDelay (enabledDelay(), in);
    for (float bad : { notANumber, inf, -inf })
    {
        // mode, sync and division are valid values, and every float setting is NaN or ±infinity.
        // The output must equal that of the defaults.
        const orv::DelayParameters p { true, bad, bad, bad, 1, bad, bad, bad, false, 3, bad };
        EXPECT_EQ (runDelay (p, in), defaults) << "settings " << bad;
    }

    const orv::DelayParameters high { true, 1.0e5f, 3.0f, 4.0f, 9, 1.0e6f, 1.0e6f, 2.0f, false, 3, 120.0f };
    // Lining up the two records: time is capped at 8000 ms, feedback at 0.95, mix at 1, mode at 2,
    // duck at 1, low cut at 0.4·48000 = 19200 Hz and high cut at 0.45·48000 = 21600 Hz.
    const orv::DelayParameters highClamped { true, 8000.0f, 0.95f, 1.0f, 2, 19200.0f, 21600.0f, 1.0f, false, 3, 120.0f };
    EXPECT_EQ (runDelay (high, in), runDelay (highClamped, in));

    const orv::DelayParameters low { true, -5.0f, -1.0f, 0.5f, -4, 0.0f, 0.0f, -1.0f, true, -7, 0.0f };
    // Lower bounds: time 1 ms, feedback 0, mode 0, low cut 10 Hz, high cut 20 Hz, duck 0, division
    // 0 and tempo 20 BPM.
    const orv::DelayParameters lowClamped { true, 1.0f, 0.0f, 0.5f, 0, 10.0f, 20.0f, 0.0f, true, 0, 20.0f };
    EXPECT_EQ (runDelay (low, in), runDelay (lowClamped, in));
}

TEST_F (OrvDelayTest, NonFiniteAndHugeSamplesGiveBoundedFiniteOutput)
{
    auto p = cleanEchoes (30.0f, 0.95f);
    p.mode = 2;
    Channels in { testkit::noise (48000, 0.5f, 7), testkit::noise (48000, 0.5f, 8) };
    // Every 89th sample is corrupted, on the left or right by parity, with NaN, -infinity or 1e9
    // in turn.
    for (int i = 0; i < 48000; i += 89)
        in[(size_t) (i % 2)][(size_t) i] = (i % 3 == 0) ? notANumber : (i % 3 == 1 ? -inf : 1.0e9f);
    const Channels out = runDelay (p, in);
    for (const auto& ch : out)
    {
        EXPECT_TRUE (testkit::allFinite (ch));
        // Samples are sanitised to a bound of 32 on input and output, even with 0.95 feedback in
        // tape mode.
        EXPECT_LE (testkit::peak (ch), 32.0f);
    }
}

TEST_F (OrvDelayTest, BlockSizeDoesNotChangeTheOutput)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int mode : { 0, 1, 2 })
        {
            auto p = enabledDelay();
            p.mode = mode, p.timeMs = 45.0f, p.feedback = 0.8f, p.mix = 0.5f;
            const int n = (int) (0.3 * rate);
            const Channels in { testkit::noise (n, 0.5f, 12), testkit::syntheticVoice (150.0, rate, n) };
            // A block of 2^20 is longer than the input, so this run is a single block.
            const Channels whole = runDelay (p, in, rate, 1 << 20);
            for (int blockSize : { 1, 29, 512 })
                EXPECT_EQ (runDelay (p, in, rate, blockSize), whole) << rate << " Hz, mode " << mode << ", block " << blockSize;
        }
}

TEST_F (OrvDelayTest, OnlyTheFirstTwoChannelsAreTouched)
{
    orv::OrvDelay delay;
    delay.prepare (48000.0, 512);
    delay.setParameters (enabledDelay());
    std::vector<float> a { 0.1f, 0.2f, 0.3f }, b { 0.0f, 0.5f, 0.0f }, c { notANumber, 100.0f, -inf };
    float* channels[3] { a.data(), b.data(), c.data() };
    delay.process (channels, 3, 3);
    // The third channel is not touched at all, not even sanitised.
    EXPECT_TRUE (std::isnan (c[0]));
    EXPECT_EQ (c[1], 100.0f);
    EXPECT_EQ (c[2], -inf);
}

TEST_F (OrvDelayTest, AllocatesTwelveSecondLinesOnlyInPrepare)
{
    struct Case { double rate; std::size_t bytes; };
    // Two lines of floor(12·rate) + 4 floats: 2·576004·4 = 4608032 bytes at 48 kHz.
    for (const auto& c : { Case { 48000.0, 2 * (576000 + 4) * sizeof (float) },     // 4.4 MiB
                           Case { 384000.0, 2 * (4608000 + 4) * sizeof (float) } })  // 35.2 MiB
    {
        orv::OrvDelay delay;
        // The counter is created just before prepare, so it sees only prepare's allocations, one
        // for each line.
        testkit::AllocationCounter counter;
        delay.prepare (c.rate, 512);
        EXPECT_EQ (counter.count(), 2u);
        EXPECT_EQ (delay.memoryBytes(), c.bytes) << c.rate << " Hz";
    }

    orv::OrvDelay delay;
    delay.prepare (384000.0, 512);
    delay.prepare (48000.0, 512);
    EXPECT_EQ (delay.memoryBytes(), 2 * (576000 + 4) * sizeof (float));   // a lower rate gives memory back

    std::vector<float> left (48000), right (48000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = std::sin (0.01f * (float) i);
    // From here on, processing in all three modes (mode 2 switched off, so a fade-out and emptying
    // also run), changes of settings, and reset must allocate nothing.
    testkit::AllocationCounter counter;
    for (int mode : { 0, 1, 2 })
    {
        auto p = enabledDelay();
        p.mode = mode, p.timeMs = 10.0f + 20.0f * (float) mode, p.enabled = mode != 2;
        delay.setParameters (p);
        for (int start = 0; start < 48000; start += 480)
        {
            float* ch[2] { left.data() + start, right.data() + start };
            delay.process (ch, 2, 480);
        }
    }
    delay.reset();
    EXPECT_EQ (counter.count(), 0u);
}
