// The 2x oversampling around the saturation and distortion stages: the oversampler alone (the
// project's polyphase one and JUCE's direct-form one, which it replaces and must match) and the
// distortion and multiband saturation stages as the processor runs them, oversampler included.

#include <juce_dsp/juce_dsp.h>

#include "BenchKit.h"
#include "HalfBandOversampler.h"
#include "OrvDrive.h"
#include "OrvSat.h"

namespace
{
/** Up-samples, lets stage(float* const*, int, int) process the oversampled block, down-samples. */
template <typename Stage>
void runHalfBand (benchmark::State& state, Stage&& stage)
{
    orv::HalfBandOversampler oversampler;
    oversampler.prepare (2, bench::blockSize);
    bench::runEngine (state, [&] (float* const* channels, int numChannels, int numSamples) {
        float* const* up = oversampler.processUp (channels, numChannels, numSamples);
        stage (up, numChannels, 2 * numSamples);
        oversampler.processDown (channels, numChannels, numSamples);
    });
}

void BM_OversamplerHalfBand (benchmark::State& state)
{
    runHalfBand (state, [] (float* const*, int, int) {});
}

void BM_OversamplerJuce (benchmark::State& state)
{
    juce::dsp::Oversampling<float> oversampler (2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler.initProcessing (bench::blockSize);
    bench::runEngine (state, [&] (float* const* channels, int numChannels, int numSamples) {
        juce::dsp::AudioBlock<float> block (channels, (size_t) numChannels, (size_t) numSamples);
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
    });
}

/** The distortion stage of the chain: the engine's own benchmark settings at twice the rate. */
void BM_DriveStage (benchmark::State& state)
{
    orv::OrvDrive drive;
    drive.prepare (2.0 * bench::sampleRate, 2 * bench::blockSize);
    orv::DriveParameters p;
    p.enabled = true;
    p.driveDb = 18.0f;
    p.bias = 0.1f;
    p.mix = 1.0f;
    drive.setParameters (p);
    runHalfBand (state, [&] (float* const* channels, int numChannels, int numSamples) {
        drive.process (channels, numChannels, numSamples);
    });
}

/** The multiband saturation stage with the chain benchmark's settings: three bands,
    the second one driven harder. */
void BM_SatStage (benchmark::State& state)
{
    orv::OrvSat sat;
    sat.prepare (2.0 * bench::sampleRate, 2 * bench::blockSize);
    orv::SatParameters p;
    p.enabled = true;
    p.bandCount = 3;
    p.driveDb = 4.0f;
    p.mix = 0.45f;
    p.bands[1].driveDb = 6.0f;
    sat.setParameters (p);
    runHalfBand (state, [&] (float* const* channels, int numChannels, int numSamples) {
        sat.process (channels, numChannels, numSamples);
    });
}
} // namespace

BENCHMARK (BM_OversamplerHalfBand)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OversamplerJuce)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DriveStage)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SatStage)->Unit (benchmark::kMillisecond);
