#include "BenchKit.h"

#include "OrvSat.h"

namespace
{
// Six bands at representative settings: a few dB of master drive, each band with its own
// drive and style, so that every curve family is exercised on the audio path.
orv::SatParameters sixBandSettings()
{
    orv::SatParameters p;
    p.enabled = true;
    p.bandCount = 6;
    p.crossovers = { 120.0f, 400.0f, 1200.0f, 3500.0f, 9000.0f };
    p.driveDb = 6.0f;
    p.mix = 1.0f;
    const int styles[6] { 0, 1, 2, 3, 0, 1 };
    for (int k = 0; k < 6; ++k)
    {
        auto& band = p.bands[(size_t) k];
        band.driveDb = 6.0f + 2.0f * (float) k;
        band.mix = 0.8f;
        band.levelDb = -1.0f;
        band.style = styles[k];
    }
    return p;
}

void satSixBands (benchmark::State& state)
{
    orv::OrvSat sat;
    sat.prepare (2.0 * bench::sampleRate, 2 * bench::blockSize);
    sat.setParameters (sixBandSettings());
    bench::runEngine (state, [&] (float* const* channels, int numChannels, int numSamples) {
        sat.process (channels, numChannels, numSamples);
    }, 2);
}
} // namespace

BENCHMARK (satSixBands)->Unit (benchmark::kMillisecond);
