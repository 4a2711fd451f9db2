#include "OrvDeEss.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace orv
{
namespace
{
constexpr float sampleBound = 32.0f;
constexpr float butterworthQ = 0.70710677f;

/** Transposed direct form II; tiny states are flushed so that silence leaves no denormals. */
inline float runBiquad (float x, float b0, float b1, float b2, float a1, float a2, float& z1, float& z2) noexcept
{
    const float y = b0 * x + z1;
    z1 = flushTiny (b1 * x - a1 * y + z2);
    z2 = flushTiny (b2 * x - a2 * y);
    return y;
}

/** exp (-1 / (ms x 0.001 x rate)): the product in double, the rest in float. */
inline float timeCoefficient (float ms, double rate) noexcept
{
    return std::exp (-1.0f / (float) ((double) ms * 0.001 * rate));
}
} // namespace

void OrvDeEss::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 8000.0) ? newSampleRate : 48000.0;
    smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * sampleRate));
    reset();
    // Re-clamps the stored frequency for the new rate and re-derives the envelope coefficients.
    setParameters (target);
}

void OrvDeEss::setParameters (const DeEssParameters& parameters)
{
    target = parameters;

    // The rate-dependent upper bound goes first so that the fixed lower bound always wins.
    target.frequencyHz = finiteOr (target.frequencyHz, 6000.0f);
    target.frequencyHz = std::min (target.frequencyHz, (float) (0.4 * sampleRate));
    target.frequencyHz = std::max (target.frequencyHz, 500.0f);

    target.thresholdDb = clampSetting (target.thresholdDb, -80.0f, 0.0f, -24.0f);
    target.rangeDb = clampSetting (target.rangeDb, 0.0f, 36.0f, 12.0f);
    target.mode = target.mode > 0 ? 1 : 0;
    target.filter = target.filter > 0 ? 1 : 0;
    target.ratio = clampSetting (target.ratio, 1.0f, 30.0f, 6.0f);
    target.attackMs = clampSetting (target.attackMs, 0.01f, 100.0f, 1.0f);
    target.releaseMs = clampSetting (target.releaseMs, 1.0f, 1000.0f, 60.0f);

    attackCoefficient = timeCoefficient (target.attackMs, sampleRate);
    releaseCoefficient = timeCoefficient (target.releaseMs, sampleRate);

    if (fresh)
        current = target;
}

void OrvDeEss::reset()
{
    for (auto& state : channelState)
        state = ChannelState {};

    current = target;
    gainReductionDb = 0.0f;
    fresh = true;
    designFrequencyHz = -1.0f;
}

void OrvDeEss::designFilters (float frequencyHz) noexcept
{
    const auto design = [this] (float f, bool highpass)
    {
        const float w = 6.2831855f * f / (float) sampleRate;
        const float c = std::cos (w);
        const float alpha = std::sin (w) * butterworthQ;
        const float a0 = 1.0f + alpha;

        BiquadCoefficients k;
        if (highpass)
        {
            k.b0 = 0.5f * (1.0f + c) / a0;
            k.b1 = -(1.0f + c) / a0;
        }
        else
        {
            k.b0 = 0.5f * (1.0f - c) / a0;
            k.b1 = (1.0f - c) / a0;
        }
        k.b2 = k.b0;
        k.a1 = -2.0f * c / a0;
        k.a2 = (1.0f - alpha) / a0;
        return k;
    };

    splitLowpass = design (frequencyHz, false);
    keyHighpass = design (frequencyHz, true);
    // Keeps the band's upper edge clear of Nyquist at high sibilance frequencies.
    keyBandLowpass = design (std::min (1.5f * frequencyHz, (float) (0.45 * sampleRate)), false);
}

void OrvDeEss::process (float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numSamples <= 0)
        return;

    const int numProcessed = std::min (numChannels, maxChannels);

    if (! target.enabled)
    {
        for (int k = 0; k < numProcessed; ++k)
            if (float* samples = channels[k])
                for (int i = 0; i < numSamples; ++i)
                    samples[i] = sanitiseSample (samples[i], sampleBound);

        gainReductionDb = 0.0f;
        return;
    }

    fresh = false;

    const bool wide = target.mode == 1;
    const bool bandPass = target.filter == 1;
    const bool listen = target.listen;
    const float attack = attackCoefficient;
    const float release = releaseCoefficient;

    float inputs[maxChannels] {};
    float lows[maxChannels] {};
    float keys[maxChannels] {};
    float blockMaximum = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        if (current.frequencyHz != target.frequencyHz)
        {
            const float next = current.frequencyHz + smoothing * (target.frequencyHz - current.frequencyHz);
            // A step below float resolution would never arrive.
            current.frequencyHz = next == current.frequencyHz ? target.frequencyHz : next;
        }

        if (current.frequencyHz != designFrequencyHz)
        {
            designFrequencyHz = current.frequencyHz;
            designFilters (designFrequencyHz);
        }

        current.thresholdDb += smoothing * (target.thresholdDb - current.thresholdDb);
        current.rangeDb += smoothing * (target.rangeDb - current.rangeDb);
        current.ratio += smoothing * (target.ratio - current.ratio);

        float peak = 0.0f;

        for (int k = 0; k < numProcessed; ++k)
        {
            if (channels[k] == nullptr)
                continue;

            auto& state = channelState[k];
            const float x = sanitiseSample (channels[k][i], sampleBound);
            const auto& s = splitLowpass;
            const auto& h = keyHighpass;
            const auto& b = keyBandLowpass;
            const float low = runBiquad (x, s.b0, s.b1, s.b2, s.a1, s.a2, state.splitState.z1, state.splitState.z2);
            const float hp = runBiquad (x, h.b0, h.b1, h.b2, h.a1, h.a2, state.highpassState.z1, state.highpassState.z2);
            const float band = runBiquad (hp, b.b0, b.b1, b.b2, b.a1, b.a2, state.bandState.z1, state.bandState.z2);
            const float key = bandPass ? band : hp;

            const float level = std::abs (key);
            const float coefficient = level > state.envelope ? attack : release;
            state.envelope = flushTiny (level + (state.envelope - level) * coefficient);
            peak = std::max (peak, state.envelope);

            inputs[k] = x;
            lows[k] = low;
            keys[k] = key;
        }

        // One gain for every channel: a sibilant on one side ducks both.
        const float levelDb = 20.0f * std::log10 (std::max (peak, 1.0e-9f));
        const float overDb = std::max (levelDb - current.thresholdDb, 0.0f);
        float reductionDb = (1.0f - 1.0f / current.ratio) * overDb;
        reductionDb = flushTiny (std::min (reductionDb, current.rangeDb));
        const float gain = std::pow (10.0f, reductionDb * -0.05f);

        for (int k = 0; k < numProcessed; ++k)
        {
            if (channels[k] == nullptr)
                continue;

            const float x = inputs[k];
            float y;
            if (listen)
                y = keys[k];
            else if (wide)
                y = x * gain;
            else
                y = lows[k] + (x - lows[k]) * gain;

            channels[k][i] = sanitiseSample (y, sampleBound);
        }

        blockMaximum = std::max (blockMaximum, reductionDb);
    }

    gainReductionDb = blockMaximum;
}

} // namespace orv
