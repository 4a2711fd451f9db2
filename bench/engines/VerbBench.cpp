#include "BenchKit.h"

#include "OrvVerb.h"

namespace
{
// A vocal plate-like room: the engine's defaults, switched on.
void BM_Verb (benchmark::State& state)
{
    orv::OrvVerb verb;
    verb.prepare (bench::sampleRate, bench::blockSize);
    orv::VerbParameters p;
    p.enabled = true;
    verb.setParameters (p);
    bench::runEngine (state, [&] (float* const* ch, int n, int len) { verb.process (ch, n, len); });
}
} // namespace

BENCHMARK (BM_Verb)->Unit (benchmark::kMillisecond);
