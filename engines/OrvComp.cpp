#include "OrvComp.h"

#include "DynamicsMath.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace orv
{
namespace
{
constexpr float sampleBound = 32.0f;
constexpr float maximumReductionDb = 72.0f;

/** Knee widths in dB: Soft, then Medium (Hard uses none). */
constexpr float kneeWidthsDb[2] { 12.0f, 6.0f };

/** exp (-1 / (ms x 0.001 x rate)): the product in double, the rest in float. */
inline float timeCoefficient (float ms, double rate) noexcept
{
    return std::exp (-1.0f / (float) ((double) ms * 0.001 * rate));
}
} // namespace

void OrvComp::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 8000.0) ? newSampleRate : 48000.0;
    smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * sampleRate));
    // 2 pi x 100 Hz and 2 pi x 1500 Hz over the rate.
    emphasisLowCoefficient = 1.0f - std::exp (-628.31854f / (float) sampleRate);
    emphasisHighCoefficient = 1.0f - std::exp (-9424.778f / (float) sampleRate);
    reset();
    setParameters (target);
}

void OrvComp::setParameters (const CompParameters& parameters)
{
    target = parameters;
    target.thresholdDb = clampSetting (target.thresholdDb, -80.0f, 20.0f, -18.0f);
    target.ratio = clampSetting (target.ratio, 1.0f, 100.0f, 4.0f);
    target.attackMs = clampSetting (target.attackMs, 0.01f, 1000.0f, 10.0f);
    target.releaseMs = clampSetting (target.releaseMs, 1.0f, 5000.0f, 100.0f);
    target.knee = std::clamp (target.knee, 0, 2);
    target.makeupDb = clampSetting (target.makeupDb, -24.0f, 36.0f, 0.0f);
    target.mix = clampSetting (target.mix, 0.0f, 1.0f, 1.0f);
    target.thrust = std::clamp (target.thrust, 0, 2);
    target.link = clampSetting (target.link, 0.0f, 1.0f, 1.0f);

    attackCoefficient = timeCoefficient (target.attackMs, sampleRate);
    releaseCoefficient = timeCoefficient (target.releaseMs, sampleRate);

    if (fresh)
        current = target;
}

void OrvComp::reset()
{
    for (auto& state : channelState)
        state = ChannelState {};

    gainReductionDb = 0.0f;
    fresh = true;
    current = target;
    makeupAppliedDb = current.makeupDb;
    makeupGain = dynamics::exp10Of (makeupAppliedDb * 0.05f);
}

void OrvComp::process (float* const* channels, int numChannels, int numSamples)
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

    float* active[maxChannels] {};
    int stateIndex[maxChannels] {};
    int count = 0;

    for (int k = 0; k < numProcessed; ++k)
    {
        if (channels[k] != nullptr)
        {
            active[count] = channels[k];
            stateIndex[count] = k;
            ++count;
        }
    }

    switch (count)
    {
        case 1:  processChannels<1> (active, stateIndex, count, numSamples); break;
        case 2:  processChannels<2> (active, stateIndex, count, numSamples); break;
        default: processChannels<0> (active, stateIndex, count, numSamples); break;
    }
}

template <int fixedCount>
void OrvComp::processChannels (float* const* active, const int* stateIndex, int count, int numSamples) noexcept
{
    const int n = fixedCount > 0 ? fixedCount : count;

    const bool feedback = target.oldTopology;
    const bool hardKnee = target.knee == 0;
    const int thrust = target.thrust;
    const float kneeWidthDb = kneeWidthsDb[target.knee == 1 ? 1 : 0];
    const float halfKneeDb = kneeWidthDb * 0.5f;
    const float attack = attackCoefficient;
    const float release = releaseCoefficient;
    const float lowCoefficient = emphasisLowCoefficient;
    const float highCoefficient = emphasisHighCoefficient;
    const float step = smoothing;

    // Working copies, so that writing samples cannot alias the state.
    ChannelState state[maxChannels];
    for (int j = 0; j < n; ++j)
        state[j] = channelState[stateIndex[j]];

    CompParameters glide = current;
    float appliedDb = makeupAppliedDb;
    float appliedGain = makeupGain;

    float inputs[maxChannels] {};
    float detectors[maxChannels] {};
    float blockMaximum = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        glide.thresholdDb += step * (target.thresholdDb - glide.thresholdDb);
        glide.ratio += step * (target.ratio - glide.ratio);
        glide.makeupDb += step * (target.makeupDb - glide.makeupDb);
        glide.mix += step * (target.mix - glide.mix);
        glide.link += step * (target.link - glide.link);

        if (glide.makeupDb != appliedDb)
        {
            appliedDb = glide.makeupDb;
            appliedGain = dynamics::exp10Of (appliedDb * 0.05f);
        }

        const float ratio = glide.ratio;
        // The feedback detector sees the already reduced signal, so its slope is steeper for the
        // same static curve.
        const float slope = feedback ? ratio - 1.0f : 1.0f - 1.0f / ratio;

        float loudest = 0.0f;

        for (int j = 0; j < n; ++j)
        {
            auto& s = state[j];
            const float x = sanitiseSample (active[j][i], sampleBound);
            const float d = feedback ? s.lastOutput : x;

            s.emphasisLow = flushTiny (s.emphasisLow + lowCoefficient * (d - s.emphasisLow));
            s.emphasisHigh = flushTiny (s.emphasisHigh + highCoefficient * (d - s.emphasisHigh));

            float e = d;
            if (thrust == 1)
                e = 0.65f * d + 0.35f * (d - s.emphasisLow);
            else if (thrust == 2)
                e = 0.35f * d + 0.65f * (d - s.emphasisLow) + 0.35f * (d - s.emphasisHigh);

            inputs[j] = x;
            detectors[j] = std::abs (e);
            loudest = std::max (loudest, detectors[j]);
        }

        for (int j = 0; j < n; ++j)
        {
            auto& s = state[j];
            const float x = inputs[j];
            const float own = detectors[j];
            const float linked = own + (loudest - own) * glide.link;
            const float levelDb = 20.0f * dynamics::log10Of (std::max (linked, 1.0e-9f)) - glide.thresholdDb;

            float overDb;
            if (hardKnee)
            {
                overDb = std::max (levelDb, 0.0f);
            }
            else
            {
                const float kneeDb = (levelDb + halfKneeDb) * (levelDb + halfKneeDb) / (2.0f * kneeWidthDb);
                overDb = levelDb <= -halfKneeDb ? 0.0f : (levelDb >= halfKneeDb ? levelDb : kneeDb);
            }

            const float targetDb = slope * overDb;
            const float coefficient = targetDb <= s.reductionDb ? release : attack;
            // Slows the feedback loop in proportion to its gain so that high ratios stay stable.
            const float rate = (feedback && overDb > 0.0f) ? (1.0f - coefficient) / ratio : 1.0f - coefficient;

            s.reductionDb = flushTiny (std::clamp (s.reductionDb + (targetDb - s.reductionDb) * rate,
                                                   0.0f, maximumReductionDb));

            const float gain = dynamics::exp10Of (s.reductionDb * -0.05f);
            const float y = gain * x;
            s.lastOutput = y;

            active[j][i] = sanitiseSample (x + (y * appliedGain - x) * glide.mix, sampleBound);
            blockMaximum = std::max (blockMaximum, s.reductionDb);
        }
    }

    for (int j = 0; j < n; ++j)
        channelState[stateIndex[j]] = state[j];

    current = glide;
    makeupAppliedDb = appliedDb;
    makeupGain = appliedGain;
    gainReductionDb = blockMaximum;
}

} // namespace orv
