#pragma once

// Multiband saturation: the voice is split into one to six bands by a chain of one-pole
// low-passes whose bands always sum back to the input; each band is driven into one of the
// shared curves with antiderivative anti-aliasing, and only the change it adds (harmonics and
// level) reaches the output, through a 5 Hz DC blocker and a master mix. The processor runs it
// at twice the host rate, inside its oversampler.

#include <array>
#include <cstdint>

namespace orv
{

class SaturationCurves;

/** Settings of one band; percentages are 0..1 fractions. */
struct SatBandParameters
{
    float driveDb = 0.0f;     ///< 0..36 dB, added to the master drive
    float mix = 1.0f;         ///< 0..1, share of the added harmonics
    float levelDb = 0.0f;     ///< -36..24 dB, band output level
    std::int32_t style = 0;   ///< curve 0..6: Tape, Tube, Transformer, Soft Clip, Fold, Bitcrush, Rectify
};

/** Settings of the whole engine, filled by the processor's parameter refresh. */
struct SatParameters
{
    bool enabled = true;
    std::int32_t bandCount = 1;                                            ///< 1..6
    std::array<float, 5> crossovers { 60.0f, 250.0f, 1000.0f, 4000.0f, 10000.0f }; ///< Hz, 20..0.45 x rate
    float driveDb = 0.0f;                                                  ///< 0..36 dB master drive
    float mix = 1.0f;                                                      ///< 0..1 master mix
    std::array<SatBandParameters, 6> bands {};
};

class OrvSat
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int maxBands = 6;

    /** Binds the shared curves and derives the rate-dependent constants; message thread, before
        processing. Any rate is accepted (non-finite or below 8000 Hz gives 48000 Hz). */
    void prepare (double newSampleRate, int maxBlockSize);

    /** Clamps and stores the settings; they glide (5 ms) or crossfade (6 ms) from the next sample
        on, except right after prepare or reset, when they apply at once. Audio thread. */
    void setParameters (const SatParameters& newParameters) noexcept;

    /** Clears every channel's history and settles the glides and fades; keeps the settings. */
    void reset() noexcept;

    /** Processes up to eight channels in place; further channels are left untouched. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    struct ChannelState
    {
        std::array<float, maxBands - 1> split {};  ///< low-pass states of the band split
        std::array<float, maxBands> previous {};   ///< each band's previous undriven sample
        std::array<bool, maxBands> hasPrevious {};
        float dcInput = 0.0f, dcOutput = 0.0f;
    };

    /** The band loop's constants for one sample, as the per-sample path uses them. */
    struct BandSetup
    {
        int numBands;
        float dcPole, masterMix;
        std::array<float, maxBands - 1> splitCoefficient;
        std::array<float, maxBands> driveGain, wetAmount, levelGain, styleFade;
        std::array<std::int32_t, maxBands> activeStyle, nextStyle;
    };

    void settleStyles() noexcept;
    bool isSettled (int numBands) const noexcept;
    void updateSettings (int numBands, float rate) noexcept;
    void advanceStyleFades (int numBands) noexcept;
    BandSetup makeSetup (int numBands, float dcPole) const noexcept;

    /** One sample of one channel, the general case: glides and style fades may be running. */
    static float processSample (const BandSetup& setup, const SaturationCurves& shapes, ChannelState& state,
                                float input) noexcept;

    /** Samples start..end of every channel while nothing glides or fades. */
    template <int NumBands>
    void processSettled (float* const* channels, int usedChannels, int start, int end, float dcPole) noexcept;

    // State of the signal path
    std::array<ChannelState, maxChannels> channelState {};

    // Settings: the clamped record of the last setParameters call and its gliding copy
    SatParameters target;
    SatParameters current;

    // Derived values: style fades, split coefficients and band gains
    std::array<std::int32_t, maxBands> activeStyle {};
    std::array<std::int32_t, maxBands> nextStyle {};
    std::array<float, maxBands> styleFade { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, maxBands - 1> splitCoefficient {};
    std::array<float, maxBands> driveGain {};
    std::array<float, maxBands> wetAmount {};
    std::array<float, maxBands> levelGain {};
    bool coefficientsValid = false;

    // Shared curves and rate-dependent constants
    const SaturationCurves* curves = nullptr;
    double sampleRate = 48000.0;
    float smoothing = 0.01f;
    float fadeIncrement = 1.0f / 288.0f;
    bool fresh = true;
};

} // namespace orv
