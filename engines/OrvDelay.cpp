/*
 * Runs a stereo feedback echo on two delay lines that move in step, with filtering, mode blending
 * and ducking inside one sample loop. setParameters clamps settings into target and, while fresh,
 * also snaps the running state. prepare sizes the lines for the rate, then resets and re-applies
 * target, and must come before process. process copies the running state into locals and glides
 * the feedback, mix, duck, wet fade and mode weights. It crossfades between two read points when
 * the time changes, and writes each echo back through the loop filters, the ping-pong swap and
 * tape saturation. When disabled, new input stops entering the lines, and once the wet fade
 * reaches zero the history is cleared once.
 */
#include "OrvDelay.h"

#include <algorithm>
#include <cmath>

namespace orv
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float sampleBound = 32.0f;

// Beats per note division: 1/16, 1/8, 1/8 dotted, 1/4, 1/4 dotted, 1/2, 1 bar.
constexpr float delayDivisionBeats[7] { 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 4.0f };

/** Non-finite: fallback; then clamped with the upper bound first, so the lower bound wins. */
float setting (float value, float lo, float hi, float fallback) noexcept
{
    value = finiteOr (value, fallback);
    return std::max (lo, std::min (hi, value));
}

// The same clamp for integer choices: mode 5 becomes 2 and -1 becomes 0.
std::int32_t choice (std::int32_t value, std::int32_t lo, std::int32_t hi) noexcept
{
    return std::max (lo, std::min (hi, value));
}
} // namespace

void OrvDelay::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = guardSampleRate (newSampleRate);
    // One-pole step with a 10 ms time constant: at 48000 Hz, 1 - exp (-1/480) ≈ 0.00208 per
    // sample.
    smoothing = 1.0f - std::exp (-1.0f / (float) (0.01 * sampleRate));

    for (auto& line : delayLines)
        line.prepare ((std::size_t) std::floor (12.0 * sampleRate) + 4);

    // reset sets fresh, so setParameters snaps the running state to the target re-clamped against
    // the new rate.
    reset();
    setParameters (target);
}

void OrvDelay::setParameters (const DelayParameters& p) noexcept
{
    target = p;
    target.timeMs = setting (p.timeMs, 1.0f, 8000.0f, 375.0f);
    target.feedback = setting (p.feedback, 0.0f, 0.95f, 0.35f);
    target.mix = setting (p.mix, 0.0f, 1.0f, 0.2f);
    target.mode = choice (p.mode, 0, 2);
    // The cut bounds depend on sampleRate, which is why prepare re-runs this call after changing
    // the rate.
    target.lowcutHz = setting (p.lowcutHz, 10.0f, (float) (0.4 * sampleRate), 180.0f);
    target.highcutHz = setting (p.highcutHz, 20.0f, (float) (0.45 * sampleRate), 6500.0f);
    target.duck = setting (p.duck, 0.0f, 1.0f, 0.25f);
    target.division = choice (p.division, 0, 6);
    target.bpm = setting (p.bpm, 20.0f, 400.0f, 120.0f);

    // Besides current, the wet fade, the read times and the mode weights snap too, so nothing
    // glides in from old values.
    if (fresh)
    {
        current = target;
        enableFade = target.enabled ? 1.0f : 0.0f;
        currentTime = fromTime = toTime = requestedTime();
        pingPongWeight = target.mode == 1 ? 1.0f : 0.0f;
        tapeWeight = target.mode == 2 ? 1.0f : 0.0f;
    }
}

float OrvDelay::requestedTime() const noexcept
{
    // With sync, the time is 60000 / bpm ms per beat times the division's beats: 120 bpm at 1/4
    // gives 500 ms, or 24000 samples at 48000 Hz.
    const float ms = target.sync ? 60000.0f / target.bpm * delayDivisionBeats[target.division] : target.timeMs;
    const float samples = (float) sampleRate * (ms * 0.001f);
    // Never below one sample and never beyond the 12-second lines.
    return std::max (1.0f, std::min ((float) (12.0 * sampleRate), samples));
}

std::size_t OrvDelay::memoryBytes() const noexcept
{
    return delayLines[0].memoryBytes() + delayLines[1].memoryBytes();
}

void OrvDelay::clearHistory() noexcept
{
    for (auto& line : delayLines)
        line.clear();
    duckEnvelope = 0.0f;
    std::fill (std::begin (lowcutState), std::end (lowcutState), 0.0f);
    std::fill (std::begin (highcutState), std::end (highcutState), 0.0f);
    // Lets process skip a second clear while the effect stays off.
    historyCleared = true;
}

void OrvDelay::reset() noexcept
{
    clearHistory();
    current = target;
    enableFade = target.enabled ? 1.0f : 0.0f;
    currentTime = fromTime = toTime = requestedTime();
    // 1 means no crossfade is running.
    timeFade = 1.0f;
    pingPongWeight = target.mode == 1 ? 1.0f : 0.0f;
    tapeWeight = target.mode == 2 ? 1.0f : 0.0f;
    wowPhase = 0.0f;
    fresh = true;
}

void OrvDelay::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numSamples <= 0)
        return;
    // Cleared before the channel check, so a call with no channels still ends the fresh window.
    fresh = false;
    if (numChannels <= 0)
        return;

    const bool isMono = numChannels == 1;
    float* const left = channels[0];
    float* const right = isMono ? nullptr : channels[1];

    // Off and fully faded: only channels 0 and 1 are sanitised, and no state moves.
    if (! target.enabled && enableFade == 0.0f)
    {
        sanitiseChannels (channels, isMono ? 1 : 2, numSamples, sampleBound);
        return;
    }

    const auto rate = (float) sampleRate;
    const float requested = requestedTime();
    // Takes the crossfade from 0 to 1 in 40 ms, which is 1/1920 per sample at 48000 Hz.
    const float timeFadeStep = 1.0f / (0.04f * rate);
    const float duckAttack = std::exp (-1.0f / (0.005f * rate));
    const float duckRelease = std::exp (-1.0f / (0.15f * rate));
    // One-pole coefficients for the loop filters: at 48000 Hz a 180 Hz low cut gives 1 - exp (-2π
    // x 180 / 48000) ≈ 0.0233.
    const float cL = 1.0f - std::exp (-twoPi * target.lowcutHz / rate);
    const float cH = 1.0f - std::exp (-twoPi * target.highcutHz / rate);
    // The wet fade moves linearly over 10 ms, 480 samples at 48000 Hz.
    const float enableStep = 1.0f / (0.01f * rate);
    const float wowIncrement = 4.3982296f / rate;   // 2 pi x 0.7 Hz
    const float pingPongTarget = target.mode == 1 ? 1.0f : 0.0f;
    const float tapeTarget = target.mode == 2 ? 1.0f : 0.0f;
    const float inputGain = target.enabled ? 1.0f : 0.0f;   // fading out: only the echoes decay

    // The running state lives in locals for the call: the channel pointers could alias members,
    // which would force a reload of every member after each output sample is written.
    float feedback = current.feedback, mix = current.mix, duck = current.duck;
    float fade = enableFade, envelope = duckEnvelope;
    float w = pingPongWeight, t = tapeWeight, phase = wowPhase;
    float timeNow = currentTime, timeFrom = fromTime, timeTo = toTime, crossfade = timeFade;
    float lowcut[2] { lowcutState[0], lowcutState[1] }, highcut[2] { highcutState[0], highcutState[1] };
    bool cleared = historyCleared;

    // Both lines are prepared with one size and always pushed and emptied together, so they
    // share one write index and fill count.
    LockstepPosition lines (delayLines[0]);
    float* const ring[2] { delayLines[0].data(), delayLines[1].data() };

    // With settled glides, no time fade running or about to start and no tape wow, every sample
    // of the call reads both lines at one delay, split once.
    const bool glidesSettled = feedback == target.feedback && mix == target.mix && duck == target.duck
                               && w == pingPongTarget && t == tapeTarget
                               && fade == (target.enabled ? 1.0f : 0.0f);
    const bool timeSettled = crossfade >= 1.0f && std::abs (requested - timeTo) <= 0.5f;   // stays so for the call
    // Tape wow moves the read point, so a steady read needs the tape weight at zero both now and
    // as a target.
    const bool steadyRead = timeSettled && t == 0.0f && tapeTarget == 0.0f;
    // Built once for the steady case from the settled time.
    const auto steadyTap = lines.makeTap (std::max (timeNow, 1.0f));

    for (int i = 0; i < numSamples; ++i)
    {
        // A change arriving during a crossfade waits for its end.
        if (! timeSettled && crossfade >= 1.0f && std::abs (requested - timeTo) > 0.5f)
        {
            // The new fade starts from the read point where the last one settled.
            timeFrom = timeNow;
            timeTo = requested;
            crossfade = 0.0f;
        }

        // Skipped for the whole call when every glide already sits on its target.
        if (! glidesSettled)
        {
            glideTowards (feedback, target.feedback, smoothing);
            glideTowards (mix, target.mix, smoothing);
            glideTowards (duck, target.duck, smoothing);
            fade = target.enabled ? std::min (1.0f, fade + enableStep) : std::max (0.0f, fade - enableStep);
            glideTowards (w, pingPongTarget, smoothing);
            glideTowards (t, tapeTarget, smoothing);
        }

        // A null left or right pointer reads as silence and is never written; in mono, left feeds
        // both lines.
        const float inL = left != nullptr ? sanitiseSample (left[i], sampleBound) : 0.0f;
        const float inR = isMono ? inL : (right != nullptr ? sanitiseSample (right[i], sampleBound) : 0.0f);

        const float level = std::max (std::abs (inL), std::abs (inR));
        // Duck follower on the louder dry channel, with a 5 ms attack and a 150 ms release.
        envelope = flushTiny (level + (envelope - level) * (envelope < level ? duckAttack : duckRelease));

        phase += wowIncrement;
        if (phase > twoPi)
            phase -= twoPi;
        // At full tape weight the read point swings 0.0003 x 48000 = 14.4 samples either way at
        // 48000 Hz.
        const float wow = t > 0.0f ? std::sin (phase) * t * 0.0003f * rate : 0.0f;   // 0.3 ms deep

        float taps[2];
        if (steadyRead)
        {
            taps[0] = lines.read (ring[0], steadyTap);
            taps[1] = lines.read (ring[1], steadyTap);
        }
        else
        {
            for (int c = 0; c < 2; ++c)
            {
                if (crossfade < 1.0f)
                {
                    // During a crossfade both read points are read and blended linearly, so the
                    // echo moves in level share rather than in pitch.
                    const float a = lines.read (ring[c], std::max (timeFrom + wow, 1.0f));
                    const float b = lines.read (ring[c], std::max (timeTo + wow, 1.0f));
                    taps[c] = a + (b - a) * crossfade;
                }
                else
                {
                    taps[c] = lines.read (ring[c], std::max (timeNow + wow, 1.0f));
                }
            }
        }

        // High-pass at the low cut, then low-pass at the high cut, on every pass of the loop.
        float filtered[2];
        for (int c = 0; c < 2; ++c)
        {
            // lowcut tracks the low part; subtracting it leaves the high-pass h, which the highcut
            // one-pole then smooths.
            lowcut[c] = flushTiny (lowcut[c] + cL * (taps[c] - lowcut[c]));
            const float h = taps[c] - lowcut[c];
            highcut[c] = flushTiny (highcut[c] + cH * (h - highcut[c]));
            filtered[c] = highcut[c];
        }
        const float fL = filtered[0], fR = filtered[1];

        // At w = 1 the sides swap, so the left line is fed from the right echo and the right line
        // from the left; between 0 and 1 they blend.
        float sL = fL + (fR - fL) * w;
        float sR = fR + (fL - fR) * w;
        if (t > 0.0f)
        {
            // Tape blends towards tanh (1.4 s) / 1.4, which keeps a slope of 1 near zero and
            // rounds off large echoes.
            sL += (std::tanh (1.4f * sL) / 1.4f - sL) * t;
            sR += (std::tanh (1.4f * sR) / 1.4f - sR) * t;
        }
        // The dry input is swapped by the same weight, so ping pong alternates from the first echo
        // on.
        const float inputL = inL + (inR - inL) * w;
        const float inputR = inR + (inL - inR) * w;

        // When disabled, the input gain is 0 and only the feedback enters, so the echoes decay in
        // the lines.
        lines.write (ring[0], inputL * inputGain + feedback * sL);
        lines.write (ring[1], inputR * inputGain + feedback * sR);
        lines.advance();

        // Duck 0.25 with a full-scale envelope gives 1 / (1 + 3) = 0.25; duck 0 leaves the echo
        // untouched.
        const float duckGain = 1.0f / (1.0f + 12.0f * duck * envelope);
        // The output is the dry input plus the filtered echo, before swap and saturation, ducked
        // and scaled by fade and mix.
        if (left != nullptr)
            left[i] = sanitiseSample (inL + (fL * duckGain - inL) * fade * mix, sampleBound);
        if (right != nullptr)
            right[i] = sanitiseSample (inR + (fR * duckGain - inR) * fade * mix, sampleBound);

        if (! timeSettled && crossfade < 1.0f)
        {
            crossfade = std::min (crossfade + timeFadeStep, 1.0f);
            // When the fade ends, the target becomes the resting read point.
            if (crossfade >= 1.0f)
                timeNow = timeFrom = timeTo;
        }

        if (target.enabled)
        {
            cleared = false;
        }
        else if (fade == 0.0f && ! cleared)
        {
            // Runs once when the wet fade reaches zero while off; the local position and filter
            // copies are zeroed too, because they are written back over the members after the
            // loop.
            clearHistory();
            lines = LockstepPosition (delayLines[0]);
            envelope = 0.0f;
            lowcut[0] = lowcut[1] = highcut[0] = highcut[1] = 0.0f;
            cleared = true;
        }
    }

    // The running state goes back to the members, and storeTo hands the shared position to both
    // lines.
    current.feedback = feedback;
    current.mix = mix;
    current.duck = duck;
    enableFade = fade;
    duckEnvelope = envelope;
    pingPongWeight = w;
    tapeWeight = t;
    wowPhase = phase;
    currentTime = timeNow;
    fromTime = timeFrom;
    toTime = timeTo;
    timeFade = crossfade;
    std::copy (std::begin (lowcut), std::end (lowcut), std::begin (lowcutState));
    std::copy (std::begin (highcut), std::end (highcut), std::begin (highcutState));
    historyCleared = cleared;
    for (auto& line : delayLines)
        lines.storeTo (line);
}

} // namespace orv
