/*
 * Multiband saturation with glided settings. setParameters clamps new settings into target. Per
 * sample, updateSettings glides current towards target and derives split coefficients, drive
 * gains, wet amounts and level gains from it, and processSample runs one channel through the band
 * split, the curves and the DC blocker. Once isSettled finds nothing gliding or fading, process
 * hands the rest of the block to processSettled. With SSE2, processSettled runs the non-null
 * channels two at a time in vector lanes, in three passes per chunk. prepare must run first: until
 * the curves are bound, process only sanitises.
 */
#include "OrvSat.h"

#include "EngineMath.h"
#include "SaturationCurves.h"

#include <algorithm>
#include <cmath>

namespace orv
{
namespace
{
// Driven band values get the wider ±256 clamp: 36 dB master plus 36 dB band drive is a gain near
// 3981, so the product would otherwise grow far past the input bound.
constexpr float sampleBound = 32.0f;
constexpr float drivenBound = 256.0f;

/** One-pole glide towards target that always lands on it exactly. */
inline void glide (float& value, float target, float smoothing) noexcept
{
    // The snap, both here and when a step no longer changes the float, makes current reach target
    // exactly, which isSettled needs before the settled path can take over.
    if (std::abs (value - target) < 1.0e-4f)
    {
        value = target;
        return;
    }
    const float next = value + smoothing * (target - value);
    value = next == value ? target : next;
}

inline float clampDriven (float x) noexcept { return std::clamp (x, -drivenBound, drivenBound); }
} // namespace

void OrvSat::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    curves = &saturationCurves();
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 8000.0) ? newSampleRate : 48000.0;
    // One-pole coefficient for a 5 ms time constant: at 48000 Hz, 1 - exp(-1/240) ≈ 0.00416 per
    // sample.
    smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * sampleRate));
    // Style crossfades are linear over 6 ms, which is 288 samples at 48000 Hz.
    fadeIncrement = 1.0f / (float) (0.006 * sampleRate);
    reset();
    // Reapplies the stored settings so the crossover ceiling of 0.45 x rate follows the new rate.
    // reset has just set fresh, so they apply at once.
    setParameters (target);
}

void OrvSat::setParameters (const SatParameters& newParameters) noexcept
{
    target = newParameters;

    // Anything below 2, including zero and negatives, becomes one band.
    if (target.bandCount < 2) target.bandCount = 1;
    if (target.bandCount > maxBands) target.bandCount = maxBands;

    target.driveDb = clampSetting (target.driveDb, 0.0f, 36.0f, 0.0f);
    target.mix = clampSetting (target.mix, 0.0f, 1.0f, 1.0f);

    const float highest = (float) (0.45 * sampleRate);
    // Non-finite crossovers fall back to 60, 240, 960, 3840 and 15360 Hz in turn. Each is then
    // clamped to 20 Hz..0.45 x rate, which is 3600 Hz at 8000 Hz.
    float fallback = 60.0f;
    for (auto& crossover : target.crossovers)
    {
        crossover = finiteOr (crossover, fallback);
        crossover = std::max (std::min (crossover, highest), 20.0f);
        fallback *= 4.0f;
    }
    // Only the crossovers in use are sorted, so the split chain runs low to high. For example,
    // with three bands {1000, 250, ...} becomes {250, 1000, ...}.
    std::sort (target.crossovers.begin(), target.crossovers.begin() + (target.bandCount - 1));

    // All six bands are clamped, used or not, so a later rise in bandCount finds valid values.
    for (auto& band : target.bands)
    {
        band.levelDb = clampSetting (band.levelDb, -36.0f, 24.0f, 0.0f);
        band.driveDb = clampSetting (band.driveDb, 0.0f, 36.0f, 0.0f);
        band.mix = clampSetting (band.mix, 0.0f, 1.0f, 1.0f);
        band.style = std::clamp (band.style, (std::int32_t) 0, (std::int32_t) 6);
    }

    // Right after prepare or reset the settings jump instead of gliding, and styles switch without
    // a fade.
    if (fresh)
    {
        current = target;
        settleStyles();
    }
}

void OrvSat::reset() noexcept
{
    // Zeroing the channel state also clears hasPrevious, so each band's next sample is shaped
    // against itself.
    channelState = {};
    current = target;
    fresh = true;
    // Forces updateSettings to recompute every split coefficient and gain on the next processed
    // sample. Until then, isSettled stays false.
    coefficientsValid = false;
    settleStyles();
}

void OrvSat::settleStyles() noexcept
{
    for (int k = 0; k < maxBands; ++k)
    {
        activeStyle[(size_t) k] = target.bands[(size_t) k].style;
        nextStyle[(size_t) k] = target.bands[(size_t) k].style;
        styleFade[(size_t) k] = 1.0f;
    }
}

bool OrvSat::isSettled (int numBands) const noexcept
{
    // Only the crossovers and bands in use are compared; unused ones may differ from target
    // without blocking the settled path.
    if (! coefficientsValid || current.bandCount != numBands || current.mix != target.mix
        || current.driveDb != target.driveDb)
        return false;

    for (int k = 0; k < numBands - 1; ++k)
        if (current.crossovers[(size_t) k] != target.crossovers[(size_t) k])
            return false;

    for (int k = 0; k < numBands; ++k)
    {
        const auto kk = (size_t) k;
        const auto& wanted = target.bands[kk];
        const auto& band = current.bands[kk];
        if (styleFade[kk] < 1.0f || activeStyle[kk] != wanted.style || band.driveDb != wanted.driveDb
            || band.mix != wanted.mix || band.levelDb != wanted.levelDb)
            return false;
    }
    return true;
}

void OrvSat::updateSettings (int numBands, float rate) noexcept
{
    // This is read before the glide. While master drive moves, including the sample it lands on,
    // every band's drive gain is recomputed, since the gain uses the sum of both drives.
    const bool masterDriveSettled = current.driveDb == target.driveDb;
    glide (current.mix, target.mix, smoothing);
    glide (current.driveDb, target.driveDb, smoothing);

    // A change of band count recomputes every used crossover and band, including ones whose
    // coefficients were never set.
    const bool bandCountSettled = current.bandCount == numBands;

    for (int k = 0; k < numBands - 1; ++k)
    {
        auto& crossover = current.crossovers[(size_t) k];
        const float wanted = target.crossovers[(size_t) k];
        if (coefficientsValid && crossover == wanted && bandCountSettled)
            continue;
        glide (crossover, wanted, smoothing);
        // One-pole low-pass coefficient at the crossover: 1000 Hz at 96000 Hz gives 1 -
        // exp(-0.0654) ≈ 0.063.
        splitCoefficient[(size_t) k] = 1.0f - std::exp (-6.2831855f * crossover / rate);
    }

    for (int k = 0; k < numBands; ++k)
    {
        const auto kk = (size_t) k;
        const auto& wanted = target.bands[kk];
        auto& band = current.bands[kk];

        // A change that arrives during a fade waits for that fade to end.
        if (styleFade[kk] >= 1.0f && wanted.style != activeStyle[kk])
        {
            // The fade runs from activeStyle to nextStyle. advanceStyleFades makes nextStyle
            // active when styleFade reaches 1.
            nextStyle[kk] = wanted.style;
            styleFade[kk] = 0.0f;
        }

        if (coefficientsValid && masterDriveSettled && bandCountSettled && band.driveDb == wanted.driveDb
            && band.mix == wanted.mix && band.levelDb == wanted.levelDb)
            continue;

        glide (band.driveDb, wanted.driveDb, smoothing);
        glide (band.mix, wanted.mix, smoothing);
        glide (band.levelDb, wanted.levelDb, smoothing);
        // Example: 6 dB band plus 12 dB master gives 10^0.9 ≈ 7.94. With mix 1 the wet amount
        // below is then 1 - 1/7.94 ≈ 0.874.
        driveGain[kk] = std::pow (10.0f, (band.driveDb + current.driveDb) * 0.05f);
        // At 0 dB total drive there is nothing to add, whatever the mix.
        wetAmount[kk] = (1.0f - 1.0f / driveGain[kk]) * band.mix;
        levelGain[kk] = std::pow (10.0f, band.levelDb * 0.05f);
    }

    // This is stored after the loops, so this sample's comparisons still saw the old count and
    // forced the recomputation.
    current.bandCount = numBands;
    coefficientsValid = true;
}

void OrvSat::advanceStyleFades (int numBands) noexcept
{
    for (int k = 0; k < numBands; ++k)
    {
        const auto kk = (size_t) k;
        if (styleFade[kk] < 1.0f)
        {
            // The step is linear and clamped at 1. On the sample the fade completes, activeStyle
            // takes nextStyle, so the band can count as settled.
            styleFade[kk] = std::min (styleFade[kk] + fadeIncrement, 1.0f);
            if (styleFade[kk] >= 1.0f)
                activeStyle[kk] = nextStyle[kk];
        }
    }
}

OrvSat::BandSetup OrvSat::makeSetup (int numBands, float dcPole) const noexcept
{
    // Built once per sample and shared by every channel, so all channels use the same glide step.
    return { numBands, dcPole, current.mix, splitCoefficient, driveGain, wetAmount, levelGain,
             styleFade, activeStyle, nextStyle };
}

float OrvSat::processSample (const BandSetup& setup, const SaturationCurves& shapes, ChannelState& state,
                             float input) noexcept
{
    const int numBands = setup.numBands;
    // The input is bounded to ±32 before it reaches the split filters.
    const float x = sanitiseSample (input, sampleBound);
    float rest = x;
    float sum = 0.0f;

    for (int k = 0; k < numBands; ++k)
    {
        const auto kk = (size_t) k;
        float band;
        if (k < numBands - 1)
        {
            // Each crossover low-passes what the lower bands left, so the bands sum to x.
            auto& split = state.split[kk];
            split = flushTiny (split + setup.splitCoefficient[kk] * (rest - split));
            band = split;
            // rest now holds what lies above this crossover and feeds the next, higher split. The
            // last band takes what remains.
            rest -= band;
        }
        else
        {
            band = rest;
        }

        float bandOut = band;
        // A wet amount of 0 (no total drive, or mix 0) leaves the band untouched, and the curves
        // are not evaluated.
        if (setup.wetAmount[kk] > 0.0f)
        {
            const float g = setup.driveGain[kk];
            const bool hasPrevious = state.hasPrevious[kk];
            const float a = clampDriven (band * g);
            // On a band's first sample there is no previous value, so both ends of the interval
            // are the current driven sample.
            const float b = hasPrevious ? clampDriven (state.previous[kk] * g) : a;
            float y = shapes.integrated (a, b, setup.activeStyle[kk], g);
            if (setup.styleFade[kk] < 1.0f)
                y += (shapes.integrated (a, b, setup.nextStyle[kk], g) - y) * setup.styleFade[kk];

            // The antiderivative output lags by half a sample; so must the dry reference.
            const float dry = hasPrevious ? (state.previous[kk] + band) * 0.5f : band;
            bandOut = band + (y - dry) * setup.wetAmount[kk];
        }

        // The undriven value is stored, so the next sample rescales it with whatever gain is then
        // in use.
        state.previous[kk] = band;
        state.hasPrevious[kk] = true;
        sum += bandOut * setup.levelGain[kk];
    }

    // Only what the bands changed goes through the DC blocker, and x is added back afterwards.
    // When the bands change nothing, the input reaches the output unfiltered.
    const float change = sum - x;
    // This is a first-order high-pass: e[n] = c[n] - c[n-1] + pole x e[n-1].
    const float e = change - state.dcInput + setup.dcPole * state.dcOutput;
    state.dcInput = change;
    state.dcOutput = flushTiny (e);

    // masterMix scales only the added change, so mix 0 returns x.
    return sanitiseSample (x + e * setup.masterMix, sampleBound);
}

#if ORV_SATURATION_HAS_SSE2
namespace
{
/** Band constants of the settled kernel, in every lane. */
struct KernelBands
{
    __m128 coefficient[OrvSat::maxBands - 1] {};
    __m128 gain[OrvSat::maxBands] {}, wet[OrvSat::maxBands] {}, level[OrvSat::maxBands] {};
    std::array<float, OrvSat::maxBands> gainScalar {}, wetScalar {};
    std::array<int, OrvSat::maxBands> style {};
    // This is null where a style has no table; such bands use the closed form, lane by lane.
    std::array<const SaturationTableView*, OrvSat::maxBands> table {};
    __m128 dcPole {}, masterMix {};
};

/** Two channels' state in lanes 0 and 1, with each band's previous driven input. */
struct KernelState
{
    __m128 split[OrvSat::maxBands - 1] {};
    // previousDriven gives a chunk's first curve evaluation its second end without recomputing it.
    __m128 previous[OrvSat::maxBands] {}, previousDriven[OrvSat::maxBands] {};
    __m128 dcInput {}, dcOutput {};
};

// The two floats go into lanes 0 and 1; lanes 2 and 3 are zero and unused.
inline __m128 pack (float lane0, float lane1) noexcept { return _mm_unpacklo_ps (_mm_set_ss (lane0), _mm_set_ss (lane1)); }
inline float lane0Of (__m128 v) noexcept { return _mm_cvtss_f32 (v); }
inline float lane1Of (__m128 v) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }

/** flushTiny in every lane. */
inline __m128 flushTinyLanes (__m128 v) noexcept
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
    // The andnot with -0 clears the sign bit, giving the magnitude. Lanes below 1e-20 are then
    // zeroed.
    return _mm_andnot_ps (_mm_cmplt_ps (magnitude, _mm_set1_ps (1.0e-20f)), v);
}

/** clampDriven in every lane (the driven signal is finite, so min and max clamp alike). */
inline __m128 clampDrivenLanes (__m128 v) noexcept
{
    return _mm_max_ps (_mm_min_ps (v, _mm_set1_ps (drivenBound)), _mm_set1_ps (-drivenBound));
}

/** Runs two channels (one when both pointers are equal, the second lane then being discarded)
    through the settled bands: the per-sample path's arithmetic, operation for operation, with
    the previous sample always present. The curve evaluations of successive samples do not depend
    on each other (the split and the drive never see the shaped signal), so each chunk of samples
    runs in three passes: split and drive, then each band's curve over the whole chunk as
    independent iterations the processor can overlap, then the band sums and the DC blocker. */
template <int NumBands>
void runSettledPair (const KernelBands& bands, KernelState& state, float* data0, float* data1, int start,
                     int end) noexcept
{
    // driven has one extra slot, at index 0, for the previous sample's driven value, so
    // driven[k][j] and driven[k][j + 1] are each sample's two curve ends.
    constexpr int chunk = 32;
    __m128 input[chunk];
    __m128 bandValue[NumBands][chunk];
    __m128 driven[NumBands][chunk + 1];
    __m128 shaped[NumBands][chunk];

    for (int begin = start; begin < end; begin += chunk)
    {
        const int count = std::min (chunk, end - begin);

        for (int j = 0; j < count; ++j)
        {
            const __m128 x = pack (sanitiseSample (data0[begin + j], sampleBound), sanitiseSample (data1[begin + j], sampleBound));
            input[j] = x;

            // Each crossover low-passes what the lower bands left, so the bands sum to x.
            __m128 rest = x;
            for (int k = 0; k < NumBands - 1; ++k)
            {
                const auto kk = (size_t) k;
                const __m128 split = state.split[kk];
                state.split[kk] = flushTinyLanes (_mm_add_ps (split, _mm_mul_ps (bands.coefficient[kk], _mm_sub_ps (rest, split))));
                bandValue[k][j] = state.split[kk];
                rest = _mm_sub_ps (rest, bandValue[k][j]);
            }
            bandValue[NumBands - 1][j] = rest;

            for (int k = 0; k < NumBands; ++k)
                driven[k][j + 1] = clampDrivenLanes (_mm_mul_ps (bandValue[k][j], bands.gain[(size_t) k]));
        }

        for (int k = 0; k < NumBands; ++k)
        {
            const auto kk = (size_t) k;
            // Bands with no wet amount are not shaped, and pass 3 skips them as well.
            if (! (bands.wetScalar[kk] > 0.0f))
                continue;

            // Slot 0 holds the previous chunk's last driven value. On the first chunk, the caller
            // rebuilds it from the stored previous sample.
            driven[k][0] = state.previousDriven[kk];
            if (const auto* table = bands.table[kk])
            {
                // Successive samples share a primitive: it is looked up once.
                SaturationCurves::TabledPairSequence shaper (*table);
                for (int j = 0; j < count; ++j)
                    shaped[k][j] = shaper.next (driven[k][j + 1], driven[k][j]);
            }
            else
            {
                for (int j = 0; j < count; ++j)
                {
                    const __m128 a = driven[k][j + 1], b = driven[k][j];
                    const auto shape = [&] (float av, float bv) {
                        return SaturationCurves::integratedClosedForm (av, bv, bands.style[kk], bands.gainScalar[kk]);
                    };
                    shaped[k][j] = pack (shape (lane0Of (a), lane0Of (b)), shape (lane1Of (a), lane1Of (b)));
                }
            }
            // driven[k][count] is the last driven sample, even in a short final chunk.
            state.previousDriven[kk] = driven[k][count];
        }

        for (int j = 0; j < count; ++j)
        {
            const __m128 x = input[j];
            __m128 sum = _mm_setzero_ps();
            for (int k = 0; k < NumBands; ++k)
            {
                const auto kk = (size_t) k;
                const __m128 band = bandValue[k][j];
                __m128 bandOut = band;
                if (bands.wetScalar[kk] > 0.0f)
                {
                    // The antiderivative output lags by half a sample; so must the dry reference.
                    const __m128 previous = j == 0 ? state.previous[kk] : bandValue[k][j - 1];
                    // Within a chunk the previous undriven value comes from bandValue; at j == 0
                    // it comes from state.previous, which is updated after this pass.
                    const __m128 dry = _mm_mul_ps (_mm_add_ps (previous, band), _mm_set1_ps (0.5f));
                    bandOut = _mm_add_ps (band, _mm_mul_ps (_mm_sub_ps (shaped[k][j], dry), bands.wet[kk]));
                }
                sum = _mm_add_ps (sum, _mm_mul_ps (bandOut, bands.level[kk]));
            }

            const __m128 change = _mm_sub_ps (sum, x);
            const __m128 e = _mm_add_ps (_mm_sub_ps (change, state.dcInput), _mm_mul_ps (bands.dcPole, state.dcOutput));
            state.dcInput = change;
            state.dcOutput = flushTinyLanes (e);

            const __m128 out = _mm_add_ps (x, _mm_mul_ps (e, bands.masterMix));
            const float out1 = lane1Of (out);
            data0[begin + j] = sanitiseSample (lane0Of (out), sampleBound);
            // With one channel both pointers match, and lane 1's duplicate result is dropped.
            if (data1 != data0)
                data1[begin + j] = sanitiseSample (out1, sampleBound);
        }

        // Each band's last undriven value becomes the previous sample for the next chunk and, once
        // the caller stores it back, for the next call.
        for (int k = 0; k < NumBands; ++k)
            state.previous[(size_t) k] = bandValue[k][count - 1];
    }
}
} // namespace
#endif

template <int NumBands>
void OrvSat::processSettled (float* const* channels, int usedChannels, int start, int end, float dcPole) noexcept
{
    const auto& shapes = *curves;

    // The first sample after prepare or reset has no previous sample to anti-alias against: it
    // takes the per-sample path (channels are independent, so the order does not matter).
    bool hasHistory = true;
    // Only non-null channels are checked. A channel that was null in earlier calls has no previous
    // values even when the others do.
    for (int c = 0; c < usedChannels; ++c)
        if (channels[c] != nullptr)
            for (int k = 0; k < NumBands; ++k)
                hasHistory = hasHistory && channelState[(size_t) c].hasPrevious[(size_t) k];
    if (! hasHistory)
    {
        const auto setup = makeSetup (NumBands, dcPole);
        for (int c = 0; c < usedChannels; ++c)
            if (float* data = channels[c])
                data[start] = processSample (setup, shapes, channelState[(size_t) c], data[start]);
        // The one sample done per-sample moves start on, so the rest resumes at the next sample.
        ++start;
    }

    if (start >= end)
        return;

#if ORV_SATURATION_HAS_SSE2
    // Nothing glides or fades for the rest of the block, so the channels run two at a time in
    // vector lanes, with the band constants and their state in locals.
    KernelBands bands;
    for (int k = 0; k < NumBands; ++k)
    {
        const auto kk = (size_t) k;
        if (k < NumBands - 1)
            bands.coefficient[kk] = _mm_set1_ps (splitCoefficient[kk]);
        bands.gain[kk] = _mm_set1_ps (driveGain[kk]);
        bands.wet[kk] = _mm_set1_ps (wetAmount[kk]);
        bands.level[kk] = _mm_set1_ps (levelGain[kk]);
        bands.gainScalar[kk] = driveGain[kk];
        bands.wetScalar[kk] = wetAmount[kk];
        bands.style[kk] = activeStyle[kk];
        // processSettled runs only when no fade is under way, so activeStyle is the style in use.
        bands.table[kk] = shapes.tableFor (activeStyle[kk]);
    }
    bands.dcPole = _mm_set1_ps (dcPole);
    bands.masterMix = _mm_set1_ps (current.mix);

    // Indices of the non-null channels are taken two at a time; an odd last channel is paired with
    // itself.
    std::array<int, maxChannels> used {};
    int count = 0;
    for (int c = 0; c < usedChannels; ++c)
        if (channels[c] != nullptr)
            used[(size_t) count++] = c;

    for (int p = 0; p < count; p += 2)
    {
        const int c0 = used[(size_t) p];
        const int c1 = p + 1 < count ? used[(size_t) (p + 1)] : c0;
        auto& s0 = channelState[(size_t) c0];
        auto& s1 = channelState[(size_t) c1];

        KernelState state;
        for (int k = 0; k < NumBands; ++k)
        {
            const auto kk = (size_t) k;
            if (k < NumBands - 1)
                state.split[kk] = pack (s0.split[kk], s1.split[kk]);
            state.previous[kk] = pack (s0.previous[kk], s1.previous[kk]);
            // Rebuilt from the stored undriven value with the current gain, the same way
            // processSample forms b.
            state.previousDriven[kk] = clampDrivenLanes (_mm_mul_ps (state.previous[kk], bands.gain[kk]));
        }
        state.dcInput = pack (s0.dcInput, s1.dcInput);
        state.dcOutput = pack (s0.dcOutput, s1.dcOutput);

        runSettledPair<NumBands> (bands, state, channels[c0], channels[c1], start, end);

        // For a lone channel only lane 0 is written back, so the duplicate lane cannot overwrite
        // its state.
        const auto store = [&] (ChannelState& stored, float (*laneOf) (__m128)) {
            for (int k = 0; k < NumBands; ++k)
            {
                const auto kk = (size_t) k;
                if (k < NumBands - 1)
                    stored.split[kk] = laneOf (state.split[kk]);
                stored.previous[kk] = laneOf (state.previous[kk]);
            }
            stored.dcInput = laneOf (state.dcInput);
            stored.dcOutput = laneOf (state.dcOutput);
        };
        store (s0, lane0Of);
        if (c1 != c0)
            store (s1, lane1Of);
    }
#else
    // Without SSE2, the settled samples go through processSample with one unchanging setup.
    const auto setup = makeSetup (NumBands, dcPole);
    for (int c = 0; c < usedChannels; ++c)
        if (float* data = channels[c])
            for (int i = start; i < end; ++i)
                data[i] = processSample (setup, shapes, channelState[(size_t) c], data[i]);
#endif
}

void OrvSat::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numSamples <= 0)
        return;

    // Unprepared: no curves to shape with, so the engine only keeps its output clean.
    if (! target.enabled || curves == nullptr)
    {
        // fresh is left as it was, so settings made while disabled still apply at once if it is
        // set.
        sanitiseChannels (channels, std::min (numChannels, maxChannels), numSamples, sampleBound);
        return;
    }

    // From here on, new settings glide instead of jumping.
    fresh = false;
    const float rate = (float) sampleRate;
    // 31.415928 is 2π x 5, which puts the blocker's corner at 5 Hz; the pole is about 0.99967 at
    // 96000 Hz.
    const float dcPole = std::exp (-31.415928f / rate);
    const int usedChannels = std::min (numChannels, maxChannels);
    const int numBands = target.bandCount;
    const auto& shapes = *curves;

    for (int i = 0; i < numSamples; ++i)
    {
        // Once nothing glides or fades, the per-sample updates would change nothing for the rest
        // of the block.
        if (isSettled (numBands))
        {
            // The band count becomes a template argument so the band loops have fixed lengths.
            // bandCount is clamped to 1..6, so the default case is 6.
            switch (numBands)
            {
                case 1: processSettled<1> (channels, usedChannels, i, numSamples, dcPole); break;
                case 2: processSettled<2> (channels, usedChannels, i, numSamples, dcPole); break;
                case 3: processSettled<3> (channels, usedChannels, i, numSamples, dcPole); break;
                case 4: processSettled<4> (channels, usedChannels, i, numSamples, dcPole); break;
                case 5: processSettled<5> (channels, usedChannels, i, numSamples, dcPole); break;
                default: processSettled<6> (channels, usedChannels, i, numSamples, dcPole); break;
            }
            return;
        }

        // The general path takes one glide step and builds one setup for all channels. The style
        // fades then step once per sample, whatever the channel count.
        updateSettings (numBands, rate);
        const auto setup = makeSetup (numBands, dcPole);

        for (int c = 0; c < usedChannels; ++c)
            if (float* data = channels[c])
                data[i] = processSample (setup, shapes, channelState[(size_t) c], data[i]);

        advanceStyleFades (numBands);
    }
}

} // namespace orv
