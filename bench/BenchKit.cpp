/*
 * Supplies the audio every benchmark processes, and the reporting and floating-point set-up around
 * each run. noisePlusTone builds one deterministic signal per rate and caches it. benchSignal
 * returns that signal unless an environment variable names a WAV file. The file is parsed once by
 * a small RIFF reader and kept for the life of the process. reportFigures turns host samples per
 * iteration into the two rate counters. ScopedFlushDenormals sets the SSE control register for its
 * lifetime and restores it afterwards.
 */
#include "BenchKit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
 // Only defined where the SSE control-register intrinsics exist; elsewhere ScopedFlushDenormals
 // changes nothing.
 #define BENCH_HAS_MXCSR 1
#endif

namespace bench
{

const StereoSignal& noisePlusTone (double rate)
{
    // One signal per rate, built on the first request for that rate and returned by reference from
    // then on.
    static std::map<double, std::unique_ptr<StereoSignal>> cache;
    auto& entry = cache[rate];
    if (entry == nullptr)
    {
        entry = std::make_unique<StereoSignal>();
        // At 48 kHz, 10 s gives 480000 samples per channel.
        const int n = (int) std::lround (seconds * rate);
        entry->left.resize ((size_t) n);
        entry->right.resize ((size_t) n);
        // A fixed seed gives the same noise on every run and for every engine.
        std::mt19937 rng (2026);
        std::uniform_real_distribution<float> noise (-0.03f, 0.03f);
        const double w = 2.0 * 3.14159265358979323846 * 220.0 / rate;
        for (int i = 0; i < n; ++i)
        {
            // The last quarter of each second is quiet: the tone is off and the noise is scaled to
            // 0.01.
            const bool quiet = std::fmod (i / rate, 1.0) >= 0.75;
            const float tone = quiet ? 0.0f : (float) (0.3 * std::sin (w * i));
            const float level = quiet ? 0.01f : 1.0f;
            entry->left[(size_t) i] = tone + level * noise (rng);
            // The right channel carries 0.9 of the tone with its own noise draws, so the two
            // channels differ.
            entry->right[(size_t) i] = 0.9f * tone + level * noise (rng);
        }
    }
    return *entry;
}

namespace
{
std::uint32_t readLittleEndian (const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    // Bytes are read from the highest address down, so p[0] ends least significant: {0x10, 0x00}
    // gives 16.
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

/** The first two channels of a RIFF WAV file with 16-bit integer or 32-bit float samples (a mono
    file gives the same samples on both); false when it is anything else. */
bool readWav (const char* path, StereoSignal& signal)
{
    std::ifstream file (path, std::ios::binary);
    // The whole file is read into memory; a missing file gives an empty vector, which fails the
    // size check.
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return false;

    int format = 0, channels = 0, bits = 0;
    for (std::size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = readLittleEndian (chunk + 4, 4);
        // The declared size is clamped to the bytes present, so a truncated data chunk yields the
        // frames that exist.
        const std::size_t available = std::min (size, bytes.size() - pos - 8);
        if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
        {
            format = (int) readLittleEndian (chunk + 8, 2);
            channels = (int) readLittleEndian (chunk + 10, 2);
            bits = (int) readLittleEndian (chunk + 22, 2);
            if (format == 0xfffe && available >= 26)   // extensible: the sub-format's first two bytes
                format = (int) readLittleEndian (chunk + 32, 2);
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            const bool isFloat = format == 3 && bits == 32, isPcm16 = format == 1 && bits == 16;
            if (channels < 1 || ! (isFloat || isPcm16))
                return false;
            // Stereo 16-bit data gives 4 bytes per frame; any trailing partial frame is dropped by
            // the division below.
            const int frameBytes = channels * bits / 8;
            const std::size_t frames = available / (std::size_t) frameBytes;
            signal.left.resize (frames);
            signal.right.resize (frames);
            for (std::size_t i = 0; i < frames; ++i)
            {
                const unsigned char* frame = chunk + 8 + i * (std::size_t) frameBytes;
                float v[2] {};
                for (int c = 0; c < 2; ++c)
                {
                    // min(c, channels - 1) makes a mono file read channel 0 for both sides.
                    const unsigned char* sample = frame + std::min (c, channels - 1) * bits / 8;
                    if (isFloat)
                    {
                        const std::uint32_t raw = readLittleEndian (sample, 4);
                        std::memcpy (&v[c], &raw, 4);
                    }
                    else
                    {
                        // The int16 cast restores the sign, and dividing by 32768 maps the samples
                        // to [-1, 1).
                        v[c] = (float) (std::int16_t) readLittleEndian (sample, 2) / 32768.0f;
                    }
                }
                signal.left[i] = v[0];
                signal.right[i] = v[1];
            }
            return frames > 0;
        }
        // RIFF chunks are padded to an even length, so an odd size skips one extra byte.
        pos += 8 + size + (size & 1);
    }
    return false;
}
} // namespace

const StereoSignal& benchSignal (double rate)
{
    const char* path = std::getenv ("ONDREL_BENCH_WAV");
    if (path == nullptr || *path == '\0')
        return noisePlusTone (rate);

    // The file is read on the first call only; later calls return it whatever rate they pass.
    static const StereoSignal file = [path] {
        StereoSignal s;
        if (! readWav (path, s))
        {
            std::fprintf (stderr, "ONDREL_BENCH_WAV: cannot read %s as a 16-bit or float WAV file\n", path);
            std::exit (1);
        }
        return s;
    }();
    return file;
}

void reportFigures (benchmark::State& state, int hostSamplesPerIteration)
{
    using benchmark::Counter;
    // An iteration-invariant rate is value x iterations / seconds, and kInvert flips it. For
    // example, 480000 x 1e-9 per 18.2 ms gives 0.0264, which inverts to 37.9 ns per sample.
    state.counters["ns_per_sample"] = Counter ((double) hostSamplesPerIteration * 1.0e-9,
                                               Counter::kIsIterationInvariantRate | Counter::kInvert);
    // Audio seconds per CPU second: 10 s of audio processed in 0.1 s reads 100.
    state.counters["x_realtime"] = Counter (hostSamplesPerIteration / sampleRate, Counter::kIsIterationInvariantRate);
}

ScopedFlushDenormals::ScopedFlushDenormals()
{
#if BENCH_HAS_MXCSR
    previous = _mm_getcsr();
    // Bits 0x8000 (flush to zero) and 0x0040 (denormals are zero) are set on top of the current
    // mode.
    _mm_setcsr (previous | 0x8040u);
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals()
{
#if BENCH_HAS_MXCSR
    // Restores the exact mode saved by the constructor.
    _mm_setcsr (previous);
#endif
}

} // namespace bench
