/*
 * Builds deterministic one-channel test signals and measures them. Each generator returns exactly
 * numSamples samples. Measurements take a half-open range [start, end): through endOf, a negative
 * end means the whole vector and an end past the data is clamped. ScopedFlushDenormals touches the
 * SSE control register only where TESTKIT_HAS_MXCSR is defined, and does nothing elsewhere.
 */
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define TESTKIT_HAS_MXCSR 1
#endif

namespace testkit
{
namespace
{
int endOf (const std::vector<float>& x, int end) { return end < 0 ? (int) x.size() : std::min (end, (int) x.size()); }
} // namespace

// The phase is computed from the sample index, not accumulated, so long signals carry no drift:
// 1000 Hz at 48000 Hz gives w = 0.1309 rad per sample and sample i sits at exactly w·i.
std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples, float amplitude, double phaseRadians)
{
    std::vector<float> out ((size_t) numSamples);
    const double w = 2.0 * pi * frequencyHz / sampleRate;
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (w * i + phaseRadians));
    return out;
}

std::vector<float> dc (float value, int numSamples) { return std::vector<float> ((size_t) numSamples, value); }

std::vector<float> square (double frequencyHz, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> out ((size_t) numSamples);
    const double period = sampleRate / frequencyHz;
    // The period need not be whole: 440 Hz at 48000 Hz gives 109.09 samples, so samples 0..54 are
    // +amplitude, 55..109 are -amplitude and the next cycle starts at 110.
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = std::fmod ((double) i, period) < period * 0.5 ? amplitude : -amplitude;
    return out;
}

std::vector<float> impulse (int numSamples, int position, float amplitude)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    // A position outside the buffer yields silence rather than an error.
    if (position >= 0 && position < numSamples)
        out[(size_t) position] = amplitude;
    return out;
}

std::vector<float> noise (int numSamples, float amplitude, std::uint32_t seed)
{
    // The engine's sequence for a seed is fixed by the standard, but the distribution's mapping to
    // floats is left to the library, so equal seeds give equal samples on one toolchain.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& s : out)
        s = dist (rng);
    return out;
}

std::vector<float> sineBursts (double frequencyHz, double sampleRate, int numSamples, int onSamples, int offSamples,
                               float amplitude)
{
    auto out = sine (frequencyHz, sampleRate, numSamples, amplitude);
    // The sine runs on underneath and only the off part is zeroed, so each burst resumes at the
    // phase it would have had. A period of 0 leaves the plain sine. An off length longer than the
    // signal leaves one burst: 2400 on and 100000 off over 24000 samples sounds only samples
    // 0..2399.
    const int period = onSamples + offSamples;
    for (int i = 0; i < numSamples; ++i)
        if (period > 0 && i % period >= onSamples)
            out[(size_t) i] = 0.0f;
    return out;
}

std::vector<float> concat (std::initializer_list<std::vector<float>> pieces)
{
    std::vector<float> out;
    for (const auto& piece : pieces)
        out.insert (out.end(), piece.begin(), piece.end());
    return out;
}

std::vector<float> syntheticVoice (double f0Hz, double sampleRate, int numSamples, float peakValue,
                                   double vibratoCents, double vibratoRateHz)
{
    std::vector<double> source ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        // Vibrato bends the instantaneous frequency by up to vibratoCents either side; the phase
        // is accumulated below so the waveform stays continuous as the frequency moves.
        const double f = f0Hz * std::pow (2.0, vibratoCents / 1200.0 * std::sin (2.0 * pi * vibratoRateHz * i / sampleRate));
        // Harmonics stop at 0.45 of the sample rate so the sawtooth stays below Nyquist: 220 Hz at
        // 48000 Hz gives 98 harmonics, and at least one is always kept.
        const int harmonics = std::max (1, (int) (0.45 * sampleRate / f));
        double s = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            s += std::sin (h * phase) / h;
        source[(size_t) i] = s;
        phase += 2.0 * pi * f / sampleRate;
        // Wrapping only after a thousand cycles keeps the sine arguments small without a modulo on
        // every sample; each h·phase is unchanged modulo 2π.
        if (phase > 2.0 * pi * 1000.0)
            phase = std::fmod (phase, 2.0 * pi);
    }

    // Formants of an open "ah": two-pole resonators in parallel.
    const double formants[3][2] = { { 700.0, 1.0 }, { 1220.0, 0.5 }, { 2600.0, 0.25 } };
    std::vector<double> out ((size_t) numSamples, 0.0);
    for (const auto& fm : formants)
    {
        // A pole radius for a bandwidth of about 100 Hz at every formant; the input is scaled by
        // (1 - r) and each resonator's output by its weight of 1, 0.5 or 0.25 before summing.
        const double r = std::exp (-pi * 100.0 / sampleRate);
        const double c = 2.0 * r * std::cos (2.0 * pi * fm[0] / sampleRate);
        double y1 = 0.0, y2 = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double y = (1.0 - r) * source[(size_t) i] + c * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            out[(size_t) i] += fm[1] * y;
        }
    }

    // The tiny floor keeps the division finite for an all-zero or empty signal; otherwise the
    // largest magnitude comes out equal to peakValue.
    double maxAbs = 1.0e-12;
    for (double v : out)
        maxAbs = std::max (maxAbs, std::abs (v));
    std::vector<float> result ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        result[(size_t) i] = (float) (out[(size_t) i] / maxAbs * peakValue);
    return result;
}

float peak (const std::vector<float>& x, int start, int end)
{
    float p = 0.0f;
    for (int i = std::max (0, start); i < endOf (x, end); ++i)
        p = std::max (p, std::abs (x[(size_t) i]));
    return p;
}

// Squares are summed in double; an empty range gives 0 instead of dividing by zero.
float rms (const std::vector<float>& x, int start, int end)
{
    double sum = 0.0;
    const int e = endOf (x, end);
    const int s = std::max (0, start);
    for (int i = s; i < e; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return e > s ? (float) std::sqrt (sum / (e - s)) : 0.0f;
}

// The floor maps silence to -240 dB, a finite value that comparisons can use; fromDb(6) is about
// 1.995 and fromDb(-3) about 0.708.
double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }
double fromDb (double db) { return std::pow (10.0, db / 20.0); }

// Runs the Goertzel recurrence over Hann-windowed samples, then scales by 2 / windowSum. A
// bin-centred sine of amplitude A gives A·n/2 unwindowed; the window's sum stands in for n, so the
// result stays A. Fewer than two samples return 0, since the window divides by n - 1.
double magnitudeAt (const std::vector<float>& x, double frequencyHz, double sampleRate, int start, int end)
{
    const int e = endOf (x, end);
    const int s = std::max (0, start);
    const int n = e - s;
    if (n <= 1)
        return 0.0;
    const double w = 2.0 * pi * frequencyHz / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
        windowSum += window;
        const double v = x[(size_t) (s + i)] * window + coeff * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    const double re = s1 - s2 * std::cos (w);
    const double im = s2 * std::sin (w);
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

int firstAbove (const std::vector<float>& x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) >= threshold)
            return (int) i;
    return -1;
}

int peakPosition (const std::vector<float>& x)
{
    // Starting below any magnitude makes the first sample the initial best. Ties keep the earliest
    // position, NaN samples are passed over, and an empty vector gives -1.
    int best = -1;
    float bestValue = -1.0f;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > bestValue)
        {
            bestValue = std::abs (x[i]);
            best = (int) i;
        }
    return best;
}

double decayTime (const std::vector<float>& x, double sampleRate, int fromSample, double dropDb, double windowSeconds)
{
    // At 48000 Hz the default 0.01 s gives a 480-sample window and a 241-sample hop. The result is
    // the start of the first window quiet enough, measured from fromSample, to within that hop. A
    // reference window that does not fit returns -1. So does a silent reference with a positive
    // dropDb, since -240 dB cannot drop further.
    const int window = std::max (1, (int) std::lround (windowSeconds * sampleRate));
    if (fromSample < 0 || fromSample + window > (int) x.size())
        return -1.0;
    const double reference = toDb (rms (x, fromSample, fromSample + window));
    for (int start = fromSample + window; start + window <= (int) x.size(); start += window / 2 + 1)
        if (toDb (rms (x, start, start + window)) <= reference - dropDb)
            return (start - fromSample) / sampleRate;
    return -1.0;
}

double estimatePitchHz (const std::vector<float>& x, double sampleRate, int start, int end, double minHz, double maxHz)
{
    const int e = endOf (x, end);
    const int s = std::max (0, start);
    // At 48000 Hz with the default 50..1000 Hz, lags run from 48 to 960; lag maxLag + 1 is also
    // evaluated so the last candidate has a right-hand neighbour.
    const int minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
    const int maxLag = (int) std::ceil (sampleRate / minHz);
    // Every lag compares the same n sample pairs, so their values are comparable; the range must
    // hold more than maxLag + 1 samples (961 in that example), or the result is 0.
    const int n = e - s - maxLag - 1;
    if (n <= 0)
        return 0.0;

    auto nsdf = [&] (int lag) {
        double acf = 0.0, energy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double a = x[(size_t) (s + i)], b = x[(size_t) (s + i + lag)];
            acf += a * b;
            energy += a * a + b * b;
        }
        // The value lies in -1..1 and reaches 1 only for identical stretches; a silent range gives
        // 0.
        return energy > 0.0 ? 2.0 * acf / energy : 0.0;
    };

    std::vector<double> values ((size_t) (maxLag + 2), 0.0);
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag + 1; ++lag)
    {
        values[(size_t) lag] = nsdf (lag);
        best = std::max (best, values[(size_t) lag]);
    }
    if (best < 0.5)
        return 0.0;

    // First local maximum that comes close to the best one: avoids octave-down errors.
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
    {
        const double v = values[(size_t) lag];
        if (v >= 0.9 * best && v >= values[(size_t) (lag - 1)] && v >= values[(size_t) (lag + 1)])
        {
            // Parabolic interpolation refines the lag to a fraction: a 220 Hz tone at 48000 Hz
            // peaks at lag 218, where 48000 / 218 would give 220.18 Hz, and a shift near 0.18
            // brings the result back to about 220 Hz.
            const double a = values[(size_t) (lag - 1)], b = v, c = values[(size_t) (lag + 1)];
            const double denom = a - 2.0 * b + c;
            const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
            return sampleRate / (lag + shift);
        }
    }
    return 0.0;
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

ScopedFlushDenormals::ScopedFlushDenormals()
{
#if TESTKIT_HAS_MXCSR
    // The whole previous register value is kept and written back by the destructor, so nested
    // scopes restore in reverse order.
    previous = _mm_getcsr();
    _mm_setcsr (previous | 0x8040u); // flush-to-zero and denormals-are-zero
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals()
{
#if TESTKIT_HAS_MXCSR
    _mm_setcsr (previous);
#endif
}

std::vector<float> sum (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

std::vector<float> sanitised (std::vector<float> x, float bound)
{
    for (auto& v : x)
        v = std::isfinite (v) ? std::clamp (v, -bound, bound) : 0.0f;
    return x;
}

int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t common = std::min (a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (! (a[i] == b[i]))
            return (int) i;
    return a.size() == b.size() ? -1 : (int) common;
}

bool sameBits (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
            return false;
    return true;
}

} // namespace testkit
