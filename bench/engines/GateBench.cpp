#include "BenchKit.h"

#include "GateEngine.h"

// The shared signal has a quiet stretch every second, so the gate closes and reopens ten times
// over the run and its gain is moving for much of it.
static void BM_Gate (benchmark::State& state)
{
    orv::GateEngine gate;
    gate.prepare (bench::sampleRate, bench::blockSize);
    orv::GateParameters p;
    p.enabled = true;
    p.thresholdDb = -40.0f;
    p.lookaheadMs = 3.0f;
    p.detector = 0;
    p.link = 1.0f;
    gate.setParameters (p);

    bench::runEngine (state, [&gate] (float* const* channels, int numChannels, int numSamples) {
        gate.process (channels, numChannels, numSamples, nullptr, 0);
    });
}
BENCHMARK (BM_Gate)->Unit (benchmark::kMillisecond);

// RMS detection with the stereo link partly off adds a logarithm per channel and sample.
static void BM_GateRmsUnlinked (benchmark::State& state)
{
    orv::GateEngine gate;
    gate.prepare (bench::sampleRate, bench::blockSize);
    orv::GateParameters p;
    p.detector = 1;
    p.link = 0.5f;
    p.adaptive = true;
    gate.setParameters (p);

    bench::runEngine (state, [&gate] (float* const* channels, int numChannels, int numSamples) {
        gate.process (channels, numChannels, numSamples, nullptr, 0);
    });
}
BENCHMARK (BM_GateRmsUnlinked)->Unit (benchmark::kMillisecond);
