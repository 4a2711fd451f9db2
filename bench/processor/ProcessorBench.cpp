// The whole plug-in as a host runs it: 48 kHz stereo in 512-sample host blocks, every module
// on with typical vocal settings, and every module off (the cost of the latency-aligned paths).

#include <juce_events/juce_events.h>

#include "BenchKit.h"
#include "PluginProcessor.h"

namespace
{
// Takes the value in the parameter's own units and converts it through the parameter's range to
// 0..1, notifying the host as a user edit would; the id must name an existing parameter, because
// the returned pointer is used directly.
void setParameter (OndrelProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Each run builds a fresh processor under a GUI-capable JUCE initialiser, optionally applies the
// vocal settings, prepares it at the bench rate and block size, then times processBlock on the
// blocks that bench::runEngine supplies.
void runProcessor (benchmark::State& state, bool everyModuleOn)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<OndrelProcessor>();

    if (everyModuleOn)
    {
        // Values are in each parameter's own units and are applied before prepareToPlay, so
        // preparation already sees the enabled modules.
        const std::pair<const char*, float> settings[] = {
            { "tune.enabled", 1 },   { "tune.scale", 1 },        { "tune.key", 9 },         { "tune.speed", 30 },
            { "comp.enabled", 1 },   { "comp.threshold", -24 },  { "comp.ratio", 3 },       { "deess.enabled", 1 },
            { "deess.threshold", -34 }, { "sat.enabled", 1 },    { "sat.bands", 2 },        { "sat.drive", 4 },
            { "sat.b2.drive", 6 },   { "sat.mix", 45 },          { "verb.enabled", 1 },     { "delay.enabled", 1 },
            { "delay.mix", 15 },     { "drive.enabled", 1 },     { "drive.amount", 10 },    { "drive.mix", 20 },
            { "eq.enabled", 1 },     { "eq.b1.type", 3 },        { "eq.b2.gain", -2.5f },   { "eq.b5.gain", 2 },
            { "eq.b6.type", 2 },     { "eq.b6.gain", 1.5f },     { "gate.enabled", 1 },     { "gate.threshold", -45 },
        };
        for (const auto& [id, value] : settings)
            setParameter (*processor, id, value);
    }

    // Rate and block size are set on the processor before prepareToPlay, in the same order a host
    // uses.
    processor->setRateAndBufferSizeDetails (bench::sampleRate, bench::blockSize);
    processor->prepareToPlay (bench::sampleRate, bench::blockSize);

    juce::AudioBuffer<float> block (2, bench::blockSize);
    // The MIDI buffer stays empty throughout the run.
    juce::MidiBuffer midi;
    bench::runEngine (state, [&] (float* const* channels, int numChannels, int numSamples) {
        // The buffer is pointed at the engine's channel pointers on every call, so it processes
        // those samples in place and copies nothing.
        block.setDataToReferTo (const_cast<float**> (channels), numChannels, numSamples);
        processor->processBlock (block, midi);
    });
}

void BM_ProcessorEveryModuleOn (benchmark::State& state) { runProcessor (state, true); }
void BM_ProcessorEveryModuleOff (benchmark::State& state) { runProcessor (state, false); }
} // namespace

// Both variants report their times in milliseconds.
BENCHMARK (BM_ProcessorEveryModuleOn)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessorEveryModuleOff)->Unit (benchmark::kMillisecond);
