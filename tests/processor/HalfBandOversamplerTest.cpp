/*
 * Tests orv::HalfBandOversampler against JUCE's 2x half-band equiripple FIR oversampler in the
 * configuration the saturation and distortion stages use. It checks that both report the same
 * latency and that the up- and down-sampled outputs match within about -110 dBFS for every block
 * size, with resets in between. It also checks that an impulse returns after the reported latency
 * and that processing allocates no memory. Each test pairs a processUp with a processDown of the
 * same channel count and block length.
 */
#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "HalfBandOversampler.h"

namespace
{
// 20 · log10(3e-6) ≈ -110.5 dB relative to full scale.
constexpr float tolerance = 3.0e-6f;   // -110 dBFS

/** JUCE's oversampler in the configuration the saturation and distortion stages use. */
std::unique_ptr<juce::dsp::Oversampling<float>> juceOversampler (int numChannels, int maxBlock)
{
    // Factor 1 means a single 2x stage. The two trues select maximum quality and integer latency,
    // so JUCE's latency is a whole number that can be compared with 49.
    auto o = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) numChannels, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    // Block sizes after this may not exceed maxBlock, which is why every test keeps n within the
    // prepared maximum.
    o->initProcessing ((size_t) maxBlock);
    return o;
}
} // namespace

TEST (HalfBandOversampler, ReportsJucesLatency)
{
    for (const int channels : { 1, 2 })
    {
        orv::HalfBandOversampler ours;
        ours.prepare (channels, 512);
        // 49 samples at the base rate, the same for one and two channels.
        EXPECT_EQ (ours.getLatencySamples(), 49);
        EXPECT_EQ ((float) ours.getLatencySamples(), juceOversampler (channels, 512)->getLatencyInSamples());
    }
}

TEST (HalfBandOversampler, MatchesJuceForEveryBlockSizeWithResets)
{
    // Random blocks of every size from 1 to the prepared maximum, a stage in between that bends
    // the oversampled signal, and a reset now and then: up-sampled and down-sampled outputs must
    // both stay within -110 dBFS of JUCE's.
    struct Case
    {
        int preparedChannels, processedChannels, maxBlock;
    };
    // {2, 2, 37} gives an odd maximum block, and {2, 1, 100} processes fewer channels than were
    // prepared.
    const Case cases[] { { 1, 1, 512 }, { 2, 2, 512 }, { 2, 2, 37 }, { 2, 1, 100 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.preparedChannels << " prepared, " << c.processedChannels
                                         << " processed, blocks up to " << c.maxBlock);
        auto reference = juceOversampler (c.preparedChannels, c.maxBlock);
        orv::HalfBandOversampler ours;
        ours.prepare (c.preparedChannels, c.maxBlock);

        std::mt19937 rng (17);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        juce::AudioBuffer<float> input (c.processedChannels, c.maxBlock), expected (c.processedChannels, c.maxBlock),
            actual (c.processedChannels, c.maxBlock);

        float largestUp = 0.0f, largestDown = 0.0f;
        for (int n = 1; n <= c.maxBlock; ++n)
        {
            // Every seventh block size resets both filters at the same moment, so any state the
            // reset leaves behind shows up as a mismatch.
            if (n % 7 == 0)
            {
                reference->reset();
                ours.reset();
            }

            for (int ch = 0; ch < c.processedChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    input.setSample (ch, i, uniform (rng) * (n % 3 == 0 ? 30.0f : 1.0f));

            juce::dsp::AudioBlock<const float> in (input.getArrayOfReadPointers(), (size_t) c.processedChannels, (size_t) n);
            auto up = reference->processSamplesUp (in);
            // processUp returns the oversampler's own 2n-sample buffers, which the loop below
            // overwrites in place.
            float* const* oursUp = ours.processUp (input.getArrayOfReadPointers(), c.processedChannels, n);

            for (int ch = 0; ch < c.processedChannels; ++ch)
                for (int i = 0; i < 2 * n; ++i)
                {
                    const float u = up.getSample (ch, i);
                    const float difference = std::abs (oursUp[ch][i] - u);
                    largestUp = std::max (largestUp, difference);
                    ASSERT_LE (difference, tolerance) << "up, block " << n << ", channel " << ch << ", sample " << i;

                    // The same stage output in both, so that the down-sampling is compared alone.
                    const float bent = std::tanh (3.0f * u);
                    // The same tanh output is written into both up-sampled buffers, so the
                    // down-sampling filters start from identical inputs.
                    up.setSample (ch, i, bent);
                    oursUp[ch][i] = bent;
                }

            juce::dsp::AudioBlock<float> out (expected.getArrayOfWritePointers(), (size_t) c.processedChannels, (size_t) n);
            reference->processSamplesDown (out);
            ours.processDown (actual.getArrayOfWritePointers(), c.processedChannels, n);

            for (int ch = 0; ch < c.processedChannels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float difference = std::abs (actual.getSample (ch, i) - expected.getSample (ch, i));
                    largestDown = std::max (largestDown, difference);
                    ASSERT_LE (difference, tolerance) << "down, block " << n << ", channel " << ch << ", sample " << i;
                }
        }
        // The worst differences are recorded as test properties, showing the margin left under the
        // tolerance.
        RecordProperty ("largestUpDifference", std::to_string (largestUp));
        RecordProperty ("largestDownDifference", std::to_string (largestDown));
    }
}

TEST (HalfBandOversampler, ImpulseComesBackAfterTheLatency)
{
    orv::HalfBandOversampler ours;
    ours.prepare (1, 256);

    std::vector<float> x (256, 0.0f), y (256, 0.0f);
    // With the 49-sample latency, the peak should come back at sample 59.
    x[10] = 1.0f;
    const float* in[] { x.data() };
    float* out[] { y.data() };
    ours.processUp (in, 1, 256);
    ours.processDown (out, 1, 256);

    // The peak is chosen by magnitude, so a negative sample with a larger magnitude would also
    // count.
    const auto peak = std::max_element (y.begin(), y.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - y.begin(), 10 + ours.getLatencySamples());
    EXPECT_NEAR (*peak, 1.0f, 0.05f);   // band-limiting spreads the impulse a little
}

TEST (HalfBandOversampler, ProcessingDoesNotAllocate)
{
    orv::HalfBandOversampler ours;
    ours.prepare (2, 512);
    std::vector<float> left (512, 0.25f), right (512, -0.5f);
    float* channels[] { left.data(), right.data() };

    // Allocations are counted from here on, which covers the processing calls and the reset.
    testkit::AllocationCounter counter;
    // The sizes cover the maximum, the minimum and an odd size in between.
    for (const int n : { 512, 1, 333 })
    {
        // The same arrays serve as input and output, so down-sampling writes over the original
        // samples.
        ours.processUp (channels, 2, n);
        ours.processDown (channels, 2, n);
    }
    ours.reset();
    EXPECT_EQ (counter.count(), 0u);
}
