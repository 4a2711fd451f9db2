#include "HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define ORV_OVERSAMPLER_HAS_SSE2 1
#else
 #define ORV_OVERSAMPLER_HAS_SSE2 0
#endif

// With GCC or Clang on x86 the filters also have an eight-lane version, chosen at prepare time
// on processors that have AVX. It repeats the four-lane arithmetic lane for lane (no fused
// multiply-add), so the choice never changes a result.
#if ORV_OVERSAMPLER_HAS_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define ORV_OVERSAMPLER_HAS_AVX_VERSION 1
#else
 #define ORV_OVERSAMPLER_HAS_AVX_VERSION 0
#endif

namespace orv
{
namespace
{
// The filters juce::dsp::Oversampling<float> designs for one 2x stage at maximum quality:
// normalised transition width and stop-band level of each direction.
constexpr float upTransitionWidth = 0.05f, upStopbandDb = -90.0f;
constexpr float downTransitionWidth = 0.06f, downStopbandDb = -75.0f;

#if ORV_OVERSAMPLER_HAS_AVX_VERSION
/** The first multiple of 32 outputs of symmetricFir, eight lanes at a time; returns how many. */
__attribute__ ((target ("avx"))) int symmetricFirAvx (const float* x, int centre, const float* taps, int numTaps,
                                                      float* out, int numSamples) noexcept
{
    int i = 0;
    for (; i + 32 <= numSamples; i += 32)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        const float* forward = x + i;
        const float* backward = x + centre + i;
        for (int m = 0; m < numTaps; ++m)
        {
            const __m256 t = _mm256_broadcast_ss (taps + m);
            const float* f = forward + m;
            const float* b = backward - m;
            a0 = _mm256_add_ps (a0, _mm256_mul_ps (t, _mm256_add_ps (_mm256_loadu_ps (f), _mm256_loadu_ps (b))));
            a1 = _mm256_add_ps (a1, _mm256_mul_ps (t, _mm256_add_ps (_mm256_loadu_ps (f + 8), _mm256_loadu_ps (b + 8))));
            a2 = _mm256_add_ps (a2, _mm256_mul_ps (t, _mm256_add_ps (_mm256_loadu_ps (f + 16), _mm256_loadu_ps (b + 16))));
            a3 = _mm256_add_ps (a3, _mm256_mul_ps (t, _mm256_add_ps (_mm256_loadu_ps (f + 24), _mm256_loadu_ps (b + 24))));
        }
        _mm256_storeu_ps (out + i, a0);
        _mm256_storeu_ps (out + i + 8, a1);
        _mm256_storeu_ps (out + i + 16, a2);
        _mm256_storeu_ps (out + i + 24, a3);
    }
    return i;
}
#endif

/** out[i] = sum over m of taps[m] x (x[i + m] + x[centre + i - m]), each output's terms added
    in order of m from 0, as JUCE's direct form adds them, so that the sums agree bit for bit.
    tapLanes holds each tap four times over. */
void symmetricFir (const float* x, int centre, const float* taps, const float* tapLanes, int numTaps, float* out,
                   int numSamples, bool useAvx) noexcept
{
    int i = 0;
#if ORV_OVERSAMPLER_HAS_AVX_VERSION
    if (useAvx)
        i = symmetricFirAvx (x, centre, taps, numTaps, out, numSamples);
#else
    (void) useAvx;
#endif
#if ORV_OVERSAMPLER_HAS_SSE2
    for (; i + 16 <= numSamples; i += 16)
    {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        const float* forward = x + i;
        const float* backward = x + centre + i;
        for (int m = 0; m < numTaps; ++m)
        {
            const __m128 t = _mm_loadu_ps (tapLanes + 4 * m);
            const float* f = forward + m;
            const float* b = backward - m;
            a0 = _mm_add_ps (a0, _mm_mul_ps (t, _mm_add_ps (_mm_loadu_ps (f), _mm_loadu_ps (b))));
            a1 = _mm_add_ps (a1, _mm_mul_ps (t, _mm_add_ps (_mm_loadu_ps (f + 4), _mm_loadu_ps (b + 4))));
            a2 = _mm_add_ps (a2, _mm_mul_ps (t, _mm_add_ps (_mm_loadu_ps (f + 8), _mm_loadu_ps (b + 8))));
            a3 = _mm_add_ps (a3, _mm_mul_ps (t, _mm_add_ps (_mm_loadu_ps (f + 12), _mm_loadu_ps (b + 12))));
        }
        _mm_storeu_ps (out + i, a0);
        _mm_storeu_ps (out + i + 4, a1);
        _mm_storeu_ps (out + i + 8, a2);
        _mm_storeu_ps (out + i + 12, a3);
    }
    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 a0 = _mm_setzero_ps();
        for (int m = 0; m < numTaps; ++m)
            a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (tapLanes + 4 * m),
                                             _mm_add_ps (_mm_loadu_ps (x + i + m), _mm_loadu_ps (x + centre + i - m))));
        _mm_storeu_ps (out + i, a0);
    }
#else
    (void) tapLanes;
#endif
    for (; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int m = 0; m < numTaps; ++m)
            sum += taps[m] * (x[i + m] + x[centre + i - m]);
        out[i] = sum;
    }
}
} // namespace

HalfBandOversampler::HalfBand HalfBandOversampler::halfBandOf (const float* taps, int numTaps, float gain)
{
    // JUCE's half-band designs have 4k + 3 taps: the centre tap sits at an odd index and the
    // non-zero side taps at the even indices before it.
    jassert (numTaps % 4 == 3);
    HalfBand filter;
    filter.centre = numTaps / 2;
    for (int k = 0; k < filter.centre; k += 2)
    {
        filter.sideTaps.push_back (gain * taps[k]);
        filter.sideTapLanes.insert (filter.sideTapLanes.end(), 4, gain * taps[k]);
    }
    filter.centreTap = gain * taps[filter.centre];
    return filter;
}

void HalfBandOversampler::prepare (int numChannels, int maxBlockSize)
{
    numPreparedChannels = std::clamp (numChannels, 1, maxChannels);
    maxBlock = std::max (1, maxBlockSize);
#if ORV_OVERSAMPLER_HAS_AVX_VERSION
    useAvx = __builtin_cpu_supports ("avx") != 0;
#endif

    using Design = juce::dsp::FilterDesign<float>;
    const auto upDesign = Design::designFIRLowpassHalfBandEquirippleMethod (upTransitionWidth, upStopbandDb);
    const auto downDesign = Design::designFIRLowpassHalfBandEquirippleMethod (downTransitionWidth, downStopbandDb);

    // Up-sampling stuffs a zero after every input sample; the gain of 2 restores the level.
    up = halfBandOf (upDesign->getRawCoefficients(), (int) upDesign->getFilterOrder() + 1, 2.0f);
    down = halfBandOf (downDesign->getRawCoefficients(), (int) downDesign->getFilterOrder() + 1, 1.0f);

    // Both filters are linear phase: each delays by half its order at the doubled rate. Their
    // orders are 2 (mod 4), so the sum of both delays is a whole number of host samples and no
    // fractional compensation is needed.
    latencySamples = (2 * up.centre + 2 * down.centre) / 4;

    for (int c = 0; c < maxChannels; ++c)
    {
        upHistory[(size_t) c].assign ((size_t) (up.centre + maxBlock), 0.0f);
        downEven[(size_t) c].assign ((size_t) (down.centre + maxBlock), 0.0f);
        downOdd[(size_t) c].assign ((size_t) ((down.centre + 1) / 2 + maxBlock), 0.0f);
        oversampled[(size_t) c].assign ((size_t) (2 * maxBlock), 0.0f);
        oversampledChannels[c] = oversampled[(size_t) c].data();
    }
}

void HalfBandOversampler::reset() noexcept
{
    for (auto* buffers : { &upHistory, &downEven, &downOdd, &oversampled })
        for (auto& buffer : *buffers)
            std::fill (buffer.begin(), buffer.end(), 0.0f);
}

float* const* HalfBandOversampler::processUp (const float* const* input, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, numPreparedChannels);
    numSamples = std::clamp (numSamples, 0, maxBlock);

    const int history = up.centre;
    const int oddDelay = (up.centre + 1) / 2;

    for (int c = 0; c < numChannels; ++c)
    {
        float* h = upHistory[(size_t) c].data();
        float* out = oversampled[(size_t) c].data();
        std::memcpy (h + history, input[c], sizeof (float) * (size_t) numSamples);

        // The even outputs go to the back half of the output first, and are interleaved with
        // the odd outputs (the centre tap's delayed input) from the front: every step reads its
        // even outputs before it writes, and its writes end before the first one still unread.
        float* even = out + numSamples;
        symmetricFir (h, history, up.sideTaps.data(), up.sideTapLanes.data(), (int) up.sideTaps.size(), even, numSamples,
                      useAvx);

        const float centre = up.centreTap;
        const float* delayed = h + oddDelay;
        int i = 0;
#if ORV_OVERSAMPLER_HAS_SSE2
        const __m128 centreLanes = _mm_set1_ps (centre);
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 e = _mm_loadu_ps (even + i);
            const __m128 o = _mm_mul_ps (centreLanes, _mm_loadu_ps (delayed + i));
            _mm_storeu_ps (out + 2 * i, _mm_unpacklo_ps (e, o));
            _mm_storeu_ps (out + 2 * i + 4, _mm_unpackhi_ps (e, o));
        }
#endif
        for (; i < numSamples; ++i)
        {
            const float e = even[i];
            out[2 * i] = e;
            out[2 * i + 1] = centre * delayed[i];
        }

        std::memmove (h, h + numSamples, sizeof (float) * (size_t) history);
    }

    return oversampledChannels;
}

void HalfBandOversampler::processDown (float* const* output, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, numPreparedChannels);
    numSamples = std::clamp (numSamples, 0, maxBlock);

    const int evenHistory = down.centre;
    const int oddHistory = (down.centre + 1) / 2;

    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = oversampled[(size_t) c].data();
        float* even = downEven[(size_t) c].data() + evenHistory;
        float* odd = downOdd[(size_t) c].data() + oddHistory;

        int i = 0;
#if ORV_OVERSAMPLER_HAS_SSE2
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 a = _mm_loadu_ps (in + 2 * i);
            const __m128 b = _mm_loadu_ps (in + 2 * i + 4);
            _mm_storeu_ps (even + i, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
            _mm_storeu_ps (odd + i, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
        }
#endif
        for (; i < numSamples; ++i)
        {
            even[i] = in[2 * i];
            odd[i] = in[2 * i + 1];
        }

        float* out = output[c];
        const float* e = downEven[(size_t) c].data();
        const float* o = downOdd[(size_t) c].data();
        symmetricFir (e, evenHistory, down.sideTaps.data(), down.sideTapLanes.data(), (int) down.sideTaps.size(), out,
                      numSamples, useAvx);

        // The centre tap's term comes last, as in JUCE's sum.
        const float centre = down.centreTap;
        i = 0;
#if ORV_OVERSAMPLER_HAS_SSE2
        const __m128 centreLanes = _mm_set1_ps (centre);
        for (; i + 4 <= numSamples; i += 4)
            _mm_storeu_ps (out + i, _mm_add_ps (_mm_loadu_ps (out + i), _mm_mul_ps (_mm_loadu_ps (o + i), centreLanes)));
#endif
        for (; i < numSamples; ++i)
            out[i] += o[i] * centre;

        std::memmove (downEven[(size_t) c].data(), downEven[(size_t) c].data() + numSamples,
                      sizeof (float) * (size_t) evenHistory);
        std::memmove (downOdd[(size_t) c].data(), downOdd[(size_t) c].data() + numSamples,
                      sizeof (float) * (size_t) oddHistory);
    }
}

} // namespace orv
