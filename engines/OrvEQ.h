#pragma once

// Seven-band parametric equaliser: cookbook biquads in double precision whose coefficients glide
// towards their targets, with a 5 ms fade when the module is switched in or out. The static
// magnitudeAt uses the same design, so a graph drawn with it shows what the filters head for.

#include <cstdint>

namespace orv
{

/** One band. Any record is clamped before use, so unclamped values are safe everywhere. */
struct EqBandParameters
{
    float freqHz = 1000.0f; ///< 20 Hz..min(0.49 x rate, 20000 Hz)
    float gainDb = 0.0f;    ///< -24..24 dB, ignored by High Pass, Low Pass and Notch
    float q = 0.7071f;      ///< 0.1..18
    std::int32_t type = 0;  ///< 0 Bell, 1 Low Shelf, 2 High Shelf, 3 High Pass, 4 Low Pass, 5 Notch, 6 Off
};

struct EqParameters
{
    bool enabled = false;
    EqBandParameters bands[7] = { { 80.0f, 0.0f, 0.7071f, 0 },   { 200.0f, 0.0f, 0.7071f, 0 },
                                  { 500.0f, 0.0f, 0.7071f, 0 },  { 1200.0f, 0.0f, 0.7071f, 0 },
                                  { 3000.0f, 0.0f, 0.7071f, 0 }, { 7000.0f, 0.0f, 0.7071f, 0 },
                                  { 14000.0f, 0.0f, 0.7071f, 0 } };
};

class OrvEQ
{
public:
    static constexpr int numBands = 7;

    enum BandType : std::int32_t { bell = 0, lowShelf, highShelf, highPass, lowPass, notch, off };

    /** Biquad normalised so that a0 = 1; identity is {1, 0, 0, 0, 0}. */
    struct BiquadCoefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    /** Designs one band at the given (already guarded) rate, clamping the band's fields first. */
    static BiquadCoefficients coefficients (const EqBandParameters& band, double sampleRate) noexcept;

    /** Linear magnitude of the whole equaliser at freqHz (0..rate/2); 1 when not enabled. Reads
        only its arguments, so any thread may call it on its own copy of the settings. */
    static float magnitudeAt (const EqParameters& params, double sampleRate, double freqHz) noexcept;

    /** Stores the rate (8000..384000 Hz, non-finite gives 48000) and resets; maxBlockSize unused. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Clears the filters; the coefficients restart flat and glide to the stored bands, and the
        module fades in when enabled. */
    void reset();

    /** Clamps and stores the settings; only changed bands are redesigned. Audio thread. */
    void setParameters (const EqParameters& newParameters);

    /** In place on channel 0 and, unless numChannels is 1, channel 1. */
    void process (float* const* channels, int numChannels, int numSamples);

private:
    static constexpr int glideStepSamples = 16;

    void updateCoefficients() noexcept;
    void filterRun (float* const* io, int start, int length, const float* ramps) noexcept;

    // settings
    EqParameters parameters;

    // derived: coefficients in use and where they glide to
    BiquadCoefficients currentCoeffs[numBands];
    BiquadCoefficients targetCoeffs[numBands];

    // state: transposed direct form II, [channel][band][s1, s2]
    double filterState[2][numBands][2] {};

    double sampleRate = 48000.0;
    double glideCoeff = 0.0;
    float enableRamp = 0.0f;
    float rampStep = 0.0f;
    std::int32_t glideCountdown = 0;
    bool coeffsMoving = true;
};

} // namespace orv
