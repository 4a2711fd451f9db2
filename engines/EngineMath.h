#pragma once

// Small numeric guards shared by every engine. Each engine's settings record is clamped field
// by field with these, so that a non-finite host value falls back to the field's default and
// never reaches a coefficient, and every sample that leaves an engine is finite and bounded.

#include <cmath>

namespace orv
{

/** Returns value when finite, otherwise fallback. */
inline float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

/** Replaces a non-finite value by fallback, then clamps to lo..hi (lower bound tested first). */
inline float clampSetting (float value, float lo, float hi, float fallback) noexcept
{
    value = finiteOr (value, fallback);
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

/** A non-finite sample becomes 0; anything else is clamped to -bound..bound. */
inline float sanitiseSample (float x, float bound) noexcept
{
    if (! std::isfinite (x)) return 0.0f;
    return x < -bound ? -bound : (x > bound ? bound : x);
}

/** Filter and envelope states below the limit are set to 0, so that decaying tails never turn
    into denormals. */
inline float flushTiny (float v, float limit = 1.0e-20f) noexcept
{
    return std::abs (v) < limit ? 0.0f : v;
}

inline double flushTiny (double v, double limit = 1.0e-20) noexcept
{
    return std::abs (v) < limit ? 0.0 : v;
}

/** The rate guard of every engine's prepare: not finite gives 48000, otherwise 8000..384000. */
inline double guardSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate)) return 48000.0;
    return rate < 8000.0 ? 8000.0 : (rate > 384000.0 ? 384000.0 : rate);
}

/** sanitiseSample over the first numChannels channels of a block, in place; null channel
    pointers are skipped. */
inline void sanitiseChannels (float* const* channels, int numChannels, int numSamples, float bound) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        if (float* samples = channels[c])
            for (int i = 0; i < numSamples; ++i)
                samples[i] = sanitiseSample (samples[i], bound);
}

/** Collects the non-null pointers among the first numChannels channels into active, in order,
    with each one's channel index in stateIndex (both hold numChannels); returns how many. */
inline int gatherChannels (float* const* channels, int numChannels, float** active, int* stateIndex) noexcept
{
    int count = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        if (channels[c] != nullptr)
        {
            active[count] = channels[c];
            stateIndex[count] = c;
            ++count;
        }
    }
    return count;
}

/** One step of a setting's glide towards target by the fraction step; within 1e-4 of target,
    relative to its size, it snaps, so that large values settle as surely as small ones. */
inline void glideTowards (float& value, float target, float step) noexcept
{
    if (std::abs (target - value) < 1.0e-4f * (std::abs (target) + 1.0f))
        value = target;
    else
        value += step * (target - value);
}

} // namespace orv
