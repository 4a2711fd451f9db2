#include "GateEngine.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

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
    // member, and every member would be read again after each one.
    const auto& p = parameters;
    const std::int32_t size = ringSize;
    const std::int32_t delay = latencySamples;
    const std::int32_t lookahead = lookaheadSamples;
    const std::int32_t hold = holdSamples;
    const bool isRms = p.detector == 1;
    const float threshold0 = p.thresholdDb, hysteresis = p.hysteresisDb, knee = p.kneeDb, ratio = p.ratio,
                range = p.rangeDb, link = p.link, margin = p.marginDb;
    const float enableTarget = p.enabled ? 1.0f : 0.0f, listenTarget = p.listen ? 1.0f : 0.0f, mixTarget = p.mix;
    const float hpCoeff = highpassCoeff, lpCoeff = lowpassCoeff, rms = rmsCoeff, peakDecay = peakDecayCoeff,
                attack = attackCoeff, release = releaseCoeff, keyScale = keyGain, step = rampStep,
                outputStep = 16.0f * rampStep, outputTarget = outputGain;
    const double learnC = learnCoeff, riseC = floorRiseCoeff, fallC = floorFallCoeff;

    float* audio[2] { audioRing[0].data(), audioRing[1].data() };
    float* detectorHistory[2] { detectorRing[0].data(), detectorRing[1].data() };
    float* keyHistory[2] { keyRing[0].data(), keyRing[1].data() };

    float previousKey[2] { keyPrevious[0], keyPrevious[1] };
    float hpState[2] { highpassState[0], highpassState[1] };
    float lpState[2] { lowpassState[0], lowpassState[1] };
    float square[2] { meanSquare[0], meanSquare[1] };
    float peak[2] { peakLevel[0], peakLevel[1] };
    double gain[2] { gainDb[0], gainDb[1] };
    float cached[2] { cachedGainDb[0], cachedGainDb[1] };
    float linear[2] { gainLinear[0], gainLinear[1] };
    std::int32_t holdLeft[2] { holdCounter[0], holdCounter[1] };
    bool open[2] { channelOpen[0], channelOpen[1] };

    float enable = enableRamp, listening = listenRamp, wet = mixRamp, outputRamp = outputGainRamp;
    double floorDb = floorStateDb;
    float thresholdDb = effectiveThresholdDb, levelDb = keyLevelDb, reductionDb = gainReductionDb;
    std::int32_t w = writeIndex;

    for (int i = 0; i < numSamples; ++i)
    {
        // Both sums stay below twice the ring size, so one subtraction wraps them.
        std::int32_t audioPos = w + size - delay;
        if (audioPos >= size)
            audioPos -= size;
        std::int32_t detectorPos = w + size - delay + lookahead;
        if (detectorPos >= size)
            detectorPos -= size;

        float delayedAudio[2] {}, delayedDetector[2] {}, delayedKey[2] {};

        for (int j = 0; j < numProcessed; ++j)
        {
            const float* in = channels[j];
            const float x = sanitiseSample (in != nullptr ? in[i] : 0.0f, sampleBound);
            audio[j][w] = x;
            delayedAudio[j] = audio[j][audioPos];

            float k = x;
            if (numSidechainChannels > 0)
            {
                const float* key = sidechain[std::min (j, numSidechainChannels - 1)];
                if (key != nullptr)
                    k = sanitiseSample (key[i], sampleBound);
            }
            k *= keyScale;

            const float h = hpCoeff != 0.0f ? hpCoeff * (hpState[j] + k - previousKey[j]) : k;
            previousKey[j] = k;
            hpState[j] = flushTiny (h);

            const float v = flushTiny (lpState[j] + (h - lpState[j]) * lpCoeff);
            lpState[j] = v;

            square[j] = flushTiny (rms * square[j] + (1.0f - rms) * v * v, 1.0e-30f);
            peak[j] = flushTiny (std::max (peak[j] * peakDecay, std::abs (v)));
            const float detectorValue = isRms ? std::sqrt (square[j]) : peak[j];

            detectorHistory[j][w] = detectorValue;
            keyHistory[j][w] = v;
            delayedDetector[j] = detectorHistory[j][detectorPos];
            delayedKey[j] = keyHistory[j][audioPos];
        }

        const float common = numProcessed == 2 ? std::max (delayedDetector[0], delayedDetector[1]) : delayedDetector[0];
        levelDb = levelToDb (common);

        const double u = std::clamp (levelDb, -100.0f, 0.0f);
        if (p.learn)
            floorDb = u + (floorDb - u) * learnC;
        else if (! open[0] && ! open[1])
            floorDb = u + (floorDb - u) * (u > floorDb ? riseC : fallC);

        thresholdDb = p.adaptive ? std::clamp ((float) floorDb + margin, -90.0f, 0.0f) : threshold0;

        if (rampsMove)
        {
            enable = moveTowards (enable, enableTarget, step);
            listening = moveTowards (listening, listenTarget, step);
            wet = moveTowards (wet, mixTarget, step);
            outputRamp = moveTowards (outputRamp, outputTarget, outputStep);
        }

        float reduction = 0.0f;

        for (int k = 0; k < numProcessed; ++k)
        {
            const float linked = delayedDetector[k] + (common - delayedDetector[k]) * link;
            const float level = linked == common ? levelDb : levelToDb (linked);

            if (open[k])
            {
                if (level >= thresholdDb - hysteresis)
                    holdLeft[k] = hold;
                else if (holdLeft[k] > 0)
                    --holdLeft[k];
                else
                    open[k] = false;
            }
            else if (level >= thresholdDb)
            {
                open[k] = true;
                holdLeft[k] = hold;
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

            const float a = delayedAudio[k];
            float out = a;
            if (enable != 0.0f)
            {
                const float gated = a * linear[k];
                const float listened = gated + (delayedKey[k] - gated) * listening;
                const float mixed = a + (listened - a) * wet;
                out = a + enable * (mixed * outputRamp - a);
            }

            if (float* io = channels[k])
                io[i] = sanitiseSample (out, sampleBound);

            reduction = std::max (reduction, (float) -gain[k]);
        }

        if (numProcessed == 1)
        {
            open[1] = false;
            holdLeft[1] = 0;
        }

        reductionDb = reduction * enable;

        w = w + 1 == size ? 0 : w + 1;
    }

    for (int j = 0; j < 2; ++j)
    {
        keyPrevious[j] = previousKey[j];
        highpassState[j] = hpState[j];
        lowpassState[j] = lpState[j];
        meanSquare[j] = square[j];
        peakLevel[j] = peak[j];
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
    keyLevelDb = levelDb;
    gainReductionDb = reductionDb;
    writeIndex = w;
}

} // namespace orv
