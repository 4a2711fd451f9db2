#pragma once

// The pitch corrector. A cumulative-mean-normalised difference detector runs on a low-passed,
// decimated copy of the first channel and writes one correction (semitones) per input position
// into a ring that runs ahead of the output; a two-tap delay-line shifter with Hann-crossfaded
// taps applies it to the input, delayed by a constant latency. Every buffer is a fixed array
// inside the object (about 450 KB): hold it by value or on the heap, never on a small stack.

#include <cstdint>

namespace orv
{

/** Settings of the pitch engine, filled by the processor from the parameter tree. */
struct PitchParameters
{
    bool enabled = true;           ///< correction on
    bool analyse = false;          ///< keeps detection running while correction is off (display)
    std::int32_t key = 0;          ///< pitch class 0 (C) .. 11 (B)
    std::int32_t scale = 0;        ///< 0 Chromatic, 1 Major, 2 Minor, 3 Pentatonic, 4 Dorian, 5 Custom
    std::uint16_t customMask = 0xFFF; ///< bit k = absolute pitch class k allowed (Custom scale)
    float speedMs = 30.0f;         ///< retune time constant, 0..1000 ms (below 0.1: instant)
    float amount = 1.0f;           ///< correction strength 0..1 (scales transpose too)
    float humanize = 0.2f;         ///< 0..1, leaves small corrections partly undone
    float tracking = 0.5f;         ///< 0..1, raises the detector's dip threshold
    float transposeSt = 0.0f;      ///< -12..12 semitones
    float vibratoCents = 0.0f;     ///< 0..100 cents of added vibrato depth
    float vibratoRateHz = 5.0f;    ///< 0.1..12 Hz
    float targetNote = -1.0f;      ///< MIDI target note -1..127, below 0 none
};

class PitchEngine
{
public:
    static constexpr int ringSize = 32768;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int frameSize = 512;
    static constexpr int tableSize = 2048;

    /** Any rate; outside 8000..384000 Hz (or not finite) it runs at 48 kHz without analysis.
        Message thread, while processing is stopped. Allocates nothing. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Clamps and stores the record; non-finite fields take their defaults. Audio thread. */
    void setParameters (const PitchParameters& newParameters);

    /** Clears rings and detector state, keeps the settings. */
    void reset();

    /** In place on channels 0 and 1 (1 only when numChannels is not 1); null pointers read as
        silence and are not written. Output = input delayed by latencySamples, shifted where
        corrected. Audio thread, no allocation. */
    void process (float* const* channels, int numChannels, int numSamples);

    /** Nearest allowed note of the current key and scale (ties to the lower note). */
    float nearestNote (float note) const;

    /** Correction in semitones (-12..12) that brings a detected note to its target, with
        humanize, transpose and amount applied. */
    float correctionFor (float note) const;

    /** Third-order Lagrange read of the input ring of a channel (0 or 1), delaySamples behind
        the next write position. */
    float readDelay (int channel, float delaySamples) const;

private:
    void analyse();
    void setUnvoiced();
    float correctionTarget (float note) const;
    float correctionTowards (float targetNote, float note) const;

    float ratioTable[tableSize + 1] {};   // 2^(st/12) for -13..+13 semitones
    float windowTable[tableSize + 1] {};  // Hann window over 0..1
    float inputRing[2][ringSize] {};
    float analysisRing[frameSize] {};
    float analysisFrame[frameSize] {};
    float differenceFunction[frameSize] {};
    float correctionRing[ringSize] {};    // semitones per input position
    std::uint8_t voicedRing[ringSize] {}; // 1 where a correction was written
    std::int64_t sampleCount = 0;         // absolute position of the current input sample
    std::int64_t lastCorrectionPosition = -1;
    float previousNote = -1.0f;

public:
    /** Detector confidence 0..1, read back by the processor after each sub-block. */
    float confidence = 0.0f;

private:
    PitchParameters parameters;
    double sampleRate = 48000.0;
    double grainPhase = 0.5;   // 0..1 position in the shifter's grain
    double vibratoPhase = 0.0; // radians
    bool rateValid = true;

public:
    /** Analysis decimation factor, hop and the constant latency, all in input samples. */
    std::int32_t decimation = 4, hopSamples = 256, latencySamples = 2048;

    /** Detected note (fractional MIDI) and published target (transpose included); -1 for none. */
    float detectedNote = -1.0f, targetNote = -1.0f;

private:
    float smoothedCorrection = 0.0f, periodSamples = 480.0f, grainSamples = 960.0f, wetAmount = 0.0f;
    float analysisLowpass[2] {};
    float lowpassCoeff = 0.0f, retuneCoeff = 0.0f, fadeCoeff = 0.0f;
    std::int32_t writePosition = 0, analysisWrite = 0, decimationCounter = 0, hopCountdown = 256, analysisFill = 0;
};

} // namespace orv
