/*
 * Runs the drive effect in place on up to two channels. While any setting glides, or a style
 * crossfade or on/off fade is running, it works one sample at a time; once everything has reached
 * its target, a settled loop takes the rest of the block. setParameters stores a clamped target
 * record, and process glides a current copy toward it, recomputing gains, the tone coefficient and
 * the bias offsets only when their inputs moved. Each sample is driven by gain and bias and shaped
 * over the segment from the previous to the present driven input. The bias's own output is then
 * removed, and the result passes a DC blocker and a tone low-pass before the mix with the input.
 * prepare must bind the curves first; until then process only sanitises.
 */
#include "OrvDrive.h"

#include "EngineMath.h"
#include "SaturationCurves.h"

#include <algorithm>
#include <cmath>

namespace orv
{
namespace
{
constexpr float sampleBound = 32.0f;
// Limit on the driven input before shaping: an input of 32 at the top 48 dB drive (gain about
// 251.2) would otherwise reach about 8038.
constexpr float drivenBound = 256.0f;
// Index of the style whose shaping is the local hardClip instead of a table curve; shape, offsetOf
// and processSettled all test for it.
constexpr int hardClipStyle = 2;

/** Curve of each style; Hard Clip has its own shaping and never reads its entry. */
constexpr std::array<int, 6> driveStyleCurves { 0, 1, 0, 4, 5, 6 };

inline float clampDriven (float x) noexcept { return std::clamp (x, -drivenBound, drivenBound); }

/** Primitive of the hard clip: u^2 / 2 inside -1..1, continued linearly beyond. */
inline double hardClipPrimitive (double u) noexcept
{
    const double a = std::abs (u);
    // Both branches give 0.5 at |u| = 1, so the primitive is continuous and its slope is the
    // clipped value: at u = -2 it is 1.5 and falls with slope -1.
    return a <= 1.0 ? 0.5 * u * u : a - 0.5;
}

/** Anti-aliased hard clip. In double: with driven inputs up to 256 the difference of the two
    primitives cancels too badly in float. */
inline float hardClip (float a, float b) noexcept
{
    const double d = (double) a - (double) b;
    // When the two driven inputs nearly coincide, the quotient of primitives loses its precision,
    // so the clip of their midpoint is returned instead: a = 0.50005 and b = 0.5 give 0.500025.
    if (std::abs (d) < 1.0e-4)
        return (float) std::clamp (((double) a + (double) b) * 0.5, -1.0, 1.0);
    // Average of the hard clip over the segment from b to a: a = 2 and b = 0 give (1.5 - 0) / 2 =
    // 0.75, the mean of u over 0..1 and of 1 over 1..2.
    return (float) ((hardClipPrimitive (a) - hardClipPrimitive (b)) / d);
}
} // namespace

void OrvDrive::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    // A rate of 1e6 becomes 768000; NaN or infinity becomes 96000.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 768000.0) : 96000.0;
    curves = &saturationCurves();
    // One-pole glide factor with a 5 ms time constant: at 96000 Hz it is 1 - exp(-1/480), about
    // 0.00208 per sample.
    smoothing = 1.0f - std::exp (-1.0f / (float) (0.005 * sampleRate));
    // reset sets fresh, so the following setParameters re-clamps the stored settings against the
    // new rate and snaps current to them instead of gliding.
    reset();
    setParameters (target);
}

void OrvDrive::setParameters (const DriveParameters& newParameters) noexcept
{
    target = newParameters;
    target.driveDb = clampSetting (target.driveDb, 0.0f, 48.0f, 8.0f);
    // The tone ceiling follows the rate: 43200 Hz at 96000 Hz.
    target.toneHz = clampSetting (target.toneHz, 100.0f, (float) (0.45 * sampleRate), 6000.0f);
    target.bias = clampSetting (target.bias, -1.0f, 1.0f, 0.0f);
    target.outputDb = clampSetting (target.outputDb, -36.0f, 24.0f, -6.0f);
    target.mix = clampSetting (target.mix, 0.0f, 1.0f, 0.35f);
    // style indexes driveStyleCurves, which has six entries, so it is held to 0..5.
    target.style = std::clamp (target.style, (std::int32_t) 0, (std::int32_t) 5);

    // Until process has handled a non-empty block after prepare or reset, there is nothing to
    // glide from, so settings and fades jump straight to the target.
    if (fresh)
    {
        current = target;
        settle();
    }
}

void OrvDrive::reset() noexcept
{
    // Zeroing clears hasPrevious, so the first sample after reset is shaped with b equal to a.
    channelState = {};
    // Forces the first processed sample to recompute driveGain, outputGain, toneCoefficient and
    // the bias offsets.
    derivedValid = false;
    current = target;
    settle();
    // Keeps setParameters snapping until process handles a non-empty block.
    fresh = true;
    historyCleared = true;
}

void OrvDrive::settle() noexcept
{
    // The fades end outright: fully on or fully off, with no style crossfade pending.
    enableFade = target.enabled ? 1.0f : 0.0f;
    activeStyle = target.style;
    nextStyle = target.style;
    styleFade = 1.0f;
}

float OrvDrive::shape (int style, float a, float b) const noexcept
{
    if (style == hardClipStyle)
        return hardClip (a, b);
    return curves->integrated (a, b, driveStyleCurves[(size_t) style], driveGain);
}

float OrvDrive::offsetOf (int style) const noexcept
{
    // The same shaping as the signal's, so that silence in gives exactly silence out.
    const float bias = current.bias;
    // A constant input of bias gives hardClip(bias, bias), which takes the near-equal branch and
    // returns the bias clamped to -1..1.
    if (style == hardClipStyle)
        return std::clamp (bias, -1.0f, 1.0f);
    // A silent input drives to exactly bias, so the shaper is asked for the degenerate segment
    // bias..bias, with the drive gain of the same sample.
    return curves->integrated (bias, bias, driveStyleCurves[(size_t) style], driveGain);
}

void OrvDrive::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numSamples <= 0)
        return;
    // Set before the channel check, so any call with samples ends the snapping in setParameters,
    // even when no channel is given.
    fresh = false;
    if (numChannels <= 0)
        return;

    // Unprepared: no curves to shape with, so the engine only keeps its output clean.
    if ((! target.enabled && enableFade == 0.0f) || curves == nullptr)
    {
        // Only the first two channels are touched; since the fade is fully out, the input passes
        // through sanitised.
        sanitiseChannels (channels, std::min (numChannels, maxChannels), numSamples, sampleBound);
        return;
    }

    const float rate = (float) sampleRate;
    // Pole of the DC blocker's one-pole, one-zero high-pass, where 31.415928 is 2π times the 5 Hz
    // corner; at 96000 Hz it is about 0.99967.
    const float dcPole = std::exp (-31.415928f / rate);
    // These steps make a style crossfade last 576 samples and an on/off fade 960 samples at 96000
    // Hz.
    const float styleStep = 1.0f / (float) (0.006 * sampleRate);
    const float enableStep = 1.0f / (float) (0.01 * sampleRate);
    const int usedChannels = std::min (numChannels, maxChannels);

    for (int i = 0; i < numSamples; ++i)
    {
        // Once nothing glides or fades, the per-sample updates would change nothing for the rest
        // of the block.
        if (isSettled (channels, usedChannels))
        {
            // processSettled runs samples i..numSamples, so the block ends here.
            processSettled (channels, usedChannels, i, numSamples, dcPole);
            return;
        }

        // Compared before the glide, so a value that is still moving, or the first sample after
        // reset, triggers recomputing what depends on it.
        const bool driveChanged = ! derivedValid || current.driveDb != target.driveDb;
        const bool toneChanged = ! derivedValid || current.toneHz != target.toneHz;
        const bool biasChanged = ! derivedValid || current.bias != target.bias;
        const bool outputChanged = ! derivedValid || current.outputDb != target.outputDb;
        glideTowards (current.driveDb, target.driveDb, smoothing);
        glideTowards (current.toneHz, target.toneHz, smoothing);
        glideTowards (current.bias, target.bias, smoothing);
        glideTowards (current.outputDb, target.outputDb, smoothing);
        glideTowards (current.mix, target.mix, smoothing);

        enableFade = target.enabled ? std::min (enableFade + enableStep, 1.0f)
                                    : std::max (enableFade - enableStep, 0.0f);

        if (driveChanged)
            driveGain = std::pow (10.0f, current.driveDb * 0.05f);
        if (outputChanged)
            outputGain = std::pow (10.0f, current.outputDb * 0.05f);
        if (toneChanged)
            toneCoefficient = 1.0f - std::exp (-6.2831855f * current.toneHz / rate);

        // A change that arrives during a fade waits for that fade to end.
        if (styleFade >= 1.0f && target.style != activeStyle)
        {
            nextStyle = target.style;
            styleFade = 0.0f;
            // Both offsets use the driveGain already updated above, so they match this very
            // sample's shaping.
            biasOffset = offsetOf (activeStyle);
            nextBiasOffset = offsetOf (nextStyle);
        }
        else if (driveChanged || biasChanged)
        {
            // When drive or bias moved, the active style's offset follows, and during a crossfade
            // the incoming style's offset does too.
            biasOffset = offsetOf (activeStyle);
            if (styleFade < 1.0f)
                nextBiasOffset = offsetOf (nextStyle);
        }
        derivedValid = true;

        const bool fading = styleFade < 1.0f;
        // The subtracted offset crossfades like the shaped signal, so silence stays silent through
        // a style change.
        const float offset = fading ? biasOffset + (nextBiasOffset - biasOffset) * styleFade : biasOffset;
        const float gain = driveGain;
        const float bias = current.bias;

        for (int c = 0; c < usedChannels; ++c)
        {
            float* data = channels[c];
            // A null channel is skipped and its state is left as it was.
            if (data == nullptr)
                continue;

            auto& state = channelState[(size_t) c];
            const float x = sanitiseSample (data[i], sampleBound);

            // The previous input is driven again with the present gain and bias.
            const float a = clampDriven (gain * x + bias);
            // The first sample after a reset has no history, so the segment shrinks to the single
            // point a.
            const float b = state.hasPrevious ? clampDriven (gain * state.previous + bias) : a;
            // During a crossfade, the incoming style's output is blended in by styleFade.
            float y = shape (activeStyle, a, b);
            if (fading)
                y += (shape (nextStyle, a, b) - y) * styleFade;

            // The shaped signal lags the input by half a sample: add its difference from the
            // half-sample-delayed input to the undelayed input.
            const float dry = state.hasPrevious ? (state.previous + x) * 0.5f : x;
            const float w = (y - offset) + (x - dry);

            // DC blocker: a zero at DC and the pole dcPole; e is its output and feeds the tone
            // filter.
            const float e = w - state.dcInput + dcPole * state.dcOutput;
            state.dcInput = w;
            state.dcOutput = flushTiny (e);

            // One-pole low-pass of the DC-blocked signal, with the coefficient from the tone
            // setting.
            state.tone = flushTiny (state.tone + (e - state.tone) * toneCoefficient);
            state.previous = x;
            state.hasPrevious = true;

            // Linear blend of input and wet path: with mix 0.35 and the engine fully on, a dry 1
            // and a wet 0 give 0.65.
            data[i] = sanitiseSample (x + (state.tone * outputGain - x) * enableFade * current.mix, sampleBound);
        }

        if (fading)
        {
            styleFade = std::min (styleFade + styleStep, 1.0f);
            if (styleFade >= 1.0f)
            {
                // The incoming style becomes active, and its offset becomes the only one used.
                activeStyle = nextStyle;
                biasOffset = nextBiasOffset;
            }
        }

        if (target.enabled)
        {
            historyCleared = false;
        }
        else if (enableFade == 0.0f && ! historyCleared)
        {
            // Once fully faded out, the history is zeroed a single time, so re-enabling starts
            // from silence rather than from old filter states.
            channelState = {};
            historyCleared = true;
        }
    }
}

bool OrvDrive::isSettled (float* const* channels, int usedChannels) const noexcept
{
    // Settled needs the engine fully on, no crossfade, derived values computed, and driveDb,
    // toneHz, bias, outputDb and mix each equal to its target.
    if (! derivedValid || ! target.enabled || enableFade != 1.0f || styleFade < 1.0f || activeStyle != target.style
        || current.driveDb != target.driveDb || current.toneHz != target.toneHz || current.bias != target.bias
        || current.outputDb != target.outputDb || current.mix != target.mix)
        return false;

    // The settled path assumes a previous sample on every channel it runs.
    for (int c = 0; c < usedChannels; ++c)
        if (channels[c] != nullptr && ! channelState[(size_t) c].hasPrevious)
            return false;
    return true;
}

namespace
{
/** Constants of the settled path. */
struct Settled
{
    // enableFade is 1 whenever this is filled, since isSettled requires it.
    float gain, bias, offset, dcPole, toneCoefficient, outputGain, enableFade, mix;
};

#if ORV_SATURATION_HAS_SSE2
// lane0 goes to the lowest float and lane1 to the next; the upper two lanes are zero and unused.
inline __m128 pack (float lane0, float lane1) noexcept { return _mm_unpacklo_ps (_mm_set_ss (lane0), _mm_set_ss (lane1)); }
inline float lane0Of (__m128 v) noexcept { return _mm_cvtss_f32 (v); }
inline float lane1Of (__m128 v) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }

inline __m128 flushTinyLanes (__m128 v) noexcept
{
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
    // Lanes below 1e-20 in magnitude become 0; NaN fails the comparison and is kept.
    return _mm_andnot_ps (_mm_cmplt_ps (magnitude, _mm_set1_ps (1.0e-20f)), v);
}

/** clampDriven in every lane (the driven signal is finite, so min and max clamp alike). */
inline __m128 clampDrivenLanes (__m128 v) noexcept
{
    return _mm_max_ps (_mm_min_ps (v, _mm_set1_ps (drivenBound)), _mm_set1_ps (-drivenBound));
}
#endif
} // namespace

void OrvDrive::processSettled (float* const* channels, int usedChannels, int start, int end, float dcPole) noexcept
{
    // The engine is fully on here, so a later fade-out may clear the history again.
    historyCleared = false;
    // Snapshot of the values, which stay constant for the rest of the block.
    const Settled k { driveGain, current.bias, biasOffset, dcPole, toneCoefficient, outputGain, enableFade, current.mix };

    int first = -1, second = -1;
    // Records the first and the second non-null channel; with at most two used channels, no third
    // one can overwrite second.
    for (int c = 0; c < usedChannels; ++c)
        if (channels[c] != nullptr)
            (first < 0 ? first : second) = c;
    if (first < 0)
        return;

#if ORV_SATURATION_HAS_SSE2
    // Both channels (or one, the second lane then repeating it and being discarded) in vector
    // lanes: the per-sample path's arithmetic, operation for operation.
    const int other = second < 0 ? first : second;
    auto& s0 = channelState[(size_t) first];
    auto& s1 = channelState[(size_t) other];
    float* data0 = channels[first];
    float* data1 = channels[other];

    // The hard clip has no table and is shaped per lane through shape below.
    const SaturationTableView* table = activeStyle == hardClipStyle ? nullptr : curves->tableFor (driveStyleCurves[(size_t) activeStyle]);
    const __m128 gain = _mm_set1_ps (k.gain), bias = _mm_set1_ps (k.bias), offset = _mm_set1_ps (k.offset);
    const __m128 pole = _mm_set1_ps (k.dcPole), toneCoefficientLanes = _mm_set1_ps (k.toneCoefficient);
    const __m128 output = _mm_set1_ps (k.outputGain), fade = _mm_set1_ps (k.enableFade), mix = _mm_set1_ps (k.mix);
    const __m128 half = _mm_set1_ps (0.5f);

    __m128 previous = pack (s0.previous, s1.previous);
    // Driven value of the stored previous samples; it is valid because isSettled required
    // hasPrevious on every non-null channel.
    __m128 previousDriven = clampDrivenLanes (_mm_add_ps (_mm_mul_ps (gain, previous), bias));
    __m128 dcInput = pack (s0.dcInput, s1.dcInput), dcOutput = pack (s0.dcOutput, s1.dcOutput);
    __m128 tone = pack (s0.tone, s1.tone);

    // Each sample's previous driven input is the last sample's driven input: its primitive is
    // looked up once.
    const SaturationTableView noTable {};
    // Without a table, the sequence is built on an empty view, and the hard clip branch below
    // never calls it.
    SaturationCurves::TabledPairSequence shaper (table != nullptr ? *table : noTable);

    for (int i = start; i < end; ++i)
    {
        // With one channel, both lanes load the same samples.
        const __m128 x = pack (sanitiseSample (data0[i], sampleBound), sanitiseSample (data1[i], sampleBound));
        const __m128 a = clampDrivenLanes (_mm_add_ps (_mm_mul_ps (gain, x), bias));
        const __m128 y = table != nullptr
                             ? shaper.next (a, previousDriven)
                             : pack (shape (activeStyle, lane0Of (a), lane0Of (previousDriven)),
                                     shape (activeStyle, lane1Of (a), lane1Of (previousDriven)));

        const __m128 dry = _mm_mul_ps (_mm_add_ps (previous, x), half);
        const __m128 w = _mm_add_ps (_mm_sub_ps (y, offset), _mm_sub_ps (x, dry));

        const __m128 e = _mm_add_ps (_mm_sub_ps (w, dcInput), _mm_mul_ps (pole, dcOutput));
        dcInput = w;
        dcOutput = flushTinyLanes (e);

        tone = flushTinyLanes (_mm_add_ps (tone, _mm_mul_ps (_mm_sub_ps (e, tone), toneCoefficientLanes)));
        previous = x;
        previousDriven = a;

        const __m128 out = _mm_add_ps (x, _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (_mm_mul_ps (tone, output), x), fade), mix));
        // Lane 1 is read before the stores; with one channel, data1 equals data0 and the duplicate
        // lane is dropped.
        const float out1 = lane1Of (out);
        data0[i] = sanitiseSample (lane0Of (out), sampleBound);
        if (data1 != data0)
            data1[i] = sanitiseSample (out1, sampleBound);
    }

    // Writes the lane states back; hasPrevious is already true on these channels.
    const auto store = [&] (ChannelState& state, float (*laneOf) (__m128)) {
        state.previous = laneOf (previous);
        state.dcInput = laneOf (dcInput);
        state.dcOutput = laneOf (dcOutput);
        state.tone = laneOf (tone);
    };
    store (s0, lane0Of);
    // With one channel s1 is s0, so only lane 0 is stored.
    if (other != first)
        store (s1, lane1Of);
#else
    // Without SSE2, each non-null channel is run in turn with the same arithmetic as the
    // per-sample path.
    for (int c : { first, second })
    {
        if (c < 0)
            continue;
        auto& state = channelState[(size_t) c];
        float* data = channels[c];
        for (int i = start; i < end; ++i)
        {
            const float x = sanitiseSample (data[i], sampleBound);
            const float a = clampDriven (k.gain * x + k.bias);
            // state.previous is valid because isSettled required history on every non-null
            // channel.
            const float b = clampDriven (k.gain * state.previous + k.bias);
            const float y = shape (activeStyle, a, b);
            const float dry = (state.previous + x) * 0.5f;
            const float w = (y - k.offset) + (x - dry);
            const float e = w - state.dcInput + k.dcPole * state.dcOutput;
            state.dcInput = w;
            state.dcOutput = flushTiny (e);
            state.tone = flushTiny (state.tone + (e - state.tone) * k.toneCoefficient);
            state.previous = x;
            data[i] = sanitiseSample (x + (state.tone * k.outputGain - x) * k.enableFade * k.mix, sampleBound);
        }
    }
#endif
}

} // namespace orv
