/*
 * Measures the compressor on the shared 48 kHz signal, at one lead-vocal setting in two variants:
 * the default topology, and the old topology with thrust 2.
 */
#include "BenchKit.h"

#include "OrvComp.h"

namespace
{
/** A typical lead-vocal setting: -18 dB at 4:1, 10 ms attack, 150 ms release, medium knee. */
orv::CompParameters vocalSettings (bool oldTopology, int thrust)
{
    orv::CompParameters p;
    p.thresholdDb = -18.0f;
    p.ratio = 4.0f;
    p.attackMs = 10.0f;
    p.releaseMs = 150.0f;
    p.knee = 1;
    p.makeupDb = 4.0f;
    p.mix = 1.0f;
    p.oldTopology = oldTopology;
    p.thrust = thrust;
    p.link = 1.0f;
    return p;
}

// The engine is prepared at the host rate and block size, and its settings are applied before
// runEngine times it.
void runComp (benchmark::State& state, bool oldTopology, int thrust)
{
    orv::OrvComp comp;
    comp.prepare (bench::sampleRate, bench::blockSize);
    comp.setParameters (vocalSettings (oldTopology, thrust));
    bench::runEngine (state, [&comp] (float* const* channels, int numChannels, int numSamples)
                      { comp.process (channels, numChannels, numSamples); });
}

void BM_CompVocal (benchmark::State& state) { runComp (state, false, 0); }
// The same setting with oldTopology on and thrust at 2, so the two figures differ only in those
// fields.
void BM_CompVocalOldLoud (benchmark::State& state) { runComp (state, true, 2); }
} // namespace

BENCHMARK (BM_CompVocal)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CompVocalOldLoud)->Unit (benchmark::kMillisecond);
