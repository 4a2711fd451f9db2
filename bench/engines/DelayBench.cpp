#include "BenchKit.h"

#include "OrvDelay.h"

namespace
{
void runDelay (benchmark::State& state, int mode)
{
    orv::OrvDelay delay;
    delay.prepare (bench::sampleRate, bench::blockSize);
    orv::DelayParameters p;   // 375 ms, 35 % feedback, 20 % mix: a typical vocal echo
    p.enabled = true;
    p.mode = mode;
    delay.setParameters (p);
    bench::runEngine (state, [&] (float* const* ch, int n, int len) { delay.process (ch, n, len); });
}

void BM_Delay (benchmark::State& state) { runDelay (state, 1); }   // Ping Pong
void BM_DelayTape (benchmark::State& state) { runDelay (state, 2); }   // wow and loop saturation
} // namespace

BENCHMARK (BM_Delay)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DelayTape)->Unit (benchmark::kMillisecond);
