#include "OrvComp.h"

#include "DynamicsMath.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orv
{
namespace
{
using namespace dynamics;

constexpr float sampleBound = 32.0f;
constexpr float maximumReductionDb = 72.0f;

/** Knee widths in dB: Soft, then Medium (Hard uses none). */
constexpr float kneeWidthsDb[2] { 12.0f, 6.0f };

/** exp (-1 / (ms x 0.001 x rate)): the product in double, the rest in float. */
inline float timeCoefficient (float ms, double rate) noexcept
{
    return std::exp (-1.0f / (float) ((double) ms * 0.001 * rate));
}

/** What the gain computer needs besides the gliding settings, as lanes. */
struct Law
{
    Float4 lowCoefficient, highCoefficient;
    Float4 halfKnee, minusHalfKnee, doubleKnee;
    Double4 attack, release, attackStep, releaseStep;
    int thrust;
    bool hardKnee;
};

// The per-channel arithmetic, four channels (or four samples of one channel) at a time. Both
// process paths use these, so the topologies cannot drift apart.

/** Runs both emphasis filters on the detector input d and returns the detector value. */
inline Float4 detectorLevel (Float4 d, Float4& emphasisLow, Float4& emphasisHigh, const Law& law) noexcept
{
    emphasisLow = flushTiny (emphasisLow + law.lowCoefficient * (d - emphasisLow));
    emphasisHigh = flushTiny (emphasisHigh + law.highCoefficient * (d - emphasisHigh));

    if (law.thrust == 1)
        return abs (broadcast (0.65f) * d + broadcast (0.35f) * (d - emphasisLow));
    if (law.thrust == 2)
        return abs (broadcast (0.35f) * d + broadcast (0.65f) * (d - emphasisLow) + broadcast (0.35f) * (d - emphasisHigh));
    return abs (d);
}

/** A channel's detector value linked towards the loudest channel. */
inline Float4 linkedLevel (Float4 own, Float4 loudest, Float4 link) noexcept
{
    return own + (loudest - own) * link;
}

/** The overshoot in dB of a linked detector value. */
inline Float4 overshootOfLinked (Float4 linked, Float4 thresholdDb, const Law& law) noexcept
{
    const Float4 levelDb = broadcast (20.0f) * log10Of (max (linked, broadcast (1.0e-9f))) - thresholdDb;

    if (law.hardKnee)
        return max (levelDb, broadcast (0.0f));

    const Float4 kneeDb = (levelDb + law.halfKnee) * (levelDb + law.halfKnee) / law.doubleKnee;
    return select (lessOrEqual (levelDb, law.minusHalfKnee), broadcast (0.0f),
                   select (greaterOrEqual (levelDb, law.halfKnee), levelDb, kneeDb));
}

/** The overshoot in dB of a channel's detector value, linked towards the loudest channel. */
inline Float4 overshootDb (Float4 own, Float4 loudest, Float4 link, Float4 thresholdDb, const Law& law) noexcept
{
    return overshootOfLinked (linkedLevel (own, loudest, link), thresholdDb, law);
}

/** One attack/release step of the smoothed reduction towards slope x overshoot, within 0..72 dB.
    The reduction is kept in double: with slow times at high rates a step is far below the float
    resolution of the reduction, which would stop it short of its target. */
inline Double4 smoothReduction (Double4 reductionDb, Float4 overDb, Float4 slope, Float4 ratio, bool feedback,
                                const Law& law) noexcept
{
    const Double4 targetDb = widen (slope * overDb);
    const Double4 difference = targetDb - reductionDb;
    const Double4 releasing = lessOrEqual (targetDb, reductionDb);
    Double4 next = select (releasing, reductionDb + difference * law.releaseStep, reductionDb + difference * law.attackStep);

    // Slows the feedback loop in proportion to its gain so that high ratios stay stable.
    if (feedback)
        next = select (widen (greaterThan (overDb, broadcast (0.0f))),
                       reductionDb + difference * ((broadcastDouble (1.0) - select (releasing, law.release, law.attack)) / widen (ratio)),
                       next);

    // The target and the reduction are never negative and the step is at most 1, so next is never
    // below 0 and only the upper bound can apply; a value small enough to be flushed is below it.
    return select (lessThan (next, broadcastDouble (1.0e-20)), broadcastDouble (0.0), min (next, broadcastDouble (maximumReductionDb)));
}

#if ORV_DYNAMICS_SSE2
/** smoothReduction, feed-forward, for lanes 0 and 1 only, in one double register. */
inline __m128d smoothReductionPair (__m128d reductionDb, Float4 overDb, float slope, const Law& law) noexcept
{
    const __m128d targetDb = _mm_cvtps_pd ((broadcast (slope) * overDb).v);
    const __m128d difference = _mm_sub_pd (targetDb, reductionDb);
    const __m128d releasing = _mm_cmple_pd (targetDb, reductionDb);
    const __m128d released = _mm_add_pd (reductionDb, _mm_mul_pd (difference, law.releaseStep.low));
    const __m128d attacked = _mm_add_pd (reductionDb, _mm_mul_pd (difference, law.attackStep.low));
    const __m128d next = _mm_or_pd (_mm_and_pd (releasing, released), _mm_andnot_pd (releasing, attacked));
    const __m128d bounded = _mm_min_pd (next, _mm_set1_pd (maximumReductionDb));
    return _mm_andnot_pd (_mm_cmplt_pd (next, _mm_set1_pd (1.0e-20)), bounded);
}
#endif

/** The linear gain of a reduction in dB. */
inline Float4 gainOf (Float4 reductionDb) noexcept
{
    return exp10Of (reductionDb * broadcast (-0.05f));
}

/** The compressed sample y (before makeup and mix) and the output sample, for a given gain. */
inline Float4 outputSampleWithGain (Float4 x, Float4 gain, Float4 makeupGain, Float4 mix, Float4& y) noexcept
{
    y = gain * x;
    return sanitise (x + (y * makeupGain - x) * mix, sampleBound);
}

/** The compressed sample y (before makeup and mix) and the output sample. */
inline Float4 outputSample (Float4 x, Float4 reductionDb, Float4 makeupGain, Float4 mix, Float4& y) noexcept
{
    return outputSampleWithGain (x, gainOf (reductionDb), makeupGain, mix, y);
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
        sanitiseChannels (channels, numProcessed, numSamples, sampleBound);
        gainReductionDb = 0.0f;
        return;
    }

    fresh = false;

    float* active[maxChannels] {};
    int stateIndex[maxChannels] {};
    const int count = gatherChannels (channels, numProcessed, active, stateIndex);

    // Channels of a block are processed together because the link joins their detectors.
    switch (count)
    {
        case 0:
            // No detector to run, but the settings still glide with time.
            for (int i = 0; i < numSamples; ++i)
                glideOneSample();
            gainReductionDb = 0.0f;
            break;
        case 1:  processChannels<1> (active, stateIndex, numSamples); break;
        case 2:  processChannels<2> (active, stateIndex, numSamples); break;
        case 3:  processChannels<3> (active, stateIndex, numSamples); break;
        case 4:  processChannels<4> (active, stateIndex, numSamples); break;
        case 5:  processChannels<5> (active, stateIndex, numSamples); break;
        case 6:  processChannels<6> (active, stateIndex, numSamples); break;
        case 7:  processChannels<7> (active, stateIndex, numSamples); break;
        default: processChannels<8> (active, stateIndex, numSamples); break;
    }
}

template <int count>
void OrvComp::processChannels (float* const* active, const int* stateIndex, int numSamples) noexcept
{
    if (target.oldTopology)
        processFeedback<count> (active, stateIndex, numSamples);
    else
        processFeedForward<count> (active, stateIndex, numSamples);
}

float OrvComp::glideOneSample() noexcept
{
    current.thresholdDb += smoothing * (target.thresholdDb - current.thresholdDb);
    current.ratio += smoothing * (target.ratio - current.ratio);
    current.makeupDb += smoothing * (target.makeupDb - current.makeupDb);
    current.mix += smoothing * (target.mix - current.mix);
    current.link += smoothing * (target.link - current.link);

    if (current.makeupDb != makeupAppliedDb)
    {
        makeupAppliedDb = current.makeupDb;
        makeupGain = exp10Of (makeupAppliedDb * 0.05f);
    }

    return makeupGain;
}

namespace
{
Law lawFor (const CompParameters& target, float attack, float release, float low, float high) noexcept
{
    const float width = kneeWidthsDb[target.knee == 1 ? 1 : 0];
    Law law;
    law.lowCoefficient = broadcast (low);
    law.highCoefficient = broadcast (high);
    law.halfKnee = broadcast (width * 0.5f);
    law.minusHalfKnee = broadcast (-(width * 0.5f));
    law.doubleKnee = broadcast (2.0f * width);
    law.attack = broadcastDouble (attack);
    law.release = broadcastDouble (release);
    law.attackStep = broadcastDouble (1.0f - attack);
    law.releaseStep = broadcastDouble (1.0f - release);
    law.thrust = target.thrust;
    law.hardKnee = target.knee == 0;
    return law;
}
} // namespace

// Feed-forward: the samples are handled in runs of up to runLength, stage by stage. The emphasis
// filters and the smoothing of the reduction are recursive and step sample by sample with the
// channels side by side; each is a chain of dependent operations, so they run in one loop, the
// filters a run ahead of the smoothing, where their chains overlap. The level in dB and the gain
// have no memory and take four samples of a channel at a time. Every value is computed exactly as
// a plain sample-by-sample loop would compute it, so the result does not depend on block lengths.
template <int count>
void OrvComp::processFeedForward (float* const* active, const int* stateIndex, int numSamples) noexcept
{
    constexpr int groups = (count + 3) / 4;
    constexpr int runLength = 64;

    const Law law = lawFor (target, attackCoefficient, releaseCoefficient, emphasisLowCoefficient, emphasisHighCoefficient);
    const Float4 zero = broadcast (0.0f);
    const Float4 unused = broadcast (1.0f); // the feedback step's ratio, not used here

    Float4 emphasisLow[groups], emphasisHigh[groups], largest[groups];
    Double4 reductionDb[groups];
    for (int g = 0; g < groups; ++g)
    {
        emphasisLow[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].emphasisLow; });
        emphasisHigh[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].emphasisHigh; });
        reductionDb[g] = channelDoubleLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].reductionDb; });
        largest[g] = zero;
    }

    // Two sets, for the run being smoothed and the run being detected. Vector stages read whole
    // groups of four, so the tails past a short run hold old but finite values.
    struct Run
    {
        int start = 0, length = 0;
        bool settingsAtRest = false;
        alignas (16) float thresholds[runLength] {}, slopes[runLength] {}, links[runLength] {};
        alignas (16) float mixes[runLength] {}, makeupGains[runLength] {};
        alignas (16) float inputs[count][runLength] {};
        alignas (16) float levels[count][runLength] {}; // detector values, then overshoot, then reduction in dB
    };
    Run runs[2];

    // Glides and input of a run.
    const auto begin = [&] (Run& run, int start)
    {
        run.start = start;
        run.length = std::min (runLength, numSamples - start);
        const int m = run.length;

        // A glide is at rest once a step no longer changes it, which is not always exactly on the
        // target; from then on every sample sees the same values.
        const float s = smoothing;
        const bool atRest = current.thresholdDb + s * (target.thresholdDb - current.thresholdDb) == current.thresholdDb
                         && current.ratio + s * (target.ratio - current.ratio) == current.ratio
                         && current.makeupDb + s * (target.makeupDb - current.makeupDb) == current.makeupDb
                         && current.mix + s * (target.mix - current.mix) == current.mix
                         && current.link + s * (target.link - current.link) == current.link
                         && current.makeupDb == makeupAppliedDb;

        if (atRest && ! run.settingsAtRest)
        {
            // A step of a glide at rest changes nothing: the whole run sees the same values.
            std::fill (std::begin (run.makeupGains), std::end (run.makeupGains), makeupGain);
            std::fill (std::begin (run.thresholds), std::end (run.thresholds), current.thresholdDb);
            std::fill (std::begin (run.slopes), std::end (run.slopes), 1.0f - 1.0f / current.ratio);
            std::fill (std::begin (run.links), std::end (run.links), current.link);
            std::fill (std::begin (run.mixes), std::end (run.mixes), current.mix);
        }
        else if (! atRest)
        {
            for (int t = 0; t < m; ++t)
            {
                run.makeupGains[t] = glideOneSample();
                run.thresholds[t] = current.thresholdDb;
                run.slopes[t] = 1.0f - 1.0f / current.ratio;
                run.links[t] = current.link;
                run.mixes[t] = current.mix;
            }
        }
        run.settingsAtRest = atRest;

        for (int j = 0; j < count; ++j)
        {
            const float* in = active[j] + start;
            int t = 0;
            for (; t + 4 <= m; t += 4)
                store (sanitise (load (in + t), sampleBound), run.inputs[j] + t);
            for (; t < m; ++t)
                run.inputs[j][t] = sanitiseSample (in[t], sampleBound);
        }
    };

    const auto detect = [&] (Run& run, int t)
    {
        for (int g = 0; g < groups; ++g)
        {
            const Float4 d = channelLanes<count> (g, [&] (int j) { return run.inputs[j][t]; });
            spreadLanes<count> (g, detectorLevel (d, emphasisLow[g], emphasisHigh[g], law),
                                [&] (int j, float v) { run.levels[j][t] = v; });
        }
    };

    const auto overshoot = [&] (Run& run)
    {
        for (int t = 0; t < run.length; t += 4)
        {
            Float4 loudest = zero;
            for (int j = 0; j < count; ++j)
                loudest = max (loudest, load (run.levels[j] + t));

            // Linked channels often share their linked level to the bit (always, fully linked,
            // when their detectors are within a factor of two); the logarithm then runs once.
            Float4 previousLinked = zero, previousOver = zero;
            for (int j = 0; j < count; ++j)
            {
                const Float4 linked = linkedLevel (load (run.levels[j] + t), loudest, load (run.links + t));
                const Float4 over = j > 0 && sameLanes (linked, previousLinked)
                                        ? previousOver
                                        : overshootOfLinked (linked, load (run.thresholds + t), law);
                store (over, run.levels[j] + t);
                previousLinked = linked;
                previousOver = over;
            }
        }
    };

    const auto smooth = [&] (Run& run, int t)
    {
#if ORV_DYNAMICS_SSE2
        if constexpr (count <= 2)
        {
            // One or two channels fill only the low half of the double lanes.
            const __m128d next = smoothReductionPair (reductionDb[0].low, channelLanes<count> (0, [&] (int j) { return run.levels[j][t]; }),
                                                      run.slopes[t], law);
            reductionDb[0].low = next;
            const __m128 published = _mm_cvtpd_ps (next);
            largest[0] = max (largest[0], Float4 { published });
            run.levels[0][t] = _mm_cvtss_f32 (published);
            if constexpr (count == 2)
                run.levels[1][t] = _mm_cvtss_f32 (_mm_shuffle_ps (published, published, 1));
            return;
        }
#endif
        for (int g = 0; g < groups; ++g)
        {
            const Float4 overDb = channelLanes<count> (g, [&] (int j) { return run.levels[j][t]; });
            reductionDb[g] = smoothReduction (reductionDb[g], overDb, broadcast (run.slopes[t]), unused, false, law);
            const Float4 published = narrow (reductionDb[g]);
            largest[g] = max (largest[g], published);
            spreadLanes<count> (g, published, [&] (int j, float v) { run.levels[j][t] = v; });
        }
    };

    const auto finish = [&] (Run& run)
    {
        const int m = run.length;

        // Channels with the same reduction share its power of ten, as in the overshoot.
        for (int t = 0; t < m; t += 4)
        {
            Float4 previousReduction = broadcast (0.0f), previousGain = broadcast (1.0f);
            for (int j = 0; j < count; ++j)
            {
                const Float4 reduction = load (run.levels[j] + t);
                const Float4 gain = j > 0 && sameLanes (reduction, previousReduction) ? previousGain : gainOf (reduction);
                previousReduction = reduction;
                previousGain = gain;

                Float4 y;
                const Float4 wet = outputSampleWithGain (load (run.inputs[j] + t), gain, load (run.makeupGains + t),
                                                         load (run.mixes + t), y);
                float* out = active[j] + run.start;
                if (t + 4 <= m)
                {
                    store (wet, out + t);
                }
                else
                {
                    alignas (16) float tail[4];
                    store (wet, tail);
                    for (int k = 0; t + k < m; ++k)
                        out[t + k] = tail[k];
                }
            }
        }

        // The scalar power gives the same bits as a vector lane.
        for (int j = 0; j < count; ++j)
            channelState[stateIndex[j]].lastOutput = exp10Of (run.levels[j][m - 1] * -0.05f) * run.inputs[j][m - 1];
    };

    begin (runs[0], 0);
    for (int t = 0; t < runs[0].length; ++t)
        detect (runs[0], t);
    overshoot (runs[0]);

    for (int r = 0;; ++r)
    {
        Run& now = runs[r & 1];
        Run& next = runs[(r + 1) & 1];
        const int nextStart = now.start + now.length;

        if (nextStart >= numSamples)
        {
            for (int t = 0; t < now.length; ++t)
                smooth (now, t);
            finish (now);
            break;
        }

        begin (next, nextStart);

        const int common = std::min (now.length, next.length);
        for (int t = 0; t < common; ++t)
        {
            smooth (now, t);
            detect (next, t);
        }
        for (int t = common; t < now.length; ++t)
            smooth (now, t);
        for (int t = common; t < next.length; ++t)
            detect (next, t);

        overshoot (next);
        finish (now);
    }

    float blockMaximum = 0.0f;
    for (int g = 0; g < groups; ++g)
    {
        spreadLanes<count> (g, emphasisLow[g], [&] (int j, float v) { channelState[stateIndex[j]].emphasisLow = v; });
        spreadLanes<count> (g, emphasisHigh[g], [&] (int j, float v) { channelState[stateIndex[j]].emphasisHigh = v; });
        spreadDoubleLanes<count> (g, reductionDb[g], [&] (int j, double v) { channelState[stateIndex[j]].reductionDb = v; });
        blockMaximum = std::max (blockMaximum, largestLane (largest[g]));
    }

    gainReductionDb = blockMaximum;
}

// Feedback: the detector measures the previous output, so everything runs sample by sample, with
// the channels side by side.
template <int count>
void OrvComp::processFeedback (float* const* active, const int* stateIndex, int numSamples) noexcept
{
    constexpr int groups = (count + 3) / 4;

    const Law law = lawFor (target, attackCoefficient, releaseCoefficient, emphasisLowCoefficient, emphasisHighCoefficient);

    Float4 lastOutput[groups], emphasisLow[groups], emphasisHigh[groups], largest[groups];
    Double4 reductionDb[groups];
    for (int g = 0; g < groups; ++g)
    {
        lastOutput[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].lastOutput; });
        emphasisLow[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].emphasisLow; });
        emphasisHigh[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].emphasisHigh; });
        reductionDb[g] = channelDoubleLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].reductionDb; });
        largest[g] = broadcast (0.0f);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const Float4 makeup = broadcast (glideOneSample());
        const Float4 ratio = broadcast (current.ratio);
        // The detector sees the already reduced signal, so the slope is steeper for the same
        // static curve.
        const Float4 slope = broadcast (current.ratio - 1.0f);
        const Float4 threshold = broadcast (current.thresholdDb);
        const Float4 link = broadcast (current.link);
        const Float4 mix = broadcast (current.mix);

        Float4 level[groups];
        float loudest = 0.0f;
        for (int g = 0; g < groups; ++g)
        {
            level[g] = detectorLevel (lastOutput[g], emphasisLow[g], emphasisHigh[g], law);
            loudest = std::max (loudest, largestLane (level[g]));
        }

        for (int g = 0; g < groups; ++g)
        {
            const Float4 x = sanitise (channelLanes<count> (g, [&] (int j) { return active[j][i]; }), sampleBound);
            const Float4 overDb = overshootDb (level[g], broadcast (loudest), link, threshold, law);
            reductionDb[g] = smoothReduction (reductionDb[g], overDb, slope, ratio, true, law);
            const Float4 published = narrow (reductionDb[g]);
            largest[g] = max (largest[g], published);
            spreadLanes<count> (g, outputSample (x, published, makeup, mix, lastOutput[g]),
                                [&] (int j, float v) { active[j][i] = v; });
        }
    }

    float blockMaximum = 0.0f;
    for (int g = 0; g < groups; ++g)
    {
        spreadLanes<count> (g, lastOutput[g], [&] (int j, float v) { channelState[stateIndex[j]].lastOutput = v; });
        spreadLanes<count> (g, emphasisLow[g], [&] (int j, float v) { channelState[stateIndex[j]].emphasisLow = v; });
        spreadLanes<count> (g, emphasisHigh[g], [&] (int j, float v) { channelState[stateIndex[j]].emphasisHigh = v; });
        spreadDoubleLanes<count> (g, reductionDb[g], [&] (int j, double v) { channelState[stateIndex[j]].reductionDb = v; });
        blockMaximum = std::max (blockMaximum, largestLane (largest[g]));
    }

    gainReductionDb = blockMaximum;
}

} // namespace orv
