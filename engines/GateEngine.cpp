#include "GateEngine.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define ORV_GATE_HAS_SSE2 1
#else
 #define ORV_GATE_HAS_SSE2 0
#endif

namespace orv
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float sampleBound = 64.0f;

inline float moveTowards (float value, float target, float step) noexcept
{
    if (value < target) return std::min (target, value + step);
    if (value > target) return std::max (target, value - step);
    return value;
}

/** 20 log10 of the level, floored at -120 dB; written with the natural logarithm, which is
    the same function and much the cheaper call. */
inline float levelToDb (float level) noexcept
{
    constexpr float dbPerNeper = 8.6858896380650365530225783783321f; // 20 / ln 10
    return dbPerNeper * std::log (std::max (1.0e-6f, level));
}
/** Samples per pass: the key path's results and what the output mix needs wait in arrays on the
    stack. Fewer than the shortest delay line (20 ms at 8 kHz), so a chunk never reads audio or
    keys that it writes itself. */
constexpr int keyChunk = 64;

/** The first stage of every sample: the cleaned input, the filtered key and the detector value of
    each of the first numProcessed channels. They depend on nothing the rest of the gate decides,
    so both channels run side by side in vector lanes. */
template <int numProcessed>
class KeyPath
{
public:
    struct State
    {
        float previousKey[2], hpState[2], lpState[2], square[2], peak[2];
    };

    struct Setup
    {
        float keyScale, hpCoeff, lpCoeff, rms, peakDecay;
        bool isRms;
    };

    KeyPath (float* const* channels, const float* const* sidechain, int numSidechainChannels, const Setup& setup,
             const State& state) noexcept
        : highpassOn (setup.hpCoeff != 0.0f), detectRms (setup.isRms)
    {
        for (int j = 0; j < numProcessed; ++j)
        {
            in[j] = channels[j];
            side[j] = numSidechainChannels > 0 ? sidechain[std::min (j, numSidechainChannels - 1)] : nullptr;
        }
        hasSide = side[0] != nullptr || side[1] != nullptr;
#if ORV_GATE_HAS_SSE2
        keyScale = _mm_set1_ps (setup.keyScale);
        hpCoeff = _mm_set1_ps (setup.hpCoeff);
        lpCoeff = _mm_set1_ps (setup.lpCoeff);
        rms = _mm_set1_ps (setup.rms);
        oneMinusRms = _mm_set1_ps (1.0f - setup.rms);
        peakDecay = _mm_set1_ps (setup.peakDecay);
        useSide = _mm_castsi128_ps (_mm_setr_epi32 (side[0] != nullptr ? -1 : 0, side[1] != nullptr ? -1 : 0, 0, 0));
        previousKey = pair (state.previousKey[0], state.previousKey[1]);
        hpState = pair (state.hpState[0], state.hpState[1]);
        lpState = pair (state.lpState[0], state.lpState[1]);
        square = pair (state.square[0], state.square[1]);
        peak = pair (state.peak[0], state.peak[1]);
#else
        k = setup;
        s = state;
#endif
    }

    /** Sample i of the block into slot n of the three arrays. */
    void step (int i, int n, float (*input)[keyChunk], float (*key)[keyChunk], float (*detector)[keyChunk]) noexcept
    {
#if ORV_GATE_HAS_SSE2
        const __m128 x = clean (pair (in[0] != nullptr ? in[0][i] : 0.0f, numProcessed == 2 && in[1] != nullptr ? in[1][i] : 0.0f));
        __m128 keyIn = x;
        if (hasSide)
        {
            // A missing sidechain channel falls back to the channel's own input.
            const __m128 sc = clean (pair (side[0] != nullptr ? side[0][i] : 0.0f,
                                           numProcessed == 2 && side[1] != nullptr ? side[1][i] : 0.0f));
            keyIn = _mm_or_ps (_mm_and_ps (useSide, sc), _mm_andnot_ps (useSide, x));
        }
        keyIn = _mm_mul_ps (keyIn, keyScale);

        const __m128 h = highpassOn ? _mm_mul_ps (hpCoeff, _mm_sub_ps (_mm_add_ps (hpState, keyIn), previousKey)) : keyIn;
        previousKey = keyIn;
        hpState = flush (h, 1.0e-20f);

        const __m128 v = flush (_mm_add_ps (lpState, _mm_mul_ps (_mm_sub_ps (h, lpState), lpCoeff)), 1.0e-20f);
        lpState = v;

        square = flush (_mm_add_ps (_mm_mul_ps (rms, square), _mm_mul_ps (_mm_mul_ps (oneMinusRms, v), v)), 1.0e-30f);
        peak = flush (_mm_max_ps (_mm_mul_ps (peak, peakDecay), _mm_andnot_ps (_mm_set1_ps (-0.0f), v)), 1.0e-20f);

        put (input, n, x);
        put (key, n, v);
        put (detector, n, detectRms ? _mm_sqrt_ps (square) : peak);
#else
        for (int j = 0; j < numProcessed; ++j)
        {
            const float x = sanitiseSample (in[j] != nullptr ? in[j][i] : 0.0f, sampleBound);
            float keyIn = side[j] != nullptr ? sanitiseSample (side[j][i], sampleBound) : x;
            keyIn *= k.keyScale;

            const float h = highpassOn ? k.hpCoeff * (s.hpState[j] + keyIn - s.previousKey[j]) : keyIn;
            s.previousKey[j] = keyIn;
            s.hpState[j] = flushTiny (h);

            const float v = flushTiny (s.lpState[j] + (h - s.lpState[j]) * k.lpCoeff);
            s.lpState[j] = v;

            s.square[j] = flushTiny (k.rms * s.square[j] + (1.0f - k.rms) * v * v, 1.0e-30f);
            s.peak[j] = flushTiny (std::max (s.peak[j] * k.peakDecay, std::abs (v)));

            input[j][n] = x;
            key[j][n] = v;
            detector[j][n] = detectRms ? std::sqrt (s.square[j]) : s.peak[j];
        }
#endif
    }

    State state() const noexcept
    {
#if ORV_GATE_HAS_SSE2
        State out;
        keep (out.previousKey, previousKey);
        keep (out.hpState, hpState);
        keep (out.lpState, lpState);
        keep (out.square, square);
        keep (out.peak, peak);
        return out;
#else
        return s;
#endif
    }

private:
    const float* in[2] {};
    const float* side[2] {};
    bool hasSide = false, highpassOn, detectRms;

#if ORV_GATE_HAS_SSE2
    static __m128 pair (float lane0, float lane1) noexcept { return _mm_unpacklo_ps (_mm_set_ss (lane0), _mm_set_ss (lane1)); }

    /** sanitiseSample in every lane: x - x is 0 exactly for finite x and NaN otherwise. */
    static __m128 clean (__m128 x) noexcept
    {
        const __m128 finite = _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
        return _mm_max_ps (_mm_min_ps (_mm_and_ps (finite, x), _mm_set1_ps (sampleBound)), _mm_set1_ps (-sampleBound));
    }

    static __m128 flush (__m128 v, float limit) noexcept
    {
        const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
        return _mm_andnot_ps (_mm_cmplt_ps (magnitude, _mm_set1_ps (limit)), v);
    }

    static void put (float (*to)[keyChunk], int n, __m128 v) noexcept
    {
        _mm_store_ss (&to[0][n], v);
        if (numProcessed == 2)
            _mm_store_ss (&to[1][n], _mm_shuffle_ps (v, v, 1));
    }

    static void keep (float* to, __m128 v) noexcept
    {
        _mm_store_ss (&to[0], v);
        _mm_store_ss (&to[1], _mm_shuffle_ps (v, v, 1));
    }

    __m128 keyScale, hpCoeff, lpCoeff, rms, oneMinusRms, peakDecay, useSide;
    __m128 previousKey, hpState, lpState, square, peak;
#else
    Setup k;
    State s;
#endif
};

/** dst[n] = ring[(start + n) mod size] for n < count; start < size. */
inline void readRing (const float* ring, int size, int start, int count, float* dst) noexcept
{
    const int first = std::min (count, size - start);
    std::copy (ring + start, ring + start + first, dst);
    std::copy (ring, ring + (count - first), dst + first);
}

/** ring[(start + n) mod size] = src[n] for n < count; start < size. */
inline void writeRing (float* ring, int size, int start, int count, const float* src) noexcept
{
    const int first = std::min (count, size - start);
    std::copy (src, src + first, ring + start);
    std::copy (src + first, src + count, ring);
}

/** What the output mix needs of each sample of a chunk: the delayed audio and key, the linear
    gain of each channel and the four ramps. */
struct OutputChunk
{
    alignas (16) float audio[2][keyChunk];
    alignas (16) float key[2][keyChunk];
    alignas (16) float gain[2][keyChunk];
    alignas (16) float enable[keyChunk], listen[keyChunk], wet[keyChunk], outputGain[keyChunk];
};

/** The last stage of every sample: gain, listen, mix and output gain against the delayed audio,
    all faded in by the enable ramp, then cleaned and written out. */
inline float mixOutput (float a, float key, float gain, float enable, float listen, float wet, float outputGain) noexcept
{
    float out = a;
    if (enable != 0.0f)
    {
        const float gated = a * gain;
        const float listened = gated + (key - gated) * listen;
        const float mixed = a + (listened - a) * wet;
        out = a + enable * (mixed * outputGain - a);
    }
    return sanitiseSample (out, sampleBound);
}

template <int numProcessed>
void runOutput (float* const* channels, int start, int count, const OutputChunk& c) noexcept
{
    for (int k = 0; k < numProcessed; ++k)
    {
        float* io = channels[k];
        if (io == nullptr)
            continue;
        io += start;

        int n = 0;
#if ORV_GATE_HAS_SSE2
        // mixOutput on four samples at once, operation for operation.
        for (; n + 4 <= count; n += 4)
        {
            const __m128 a = _mm_load_ps (c.audio[k] + n), key = _mm_load_ps (c.key[k] + n);
            const __m128 enable = _mm_load_ps (c.enable + n);
            const __m128 gated = _mm_mul_ps (a, _mm_load_ps (c.gain[k] + n));
            const __m128 listened = _mm_add_ps (gated, _mm_mul_ps (_mm_sub_ps (key, gated), _mm_load_ps (c.listen + n)));
            const __m128 mixed = _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (listened, a), _mm_load_ps (c.wet + n)));
            const __m128 faded = _mm_add_ps (a, _mm_mul_ps (enable, _mm_sub_ps (_mm_mul_ps (mixed, _mm_load_ps (c.outputGain + n)), a)));
            const __m128 off = _mm_cmpeq_ps (enable, _mm_setzero_ps());
            const __m128 y = _mm_or_ps (_mm_and_ps (off, a), _mm_andnot_ps (off, faded));
            const __m128 finite = _mm_cmpeq_ps (_mm_sub_ps (y, y), _mm_setzero_ps());
            _mm_storeu_ps (io + n, _mm_max_ps (_mm_min_ps (_mm_and_ps (finite, y), _mm_set1_ps (sampleBound)),
                                               _mm_set1_ps (-sampleBound)));
        }
#endif
        for (; n < count; ++n)
            io[n] = mixOutput (c.audio[k][n], c.key[k][n], c.gain[k][n], c.enable[n], c.listen[n], c.wet[n], c.outputGain[n]);
    }
}

/** Whether levelToDb (value) >= thresholdDb, mostly without the logarithm: a value clearly above
    or below the threshold's linear level decides at once, and only values within 0.001 dB of it
    take the logarithm. The margin is far wider than the logarithm's error, so the answer is
    always the one the logarithm gives. */
class LevelComparison
{
public:
    bool atLeast (float value, float thresholdDb) noexcept
    {
        if (thresholdDb != cachedDb)
        {
            // A threshold that moves every sample (a floor being learnt) would cost a power
            // function each time: such samples take the logarithm instead.
            if (thresholdDb != previousDb)
            {
                previousDb = thresholdDb;
                return levelToDb (value) >= thresholdDb;
            }
            cachedDb = thresholdDb;
            // Near the -120 dB floor of levelToDb every value takes the exact path.
            const double linear = thresholdDb > -119.0f ? std::pow (10.0, thresholdDb / 20.0) : -1.0;
            below = linear * (1.0 - 1.0e-4);
            above = thresholdDb > -119.0f ? linear * (1.0 + 1.0e-4) : std::numeric_limits<double>::infinity();
        }
        if ((double) value >= above)
            return true;
        if ((double) value <= below)
            return false;
        return levelToDb (value) >= thresholdDb;
    }

private:
    float cachedDb = std::numeric_limits<float>::quiet_NaN();
    float previousDb = std::numeric_limits<float>::quiet_NaN();
    double below = 0.0, above = 0.0;
};
} // namespace

void GateEngine::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = guardSampleRate (newSampleRate);
    latencySamples = (std::int32_t) std::lround (0.02 * sampleRate);
    ringSize = latencySamples + 1;

    for (int j = 0; j < 2; ++j)
    {
        audioRing[j].assign ((size_t) ringSize, 0.0f);
        detectorRing[j].assign ((size_t) ringSize, 0.0f);
        keyRing[j].assign ((size_t) ringSize, 0.0f);
    }

    rmsCoeff = (float) std::exp (-1.0 / (0.01 * sampleRate));
    peakDecayCoeff = rmsCoeff;
    learnCoeff = (float) std::exp (-1.0 / (1.0 * sampleRate));
    floorRiseCoeff = (float) std::exp (-1.0 / (5.0 * sampleRate));
    floorFallCoeff = (float) std::exp (-1.0 / (0.5 * sampleRate));
    rampStep = (float) (1.0 / (0.005 * sampleRate));

    const GateParameters stored = parameters;
    setParameters (stored);
    reset();
}

void GateEngine::setParameters (const GateParameters& p)
{
    GateParameters c = p;
    c.thresholdDb = clampSetting (p.thresholdDb, -96.0f, 0.0f, -40.0f);
    c.hysteresisDb = clampSetting (p.hysteresisDb, 0.0f, 24.0f, 6.0f);
    c.rangeDb = clampSetting (p.rangeDb, 0.0f, 100.0f, 80.0f);
    c.ratio = clampSetting (p.ratio, 1.0f, 100.0f, 8.0f);
    c.attackMs = clampSetting (p.attackMs, 0.01f, 500.0f, 1.0f);
    c.holdMs = clampSetting (p.holdMs, 0.0f, 2000.0f, 60.0f);
    c.releaseMs = clampSetting (p.releaseMs, 1.0f, 5000.0f, 120.0f);
    c.kneeDb = clampSetting (p.kneeDb, 0.0f, 24.0f, 3.0f);
    c.lookaheadMs = clampSetting (p.lookaheadMs, 0.0f, 20.0f, 3.0f);
    c.keyHighpassHz = clampSetting (p.keyHighpassHz, 0.0f, 20000.0f, 80.0f);
    c.keyLowpassHz = clampSetting (p.keyLowpassHz, 20.0f, 24000.0f, 12000.0f);
    c.detector = p.detector == 1 ? 1 : 0;
    c.link = clampSetting (p.link, 0.0f, 1.0f, 1.0f);
    c.keyGainDb = clampSetting (p.keyGainDb, -36.0f, 36.0f, 0.0f);
    c.marginDb = clampSetting (p.marginDb, 0.0f, 36.0f, 12.0f);
    c.mix = clampSetting (p.mix, 0.0f, 1.0f, 1.0f);
    c.outputDb = clampSetting (p.outputDb, -24.0f, 24.0f, 0.0f);
    parameters = c;

    const double rate = sampleRate;
    const long lookahead = std::lround ((double) c.lookaheadMs * rate * 0.001);
    lookaheadSamples = (std::int32_t) std::clamp (lookahead, 0L, (long) latencySamples);
    holdSamples = (std::int32_t) std::lround ((double) c.holdMs * rate * 0.001);

    attackCoeff = (float) std::exp (-1.0 / ((double) c.attackMs * 0.001 * rate));
    releaseCoeff = (float) std::exp (-1.0 / ((double) c.releaseMs * 0.001 * rate));

    highpassCoeff = c.keyHighpassHz <= 0.0f
                        ? 0.0f
                        : (float) std::exp (-twoPi * std::min (0.45 * rate, (double) c.keyHighpassHz) / rate);
    lowpassCoeff = (double) c.keyLowpassHz >= 0.49 * rate
                       ? 1.0f
                       : (float) (1.0 - std::exp (-twoPi * (double) c.keyLowpassHz / rate));

    keyGain = std::pow (10.0f, c.keyGainDb * 0.05f);
    outputGain = std::pow (10.0f, 0.05f * c.outputDb);
}

void GateEngine::reset()
{
    for (int j = 0; j < 2; ++j)
    {
        std::fill (audioRing[j].begin(), audioRing[j].end(), 0.0f);
        std::fill (detectorRing[j].begin(), detectorRing[j].end(), 0.0f);
        std::fill (keyRing[j].begin(), keyRing[j].end(), 0.0f);

        holdCounter[j] = 0;
        channelOpen[j] = false;
        keyPrevious[j] = 0.0f;
        highpassState[j] = 0.0f;
        lowpassState[j] = 0.0f;
        meanSquare[j] = 0.0f;
        peakLevel[j] = 0.0f;

        // The gate starts closed, so that the first noise after a reset is not let through.
        const double startDb = parameters.ratio == 1.0f ? 0.0 : -(double) parameters.rangeDb;
        gainDb[j] = startDb;
        cachedGainDb[j] = (float) startDb;
        gainLinear[j] = std::pow (10.0f, cachedGainDb[j] / 20.0f);
    }
    writeIndex = 0;

    enableRamp = parameters.enabled ? 1.0f : 0.0f;
    listenRamp = parameters.listen ? 1.0f : 0.0f;
    mixRamp = parameters.mix;
    outputGainRamp = outputGain;

    keyLevelDb = -120.0f;
    gainReductionDb = 0.0f;
    noiseFloorDb = -70.0f;
    floorStateDb = -70.0;
    effectiveThresholdDb = parameters.adaptive ? parameters.marginDb - 70.0f : parameters.thresholdDb;
}

void GateEngine::process (float* const* channels, int numChannels, int numSamples,
                          const float* const* sidechain, int numSidechainChannels)
{
    if (numChannels <= 0 || channels == nullptr || numSamples <= 0 || ringSize < 1)
        return;

    const bool sidechainUsable = sidechain != nullptr && numSidechainChannels > 0 && sidechain[0] != nullptr;
    if (! sidechainUsable)
        numSidechainChannels = 0;

    // The ramps rest at their targets almost always; then they need no per-sample update.
    const auto& p = parameters;
    const bool rampsSettled = enableRamp == (p.enabled ? 1.0f : 0.0f) && listenRamp == (p.listen ? 1.0f : 0.0f)
                              && mixRamp == p.mix && outputGainRamp == outputGain;

    if (numChannels == 1)
    {
        if (rampsSettled)
            processChannels<1, false> (channels, numSamples, sidechain, numSidechainChannels);
        else
            processChannels<1, true> (channels, numSamples, sidechain, numSidechainChannels);
    }
    else
    {
        if (rampsSettled)
            processChannels<2, false> (channels, numSamples, sidechain, numSidechainChannels);
        else
            processChannels<2, true> (channels, numSamples, sidechain, numSidechainChannels);
    }
}

template <int numProcessed, bool rampsMove>
void GateEngine::processChannels (float* const* channels, int numSamples, const float* const* sidechain,
                                  int numSidechainChannels) noexcept
{
    // The state is worked on in locals: the output stores could otherwise alias any float
    // member, and every member would be read again after each one. Each chunk of samples runs in
    // three passes: the key path of both channels side by side, the per-sample decisions (rings,
    // level, floor, state machine, gain), and the output mix, several samples per vector.
    const auto& p = parameters;
    const std::int32_t size = ringSize;
    const std::int32_t delay = latencySamples;
    const std::int32_t lookahead = lookaheadSamples;
    const std::int32_t hold = holdSamples;
    const bool isRms = p.detector == 1;
    const float threshold0 = p.thresholdDb, hysteresis = p.hysteresisDb, knee = p.kneeDb, ratio = p.ratio,
                range = p.rangeDb, link = p.link, margin = p.marginDb;
    const float enableTarget = p.enabled ? 1.0f : 0.0f, listenTarget = p.listen ? 1.0f : 0.0f, mixTarget = p.mix;
    const float attack = attackCoeff, release = releaseCoeff, step = rampStep,
                outputStep = 16.0f * rampStep, outputTarget = outputGain;
    const double learnC = learnCoeff, riseC = floorRiseCoeff, fallC = floorFallCoeff;

    float* audio[2] { audioRing[0].data(), audioRing[1].data() };
    float* detectorHistory[2] { detectorRing[0].data(), detectorRing[1].data() };
    float* keyHistory[2] { keyRing[0].data(), keyRing[1].data() };

    KeyPath<numProcessed> keyPath (channels, sidechain, numSidechainChannels,
                                   { keyGain, highpassCoeff, lowpassCoeff, rmsCoeff, peakDecayCoeff, isRms },
                                   { { keyPrevious[0], keyPrevious[1] }, { highpassState[0], highpassState[1] },
                                     { lowpassState[0], lowpassState[1] }, { meanSquare[0], meanSquare[1] },
                                     { peakLevel[0], peakLevel[1] } });
    float inputs[2][keyChunk], keys[2][keyChunk], detectors[2][keyChunk], olderDetectors[2][keyChunk];
    // The detector is read this many samples after it is written: within a chunk, later samples
    // read what earlier ones wrote.
    const std::int32_t detectorDelay = delay - lookahead;
    OutputChunk out;

    double gain[2] { gainDb[0], gainDb[1] };
    float cached[2] { cachedGainDb[0], cachedGainDb[1] };
    float linear[2] { gainLinear[0], gainLinear[1] };
    std::int32_t holdLeft[2] { holdCounter[0], holdCounter[1] };
    bool open[2] { channelOpen[0], channelOpen[1] };

    float enable = enableRamp, listening = listenRamp, wet = mixRamp, outputRamp = outputGainRamp;
    double floorDb = floorStateDb;
    float thresholdDb = effectiveThresholdDb;
    float common = 0.0f;
    std::int32_t w = writeIndex;
    LevelComparison stayOpen;

    for (int start = 0; start < numSamples; start += keyChunk)
    {
        const int count = std::min (keyChunk, numSamples - start);

        // What the chunk reads from before its own samples, taken before it writes.
        const std::int32_t older = std::min (count, detectorDelay);
        for (int j = 0; j < numProcessed; ++j)
        {
            const std::int32_t audioStart = w + size - delay < size ? w + size - delay : w - delay;
            readRing (audio[j], size, audioStart, count, out.audio[j]);
            readRing (keyHistory[j], size, audioStart, count, out.key[j]);
            const std::int32_t detectorStart = w + size - detectorDelay < size ? w + size - detectorDelay : w - detectorDelay;
            readRing (detectorHistory[j], size, detectorStart, older, olderDetectors[j]);
        }

        for (int n = 0; n < count; ++n)
        {
            keyPath.step (start + n, n, inputs, keys, detectors);

            float delayedDetector[2] {};
            for (int j = 0; j < numProcessed; ++j)
                delayedDetector[j] = n < older ? olderDetectors[j][n] : detectors[j][n - detectorDelay];

            common = numProcessed == 2 ? std::max (delayedDetector[0], delayedDetector[1]) : delayedDetector[0];

            // The level in dB is taken only where it is needed: for the noise floor (while
            // learning or while every channel is closed), for a closed channel, and for an open
            // one near its closing threshold.
            float levelDb = 0.0f;
            bool hasLevelDb = false;
            const auto commonDb = [&] {
                if (! hasLevelDb)
                {
                    levelDb = levelToDb (common);
                    hasLevelDb = true;
                }
                return levelDb;
            };

            if (p.learn || (! open[0] && ! open[1]))
            {
                const double u = std::clamp (commonDb(), -100.0f, 0.0f);
                floorDb = u + (floorDb - u) * (p.learn ? learnC : (u > floorDb ? riseC : fallC));
            }

            thresholdDb = p.adaptive ? std::clamp ((float) floorDb + margin, -90.0f, 0.0f) : threshold0;

            if (rampsMove)
            {
                enable = moveTowards (enable, enableTarget, step);
                listening = moveTowards (listening, listenTarget, step);
                wet = moveTowards (wet, mixTarget, step);
                outputRamp = moveTowards (outputRamp, outputTarget, outputStep);
            }
            out.enable[n] = enable;
            out.listen[n] = listening;
            out.wet[n] = wet;
            out.outputGain[n] = outputRamp;

            for (int k = 0; k < numProcessed; ++k)
            {
                const float linked = delayedDetector[k] + (common - delayedDetector[k]) * link;
                const auto levelOf = [&] { return linked == common ? commonDb() : levelToDb (linked); };

                float level = 0.0f;
                if (open[k])
                {
                    if (stayOpen.atLeast (linked, thresholdDb - hysteresis))
                        holdLeft[k] = hold;
                    else if (holdLeft[k] > 0)
                        --holdLeft[k];
                    else
                    {
                        open[k] = false;
                        level = levelOf();   // for the expansion from this sample on
                    }
                }
                else
                {
                    level = levelOf();
                    if (level >= thresholdDb)
                    {
                        open[k] = true;
                        holdLeft[k] = hold;
                    }
                }

                float target = 0.0f;
                if (! open[k])
                {
                    const float over = thresholdDb - level;
                    float g;
                    if (knee > 0.0f && -knee / 2.0f < over && over < knee / 2.0f)
                    {
                        const float d = over + knee / 2.0f;
                        g = d * d / (2.0f * knee);
                    }
                    else
                    {
                        g = std::max (0.0f, over);
                    }
                    target = -std::min (g * (ratio - 1.0f), range);
                }

                const double c = target <= gain[k] ? release : attack;
                double smoothed = target + (gain[k] - target) * c;
                if (std::abs (smoothed - target) < 1.0e-5)
                    smoothed = target;
                gain[k] = smoothed;

                // The power function runs only while the gain moves by at least one float step.
                if (const auto gainFloat = (float) smoothed; gainFloat != cached[k])
                {
                    cached[k] = gainFloat;
                    linear[k] = std::pow (10.0f, 0.05f * gainFloat);
                }
                out.gain[k][n] = linear[k];
            }

            if (numProcessed == 1)
            {
                open[1] = false;
                holdLeft[1] = 0;
            }
        }

        for (int j = 0; j < numProcessed; ++j)
        {
            writeRing (audio[j], size, w, count, inputs[j]);
            writeRing (keyHistory[j], size, w, count, keys[j]);
            writeRing (detectorHistory[j], size, w, count, detectors[j]);
        }
        w = (w + count) % size;

        runOutput<numProcessed> (channels, start, count, out);
    }

    // The meters show the block's last sample.
    float reduction = 0.0f;
    for (int k = 0; k < numProcessed; ++k)
        reduction = std::max (reduction, (float) -gain[k]);

    const auto keyState = keyPath.state();
    for (int j = 0; j < 2; ++j)
    {
        keyPrevious[j] = keyState.previousKey[j];
        highpassState[j] = keyState.hpState[j];
        lowpassState[j] = keyState.lpState[j];
        meanSquare[j] = keyState.square[j];
        peakLevel[j] = keyState.peak[j];
        gainDb[j] = gain[j];
        cachedGainDb[j] = cached[j];
        gainLinear[j] = linear[j];
        holdCounter[j] = holdLeft[j];
        channelOpen[j] = open[j];
    }

    enableRamp = enable;
    listenRamp = listening;
    mixRamp = wet;
    outputGainRamp = outputRamp;
    floorStateDb = floorDb;
    noiseFloorDb = (float) floorDb;
    effectiveThresholdDb = thresholdDb;
    keyLevelDb = levelToDb (common);
    gainReductionDb = reduction * enable;
    writeIndex = w;
}

} // namespace orv
