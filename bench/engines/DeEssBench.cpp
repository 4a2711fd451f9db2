/*
 * Measures the de-esser on the shared 48 kHz signal at one vocal setting, with two combinations of
 * mode and filter.
 */
#include "BenchKit.h"

#include "OrvDeEss.h"

namespace
{
/** A typical vocal setting: 6 kHz, -28 dB threshold, 8 dB range, ratio 6. */
orv::DeEssParameters vocalSettings (int mode, int filter)
{
    orv::DeEssParameters p;
    p.frequencyHz = 6000.0f;
    p.thresholdDb = -28.0f;
    p.rangeDb = 8.0f;
    // Mode and filter are passed through as integers, so each benchmark selects them by number.
    p.mode = mode;
    p.filter = filter;
    p.ratio = 6.0f;
    p.attackMs = 1.0f;
    p.releaseMs = 60.0f;
    return p;
}

// The engine is prepared for the host rate and block size before its settings are applied and the
// run is timed.
void runDeEss (benchmark::State& state, int mode, int filter)
{
    orv::OrvDeEss deEss;
    deEss.prepare (bench::sampleRate, bench::blockSize);
    deEss.setParameters (vocalSettings (mode, filter));
    bench::runEngine (state, [&deEss] (float* const* channels, int numChannels, int numSamples)
                      { deEss.process (channels, numChannels, numSamples); });
}

void BM_DeEssSplit (benchmark::State& state) { runDeEss (state, 0, 0); }
// Mode 1 with filter 1, against mode 0 with filter 0 in the line above.
void BM_DeEssWideBandPass (benchmark::State& state) { runDeEss (state, 1, 1); }
} // namespace

BENCHMARK (BM_DeEssSplit)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeEssWideBandPass)->Unit (benchmark::kMillisecond);
