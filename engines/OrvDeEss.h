#pragma once

// Vocal de-esser: a high-pass (or band-pass) sidechain picks the sibilant band, one peak envelope
// shared by all channels drives a downward gain computer whose reduction is capped by a range,
// and the reduction is applied either above the sibilance frequency only (Split) or to the whole
// signal (Wide).

#include <cstdint>

namespace orv
{

/** De-esser settings, in plain units; setParameters replaces non-finite values and clamps. */
struct DeEssParameters
{
    bool enabled = true;            ///< off: the engine only sanitises samples
    float frequencyHz = 6000.0f;    ///< sibilance frequency, 500 Hz .. 0.4 x sample rate
    float thresholdDb = -24.0f;     ///< sidechain level above which reduction starts, -80..0 dB
    float rangeDb = 12.0f;          ///< largest reduction, 0..36 dB
    std::int32_t mode = 0;          ///< 0 Split (only the band above the frequency), 1 Wide
    std::int32_t filter = 0;        ///< sidechain shape: 0 high-pass, 1 band-pass
    bool listen = false;            ///< output the sidechain instead of the processed signal
    float ratio = 6.0f;             ///< downward ratio, 1..30 (x:1)
    float attackMs = 1.0f;          ///< envelope attack, 0.01..100 ms
    float releaseMs = 60.0f;        ///< envelope release, 1..1000 ms
};

class OrvDeEss
{
public:
    static constexpr int maxChannels = 8;

    /** Sets the rate (below 8000 Hz or not finite: 48000), clears all state and re-derives the
        coefficients. maxBlockSize is unused. Not on the audio thread while audio runs. */
    void prepare (double newSampleRate, int maxBlockSize);

    /** Stores a clamped copy of the settings; frequency, threshold, range and ratio glide over
        5 ms except right after prepare or reset, when they apply at once. Audio thread. */
    void setParameters (const DeEssParameters& parameters);

    /** Clears filters, envelopes and the meter, and ends any glide. Audio thread. */
    void reset();

    /** Processes up to eight channels in place; null channel pointers are skipped. Audio thread. */
    void process (float* const* channels, int numChannels, int numSamples);

private:
    struct BiquadState
    {
        float z1 = 0.0f, z2 = 0.0f;
    };

    struct ChannelState
    {
        BiquadState splitState;      // split low-pass
        BiquadState highpassState;   // sidechain high-pass
        BiquadState bandState;       // low-pass after the sidechain high-pass
        float envelope = 0.0f;       // linear peak envelope of the sidechain
    };

    /** Normalised by a0. */
    struct BiquadCoefficients
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    void designFilters (float frequencyHz) noexcept;

    /** The enabled path for `count` channels with samples. */
    template <int count>
    void processChannels (float* const* active, const int* stateIndex, int numSamples) noexcept;

    ChannelState channelState[maxChannels] {};
    DeEssParameters target;          // clamped settings of the last setParameters call
    DeEssParameters current;         // settings in force, gliding towards target
    double sampleRate = 48000.0;
    float smoothing = 0.01f;         // per-sample one-pole glide step (5 ms)

public:
    /** Largest reduction of the last enabled process call in dB (0 when disabled). */
    float gainReductionDb = 0.0f;

private:
    bool fresh = true;               // the next settings apply without a glide
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float designFrequencyHz = -1.0f; // frequency the coefficients below were designed for
    BiquadCoefficients splitLowpass;
    BiquadCoefficients keyHighpass;
    BiquadCoefficients keyBandLowpass;
};

} // namespace orv
