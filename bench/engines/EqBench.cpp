/*
 * Measures the equaliser on the shared 48 kHz signal with all seven bands set to typical vocal
 * values.
 */
#include "BenchKit.h"

#include "OrvEQ.h"

// All seven bands active, one of each kind a vocal chain would use.
static void BM_EqSevenBands (benchmark::State& state)
{
    orv::OrvEQ eq;
    eq.prepare (bench::sampleRate, bench::blockSize);
    orv::EqParameters p;
    p.enabled = true;
    p.bands[0] = { 100.0f, 4.0f, 0.7071f, orv::OrvEQ::lowShelf };
    p.bands[1] = { 300.0f, -3.0f, 1.2f, orv::OrvEQ::bell };
    p.bands[2] = { 800.0f, 5.0f, 2.0f, orv::OrvEQ::bell };
    p.bands[3] = { 2500.0f, 0.0f, 4.0f, orv::OrvEQ::notch };
    p.bands[4] = { 4000.0f, -6.0f, 0.7f, orv::OrvEQ::bell };
    p.bands[5] = { 8000.0f, 3.0f, 0.7071f, orv::OrvEQ::highShelf };
    // The seventh band is an 80 Hz high-pass at 0 dB gain, so every band slot is filled.
    p.bands[6] = { 80.0f, 0.0f, 0.7071f, orv::OrvEQ::highPass };
    eq.setParameters (p);

    // No rateScale is passed, so the EQ runs at 48 kHz in 512-sample blocks.
    bench::runEngine (state, [&eq] (float* const* channels, int numChannels, int numSamples) {
        eq.process (channels, numChannels, numSamples);
    });
}
BENCHMARK (BM_EqSevenBands)->Unit (benchmark::kMillisecond);
