/*
 * Reduces sibilance by ducking each channel with a gain driven by a sidechain, which is a
 * high-passed and optionally band-limited copy of the input; one gain is shared by all channels.
 * setParameters clamps settings into target and derives the attack and release coefficients.
 * prepare fixes the rate and must run first, since the frequency bound and every coefficient
 * depend on it. process picks a template instance by the number of usable channels.
 * processChannels steps the sidechain filters and the per-channel envelopes sample by sample,
 * turns the loudest envelope into a gain, and applies it to the whole signal or only to the part
 * above the split low-pass.
 */
#include "OrvDeEss.h"

#include "DynamicsMath.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace orv
{
namespace
{
// The bound handed to every sanitise call on inputs and outputs.
constexpr float sampleBound = 32.0f;
// Used directly as the alpha factor in designFilters: for Q = 0.70710677, 1 / (2Q) equals Q, so
// sin (w) x butterworthQ is sin (w) / (2Q).
constexpr float butterworthQ = 0.70710677f;

/** exp (-1 / (ms x 0.001 x rate)): the product in double, the rest in float. */
inline float timeCoefficient (float ms, double rate) noexcept
{
    // For 1 ms at 48000 Hz the divisor is 48 samples, giving exp (-1/48) ≈ 0.9794; longer times
    // give coefficients closer to 1 and slower envelopes.
    return std::exp (-1.0f / (float) ((double) ms * 0.001 * rate));
}
} // namespace

void OrvDeEss::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    // Rates that are not finite or are below 8000 Hz fall back to 48000, so the divisions below
    // never see zero or a tiny rate.
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 8000.0) ? newSampleRate : 48000.0;
    // One-pole step with a 5 ms time constant: at 48000 Hz, 1 - exp (-1/240) ≈ 0.00416 per sample.
    smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * sampleRate));
    // reset runs first so that fresh is set, and the setParameters call below snaps current onto
    // the re-clamped target instead of gliding.
    reset();
    // Re-clamps the stored frequency for the new rate and re-derives the envelope coefficients.
    setParameters (target);
}

void OrvDeEss::setParameters (const DeEssParameters& parameters)
{
    // Copied whole, so enabled, listen and any field not clamped below pass through unchanged.
    target = parameters;

    // The rate-dependent upper bound goes first so that the fixed lower bound always wins.
    target.frequencyHz = finiteOr (target.frequencyHz, 6000.0f);
    // At 48000 Hz the cap is 19200 Hz; at the 8000 Hz minimum rate it is 3200 Hz, still above the
    // 500 Hz floor.
    target.frequencyHz = std::min (target.frequencyHz, (float) (0.4 * sampleRate));
    target.frequencyHz = std::max (target.frequencyHz, 500.0f);

    target.thresholdDb = clampSetting (target.thresholdDb, -80.0f, 0.0f, -24.0f);
    target.rangeDb = clampSetting (target.rangeDb, 0.0f, 36.0f, 12.0f);
    // Any positive value means Wide and zero or negative means Split; filter follows the same
    // rule.
    target.mode = target.mode > 0 ? 1 : 0;
    target.filter = target.filter > 0 ? 1 : 0;
    target.ratio = clampSetting (target.ratio, 1.0f, 30.0f, 6.0f);
    target.attackMs = clampSetting (target.attackMs, 0.01f, 100.0f, 1.0f);
    target.releaseMs = clampSetting (target.releaseMs, 1.0f, 1000.0f, 60.0f);

    // Recomputed on every call, so a new rate from prepare reaches the envelopes through the
    // setParameters call there.
    attackCoefficient = timeCoefficient (target.attackMs, sampleRate);
    releaseCoefficient = timeCoefficient (target.releaseMs, sampleRate);

    // Until the first enabled process after prepare or reset, settings apply at once; afterwards
    // frequency, threshold, range and ratio glide from current to target inside processChannels.
    if (fresh)
        current = target;
}

void OrvDeEss::reset()
{
    // Zeroes every slot, not just those in use, so any channel starts again from silence.
    for (auto& state : channelState)
        state = ChannelState {};

    current = target;
    gainReductionDb = 0.0f;
    fresh = true;
    // -1 matches no clamped frequency (at least 500 Hz), so the next process redesigns all three
    // filters.
    designFrequencyHz = -1.0f;
}

void OrvDeEss::designFilters (float frequencyHz) noexcept
{
    // Builds one second-order low- or high-pass section with every coefficient divided by a0, so
    // a0 itself is never stored.
    const auto design = [this] (float f, bool highpass)
    {
        // w is the corner in radians per sample: 6000 Hz at 48000 Hz gives 2π x 0.125 ≈ 0.785.
        const float w = 6.2831855f * f / (float) sampleRate;
        const float c = std::cos (w);
        const float alpha = std::sin (w) * butterworthQ;
        const float a0 = 1.0f + alpha;

        BiquadCoefficients k;
        if (highpass)
        {
            // The high-pass numerator is (1 + c)/2, -(1 + c), (1 + c)/2; the low-pass uses (1 - c)
            // instead, with a positive middle term.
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

    // The split low-pass and the sidechain high-pass share one corner, so in Split mode x - low
    // carries only the content above it.
    splitLowpass = design (frequencyHz, false);
    keyHighpass = design (frequencyHz, true);
    // Keeps the band's upper edge clear of Nyquist at high sibilance frequencies.
    keyBandLowpass = design (std::min (1.5f * frequencyHz, (float) (0.45 * sampleRate)), false);
}

void OrvDeEss::process (float* const* channels, int numChannels, int numSamples)
{
    // A null channel array or an empty block leaves all state and the meter untouched.
    if (channels == nullptr || numSamples <= 0)
        return;

    // Channels past maxChannels are neither processed nor sanitised.
    const int numProcessed = std::min (numChannels, maxChannels);

    // Disabled: samples are only sanitised, filter and envelope state is kept as it is, and fresh
    // is not cleared, so settings keep applying at once.
    if (! target.enabled)
    {
        sanitiseChannels (channels, numProcessed, numSamples, sampleBound);
        gainReductionDb = 0.0f;
        return;
    }

    // From here on setParameters glides instead of snapping.
    fresh = false;

    float* active[maxChannels] {};
    int stateIndex[maxChannels] {};
    // Fills active with channel pointers and stateIndex with each entry's slot in channelState,
    // and returns how many entries it filled.
    const int count = gatherChannels (channels, numProcessed, active, stateIndex);

    // The count becomes a template argument, so the lane and group loops are fixed at compile
    // time; default serves eight channels.
    switch (count)
    {
        case 0:  processChannels<0> (active, stateIndex, numSamples); break;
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

// The samples are handled in runs of up to runLength, stage by stage. The filters and envelopes are
// recursive and step sample by sample with the channels side by side; the gain computer, shared by
// all channels, and the output have no memory and take four samples at a time. While the frequency
// glides the filters are designed anew for every sample, so runs are one sample long. Every value is
// computed exactly as a plain sample-by-sample loop would, so the result does not depend on block
// lengths.
template <int count>
void OrvDeEss::processChannels (float* const* active, const int* stateIndex, int numSamples) noexcept
{
    using namespace dynamics;
    // Lanes are packed four to a Float4, so 5 channels give 2 groups and 8 give 2; count 0 still
    // gets one group and one stored row, so no array has size zero.
    constexpr int groups = count > 0 ? (count + 3) / 4 : 1;
    constexpr int stored = count > 0 ? count : 1;
    constexpr int runLength = 64;

    const bool wide = target.mode == 1;
    const bool bandPass = target.filter == 1;
    const bool listen = target.listen;
    // Broadcast once so the envelope blend can pick attack or release per lane.
    const Float4 attack = broadcast (attackCoefficient);
    const Float4 release = broadcast (releaseCoefficient);
    const Float4 zero = broadcast (0.0f);

    Float4 splitZ1[groups], splitZ2[groups], highZ1[groups], highZ2[groups], bandZ1[groups], bandZ2[groups];
    Float4 envelope[groups];
    // Per-channel state is copied into lane-packed locals here and written back after the last
    // run, so the sample loop works on locals.
    for (int g = 0; g < groups; ++g)
    {
        splitZ1[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].splitState.z1; });
        splitZ2[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].splitState.z2; });
        highZ1[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].highpassState.z1; });
        highZ2[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].highpassState.z2; });
        bandZ1[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].bandState.z1; });
        bandZ2[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].bandState.z2; });
        envelope[g] = channelLanes<count> (g, [&] (int j) { return channelState[stateIndex[j]].envelope; });
    }

    // Vector stages read whole groups of four, so the tails past a short run hold old but finite values.
    alignas (16) float thresholds[runLength] {}, ranges[runLength] {}, ratios[runLength] {};
    alignas (16) float peaks[runLength] {}, gains[runLength] {}, reductions[runLength] {};
    alignas (16) float inputs[stored][runLength] {}, lows[stored][runLength] {}, keys[stored][runLength] {};
    // True once the setting buffers hold rest values in all runLength entries, which lets later
    // runs skip refilling them.
    bool settingsAtRest = false;
    // Largest reduction over every real sample of the call, reported through gainReductionDb.
    float blockMaximum = 0.0f;

    for (int start = 0; start < numSamples;)
    {
        // A run is at most 64 samples; it is shorter only at the end of the block or during a
        // frequency glide.
        int m = std::min (runLength, numSamples - start);

        if (current.frequencyHz != target.frequencyHz)
        {
            // During a glide the filters change on every sample, so each run covers just one
            // sample.
            m = 1;
            // With smoothing 0.00416 at 48000 Hz, a jump from 6000 to 8000 Hz moves about 8.3 Hz
            // on the first sample.
            const float next = current.frequencyHz + smoothing * (target.frequencyHz - current.frequencyHz);
            // A step below float resolution would never arrive.
            current.frequencyHz = next == current.frequencyHz ? target.frequencyHz : next;
        }

        // Redesigns only when the frequency has changed since the last design, so steady runs skip
        // the trigonometry.
        if (current.frequencyHz != designFrequencyHz)
        {
            designFrequencyHz = current.frequencyHz;
            designFilters (designFrequencyHz);
        }

        // A glide is at rest once a step no longer changes it, which is not always exactly on the
        // target; from then on every sample sees the same values.
        const float s = smoothing;
        const bool atRest = current.thresholdDb + s * (target.thresholdDb - current.thresholdDb) == current.thresholdDb
                         && current.rangeDb + s * (target.rangeDb - current.rangeDb) == current.rangeDb
                         && current.ratio + s * (target.ratio - current.ratio) == current.ratio;

        // Skipped only when the values are at rest and the buffers were already filled at rest;
        // otherwise the glides are stepped.
        if (! (atRest && settingsAtRest))
        {
            // On first reaching rest, all runLength entries are written, and each holds the same
            // value because steps no longer move it, so later runs can reuse them for any m.
            for (int t = 0; t < (atRest ? runLength : m); ++t)
            {
                current.thresholdDb += s * (target.thresholdDb - current.thresholdDb);
                current.rangeDb += s * (target.rangeDb - current.rangeDb);
                current.ratio += s * (target.ratio - current.ratio);
                thresholds[t] = current.thresholdDb;
                ranges[t] = current.rangeDb;
                ratios[t] = current.ratio;
            }

            settingsAtRest = atRest;
        }

        // Inputs are sanitised once into local rows; both the sidechain and the output mix read
        // these copies.
        for (int j = 0; j < count; ++j)
        {
            const float* in = active[j] + start;
            int t = 0;
            for (; t + 4 <= m; t += 4)
                store (sanitise (load (in + t), sampleBound), inputs[j] + t);
            for (; t < m; ++t)
                inputs[j][t] = sanitiseSample (in[t], sampleBound);
        }

        {
            const auto& sc = splitLowpass;
            const auto& hc = keyHighpass;
            const auto& bc = keyBandLowpass;
            const Float4 s0 = broadcast (sc.b0), s1 = broadcast (sc.b1), s2 = broadcast (sc.b2), sa1 = broadcast (sc.a1), sa2 = broadcast (sc.a2);
            const Float4 h0 = broadcast (hc.b0), h1 = broadcast (hc.b1), h2 = broadcast (hc.b2), ha1 = broadcast (hc.a1), ha2 = broadcast (hc.a2);
            const Float4 c0 = broadcast (bc.b0), c1 = broadcast (bc.b1), c2 = broadcast (bc.b2), ca1 = broadcast (bc.a1), ca2 = broadcast (bc.a2);

            for (int t = 0; t < m; ++t)
            {
                float peak = 0.0f;

                for (int g = 0; g < groups; ++g)
                {
                    // One sample from up to four channels, packed into lanes.
                    const Float4 x = channelLanes<count> (g, [&] (int j) { return inputs[j][t]; });

                    // Transposed direct form II: the output comes from b0 and z1, then the two
                    // states are updated from the input and that output.
                    const Float4 low = s0 * x + splitZ1[g];
                    splitZ1[g] = flushTiny (s1 * x - sa1 * low + splitZ2[g]);
                    splitZ2[g] = flushTiny (s2 * x - sa2 * low);

                    const Float4 hp = h0 * x + highZ1[g];
                    highZ1[g] = flushTiny (h1 * x - ha1 * hp + highZ2[g]);
                    highZ2[g] = flushTiny (h2 * x - ha2 * hp);

                    // The band-pass key is the high-pass output run through the low-pass at 1.5 x
                    // frequency.
                    const Float4 band = c0 * hp + bandZ1[g];
                    bandZ1[g] = flushTiny (c1 * hp - ca1 * band + bandZ2[g]);
                    bandZ2[g] = flushTiny (c2 * hp - ca2 * band);

                    const Float4 key = bandPass ? band : hp;
                    const Float4 level = abs (key);
                    // One-pole peak follower: rising levels blend with the attack coefficient and
                    // falling ones with release, and a coefficient near 1 moves slowly.
                    envelope[g] = flushTiny (level + (envelope[g] - level) * select (greaterThan (level, envelope[g]), attack, release));
                    // peak collects the largest envelope over all groups for this sample.
                    peak = std::max (peak, largestLane (envelope[g]));

                    // Split output and listen output need the low band and the key per channel
                    // later, once the shared gain is known.
                    spreadLanes<count> (g, low, [&] (int j, float v) { lows[j][t] = v; });
                    spreadLanes<count> (g, key, [&] (int j, float v) { keys[j][t] = v; });
                }

                peaks[t] = peak;
            }
        }

        // One gain for every channel: a sibilant on one side ducks both.
        for (int t = 0; t < m; t += 4)
        {
            // With threshold -24 dB and ratio 6, a -12 dB peak is 12 dB over and gives (1 - 1/6) x
            // 12 = 10 dB of reduction, a gain of about 0.316. A -6 dB peak would give 15 dB, but
            // range 12 caps it at a gain of about 0.251. The 1e-9 floor keeps log10 finite at -180
            // dB.
            const Float4 levelDb = broadcast (20.0f) * log10Of (max (load (peaks + t), broadcast (1.0e-9f)));
            const Float4 overDb = max (levelDb - load (thresholds + t), zero);
            const Float4 reductionDb = flushTiny (min ((broadcast (1.0f) - broadcast (1.0f) / load (ratios + t)) * overDb,
                                                       load (ranges + t)));
            store (reductionDb, reductions + t);
            store (exp10Of (reductionDb * broadcast (-0.05f)), gains + t);
        }

        // Only the first m reductions count; the tails of the vector stage are ignored.
        for (int t = 0; t < m; ++t)
            blockMaximum = std::max (blockMaximum, reductions[t]);

        for (int j = 0; j < count; ++j)
        {
            float* out = active[j] + start;

            for (int t = 0; t < m; t += 4)
            {
                const Float4 x = load (inputs[j] + t);
                const Float4 low = load (lows[j] + t);
                Float4 y;
                // Listen outputs the sidechain key; Wide scales the whole input; Split keeps the
                // low band and scales only x - low, the content above the frequency.
                if (listen)
                    y = load (keys[j] + t);
                else if (wide)
                    y = x * load (gains + t);
                else
                    y = low + (x - low) * load (gains + t);

                y = sanitise (y, sampleBound);

                // A partial last group goes through a stack buffer, so nothing past out + m is
                // written.
                if (t + 4 <= m)
                {
                    store (y, out + t);
                }
                else
                {
                    alignas (16) float tail[4];
                    store (y, tail);
                    for (int k = 0; t + k < m; ++k)
                        out[t + k] = tail[k];
                }
            }
        }

        start += m;
    }

    // Lanes go back to their channelState slots, so the next call continues each filter and
    // envelope.
    for (int g = 0; g < groups; ++g)
    {
        spreadLanes<count> (g, splitZ1[g], [&] (int j, float v) { channelState[stateIndex[j]].splitState.z1 = v; });
        spreadLanes<count> (g, splitZ2[g], [&] (int j, float v) { channelState[stateIndex[j]].splitState.z2 = v; });
        spreadLanes<count> (g, highZ1[g], [&] (int j, float v) { channelState[stateIndex[j]].highpassState.z1 = v; });
        spreadLanes<count> (g, highZ2[g], [&] (int j, float v) { channelState[stateIndex[j]].highpassState.z2 = v; });
        spreadLanes<count> (g, bandZ1[g], [&] (int j, float v) { channelState[stateIndex[j]].bandState.z1 = v; });
        spreadLanes<count> (g, bandZ2[g], [&] (int j, float v) { channelState[stateIndex[j]].bandState.z2 = v; });
        spreadLanes<count> (g, envelope[g], [&] (int j, float v) { channelState[stateIndex[j]].envelope = v; });
    }

    // The meter shows the largest reduction of this call only.
    gainReductionDb = blockMaximum;
}

} // namespace orv
