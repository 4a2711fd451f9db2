#include "BenchKit.h"
#include "PitchEngine.h"

#include <memory>

namespace
{
// The shared signal's 220 Hz tone is an A, which every usual scale contains: in C sharp major
// the nearest notes are a semitone away, so every voiced span runs through the shifter.
void BM_PitchEngine (benchmark::State& state)
{
    auto engine = std::make_unique<orv::PitchEngine>();
    engine->prepare (bench::sampleRate, bench::blockSize);
    orv::PitchParameters parameters;
    parameters.key = 1;
    parameters.scale = 1;
    parameters.speedMs = 20.0f;
    engine->setParameters (parameters);

    bench::runEngine (state, [&] (float* const* channels, int numChannels, int numSamples) {
        engine->process (channels, numChannels, numSamples);
    });
}
BENCHMARK (BM_PitchEngine)->Unit (benchmark::kMillisecond);
} // namespace
