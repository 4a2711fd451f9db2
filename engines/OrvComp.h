#pragma once

// Vocal compressor: an instantaneous per-channel peak detector with optional low-cut emphasis
// ("thrust"), a stereo link towards the loudest channel, hard or quadratic knees, feed-forward
// or feedback ("Old") detection, attack/release smoothing of the reduction in dB, makeup and mix.

#include <cstdint>

namespace orv
{

/** Compressor settings, in plain units; setParameters replaces non-finite values and clamps. */
struct CompParameters
{
    bool enabled = true;            ///< off: the engine only sanitises samples
    float thresholdDb = -18.0f;     ///< -80..20 dB
    float ratio = 4.0f;             ///< 1..100 (x:1)
    float attackMs = 10.0f;         ///< 0.01..1000 ms
    float releaseMs = 100.0f;       ///< 1..5000 ms
    std::int32_t knee = 1;          ///< 0 Hard, 1 Medium (6 dB), 2 Soft (12 dB)
    float makeupDb = 0.0f;          ///< -24..36 dB
    float mix = 1.0f;               ///< wet fraction, 0..1
    bool oldTopology = false;       ///< true: feedback detector on the previous output ("Old")
    std::int32_t thrust = 0;        ///< detector emphasis: 0 Normal, 1 Medium, 2 Loud
    float link = 1.0f;              ///< 0: each channel on its own level, 1: all on the loudest
};

class OrvComp
{
public:
    static constexpr int maxChannels = 8;

    /** Sets the rate (below 8000 Hz or not finite: 48000), clears all state and re-derives the
        coefficients. maxBlockSize is unused. Not on the audio thread while audio runs. */
    void prepare (double newSampleRate, int maxBlockSize);

    /** Stores a clamped copy of the settings; threshold, ratio, makeup, mix and link glide over
        5 ms except right after prepare or reset, when they apply at once. Audio thread. */
    void setParameters (const CompParameters& parameters);

    /** Clears detectors, reductions and the meter, and ends any glide. Audio thread. */
    void reset();

    /** Processes up to eight channels in place; null channel pointers are skipped. Audio thread. */
    void process (float* const* channels, int numChannels, int numSamples);

private:
    struct ChannelState
    {
        float lastOutput = 0.0f;     // previous compressed sample, before makeup and mix
        float emphasisLow = 0.0f;    // 100 Hz one-pole low-pass of the detector input
        float emphasisHigh = 0.0f;   // 1500 Hz one-pole low-pass of the detector input
        double reductionDb = 0.0;    // smoothed gain reduction, 0..72 dB; double so slow times reach their target
    };

    /** The enabled path for `count` channels with samples. */
    template <int count>
    void processChannels (float* const* active, const int* stateIndex, int numSamples) noexcept;

    /** The enabled path for `count` channels with samples, in the feed-forward topology. */
    template <int count>
    void processFeedForward (float* const* active, const int* stateIndex, int numSamples) noexcept;

    /** The enabled path for `count` channels with samples, in the feedback topology. */
    template <int count>
    void processFeedback (float* const* active, const int* stateIndex, int numSamples) noexcept;

    /** Advances the glides by one sample; returns the makeup gain in force. */
    float glideOneSample() noexcept;

    ChannelState channelState[maxChannels] {};
    CompParameters target;           // clamped settings of the last setParameters call
    CompParameters current;          // settings in force, gliding towards target
    double sampleRate = 48000.0;
    float smoothing = 0.01f;         // per-sample one-pole glide step (5 ms)

public:
    /** Largest reduction of the last enabled process call in dB, over all channels (0 when disabled). */
    float gainReductionDb = 0.0f;

private:
    bool fresh = true;               // the next settings apply without a glide
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float emphasisLowCoefficient = 0.0f;
    float emphasisHighCoefficient = 0.0f;
    float makeupAppliedDb = 0.0f;    // makeup from which makeupGain was last computed
    float makeupGain = 1.0f;
};

} // namespace orv
