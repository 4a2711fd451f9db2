#pragma once

// Signal generators and measurements shared by the engine and processor tests. Everything is
// deterministic: noise comes from a seeded generator, so a failing case fails the same way twice.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testkit
{

constexpr double pi = 3.14159265358979323846;

// ---- generators (one channel) ----------------------------------------------------------------
std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples, float amplitude = 0.5f,
                         double phaseRadians = 0.0);
std::vector<float> dc (float value, int numSamples);
std::vector<float> square (double frequencyHz, double sampleRate, int numSamples, float amplitude = 0.5f);
std::vector<float> impulse (int numSamples, int position = 0, float amplitude = 1.0f);
std::vector<float> noise (int numSamples, float amplitude = 0.5f, std::uint32_t seed = 1);

/** Sine bursts: `onSamples` of sine followed by `offSamples` of silence, repeated. */
std::vector<float> sineBursts (double frequencyHz, double sampleRate, int numSamples,
                               int onSamples, int offSamples, float amplitude = 0.5f);

/** The pieces one after the other: silence then a step, a burst between two levels, and so on. */
std::vector<float> concat (std::initializer_list<std::vector<float>> pieces);

/** A crude sung vowel: a band-limited sawtooth at f0 (with optional vibrato) through three
    formant resonators, normalised to the given peak. */
std::vector<float> syntheticVoice (double f0Hz, double sampleRate, int numSamples, float peak = 0.5f,
                                   double vibratoCents = 0.0, double vibratoRateHz = 5.5);

// ---- measurements --------------------------------------------------------------------------
float peak (const std::vector<float>& x, int start = 0, int end = -1);
float rms (const std::vector<float>& x, int start = 0, int end = -1);
double toDb (double gain);
double fromDb (double db);

/** Amplitude of the component at frequencyHz over [start, end), by the Goertzel algorithm with a
    Hann window; a pure sine of amplitude A measures as A. */
double magnitudeAt (const std::vector<float>& x, double frequencyHz, double sampleRate,
                    int start = 0, int end = -1);

/** Index of the first sample whose magnitude reaches `threshold` (an absolute level), or -1. */
int firstAbove (const std::vector<float>& x, float threshold);

/** Position of the largest magnitude (the latency of an impulse through a linear system). */
int peakPosition (const std::vector<float>& x);

/** Time in seconds for the short-term level (RMS over windowSeconds) to fall by dropDb from its
    level just after `fromSample`; -1 when it never does. */
double decayTime (const std::vector<float>& x, double sampleRate, int fromSample, double dropDb = 60.0,
                  double windowSeconds = 0.01);

/** Estimated fundamental in Hz over [start, end) by normalised autocorrelation with parabolic
    interpolation, searching minHz..maxHz; 0 when nothing periodic is found. */
double estimatePitchHz (const std::vector<float>& x, double sampleRate, int start, int end,
                        double minHz = 50.0, double maxHz = 1000.0);

bool allFinite (const std::vector<float>& x);

// ---- running an engine in blocks ---------------------------------------------------------
/** Calls process(float* const* channels, int numChannels, int numSamples) over a set of
    channel buffers in blocks of blockSize (1 = one sample at a time). */
template <typename ProcessFn>
void runInBlocks (std::vector<std::vector<float>>& channels, int blockSize, ProcessFn&& process)
{
    const int total = channels.empty() ? 0 : (int) channels[0].size();
    std::vector<float*> pointers (channels.size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = (start + blockSize <= total) ? blockSize : total - start;
        for (std::size_t c = 0; c < channels.size(); ++c)
            pointers[c] = channels[c].data() + start;
        process (pointers.data(), (int) channels.size(), n);
    }
}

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

// ---- combining and comparing signals -------------------------------------------------------
/** a + b sample by sample; b holds at least as many samples as a. */
std::vector<float> sum (std::vector<float> a, const std::vector<float>& b);

/** The output guard of the engines applied to x: non-finite samples become 0, the rest are
    clamped to -bound..bound. */
std::vector<float> sanitised (std::vector<float> x, float bound);

/** Index of the first sample where a and b are not equal (a NaN is equal to nothing); when one is
    a prefix of the other, the shorter length; -1 when they are equal. */
int firstDifference (const std::vector<float>& a, const std::vector<float>& b);

/** True when both hold the same channels with the same lengths and the same bits. */
bool sameBits (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b);

} // namespace testkit
