// The spectrum behind the EQ graph, fed with synthetic analyser blocks and with blocks the
// processor's chain hands over.

#include "SpectrumAnalyser.h"

#include "EQInstrument.h"
#include "EditorHarness.h"
#include "EditorLook.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using orv::editor::EQInstrument;
namespace spectrum = orv::editor::spectrum;

namespace
{
constexpr int blockSize = EQInstrument::fftSize;

/** The display bin whose frequency is nearest to freqHz. */
int displayBinOf (double freqHz)
{
    return juce::roundToInt (511.0 * std::log (freqHz / 20.0) / std::log (1000.0));
}

class Analyser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        graph = std::make_unique<EQInstrument> (processor);
        graph->setSize (790, 235);
    }

    /** Hands a pair of blocks to the graph as the audio thread would, then runs one tick. */
    void tick (const std::function<float (int)>& input, const std::function<float (int)>& output)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            processor.eqAnalyserInput[n] = input (n);
            processor.eqAnalyserOutput[n] = output (n);
        }

        processor.eqAnalyserReady.store (true, std::memory_order_release);
        graph->timerCallback();
    }

    void tickBoth (const std::function<float (int)>& signal) { tick (signal, signal); }

    static std::function<float (int)> sine (double freqHz, double rate = 48000.0, float amplitude = 1.0f)
    {
        return [=] (int n) { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freqHz * n / rate); };
    }

    static float silence (int) { return 0.0f; }

    OndrelProcessor processor;
    std::unique_ptr<EQInstrument> graph;
};

//==================================================================================================
TEST (AnalyserMath, WindowGainAndDisplayBins)
{
    juce::dsp::WindowingFunction<float> window ((size_t) blockSize, juce::dsp::WindowingFunction<float>::hann, false);
    EXPECT_NEAR (spectrum::windowGain (window, blockSize), 2.0f / 1023.5f, 1e-5f);

    EXPECT_DOUBLE_EQ (spectrum::displayBinFrequency (0), 20.0);
    EXPECT_NEAR (spectrum::displayBinFrequency (511), 20000.0, 1e-6);

    // Rise closes 0.55 of the distance, fall 0.18, and both snap within 0.05 dB.
    EXPECT_FLOAT_EQ (spectrum::smoothLevel (-90.0f, 0.0f), -90.0f + 0.55f * 90.0f);
    EXPECT_FLOAT_EQ (spectrum::smoothLevel (0.0f, -90.0f), -0.18f * 90.0f);
    EXPECT_FLOAT_EQ (spectrum::smoothLevel (-89.97f, -90.0f), -90.0f);
    EXPECT_FLOAT_EQ (spectrum::smoothLevel (-0.1f, 0.0f), 0.0f);

    // The lowest display bins all read FFT bin 1; bin 0 (DC) never counts.
    float magnitudes[blockSize] {};
    magnitudes[0] = 1000.0f;
    magnitudes[1] = 0.5f;
    EXPECT_NEAR (spectrum::binTarget (magnitudes, blockSize, 0, 48000.0, 1.0f), 20.0f * std::log10 (0.5f), 1e-4f);
    EXPECT_NEAR (spectrum::binTarget (magnitudes, blockSize, 1, 48000.0, 1.0f), 20.0f * std::log10 (0.5f), 1e-4f);
    // Levels stay within -90..0 dBFS.
    magnitudes[1] = 1.0e6f;
    EXPECT_FLOAT_EQ (spectrum::binTarget (magnitudes, blockSize, 0, 48000.0, 1.0f), 0.0f);
    magnitudes[1] = 1.0e-9f;
    EXPECT_FLOAT_EQ (spectrum::binTarget (magnitudes, blockSize, 0, 48000.0, 1.0f), -90.0f);
    // Above half the rate the FFT range is empty.
    EXPECT_FLOAT_EQ (spectrum::binTarget (magnitudes, blockSize, 511, 32000.0, 1.0f), -90.0f);
}

TEST_F (Analyser, AFullScaleSineRisesToAboutZeroDbfsAndTheFlagIsHandedBack)
{
    const auto bin = displayBinOf (1000.0);
    tickBoth (sine (1000.0));
    EXPECT_FALSE (processor.eqAnalyserReady.load()) << "the graph hands the blocks back";
    EXPECT_FLOAT_EQ (graph->spectrumLevel, 1.0f);

    const auto first = graph->inputSpectrum[bin];
    EXPECT_GT (first, -90.0f + 0.55f * 87.0f);
    EXPECT_LT (first, -90.0f + 0.55f * 90.0f + 0.01f);

    for (int i = 0; i < 20; ++i)
        tickBoth (sine (1000.0));

    EXPECT_NEAR (graph->inputSpectrum[bin], 0.0f, 1.5f);
    EXPECT_FLOAT_EQ (graph->inputSpectrum[bin], graph->outputSpectrum[bin]);
    // Far from the tone the spectrum stays low (the Hann window's side lobes fall fast).
    EXPECT_LT (graph->inputSpectrum[displayBinOf (100.0)], -60.0f);
    EXPECT_LT (graph->inputSpectrum[displayBinOf (10000.0)], -60.0f);
}

TEST_F (Analyser, SilenceFallsToTheFloorAndTheFillsDim)
{
    const auto bin = displayBinOf (1000.0);

    for (int i = 0; i < 25; ++i)
        tickBoth (sine (1000.0));

    auto level = graph->inputSpectrum[bin];
    float brightness = 1.0f;

    for (int i = 0; i < 60; ++i)
    {
        tickBoth (silence);
        const auto expected = spectrum::smoothLevel (level, -90.0f);
        EXPECT_FLOAT_EQ (graph->inputSpectrum[bin], expected) << "tick " << i;
        brightness = std::max (brightness * 0.84f, 0.2f);
        EXPECT_NEAR (graph->spectrumLevel, brightness, 1e-5f) << "tick " << i;
        level = expected;
    }

    EXPECT_FLOAT_EQ (graph->inputSpectrum[bin], -90.0f);
    EXPECT_FLOAT_EQ (graph->spectrumLevel, 0.2f);
    EXPECT_TRUE (graph->outputPath.getBounds().getHeight() < 0.01f) << "every bar at the floor has no height";
}

TEST_F (Analyser, WithoutBlocksTheBarsHoldBriefly)
{
    for (int i = 0; i < 10; ++i)
        tickBoth (sine (2000.0));

    const auto bin = displayBinOf (2000.0);
    const auto held = graph->inputSpectrum[bin];

    // A tick without a fresh block soon after the last one keeps everything.
    graph->timerCallback();
    EXPECT_FLOAT_EQ (graph->inputSpectrum[bin], held);
    EXPECT_FLOAT_EQ (graph->spectrumLevel, 1.0f);

    // Once the last block is older than 180 ms the bars fall (the page was hidden, or audio stopped).
    graph->lastBlockTime = juce::Time::getMillisecondCounterHiRes() - 200.0;
    graph->timerCallback();
    EXPECT_FLOAT_EQ (graph->inputSpectrum[bin], spectrum::smoothLevel (held, -90.0f));
    EXPECT_FLOAT_EQ (graph->spectrumLevel, 0.84f);
}

TEST_F (Analyser, TheGraphsOwnTimerTakesBlocksOnlyWhileItRuns)
{
    // What the surface does on the EQ page: one direct tick, then the timer at 20 Hz.
    graph->timerCallback();
    graph->startTimerHz (20);

    const auto bin = displayBinOf (1000.0);
    for (int i = 0; i < 6 && graph->inputSpectrum[bin] < -10.0f; ++i)
    {
        for (int n = 0; n < blockSize; ++n)
            processor.eqAnalyserInput[n] = processor.eqAnalyserOutput[n] = sine (1000.0) (n);
        processor.eqAnalyserReady.store (true, std::memory_order_release);
        harness::pumpUntil ([&] { return ! processor.eqAnalyserReady.load(); });
        EXPECT_FALSE (processor.eqAnalyserReady.load()) << "a running timer takes every block";
    }
    EXPECT_GT (graph->inputSpectrum[bin], -10.0f);

    // On any other page the timer stops: blocks wait, the spectrum holds.
    graph->stopTimer();
    const auto held = graph->inputSpectrum[bin];
    processor.eqAnalyserReady.store (true, std::memory_order_release);
    harness::pumpMessages (120);
    EXPECT_TRUE (processor.eqAnalyserReady.load());
    EXPECT_FLOAT_EQ (graph->inputSpectrum[bin], held);
}

TEST_F (Analyser, NonFiniteSamplesCountAsSilence)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    tick ([=] (int n) { return n % 2 == 0 ? nan : 1.0e-6f; }, [=] (int n) { return n % 3 == 0 ? inf : -inf; });

    EXPECT_FLOAT_EQ (graph->spectrumLevel, 0.2f);
    for (int i = 0; i < EQInstrument::numDisplayBins; ++i)
    {
        ASSERT_FLOAT_EQ (graph->inputSpectrum[i], -90.0f) << i;
        ASSERT_FLOAT_EQ (graph->outputSpectrum[i], -90.0f) << i;
    }
}

TEST_F (Analyser, AtThirtyTwoKilohertzNothingIsDrawnAboveSixteen)
{
    processor.setRateAndBufferSizeDetails (32000.0, 512);
    std::mt19937 random (17);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int i = 0; i < 20; ++i)
        tickBoth ([&] (int) { return noise (random); });

    EXPECT_GT (graph->inputSpectrum[displayBinOf (10000.0)], -60.0f);

    for (int i = displayBinOf (16000.0) + 2; i < EQInstrument::numDisplayBins; ++i)
        EXPECT_FLOAT_EQ (graph->inputSpectrum[i], -90.0f) << i;

    // No bar to the right of 16 kHz rises above the floor of the plot.
    const auto x16k = EQInstrument::frequencyToX (16000.0, 790.0f);
    for (auto x = x16k + 6.0f; x < 790.0f - 28.0f; x += 0.5f)
        ASSERT_FALSE (graph->inputPath.contains (x, 235.0f - 24.5f)) << x;
    EXPECT_TRUE (graph->inputPath.contains (EQInstrument::frequencyToX (8000.0, 790.0f) + 0.5f, 235.0f - 24.5f));
}

TEST_F (Analyser, BarsSpanTheirLevelsFromTheFloorOfThePlot)
{
    std::fill (std::begin (graph->inputSpectrum), std::end (graph->inputSpectrum), -90.0f);
    std::fill (std::begin (graph->outputSpectrum), std::end (graph->outputSpectrum), -45.0f);
    graph->inputSpectrum[301] = 0.0f; // bar 100 covers display bins 300..302
    graph->buildSpectrumPaths();

    const float w = 790.0f, h = 235.0f;
    const auto in = graph->inputPath.getBounds();
    EXPECT_NEAR (in.getY(), 17.0f, 1e-3f) << "a bar at 0 dBFS reaches the top of the plot";
    EXPECT_NEAR (in.getBottom(), h - 24.0f, 1e-3f);
    EXPECT_NEAR (in.getX(), 28.0f, 1e-3f) << "the floor bars have no height but keep their place";

    const auto out = graph->outputPath.getBounds();
    EXPECT_NEAR (out.getY(), 17.0f + (h - 41.0f) * 0.5f, 1e-3f);
    EXPECT_NEAR (out.getRight(), 28.0f + 510.0f * (w - 56.0f) / 512.0f + (w - 56.0f) / 170.0f - 0.7f, 1e-3f);
}

//==================================================================================================
// The processor's own hand-off: pre- and post-EQ blocks of the chain.

class ChainAnalyser : public Analyser
{
protected:
    void SetUp() override
    {
        Analyser::SetUp();
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        processor.eqAnalyserEnabled = true;
    }

    void TearDown() override { processor.releaseResources(); }

    void set (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** Runs seeded noise through the chain and ticks the graph once per completed block. */
    void runNoise (int ticks)
    {
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int t = 0; t < ticks; ++t)
        {
            for (int b = 0; b < blockSize / 512; ++b)
            {
                for (int n = 0; n < 512; ++n)
                    buffer.setSample (0, n, noise (random)), buffer.setSample (1, n, buffer.getSample (0, n));

                processor.processBlock (buffer, midi);
            }

            ASSERT_TRUE (processor.eqAnalyserReady.load()) << "tick " << t;
            graph->timerCallback();
        }
    }

    /** Mean of output minus input over the display bins around freqHz (+-1/6 octave). */
    float outputOverInput (double freqHz) const
    {
        const int lo = displayBinOf (freqHz / 1.122), hi = displayBinOf (freqHz * 1.122);
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i)
            sum += graph->outputSpectrum[i] - graph->inputSpectrum[i];
        return (float) (sum / (hi - lo + 1));
    }
};

TEST_F (ChainAnalyser, AFlatEqShowsEqualSpectraAndABoostRaisesOnlyTheOutput)
{
    set ("eq.enabled", 1.0f);
    runNoise (12);

    for (const double f : { 100.0, 1000.0, 4000.0, 12000.0 })
        EXPECT_NEAR (outputOverInput (f), 0.0f, 0.05f) << f;

    set ("eq.b4.freq", 1000.0f);
    set ("eq.b4.gain", 12.0f);
    set ("eq.b4.q", 2.0f);
    runNoise (20);

    EXPECT_NEAR (outputOverInput (1000.0), 12.0f, 2.0f);
    EXPECT_NEAR (outputOverInput (100.0), 0.0f, 0.5f);
    EXPECT_NEAR (outputOverInput (12000.0), 0.0f, 0.5f);
    EXPECT_GT (graph->inputSpectrum[displayBinOf (1000.0)], -60.0f);
}

//==================================================================================================
TEST_F (Analyser, RendersTheSpectrumBehindTheCurves)
{
    auto* p = processor.parameters.getParameter ("eq.enabled");
    p->setValueNotifyingHost (1.0f);
    auto set = [this] (const juce::String& id, float v)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
    };
    set ("eq.b3.gain", -5.0f);
    set ("eq.b5.gain", 8.0f);
    set ("eq.b5.q", 1.5f);
    graph->selectBand (4);

    // A voice-like input: harmonics of 220 Hz falling 6 dB per octave, plus a little noise; the
    // output a little brighter around 3 kHz, as the boost would make it.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    auto voice = [&] (float presence)
    {
        return [&random, &noise, presence] (int n)
        {
            float x = noise (random);
            for (int k = 1; k <= 40; ++k)
            {
                const auto f = 220.0 * k;
                const auto boost = presence * (float) std::exp (-std::pow (std::log2 (f / 3000.0), 2.0) * 4.0);
                x += (0.3f / (float) k) * (1.0f + boost)
                     * (float) std::sin (2.0 * juce::MathConstants<double>::pi * f * n / 48000.0);
            }
            return x;
        };
    };

    for (int i = 0; i < 15; ++i)
        tick (voice (0.0f), voice (1.5f));

    for (const float scale : { 1.0f, 1.5f })
    {
        auto image = harness::snapshotAndSave (*graph, "eqgraph-analyser", scale);
        // Under the 220 Hz bars, low in the plot: the input fill over the background.
        const juce::Point<float> underBars { EQInstrument::frequencyToX (220.0, 790.0f) + 1.0f, 205.0f };
        EXPECT_GT (harness::pixelAt (image, underBars, scale).getGreen(), 0x30);
    }
}
} // namespace
