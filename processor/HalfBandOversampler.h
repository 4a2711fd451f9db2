#pragma once

// 2x up- and down-sampling for the saturation and distortion stages: the half-band equiripple
// FIR pair that juce::dsp::Oversampling<float> designs for one 2x stage at maximum quality with
// integer latency, with the same coefficients, latency and reset behaviour, computed polyphase.
// A half-band filter has every second tap zero except the centre one, so each output sample of
// either direction is one short symmetric FIR over the input's even (or odd) phase plus one
// scaled, delayed sample. Those FIRs run over linear history buffers, several output samples per
// vector, instead of sample by sample with a shift of the filter state.

#include <array>
#include <vector>

namespace orv
{

class HalfBandOversampler
{
public:
    static constexpr int maxChannels = 2;

    /** Designs both filters (from JUCE's own half-band design) and sizes every buffer for blocks
        of up to maxBlockSize host samples on 1 or 2 channels, then resets. Message thread; the
        only call that allocates. */
    void prepare (int numChannels, int maxBlockSize);

    /** Clears the filter histories and the oversampled buffer. */
    void reset() noexcept;

    /** Channels prepared for: 1 or 2 (0 before prepare). */
    int getNumChannels() const noexcept { return numPreparedChannels; }

    /** Up-sampling plus down-sampling delay in host samples (49 for this design). */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** Up-samples the first min(numChannels, prepared channels) channels of numSamples host
        samples (at most the prepared block size) into the oversampled buffer and returns its
        channel pointers, 2 x numSamples samples each, for processing in place. */
    float* const* processUp (const float* const* input, int numChannels, int numSamples) noexcept;

    /** Down-samples the oversampled buffer's 2 x numSamples samples back into the first
        min(numChannels, prepared channels) output channels. */
    void processDown (float* const* output, int numChannels, int numSamples) noexcept;

private:
    /** One side of a half-band FIR: the non-zero taps left of the centre (every second one from
        the first) and the centre tap, each with the gain the direction needs. */
    struct HalfBand
    {
        std::vector<float> sideTaps;
        std::vector<float> sideTapLanes;   ///< each side tap four times over, one vector load per tap
        float centreTap = 0.0f;
        int centre = 0;   ///< index of the centre tap; odd, so the side taps sit at even indices
    };

    static HalfBand halfBandOf (const float* taps, int numTaps, float gain);

    // settings
    int numPreparedChannels = 0;
    bool useAvx = false;   ///< the processor has AVX and this build an eight-lane filter for it
    int maxBlock = 0;
    int latencySamples = 0;

    // derived: the two filters
    HalfBand up, down;

    // state: per channel, the input history followed by the block (up), the even and odd phases
    // of the oversampled signal with their histories (down), and the oversampled block itself
    std::array<std::vector<float>, maxChannels> upHistory, downEven, downOdd, oversampled;
    float* oversampledChannels[maxChannels] {};
};

} // namespace orv
