#pragma once

// Shared set-up of the benchmarks: the same 10 s of 48 kHz stereo noise-plus-tone for every
// engine (or the stereo WAV file named by ONDREL_BENCH_WAV, so that a comparison with other
// plug-ins can feed everyone the same audio), processed in 512-sample blocks with denormals flushed as the processor does, and the
// two figures every benchmark reports: ns per stereo sample and the real-time factor.

#include <benchmark/benchmark.h>

#include <vector>

namespace bench
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double seconds = 10.0;

/** Two channels of seeded noise (-30 dBFS) plus a 220 Hz tone, with 250 ms of near silence
    every second so that gates and detectors open and close. */
struct StereoSignal
{
    std::vector<float> left, right;
    int numSamples() const { return (int) left.size(); }
};

const StereoSignal& noisePlusTone (double rate = sampleRate);

/** The signal every benchmark processes: the file named by ONDREL_BENCH_WAV when that is set (a
    16-bit or 32-bit float WAV file, its first two channels, whatever its rate), otherwise
    noisePlusTone (rate). Exits with a message when the file cannot be read. */
const StereoSignal& benchSignal (double rate = sampleRate);

/** Sets the counters "ns_per_sample" (nanoseconds per stereo sample at the host rate; the
    benchmark library prints the figure followed by "s", so "37.9s" reads 37.9 ns) and
    "x_realtime" (seconds of audio per CPU second). */
void reportFigures (benchmark::State& state, int hostSamplesPerIteration);

/** Flushes denormals to zero for its lifetime, as the processor does around every host block. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals();
    ~ScopedFlushDenormals();
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int previous = 0;
};

/** Runs `process(float* const* channels, int numChannels, int numSamples)` over the signal in
    blocks of blockSize x blockScale samples at rate x rateScale (the oversampled engines run at
    twice the rate with twice the block) and reports the two figures, in host-rate audio time. */
template <typename ProcessFn>
void runEngine (benchmark::State& state, ProcessFn&& process, int rateScale = 1)
{
    const auto& signal = benchSignal (sampleRate * rateScale);
    std::vector<float> left (signal.left), right (signal.right);
    float* channels[2] {};
    const int total = signal.numSamples();
    const int block = blockSize * rateScale;

    ScopedFlushDenormals flush;

    for (auto _ : state)
    {
        for (int start = 0; start < total; start += block)
        {
            const int n = start + block <= total ? block : total - start;
            channels[0] = left.data() + start;
            channels[1] = right.data() + start;
            process (channels, 2, n);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        state.PauseTiming();
        left = signal.left;
        right = signal.right;
        state.ResumeTiming();
    }

    reportFigures (state, total / rateScale);
}

} // namespace bench
