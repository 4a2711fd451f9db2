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

inline float levelToDb (float level) noexcept
{
    return 20.0f * std::log10 (std::max (1.0e-6f, level));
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
        const float startDb = parameters.ratio == 1.0f ? 0.0f : -parameters.rangeDb;
        gainDb[j] = startDb;
        cachedGainDb[j] = startDb;
        gainLinear[j] = std::pow (10.0f, startDb / 20.0f);
    }
    writeIndex = 0;

    enableRamp = parameters.enabled ? 1.0f : 0.0f;
    listenRamp = parameters.listen ? 1.0f : 0.0f;
    mixRamp = parameters.mix;
    outputGainRamp = outputGain;

    keyLevelDb = -120.0f;
    gainReductionDb = 0.0f;
    noiseFloorDb = -70.0f;
    effectiveThresholdDb = parameters.adaptive ? parameters.marginDb - 70.0f : parameters.thresholdDb;
}

void GateEngine::process (float* const* channels, int numChannels, int numSamples,
                          const float* const* sidechain, int numSidechainChannels)
{
    if (numChannels <= 0 || channels == nullptr || numSamples <= 0 || ringSize < 1)
        return;

    const bool sidechainUsable = sidechain != nullptr && numSidechainChannels > 0 && sidechain[0] != nullptr;
    const int numProcessed = std::min (numChannels, 2);
    const bool isStereo = numChannels >= 2;
    const std::int32_t delay = latencySamples;
    const auto& p = parameters;

    for (int i = 0; i < numSamples; ++i)
    {
        const std::int32_t w = writeIndex;
        const std::int32_t audioPos = (w + ringSize - delay) % ringSize;
        const std::int32_t detectorPos = (w + ringSize - delay + lookaheadSamples) % ringSize;

        float delayedAudio[2] {}, delayedDetector[2] {}, delayedKey[2] {};

        for (int j = 0; j < numProcessed; ++j)
        {
            const float* in = channels[j];
            const float x = sanitiseSample (in != nullptr ? in[i] : 0.0f, sampleBound);
            audioRing[j][(size_t) w] = x;
            delayedAudio[j] = audioRing[j][(size_t) audioPos];

            float k = x;
            if (sidechainUsable)
            {
                const float* key = sidechain[std::min (j, numSidechainChannels - 1)];
                if (key != nullptr)
                    k = sanitiseSample (key[i], sampleBound);
            }
            k *= keyGain;

            const float h = highpassCoeff != 0.0f ? highpassCoeff * (highpassState[j] + k - keyPrevious[j]) : k;
            keyPrevious[j] = k;
            highpassState[j] = flushTiny (h);

            const float v = flushTiny (lowpassState[j] + (h - lowpassState[j]) * lowpassCoeff);
            lowpassState[j] = v;

            meanSquare[j] = flushTiny (rmsCoeff * meanSquare[j] + (1.0f - rmsCoeff) * v * v, 1.0e-30f);
            peakLevel[j] = flushTiny (std::max (peakLevel[j] * peakDecayCoeff, std::abs (v)));
            const float detectorValue = p.detector == 1 ? std::sqrt (meanSquare[j]) : peakLevel[j];

            detectorRing[j][(size_t) w] = detectorValue;
            keyRing[j][(size_t) w] = v;
            delayedDetector[j] = detectorRing[j][(size_t) detectorPos];
            delayedKey[j] = keyRing[j][(size_t) audioPos];
        }

        const float common = isStereo ? std::max (delayedDetector[0], delayedDetector[1]) : delayedDetector[0];
        const float levelDb = levelToDb (common);

        const float u = std::clamp (levelDb, -100.0f, 0.0f);
        if (p.learn)
            noiseFloorDb = u + (noiseFloorDb - u) * learnCoeff;
        else if (! channelOpen[0] && ! channelOpen[1])
            noiseFloorDb = u + (noiseFloorDb - u) * (u > noiseFloorDb ? floorRiseCoeff : floorFallCoeff);

        effectiveThresholdDb = p.adaptive ? std::clamp (noiseFloorDb + p.marginDb, -90.0f, 0.0f) : p.thresholdDb;
        const float threshold = effectiveThresholdDb;

        enableRamp = moveTowards (enableRamp, p.enabled ? 1.0f : 0.0f, rampStep);
        listenRamp = moveTowards (listenRamp, p.listen ? 1.0f : 0.0f, rampStep);
        mixRamp = moveTowards (mixRamp, p.mix, rampStep);
        outputGainRamp = moveTowards (outputGainRamp, outputGain, 16.0f * rampStep);

        float reduction = 0.0f;

        for (int k = 0; k < numProcessed; ++k)
        {
            const float linked = delayedDetector[k] + (common - delayedDetector[k]) * p.link;
            const float level = linked == common ? levelDb : levelToDb (linked);

            if (channelOpen[k])
            {
                if (level >= threshold - p.hysteresisDb)
                    holdCounter[k] = holdSamples;
                else if (holdCounter[k] > 0)
                    --holdCounter[k];
                else
                    channelOpen[k] = false;
            }
            else if (level >= threshold)
            {
                channelOpen[k] = true;
                holdCounter[k] = holdSamples;
            }

            float target = 0.0f;
            if (! channelOpen[k])
            {
                const float over = threshold - level;
                const float knee = p.kneeDb;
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
                target = -std::min (g * (p.ratio - 1.0f), p.rangeDb);
            }

            const float c = target <= gainDb[k] ? releaseCoeff : attackCoeff;
            float smoothed = target + (gainDb[k] - target) * c;
            if (std::abs (smoothed - target) < 1.0e-5f)
                smoothed = target;
            gainDb[k] = smoothed;

            if (smoothed != cachedGainDb[k])
            {
                cachedGainDb[k] = smoothed;
                gainLinear[k] = std::pow (10.0f, 0.05f * smoothed);
            }

            const float a = delayedAudio[k];
            float out = a;
            if (enableRamp != 0.0f)
            {
                const float gated = a * gainLinear[k];
                const float listened = gated + (delayedKey[k] - gated) * listenRamp;
                const float mixed = a + (listened - a) * mixRamp;
                out = a + enableRamp * (mixed * outputGainRamp - a);
            }

            if (float* io = channels[k])
                io[i] = sanitiseSample (out, sampleBound);

            reduction = std::max (reduction, -gainDb[k]);
        }

        if (numChannels == 1)
        {
            channelOpen[1] = false;
            holdCounter[1] = 0;
        }

        keyLevelDb = levelDb;
        gainReductionDb = reduction * enableRamp;

        writeIndex = w + 1 == ringSize ? 0 : w + 1;
    }
}

} // namespace orv
