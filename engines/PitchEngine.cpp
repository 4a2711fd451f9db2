#include "PitchEngine.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr float inputBound = 16.0f;
constexpr int frameMask = PitchEngine::frameSize - 1;
constexpr int halfFrame = PitchEngine::frameSize / 2;

// Note masks relative to the key, bit k = k semitones above it: Chromatic, Major, Minor,
// Pentatonic, Dorian. The Custom scale uses the record's absolute mask instead.
constexpr std::uint16_t scaleMasks[5] = { 0xFFF, 0xAB5, 0x5AD, 0x295, 0x6AD };

struct RingPoint
{
    int index;
    float fraction;
};

/** Splits a read position delaySamples behind writePosition into ring index and fraction. The
    position is formed in double: at ring indices near 32767 a float keeps only about 0.004
    sample of fraction, an audible phase error on high partials. */
inline RingPoint ringPointBehind (int writePosition, double delaySamples) noexcept
{
    double p = (double) writePosition - delaySamples;
    if (p < 0.0)
        p += (double) PitchEngine::ringSize;
    const int i = (int) p;
    return { i, (float) (p - (double) i) };
}

/** Third-order Lagrange interpolation through ring[i - 1] .. ring[i + 2] at i + t. */
inline float lagrangeRead (const float* ring, RingPoint point) noexcept
{
    constexpr int mask = PitchEngine::ringMask;
    const int i = point.index;
    const float t = point.fraction;
    const float ym1 = ring[(i - 1) & mask];
    const float y0 = ring[i & mask];
    const float y1 = ring[(i + 1) & mask];
    const float y2 = ring[(i + 2) & mask];
    const float c1 = (-2.0f * ym1 - 3.0f * y0 + 6.0f * y1 - y2) * (1.0f / 6.0f);
    const float c2 = (ym1 - 2.0f * y0 + y1) * 0.5f;
    const float c3 = (-ym1 + 3.0f * y0 - 3.0f * y1 + y2) * (1.0f / 6.0f);
    return y0 + t * (c1 + t * (c2 + t * c3));
}

/** Sum over the second half of the frame of the squared difference to the frame tau samples
    earlier: differences in float, squares summed in double. Eight partial sums give the compiler
    independent vector chains instead of one long dependent one. */
inline double squaredDifference (const float* current, const float* lagged) noexcept
{
    double sums[8] {};
    for (int k = 0; k < halfFrame; k += 8)
        for (int j = 0; j < 8; ++j)
        {
            const auto d = (double) (current[k + j] - lagged[k + j]);
            sums[j] += d * d;
        }
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}
} // namespace

//==================================================================================================
void PitchEngine::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    for (int i = 0; i <= tableSize; ++i)
    {
        ratioTable[i] = (float) std::pow (2.0, (i * 26.0 / tableSize - 13.0) / 12.0);
        windowTable[i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / tableSize));
    }

    rateValid = std::isfinite (newSampleRate) && newSampleRate >= 8000.0 && newSampleRate <= 384000.0;
    sampleRate = rateValid ? newSampleRate : 48000.0;
    decimation = std::max (1, (int) std::lround (sampleRate / 12000.0));
    hopSamples = 64 * decimation;
    latencySamples = 512 * decimation;
    lowpassCoeff = (float) (1.0 - std::exp (-twoPi * 1800.0 / sampleRate));
    fadeCoeff = (float) (1.0 - std::exp (-1.0 / (0.005 * sampleRate)));

    setParameters (parameters);
    reset();
}

void PitchEngine::setParameters (const PitchParameters& newParameters)
{
    parameters = newParameters;
    auto& p = parameters;

    p.key %= 12;
    if (p.key < 0)
        p.key += 12;
    p.scale = std::clamp (p.scale, 0, 5);
    p.customMask = (std::uint16_t) (p.customMask & 0x0FFF);
    p.speedMs = clampSetting (p.speedMs, 0.0f, 1000.0f, 30.0f);
    p.amount = clampSetting (p.amount, 0.0f, 1.0f, 1.0f);
    p.humanize = clampSetting (p.humanize, 0.0f, 1.0f, 0.2f);
    p.tracking = clampSetting (p.tracking, 0.0f, 1.0f, 0.5f);
    p.transposeSt = clampSetting (p.transposeSt, -12.0f, 12.0f, 0.0f);
    p.vibratoCents = clampSetting (p.vibratoCents, 0.0f, 100.0f, 0.0f);
    p.vibratoRateHz = clampSetting (p.vibratoRateHz, 0.1f, 12.0f, 5.0f);
    p.targetNote = clampSetting (p.targetNote, -1.0f, 127.0f, -1.0f);

    retuneCoeff = p.speedMs < 0.1f ? 1.0f : (float) (1.0 - std::exp (-1.0 / ((double) p.speedMs * sampleRate * 0.001)));
}

void PitchEngine::reset()
{
    std::memset (inputRing, 0, sizeof (inputRing));
    std::memset (analysisRing, 0, sizeof (analysisRing));
    std::memset (analysisFrame, 0, sizeof (analysisFrame));
    std::memset (differenceFunction, 0, sizeof (differenceFunction));
    std::memset (correctionRing, 0, sizeof (correctionRing));
    std::memset (voicedRing, 0, sizeof (voicedRing));
    sampleCount = 0;

    lastCorrectionPosition = -1;
    previousNote = -1.0f;
    confidence = 0.0f;
    analysisFill = 0;
    decimationCounter = 0;
    writePosition = 0;
    analysisWrite = 0;
    hopCountdown = hopSamples;
    detectedNote = -1.0f;
    targetNote = -1.0f;
    smoothedCorrection = 0.0f;
    wetAmount = 0.0f;
    analysisLowpass[0] = analysisLowpass[1] = 0.0f;
    grainPhase = 0.5;
    vibratoPhase = 0.0;
    periodSamples = (float) (sampleRate / 200.0);
    grainSamples = 2.0f * periodSamples;
}

//==================================================================================================
float PitchEngine::nearestNote (float note) const
{
    const bool absolute = parameters.scale == 5;
    const std::uint16_t mask = absolute ? parameters.customMask : scaleMasks[parameters.scale];

    // An empty mask leaves every note alone; so does a note far beyond any MIDI range (or not
    // finite), which would overflow the integer search below.
    if (mask == 0 || ! (std::abs (note) < 1.0e6f))
        return note;
    if (mask == 0xFFF)
        return std::round (note);

    // Candidates taken in pairs outwards from the note: every pair is strictly closer than the
    // next, so the first pair holding an allowed note decides, and an exact tie goes down.
    const int below = (int) std::floor (note);
    const int above = (int) std::ceil (note);
    int classBelow = (below - (absolute ? 0 : parameters.key)) % 12;
    if (classBelow < 0)
        classBelow += 12;
    int classAbove = classBelow + (above - below);
    if (classAbove == 12)
        classAbove = 0;

    for (int k = 0; k <= 6; ++k)
    {
        const bool belowAllowed = ((mask >> classBelow) & 1) != 0;
        const bool aboveAllowed = ((mask >> classAbove) & 1) != 0;
        if (belowAllowed || aboveAllowed)
        {
            const auto lower = (float) (below - k);
            const auto upper = (float) (above + k);
            if (! aboveAllowed)
                return lower;
            if (! belowAllowed)
                return upper;
            return std::abs (note - upper) < std::abs (note - lower) ? upper : lower;
        }
        classBelow = classBelow == 0 ? 11 : classBelow - 1;
        classAbove = classAbove == 11 ? 0 : classAbove + 1;
    }
    return (float) std::lround (note);
}

float PitchEngine::correctionTarget (float note) const
{
    return parameters.targetNote >= 0.0f ? parameters.targetNote : nearestNote (note);
}

float PitchEngine::correctionFor (float note) const
{
    return correctionTowards (correctionTarget (note), note);
}

float PitchEngine::correctionTowards (float target, float note) const
{
    float c = target - note;
    if (std::abs (c) < 0.35f)
        c *= 1.0f - 0.5f * parameters.humanize;
    return std::clamp ((c + parameters.transposeSt) * parameters.amount, -12.0f, 12.0f);
}

float PitchEngine::readDelay (int channel, float delaySamples) const
{
    // Keeps a stray argument inside the ring; the engine's own taps never come near these bounds.
    const float d = std::isfinite (delaySamples) ? std::clamp (delaySamples, 0.0f, (float) (ringSize - 4)) : 0.0f;
    return lagrangeRead (inputRing[channel == 0 ? 0 : 1], ringPointBehind (writePosition, d));
}

//==================================================================================================
void PitchEngine::setUnvoiced()
{
    detectedNote = -1.0f;
    targetNote = -1.0f;
    previousNote = -1.0f;
    confidence = 0.0f;
}

void PitchEngine::analyse()
{
    if (! ((parameters.enabled || parameters.analyse) && rateValid))
    {
        setUnvoiced();
        return;
    }
    if (analysisFill < frameSize)
        return;

    for (int k = 0; k < frameSize; ++k)
        analysisFrame[k] = analysisRing[(analysisWrite + k) & frameMask];

    double energy = 0.0;
    for (int k = halfFrame; k < frameSize; ++k)
        energy += (double) analysisFrame[k] * (double) analysisFrame[k];
    if (energy * (1.0 / halfFrame) < 1.0e-8)
    {
        setUnvoiced();
        return;
    }

    // Cumulative-mean-normalised difference over lags 1 .. min(maxLag, 254) + 1; the first dip
    // under the threshold past minLag, taken once the function turns upwards again, is the period.
    const double fs = sampleRate / decimation;
    differenceFunction[0] = 1.0f;
    const int maxLag = (int) (fs / 55.0);
    const int lastLag = std::min (maxLag, 254) + 1;
    const int minLag = std::max (2, (int) (fs / 1000.0));
    const float threshold = 0.1f + 0.16f * parameters.tracking;
    const float* current = analysisFrame + halfFrame;

    double total = 0.0;
    int dipLag = -1;
    for (int tau = 1; tau <= lastLag; ++tau)
    {
        const double d = squaredDifference (current, current - tau);
        total += d;
        differenceFunction[tau] = total > 1.0e-20 ? (float) (d * tau / total) : 1.0f;
        if (tau > minLag && differenceFunction[tau - 1] < threshold
            && differenceFunction[tau] >= differenceFunction[tau - 1])
        {
            dipLag = tau - 1;
            break;
        }
    }
    if (dipLag < 0)
    {
        setUnvoiced();
        return;
    }

    const float p = differenceFunction[dipLag - 1];
    const float q = differenceFunction[dipLag];
    const float s = differenceFunction[dipLag + 1];
    const float u = p - 2.0f * q + s;
    double lag = dipLag;
    if (std::abs (u) > 1.0e-10f)
        lag += std::clamp ((p - s) * 0.5f / u, -0.5f, 0.5f);

    detectedNote = (float) (12.0 * std::log2 (fs / lag / 440.0) + 69.0);
    confidence = std::clamp (1.0f - q, 0.0f, 1.0f);
    targetNote = correctionTarget (detectedNote) + parameters.transposeSt;

    // The detection describes the centre of the analysed span, delayed further by the two
    // low-pass stages: corrections are written for the input positions up to that point, gliding
    // from the previous detection, and never for positions the output has already read.
    const std::int64_t n = sampleCount;
    const auto centreDelay = (std::int64_t) std::lround (2.0 / lowpassCoeff + (lag + 255.0) * 0.5 * decimation);
    const std::int64_t end = n - centreDelay;
    const std::int64_t start = std::max ({ (std::int64_t) 0, lastCorrectionPosition + 1, n - latencySamples });
    const bool glide = previousNote >= 0.0f;
    const float span = end > lastCorrectionPosition ? (float) (end - lastCorrectionPosition) : 0.0f;
    auto noteAt = [&] (std::int64_t l) {
        if (! glide)
            return detectedNote;
        const float f = span > 0.0f ? (float) (l - lastCorrectionPosition) / span : 1.0f;
        return previousNote + (detectedNote - previousNote) * f;
    };

    if (start <= end)
    {
        // The glide is monotonic and so is the nearest note of a scale: when both ends share a
        // target, every position between does, and the scale search runs twice, not per sample.
        const float firstTarget = correctionTarget (noteAt (start));
        const bool oneTarget = firstTarget == correctionTarget (noteAt (end));

        for (std::int64_t l = start; l <= end; ++l)
        {
            const float note = noteAt (l);
            const int slot = (int) (l & ringMask);
            correctionRing[slot] = oneTarget ? correctionTowards (firstTarget, note) : correctionFor (note);
            voicedRing[slot] = 1;
        }
    }

    lastCorrectionPosition = end;
    previousNote = detectedNote;
    periodSamples = (float) (lag * decimation);
}

//==================================================================================================
void PitchEngine::process (float* const* channels, int numChannels, int numSamples)
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    const bool stereo = numChannels != 1;
    float* const io0 = channels[0];
    float* const io1 = stereo ? channels[1] : nullptr;
    const double vibratoStep = (double) parameters.vibratoRateHz * twoPi / sampleRate;
    const bool correcting = parameters.enabled && rateValid;
    const float vibratoDepthSt = parameters.vibratoCents * 0.01f;

    for (int i = 0; i < numSamples; ++i)
    {
        const int position = writePosition;
        correctionRing[position] = 0.0f;
        voicedRing[position] = 0;

        const float x0 = sanitiseSample (io0 != nullptr ? io0[i] : 0.0f, inputBound);
        inputRing[0][position] = x0;
        if (stereo)
            inputRing[1][position] = sanitiseSample (io1 != nullptr ? io1[i] : 0.0f, inputBound);

        auto& l1 = analysisLowpass[0];
        auto& l2 = analysisLowpass[1];
        l1 = flushTiny (l1 + (x0 - l1) * lowpassCoeff);
        l2 = flushTiny (l2 + (l1 - l2) * lowpassCoeff);

        if (++decimationCounter >= decimation)
        {
            decimationCounter = 0;
            analysisRing[analysisWrite] = l2;
            analysisWrite = (analysisWrite + 1) & frameMask;
            analysisFill = std::min (analysisFill, frameSize - 1) + 1;
        }

        if (--hopCountdown <= 0)
        {
            analyse();
            hopCountdown = hopSamples;
        }

        const int readPosition = (position - latencySamples) & ringMask;
        const float dry0 = inputRing[0][readPosition];
        const float dry1 = inputRing[1][readPosition];
        float out0 = dry0, out1 = dry1;

        if (! correcting && wetAmount == 0.0f)
        {
            smoothedCorrection = 0.0f;
            grainPhase = 0.5;
        }
        else
        {
            const float correction = correctionRing[readPosition];
            const bool voiced = voicedRing[readPosition] != 0;
            smoothedCorrection = flushTiny (smoothedCorrection + (correction - smoothedCorrection) * retuneCoeff);

            // The grain length is latched only when correction engages from dry, so that a
            // running grain never changes length under its own taps.
            if (wetAmount == 0.0f && voiced)
                grainSamples = 2.0f * periodSamples;

            float vibratoSt = 0.0f;
            if (detectedNote >= 0.0f && vibratoDepthSt > 0.0f)
                vibratoSt = vibratoDepthSt * (float) std::sin (vibratoPhase);
            vibratoPhase += vibratoStep;
            if (vibratoPhase >= twoPi)
                vibratoPhase -= twoPi;

            const float shiftSt = smoothedCorrection + vibratoSt;
            const float wetTarget = (parameters.enabled && voiced && std::abs (shiftSt) > 1.0e-4f) ? 1.0f : 0.0f;
            wetAmount += (wetTarget - wetAmount) * fadeCoeff;
            if (wetTarget == 0.0f && wetAmount < 1.0e-6f)
            {
                wetAmount = 0.0f;
                grainPhase = 0.5;
            }

            if (wetAmount != 0.0f)
            {
                const float m = shiftSt < -13.0f ? 0.0f : (std::min (shiftSt, 13.0f) + 13.0f) * 78.76923f;
                const int i0 = std::min ((int) m, tableSize - 1);
                const float ratio = ratioTable[i0] + (m - (float) i0) * (ratioTable[i0 + 1] - ratioTable[i0]);

                const double phase = grainPhase;
                const float grain = grainSamples;
                const float wx = (float) std::clamp (phase, 0.0, 1.0) * (float) tableSize;
                const int wi = std::min ((int) wx, tableSize - 1);
                const float weightB = windowTable[wi] + (wx - (float) wi) * (windowTable[wi + 1] - windowTable[wi]);
                const float weightA = 1.0f - weightB;

                // Tap B sits at the latency when the phase is 0.5 (weight 1), tap A when it is 0;
                // each jumps by one grain only where its weight is 0.
                const double delayA = latencySamples + grain * (phase < 0.5 ? phase : phase - 1.0);
                const double delayB = latencySamples + grain * (phase - 0.5);
                const RingPoint tapA = ringPointBehind (position, delayA);
                const RingPoint tapB = ringPointBehind (position, delayB);

                out0 = dry0 + wetAmount * (weightA * lagrangeRead (inputRing[0], tapA)
                                           + weightB * lagrangeRead (inputRing[0], tapB) - dry0);
                if (stereo)
                    out1 = dry1 + wetAmount * (weightA * lagrangeRead (inputRing[1], tapA)
                                               + weightB * lagrangeRead (inputRing[1], tapB) - dry1);

                // A step is always smaller than one grain, so one wrap equals phase - floor (phase).
                double next = phase + (double) ((1.0f - ratio) / grain);
                if (next < 0.0)
                    next += 1.0;
                else if (next >= 1.0)
                    next -= 1.0;
                grainPhase = next;
            }
        }

        if (io0 != nullptr)
            io0[i] = out0;
        if (io1 != nullptr)
            io1[i] = out1;

        writePosition = (position + 1) & ringMask;
        ++sampleCount;
    }
}

} // namespace orv
