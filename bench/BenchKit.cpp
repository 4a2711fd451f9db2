#include "BenchKit.h"

#include <cmath>
#include <map>
#include <memory>
#include <random>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define BENCH_HAS_MXCSR 1
#endif

namespace bench
{

const StereoSignal& noisePlusTone (double rate)
{
    static std::map<double, std::unique_ptr<StereoSignal>> cache;
    auto& entry = cache[rate];
    if (entry == nullptr)
    {
        entry = std::make_unique<StereoSignal>();
        const int n = (int) std::lround (seconds * rate);
        entry->left.resize ((size_t) n);
        entry->right.resize ((size_t) n);
        std::mt19937 rng (2026);
        std::uniform_real_distribution<float> noise (-0.03f, 0.03f);
        const double w = 2.0 * 3.14159265358979323846 * 220.0 / rate;
        for (int i = 0; i < n; ++i)
        {
            const bool quiet = std::fmod (i / rate, 1.0) >= 0.75;
            const float tone = quiet ? 0.0f : (float) (0.3 * std::sin (w * i));
            const float level = quiet ? 0.01f : 1.0f;
            entry->left[(size_t) i] = tone + level * noise (rng);
            entry->right[(size_t) i] = 0.9f * tone + level * noise (rng);
        }
    }
    return *entry;
}

void reportFigures (benchmark::State& state, int hostSamplesPerIteration)
{
    using benchmark::Counter;
    state.counters["ns_per_sample"] = Counter ((double) hostSamplesPerIteration * 1.0e-9,
                                               Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["x_realtime"] = Counter (hostSamplesPerIteration / sampleRate, Counter::kIsIterationInvariantRate);
}

ScopedFlushDenormals::ScopedFlushDenormals()
{
#if BENCH_HAS_MXCSR
    previous = _mm_getcsr();
    _mm_setcsr (previous | 0x8040u);
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals()
{
#if BENCH_HAS_MXCSR
    _mm_setcsr (previous);
#endif
}

} // namespace bench
