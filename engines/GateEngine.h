#pragma once

// Look-ahead noise gate and downward expander for the voice. The audio path is always a fixed
// 20 ms delay; the detector is read earlier by the look-ahead time so that the gate is open
// before a transient leaves the delay line.

#include <cstdint>
#include <vector>

namespace orv
{

/** Settings of the gate, in plain units. setParameters clamps every field; a non-finite float
    takes the in-class value. */
struct GateParameters
{
    bool enabled = true;
    float thresholdDb = -40.0f;    ///< -96..0 dB
    float hysteresisDb = 6.0f;     ///< 0..24 dB below the threshold before an open channel closes
    float rangeDb = 80.0f;         ///< 0..100 dB, the deepest attenuation
    float ratio = 8.0f;            ///< 1..100, expansion ratio x:1
    float attackMs = 1.0f;         ///< 0.01..500 ms, gain rising
    float holdMs = 60.0f;          ///< 0..2000 ms
    float releaseMs = 120.0f;      ///< 1..5000 ms, gain falling
    float kneeDb = 3.0f;           ///< 0..24 dB, 0 is a hard knee
    float lookaheadMs = 3.0f;      ///< 0..20 ms
    float keyHighpassHz = 80.0f;   ///< 0..20000 Hz, 0 switches the key high-pass off
    float keyLowpassHz = 12000.0f; ///< 20..24000 Hz, at or above 0.49 x rate the key passes unfiltered
    std::int32_t detector = 0;     ///< 1 RMS, anything else peak
    float link = 1.0f;             ///< 0..1, 1 gates both channels on the louder key
    float keyGainDb = 0.0f;        ///< -36..36 dB
    bool adaptive = false;         ///< threshold follows the noise floor plus marginDb
    float marginDb = 12.0f;        ///< 0..36 dB
    bool learn = false;            ///< the floor averages the level over 1 s whatever the gate does
    bool listen = false;           ///< output the filtered key instead of the gated audio
    float mix = 1.0f;              ///< 0..1 wet fraction
    float outputDb = 0.0f;         ///< -24..24 dB
};

class GateEngine
{
public:
    /** Sizes the delay rings for the rate (8000..384000 Hz, non-finite gives 48000) and resets.
        The only call that allocates; maxBlockSize is not needed. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Clamps and stores the settings and derives the coefficients; audio thread. */
    void setParameters (const GateParameters& newParameters);

    /** Clears the signal state; every channel starts closed at -rangeDb (0 dB when ratio is 1),
        ramps at their targets. */
    void reset();

    /** In place on channels 0 and 1; sidechain may be null. Output is delayed by latencySamples. */
    void process (float* const* channels, int numChannels, int numSamples,
                  const float* const* sidechain, int numSidechainChannels);

private:
    template <int numProcessed, bool rampsMove>
    void processChannels (float* const* channels, int numSamples, const float* const* sidechain,
                          int numSidechainChannels) noexcept;

    // settings
    GateParameters parameters;
    double sampleRate = 48000.0;

public:
    /** Fixed delay of the audio path, lround(0.02 x rate) samples. */
    std::int32_t latencySamples = 0;

private:
    // ring geometry and derived timings in samples
    std::int32_t ringSize = 0;
    std::int32_t writeIndex = 0; // common write position of the six rings
    std::int32_t lookaheadSamples = 0;
    std::int32_t holdSamples = 0;

    // state: delay rings (index 0 left, 1 right), filters, detectors, gains
    std::vector<float> audioRing[2];
    std::vector<float> detectorRing[2];
    std::vector<float> keyRing[2];

    float keyPrevious[2] {};
    float highpassState[2] {};
    float lowpassState[2] {};
    float meanSquare[2] {};
    float peakLevel[2] {};
    // The followers of slow times are kept in double: at high rates their per-sample steps fall
    // below float resolution and a float state would stop short of its target.
    double gainDb[2] {};
    float cachedGainDb[2] {}; // the gain in float from which gainLinear was last computed
    double floorStateDb = -70.0; // the tracked noise floor; noiseFloorDb publishes it
    float gainLinear[2] { 1.0f, 1.0f };
    std::int32_t holdCounter[2] {};

public:
    /** Per-channel gate state, read by the processor after each block. */
    bool channelOpen[2] {};

private:
    // derived coefficients
    float highpassCoeff = 0.0f;
    float lowpassCoeff = 1.0f;
    float rmsCoeff = 0.0f;
    float peakDecayCoeff = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float keyGain = 1.0f;
    float rampStep = 1.0f;

    // ramps
    float enableRamp = 1.0f;
    float listenRamp = 0.0f;
    float mixRamp = 1.0f;
    float outputGainRamp = 1.0f;
    float outputGain = 1.0f;

    // noise-floor coefficients
    float learnCoeff = 0.0f;
    float floorRiseCoeff = 0.0f;
    float floorFallCoeff = 0.0f;

public:
    // meters, read by the processor after each block (dB)
    float keyLevelDb = -120.0f;          ///< detector level of the last sample
    float gainReductionDb = 0.0f;        ///< largest attenuation of the last sample, scaled by the enable ramp
    float noiseFloorDb = -70.0f;         ///< tracked noise floor
    float effectiveThresholdDb = -40.0f; ///< fixed or adaptive threshold in use
};

} // namespace orv
