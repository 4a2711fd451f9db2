#pragma once

// Distortion: the input is amplified, offset by a bias, shaped by one of six styles with
// antiderivative anti-aliasing, and the bias's own contribution is taken out again, so that
// silence stays silent and the bias adds no DC step. A 5 Hz DC blocker, a one-pole tone low-pass
// and an output gain follow before the mix with the input. The processor runs it at twice the
// host rate, inside its oversampler.

#include <array>
#include <cstdint>

namespace orv
{

class SaturationCurves;

/** Settings of the distortion, filled by the processor's parameter refresh. */
struct DriveParameters
{
    bool enabled = false;
    float driveDb = 8.0f;     ///< 0..48 dB input gain into the shaper
    float toneHz = 6000.0f;   ///< 100 Hz..0.45 x rate, tone low-pass cutoff
    float bias = 0.0f;        ///< -1..1, offset added to the driven signal
    float outputDb = -6.0f;   ///< -36..24 dB
    float mix = 0.35f;        ///< 0..1
    std::int32_t style = 0;   ///< 0 Soft Clip, 1 Tube, 2 Hard Clip, 3 Wavefold, 4 Bitcrush, 5 Rectify
};

class OrvDrive
{
public:
    static constexpr int maxChannels = 2;

    /** Binds the shared curves and derives the rate-dependent constants; message thread, before
        processing. Non-finite rates give 96000 Hz, others are clamped to 8000..768000 Hz. */
    void prepare (double newSampleRate, int maxBlockSize);

    /** Clamps and stores the settings; they glide (5 ms), crossfade (6 ms styles) or fade (10 ms
        on/off) from the next sample on, except right after prepare or reset. Audio thread. */
    void setParameters (const DriveParameters& newParameters) noexcept;

    /** Clears the history and settles the glides and fades; keeps the settings. */
    void reset() noexcept;

    /** Processes up to two channels in place; further channels are left untouched. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    struct ChannelState
    {
        float previous = 0.0f;   ///< last (sanitised) input sample
        float tone = 0.0f;       ///< tone low-pass state
        float dcInput = 0.0f, dcOutput = 0.0f;
        bool hasPrevious = false;
    };

    /** The shaped output for the driven input moving from b to a. */
    float shape (int style, float a, float b) const noexcept;
    /** The style's output for a silent input: the bias's own contribution. */
    float offsetOf (int style) const noexcept;
    void settle() noexcept;
    bool isSettled (float* const* channels, int usedChannels) const noexcept;
    /** Samples start..end while the engine is fully on and nothing glides or fades. */
    void processSettled (float* const* channels, int usedChannels, int start, int end, float dcPole) noexcept;

    // State of the signal path
    std::array<ChannelState, maxChannels> channelState {};

    // Settings: the clamped record of the last setParameters call and its gliding copy
    DriveParameters target;
    DriveParameters current;

    // Shared tables, rate-dependent constants and derived values
    const SaturationCurves* curves = nullptr;
    double sampleRate = 48000.0;
    float smoothing = 0.0f;
    float enableFade = 0.0f;
    float styleFade = 1.0f;
    float driveGain = 1.0f, outputGain = 1.0f;
    float toneCoefficient = 0.0f;
    float biasOffset = 0.0f, nextBiasOffset = 0.0f;
    bool derivedValid = false;
    std::int32_t activeStyle = 0, nextStyle = 0;
    bool fresh = true;
    bool historyCleared = true;
};

} // namespace orv
