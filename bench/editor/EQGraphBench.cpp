// Message-thread cost of the EQ graph's 20 Hz tick at its size on the EQ page (790 x 235 design
// units): the tick itself (parameter read, analyser step with two 2048-point transforms and the bar
// paths) and the repaint it asks for, rendered in software at editor scale 1.0 and 1.5. At 20 Hz the
// budget of one tick is 50 ms; the figure to compare against it is the sum of tick and paint.

#include <juce_events/juce_events.h>

#include "BenchKit.h"
#include "EQInstrument.h"
#include "PluginProcessor.h"

#include <cmath>
#include <random>

namespace
{
void setParameter (OndrelProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A processor with a typical vocal EQ and a graph on it, fed with fresh noise-plus-tone blocks. */
struct GraphRig
{
    GraphRig()
    {
        const std::pair<const char*, float> settings[] = {
            { "eq.enabled", 1 }, { "eq.b1.type", 3 },   { "eq.b2.gain", -2.5f }, { "eq.b4.gain", 3 },
            { "eq.b5.gain", 2 }, { "eq.b6.type", 2 },   { "eq.b6.gain", 1.5f },
        };
        for (const auto& [id, value] : settings)
            setParameter (*processor, id, value);

        processor->setRateAndBufferSizeDetails (48000.0, 512);
        graph = std::make_unique<orv::editor::EQInstrument> (*processor);
        graph->setSize (790, 235);
    }

    /** What the audio thread hands over every 2048 samples while the EQ page is shown. */
    void handOverBlocks()
    {
        for (int n = 0; n < orv::editor::EQInstrument::fftSize; ++n)
        {
            const auto tone = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (phase + n) / 48000.0);
            processor->eqAnalyserInput[n] = tone + noise (random);
            processor->eqAnalyserOutput[n] = 0.9f * processor->eqAnalyserInput[n];
        }

        phase += orv::editor::EQInstrument::fftSize;
        processor->eqAnalyserReady.store (true, std::memory_order_release);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<OndrelProcessor> processor = std::make_unique<OndrelProcessor>();
    std::unique_ptr<orv::editor::EQInstrument> graph;
    std::mt19937 random { 11 };
    std::uniform_real_distribution<float> noise { -0.03f, 0.03f };
    double phase = 0.0;
};

/** A tick that finds a fresh block with signal: the analyser's whole path, bars rebuilt. */
void BM_EQGraphTickWithAnalyser (benchmark::State& state)
{
    GraphRig rig;

    for (auto _ : state)
    {
        state.PauseTiming();
        rig.handOverBlocks();
        state.ResumeTiming();
        rig.graph->timerCallback();
    }
}

/** A tick after a band changed elsewhere (automation, the band controls): 8 x 512 response points. */
void BM_EQGraphTickWithBandChange (benchmark::State& state)
{
    GraphRig rig;
    float gain = 0.0f;

    for (auto _ : state)
    {
        state.PauseTiming();
        gain = gain > 5.0f ? -5.0f : gain + 0.5f;
        setParameter (*rig.processor, "eq.b4.gain", gain);
        state.ResumeTiming();
        rig.graph->timerCallback();
    }
}

/** A tick with nothing new: what the graph costs while the page is shown and the audio is stopped. */
void BM_EQGraphTickIdle (benchmark::State& state)
{
    GraphRig rig;
    rig.graph->lastBlockTime = juce::Time::getMillisecondCounterHiRes() + 1.0e9; // the bars hold

    for (auto _ : state)
        rig.graph->timerCallback();
}

/** The repaint one analyser tick asks for: the whole graph, in software, at the editor's scale. */
void BM_EQGraphPaint (benchmark::State& state)
{
    GraphRig rig;

    for (int i = 0; i < 10; ++i)
    {
        rig.handOverBlocks();
        rig.graph->timerCallback();
    }

    const auto scale = (float) state.range (0) / 100.0f;
    juce::Image target (juce::Image::ARGB, juce::roundToInt (790 * scale), juce::roundToInt (235 * scale), true);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        rig.graph->paintEntireComponent (g, false);
    }
}
} // namespace

BENCHMARK (BM_EQGraphTickWithAnalyser)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EQGraphTickWithBandChange)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EQGraphTickIdle)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EQGraphPaint)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
