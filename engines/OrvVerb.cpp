#include "OrvVerb.h"

#include <algorithm>
#include <cmath>
#include <limits>

// x86-64 always has SSE2: the eight network lines run as two 4-lane halves there.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define ORV_VERB_SSE2 1
#endif

// The per-sample helpers below are called from two places each (a run's chunk and the
// single-sample path); the compiler then keeps them out of line, and the calls cost nearly a
// tenth of the reverb's time.
#if defined(__GNUC__)
 #define ORV_VERB_INLINE inline __attribute__ ((always_inline))
#elif defined(_MSC_VER)
 #define ORV_VERB_INLINE __forceinline
#else
 #define ORV_VERB_INLINE inline
#endif

namespace orv
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float sampleBound = 32.0f;
constexpr int maxChunk = 16;   // samples whose network taps are read ahead together in a run

// Signs that spread the two diffused inputs over the lines and form the two output sums.
constexpr float fdnSignsA[8] { 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
constexpr float fdnSignsB[8] { 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };

// Prime line lengths at 48 kHz, so that the lines' echoes never line up.
constexpr float fdnBaseLengths[8] { 1499.0f, 1601.0f, 1747.0f, 1867.0f, 1999.0f, 2131.0f, 2269.0f, 2399.0f };

constexpr float lfoRateHz (int k) { return 0.13f + 0.019f * (float) k; }
constexpr float lfoStartPhase (int k) { return 0.71f * (float) k; }

/** Non-finite: fallback; then clamped with the upper bound first, so the lower bound wins. */
float setting (float value, float lo, float hi, float fallback) noexcept
{
    value = finiteOr (value, fallback);
    return std::max (lo, std::min (hi, value));
}

/** The network's per-sample working set, one entry per line, aligned for 4-lane loads. */
struct alignas (16) NetworkLanes
{
    float lfoSin[8], lfoCos[8];     // oscillator states
    float sinStep[8], cosStep[8];   // per-sample rotation
    float length[8];                // nominal delay, samples
    float gain[8];                  // per-pass gain
    float damped[8];                // damping filter states
};

/** Where the network lines (all one size, pushed together) have got to, in 32-bit form: the
    largest network line holds 0.16 x 384000 + 4 samples. */
struct NetworkPosition
{
    std::int32_t size, writeIndex, filled;
    float deepest;   // size - 2, the deepest readable delay
};

/** What one sample of the network read gives: the sum of the damped taps and the two signed
    sums of the undamped taps. */
struct NetworkSums
{
    float damped, outA, outB;
};

/** The eight interpolated network taps of one sample, before damping. */
struct alignas (16) NetworkTaps
{
    float r[8];
};

/** Both channels' input lines (predelay and the two allpasses) and where each stage stands
    this sample. The left and right lines of a stage share one position, so each stage is
    located once and both channels are read and written there. */
struct InputNetwork
{
    float lowcutCoeff;
    float* predelayRings[2];         // left, right
    float* allpassRings[2][2];       // [stage][left, right]
    EffectDelayLine::Position predelayAt, allpassAt[2];
    std::int64_t predelayWrite, allpassWrite;
    bool bypassPredelay;             // below 0.01 ms the diffusers take the low-cut signal directly
    bool hasLines;                   // false before prepare: nothing is written
};

// Each helper below has a four-lane version (SSE2) and a plain one, which agree bit for bit.
//
// readTaps, the first half of one sample of the network read: oscillators advanced, modulated
// taps read. dampTaps, the second half: damping filters run, output sums formed (readNetwork
// does both). The halves are apart so that a run of samples can read all its taps first: the
// reads then overlap in the processor instead of each sample waiting on its own loads (a
// sample's chain from oscillator to ring write is long, and one sample nearly fills the
// processor's window, so without the split the samples hardly overlap). Lane for lane the read
// is EffectDelayLine::makeTap and readTap in 32-bit integers. The delays are finite by
// construction (finite lengths, unit-length oscillators), so the read's guard against a
// non-finite delay is left out. Sums run in the fixed order
// (x0 + x2) + (x1 + x3), with x_q = lane q + lane q + 4.
//
// writeNetwork: the Householder reflection of the damped taps scaled by the line gains, plus
// the diffused inputs, sanitised, into every line at the shared write index.
//
// diffuse: both channels' low cut, predelay and allpass diffusers for one sample.

#if ORV_VERB_SSE2
inline float horizontalSum (__m128 v) noexcept
{
    const __m128 pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));   // x0 + x2, x1 + x3
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

inline __m128 absolute (__m128 v) noexcept
{
    return _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
}

ORV_VERB_INLINE void readTaps (NetworkLanes& n, float* const* rings, const NetworkPosition& at,
                               float modDepth, NetworkTaps& taps) noexcept
{
    alignas (16) std::int32_t first[8], second[8];
    __m128 fraction[2], before[2], after[2];
    __m128i readable[2];
    __m128i straddles = _mm_setzero_si128();   // lanes whose two samples are the ring's last and first

    const __m128 one = _mm_set1_ps (1.0f), deepest = _mm_set1_ps (at.deepest), depth = _mm_set1_ps (modDepth);
    const __m128i size = _mm_set1_epi32 (at.size), writeIndex = _mm_set1_epi32 (at.writeIndex);
    const __m128i beyondFill = _mm_set1_epi32 (at.filled + 1), oneI = _mm_set1_epi32 (1), zeroI = _mm_setzero_si128();
    const __m128i last = _mm_set1_epi32 (at.size - 1);

    for (int h = 0; h < 2; ++h)
    {
        const int o = 4 * h;
        const __m128 s = _mm_load_ps (n.lfoSin + o), c = _mm_load_ps (n.lfoCos + o);
        const __m128 sinStep = _mm_load_ps (n.sinStep + o), cosStep = _mm_load_ps (n.cosStep + o);
        const __m128 s1 = _mm_add_ps (_mm_mul_ps (s, cosStep), _mm_mul_ps (c, sinStep));
        const __m128 c1 = _mm_sub_ps (_mm_mul_ps (c, cosStep), _mm_mul_ps (s, sinStep));
        _mm_store_ps (n.lfoSin + o, s1);
        _mm_store_ps (n.lfoCos + o, c1);

        __m128 d = _mm_add_ps (_mm_load_ps (n.length + o), _mm_mul_ps (depth, s1));
        d = _mm_min_ps (_mm_max_ps (d, one), deepest);
        const __m128i truncated = _mm_cvttps_epi32 (d);
        const __m128i roundUp = _mm_castps_si128 (_mm_cmplt_ps (_mm_cvtepi32_ps (truncated), d));   // -1 or 0
        const __m128i whole = _mm_sub_epi32 (truncated, roundUp);
        fraction[h] = _mm_sub_ps (_mm_cvtepi32_ps (whole), d);
        readable[h] = _mm_cmplt_epi32 (whole, beyondFill);

        const __m128i i0 = _mm_sub_epi32 (writeIndex, whole);
        const __m128i i = _mm_add_epi32 (i0, _mm_and_si128 (_mm_cmplt_epi32 (i0, zeroI), size));
        const __m128i j0 = _mm_add_epi32 (i, oneI);
        const __m128i j = _mm_sub_epi32 (j0, _mm_andnot_si128 (_mm_cmplt_epi32 (j0, size), size));
        _mm_store_si128 (reinterpret_cast<__m128i*> (first + o), i);
        _mm_store_si128 (reinterpret_cast<__m128i*> (second + o), j);
        straddles = _mm_or_si128 (straddles, _mm_cmpeq_epi32 (i, last));
    }

    if (_mm_movemask_epi8 (straddles) == 0)
    {
        // The usual case: each line's two neighbouring samples come in one 64-bit load.
        for (int h = 0; h < 2; ++h)
        {
            const int o = 4 * h;
            __m128i pairs[4];
            for (int q = 0; q < 4; ++q)
                pairs[q] = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rings[o + q] + first[o + q]));
            const __m128 low = _mm_castsi128_ps (_mm_unpacklo_epi64 (pairs[0], pairs[1]));    // a0 b0 a1 b1
            const __m128 high = _mm_castsi128_ps (_mm_unpacklo_epi64 (pairs[2], pairs[3]));   // a2 b2 a3 b3
            before[h] = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
            after[h] = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
        }
    }
    else
    {
        alignas (16) float a[8], b[8];
        for (int k = 0; k < 8; ++k)
        {
            a[k] = rings[k][first[k]];
            b[k] = rings[k][second[k]];
        }
        for (int h = 0; h < 2; ++h)
        {
            before[h] = _mm_load_ps (a + 4 * h);
            after[h] = _mm_load_ps (b + 4 * h);
        }
    }

    for (int h = 0; h < 2; ++h)
    {
        const __m128 a = before[h], b = after[h];
        _mm_store_ps (taps.r + 4 * h, _mm_and_ps (_mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), fraction[h])),
                                                  _mm_castsi128_ps (readable[h])));
    }
}

ORV_VERB_INLINE void dampTaps (NetworkLanes& n, const NetworkTaps& taps, float dampCoeff, NetworkSums& sums) noexcept
{
    const __m128 coeff = _mm_set1_ps (dampCoeff), tiny = _mm_set1_ps (1.0e-20f);
    __m128 r[2], damped[2];
    for (int h = 0; h < 2; ++h)
    {
        const int o = 4 * h;
        r[h] = _mm_load_ps (taps.r + o);

        const __m128 state = _mm_load_ps (n.damped + o);
        const __m128 v = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (r[h], state), coeff));
        damped[h] = _mm_andnot_ps (_mm_cmplt_ps (absolute (v), tiny), v);
        _mm_store_ps (n.damped + o, damped[h]);
    }

    // Signs A are + + + + - - - -, signs B + + - - + + - -. Multiplying by them is exact and
    // rounding is symmetric, so the signed lanes are r0 - r1 and (r0 + r1) x (+ + - -), bit for bit.
    const __m128 signedA = _mm_sub_ps (r[0], r[1]);
    const __m128 signedB = _mm_mul_ps (_mm_add_ps (r[0], r[1]), _mm_setr_ps (1.0f, 1.0f, -1.0f, -1.0f));

    // The damped sum and sum A side by side: (x0 + x2) + (x1 + x3) of each, in lanes 0 and 1.
    const __m128 dampedLanes = _mm_add_ps (damped[0], damped[1]);
    const __m128 pairs = _mm_add_ps (_mm_unpacklo_ps (dampedLanes, signedA), _mm_unpackhi_ps (dampedLanes, signedA));
    const __m128 both = _mm_add_ps (pairs, _mm_movehl_ps (pairs, pairs));
    sums.damped = _mm_cvtss_f32 (both);
    sums.outA = _mm_cvtss_f32 (_mm_shuffle_ps (both, both, 1));
    sums.outB = horizontalSum (signedB);
}

/** A left and a right sample in lanes 0 and 1. */
using Pair = __m128;

inline Pair makePair (float left, float right) noexcept { return _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)); }
inline float leftOf (Pair p) noexcept { return _mm_cvtss_f32 (p); }
inline float rightOf (Pair p) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (p, p, 1)); }

void writeNetwork (const NetworkLanes& n, float* const* rings, std::int32_t writeIndex, Pair diffused,
                   float dampedSum) noexcept
{
    alignas (16) float written[8];
    const __m128 quarter = _mm_set1_ps (0.25f), bound = _mm_set1_ps (sampleBound), lowest = _mm_set1_ps (-sampleBound);
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 reflected = _mm_set1_ps (0.25f * dampedSum);
    const __m128 left = _mm_shuffle_ps (diffused, diffused, 0), right = _mm_shuffle_ps (diffused, diffused, 0x55);

    for (int h = 0; h < 2; ++h)
    {
        const int o = 4 * h;
        const __m128 in = _mm_mul_ps (quarter, _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (fdnSignsA + o), left),
                                                           _mm_mul_ps (_mm_loadu_ps (fdnSignsB + o), right)));
        const __m128 v = _mm_add_ps (in, _mm_mul_ps (_mm_sub_ps (_mm_load_ps (n.damped + o), reflected),
                                                     _mm_load_ps (n.gain + o)));
        const __m128 clamped = _mm_min_ps (_mm_max_ps (v, lowest), bound);
        _mm_store_ps (written + o, _mm_and_ps (_mm_cmple_ps (absolute (v), largest), clamped));
    }

    for (int k = 0; k < 8; ++k)
        rings[k][writeIndex] = written[k];
}

/** Pulls the oscillators back onto the unit circle (rotations drift off it in float). */
void renormalise (NetworkLanes& n) noexcept
{
    for (int o = 0; o < 8; o += 4)
    {
        const __m128 s = _mm_load_ps (n.lfoSin + o), c = _mm_load_ps (n.lfoCos + o);
        const __m128 norm = _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (s, s), _mm_mul_ps (c, c)));
        _mm_store_ps (n.lfoSin + o, _mm_div_ps (s, norm));
        _mm_store_ps (n.lfoCos + o, _mm_div_ps (c, norm));
    }
}

/** sanitiseSample on every lane. */
inline __m128 sanitiseLanes (__m128 v) noexcept
{
    const __m128 isFinite = _mm_cmple_ps (absolute (v), _mm_set1_ps (std::numeric_limits<float>::max()));
    return _mm_and_ps (isFinite, _mm_min_ps (_mm_max_ps (v, _mm_set1_ps (-sampleBound)), _mm_set1_ps (sampleBound)));
}

/** The read of the left and the right line of a pair, at one located position; in a run of
    whole-ring samples the position is known to be readable and its two slots neighbours. */
template <bool inRun>
inline Pair readPair (float* const* rings, const EffectDelayLine::Position& at) noexcept
{
    if (! inRun && ! at.isReadable)
        return _mm_setzero_ps();
    __m128 a, b;
    if (inRun || at.second == at.first + 1)
    {
        // Each line's two neighbours in one 64-bit load: (l0, l1) and (r0, r1) give l0 r0 l1 r1.
        const __m128 both = _mm_unpacklo_ps (
            _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rings[0] + at.first))),
            _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (rings[1] + at.first))));
        a = both;
        b = _mm_movehl_ps (both, both);
    }
    else
    {
        a = makePair (rings[0][at.first], rings[1][at.first]);
        b = makePair (rings[0][at.second], rings[1][at.second]);
    }
    return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), _mm_set1_ps (at.fraction)));
}

inline void writePair (float* const* rings, std::int64_t writeIndex, __m128 v) noexcept
{
    const __m128 s = sanitiseLanes (v);
    rings[0][writeIndex] = _mm_cvtss_f32 (s);
    rings[1][writeIndex] = _mm_cvtss_f32 (_mm_shuffle_ps (s, s, 1));
}

inline Pair sanitisePair (Pair p) noexcept
{
    return sanitiseLanes (p);
}

/** The output mix of both channels: x + ((mid +- side) x duckGain - x) x wet, sanitised. */
inline Pair mixPair (Pair x, float mid, float side, float duckGain, float wet) noexcept
{
    const __m128 w = _mm_add_ps (_mm_set1_ps (mid), _mm_mul_ps (_mm_set1_ps (side), _mm_setr_ps (1.0f, -1.0f, 0.0f, 0.0f)));
    return sanitiseLanes (_mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (w, _mm_set1_ps (duckGain)), x),
                                                     _mm_set1_ps (wet))));
}

template <bool inRun>
Pair diffuse (const InputNetwork& net, Pair x, Pair& lowcut) noexcept
{
    __m128 state = lowcut;
    state = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (x, state), _mm_set1_ps (net.lowcutCoeff)));
    state = _mm_andnot_ps (_mm_cmplt_ps (absolute (state), _mm_set1_ps (1.0e-20f)), state);
    lowcut = state;
    const __m128 h = _mm_sub_ps (x, state);

    const __m128 p = readPair<inRun> (net.predelayRings, net.predelayAt);
    if (net.hasLines)
        writePair (net.predelayRings, net.predelayWrite, h);
    const __m128 u = net.bypassPredelay ? h : p;

    const __m128 gain = _mm_set1_ps (0.6f), negativeGain = _mm_set1_ps (-0.6f);
    const __m128 y1 = _mm_add_ps (_mm_mul_ps (negativeGain, u), readPair<inRun> (net.allpassRings[0], net.allpassAt[0]));
    if (net.hasLines)
        writePair (net.allpassRings[0], net.allpassWrite, _mm_add_ps (u, _mm_mul_ps (gain, y1)));
    const __m128 y2 = _mm_add_ps (_mm_mul_ps (negativeGain, y1), readPair<inRun> (net.allpassRings[1], net.allpassAt[1]));
    if (net.hasLines)
        writePair (net.allpassRings[1], net.allpassWrite, _mm_add_ps (y1, _mm_mul_ps (gain, y2)));
    return y2;
}
#else
/** Pulls the oscillators back onto the unit circle (rotations drift off it in float). */
void renormalise (NetworkLanes& n) noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        const float norm = std::sqrt (n.lfoSin[k] * n.lfoSin[k] + n.lfoCos[k] * n.lfoCos[k]);
        n.lfoSin[k] /= norm;
        n.lfoCos[k] /= norm;
    }
}

inline float pairSum (const float* lanes) noexcept
{
    const float x0 = lanes[0] + lanes[4], x1 = lanes[1] + lanes[5], x2 = lanes[2] + lanes[6], x3 = lanes[3] + lanes[7];
    return (x0 + x2) + (x1 + x3);
}

ORV_VERB_INLINE void readTaps (NetworkLanes& n, float* const* rings, const NetworkPosition& at,
                               float modDepth, NetworkTaps& taps) noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        const float s = n.lfoSin[k] * n.cosStep[k] + n.lfoCos[k] * n.sinStep[k];
        const float c = n.lfoCos[k] * n.cosStep[k] - n.lfoSin[k] * n.sinStep[k];
        n.lfoSin[k] = s;
        n.lfoCos[k] = c;

        float d = n.length[k] + modDepth * s;
        d = d < 1.0f ? 1.0f : d;
        d = d > at.deepest ? at.deepest : d;
        auto whole = (std::int32_t) d;
        if ((float) whole < d)
            ++whole;

        float r = 0.0f;
        if (whole <= at.filled)
        {
            std::int32_t i = at.writeIndex - whole;
            if (i < 0)
                i += at.size;
            const std::int32_t j = i + 1 >= at.size ? i + 1 - at.size : i + 1;
            const float a = rings[k][i];
            r = a + (rings[k][j] - a) * ((float) whole - d);
        }
        taps.r[k] = r;
    }
}

ORV_VERB_INLINE void dampTaps (NetworkLanes& n, const NetworkTaps& taps, float dampCoeff, NetworkSums& sums) noexcept
{
    float signedA[8], signedB[8];
    for (int k = 0; k < 8; ++k)
    {
        const float r = taps.r[k];
        const float v = n.damped[k] + (r - n.damped[k]) * dampCoeff;
        n.damped[k] = std::abs (v) < 1.0e-20f ? 0.0f : v;
        signedA[k] = r * fdnSignsA[k];
        signedB[k] = r * fdnSignsB[k];
    }
    sums.damped = pairSum (n.damped);
    sums.outA = pairSum (signedA);
    sums.outB = pairSum (signedB);
}

/** A left and a right sample. */
struct Pair
{
    float left, right;
};

inline Pair makePair (float left, float right) noexcept { return { left, right }; }
inline float leftOf (Pair p) noexcept { return p.left; }
inline float rightOf (Pair p) noexcept { return p.right; }

void writeNetwork (const NetworkLanes& n, float* const* rings, std::int32_t writeIndex, Pair diffused,
                   float dampedSum) noexcept
{
    const float dL = diffused.left, dR = diffused.right;
    for (int k = 0; k < 8; ++k)
        rings[k][writeIndex] = sanitiseSample (0.25f * (fdnSignsA[k] * dL + fdnSignsB[k] * dR)
                                                   + (n.damped[k] - 0.25f * dampedSum) * n.gain[k],
                                               sampleBound);
}

inline Pair sanitisePair (Pair p) noexcept
{
    return { sanitiseSample (p.left, sampleBound), sanitiseSample (p.right, sampleBound) };
}

inline Pair mixPair (Pair x, float mid, float side, float duckGain, float wet) noexcept
{
    return { sanitiseSample (x.left + ((mid + side) * duckGain - x.left) * wet, sampleBound),
             sanitiseSample (x.right + ((mid - side) * duckGain - x.right) * wet, sampleBound) };
}

template <bool inRun>
Pair diffuse (const InputNetwork& net, Pair x, Pair& lowcutPair) noexcept
{
    const float in[2] { x.left, x.right };
    float lowcut[2] { lowcutPair.left, lowcutPair.right };
    float diffused[2];
    for (int c = 0; c < 2; ++c)
    {
        lowcut[c] = flushTiny (lowcut[c] + (in[c] - lowcut[c]) * net.lowcutCoeff);
        const float h = in[c] - lowcut[c];

        const float p = EffectDelayLine::readAt (net.predelayRings[c], net.predelayAt);
        if (net.hasLines)
            net.predelayRings[c][net.predelayWrite] = sanitiseSample (h, sampleBound);
        const float u = net.bypassPredelay ? h : p;

        const float y1 = -0.6f * u + EffectDelayLine::readAt (net.allpassRings[0][c], net.allpassAt[0]);
        if (net.hasLines)
            net.allpassRings[0][c][net.allpassWrite] = sanitiseSample (u + 0.6f * y1, sampleBound);
        const float y2 = -0.6f * y1 + EffectDelayLine::readAt (net.allpassRings[1][c], net.allpassAt[1]);
        if (net.hasLines)
            net.allpassRings[1][c][net.allpassWrite] = sanitiseSample (y1 + 0.6f * y2, sampleBound);
        diffused[c] = y2;
    }
    lowcutPair = { lowcut[0], lowcut[1] };
    return { diffused[0], diffused[1] };
}
#endif

/** A located tap n samples on, in a run where no slot passes the ring's end. */
inline EffectDelayLine::Position shifted (EffectDelayLine::Position at, int n) noexcept
{
    at.first += n;
    at.second += n;
    return at;
}

void readNetwork (NetworkLanes& n, float* const* rings, const NetworkPosition& at, float modDepth,
                  float dampCoeff, NetworkSums& sums) noexcept
{
    NetworkTaps taps;
    readTaps (n, rings, at, modDepth, taps);
    dampTaps (n, taps, dampCoeff, sums);
}
} // namespace

void OrvVerb::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = guardSampleRate (newSampleRate);
    smoothing = 1.0f - std::exp (-1.0f / (float) (0.01 * sampleRate));

    for (auto& line : fdnLines)
        line.prepare ((std::size_t) (0.16 * sampleRate) + 4);
    for (auto& line : predelayLines)
        line.prepare ((std::size_t) (0.5 * sampleRate) + 4);
    for (auto& channel : allpassLines)
        for (auto& line : channel)
            line.prepare (std::max<std::size_t> (4, (std::size_t) (0.012 * sampleRate) + 4));

    const auto rate = (float) sampleRate;
    for (int k = 0; k < numLines; ++k)
    {
        const float w = twoPi * lfoRateHz (k) / rate;
        lfoSinStep[k] = std::sin (w);
        lfoCosStep[k] = std::cos (w);
    }

    reset();
    setParameters (parameters);
}

void OrvVerb::setParameters (const VerbParameters& p) noexcept
{
    parameters = p;
    parameters.size = setting (p.size, 0.0f, 1.0f, 0.6f);
    parameters.decayS = setting (p.decayS, 0.1f, 30.0f, 2.4f);
    parameters.predelayMs = setting (p.predelayMs, 0.0f, 500.0f, 25.0f);
    parameters.dampingHz = setting (p.dampingHz, 100.0f, (float) (0.45 * sampleRate), 6500.0f);
    parameters.lowcutHz = setting (p.lowcutHz, 10.0f, (float) (0.4 * sampleRate), 150.0f);
    parameters.width = setting (p.width, 0.0f, 2.0f, 1.0f);
    parameters.duck = setting (p.duck, 0.0f, 1.0f, 0.2f);
    parameters.mix = setting (p.mix, 0.0f, 1.0f, 0.18f);

    if (fresh)
    {
        current = parameters;
        enableFade = parameters.enabled ? 1.0f : 0.0f;
    }
}

void OrvVerb::reset() noexcept
{
    clearHistory();
    current = parameters;
    enableFade = parameters.enabled ? 1.0f : 0.0f;
    fresh = true;
}

void OrvVerb::restoreOscillatorPhases() noexcept
{
    for (int k = 0; k < numLines; ++k)
    {
        lfoSin[k] = std::sin (lfoStartPhase (k));
        lfoCos[k] = std::cos (lfoStartPhase (k));
    }
}

void OrvVerb::clearHistory() noexcept
{
    for (auto& line : fdnLines)
        line.clear();
    for (auto& line : predelayLines)
        line.clear();
    for (auto& channel : allpassLines)
        for (auto& line : channel)
            line.clear();

    std::fill (std::begin (dampingState), std::end (dampingState), 0.0f);
    std::fill (std::begin (lowcutState), std::end (lowcutState), 0.0f);
    duckEnvelope = 0.0f;
    blockCountdown = 0;
    derivedValid = false;
    restoreOscillatorPhases();
    historyCleared = true;
}

void OrvVerb::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numSamples <= 0)
        return;
    fresh = false;
    if (numChannels <= 0)
        return;

    const bool isMono = numChannels == 1;
    float* const left = channels[0];
    float* const right = isMono ? nullptr : channels[1];

    if (! parameters.enabled && enableFade == 0.0f)
    {
        sanitiseChannels (channels, isMono ? 1 : 2, numSamples, sampleBound);
        return;
    }

    const auto rate = (float) sampleRate;
    const float blockStep = 1.0f - std::exp (-1.0f / (0.005f * rate / 32.0f));
    const float duckAttack = std::exp (-1.0f / (0.005f * rate));
    const float duckRelease = std::exp (-1.0f / (0.15f * rate));
    const float fadeStep = 1.0f / (0.01f * rate);
    const float modDepth = 0.00035f * rate;
    float baseLength[numLines];
    for (int k = 0; k < numLines; ++k)
        baseLength[k] = fdnBaseLengths[k] * rate / 48000.0f;
    const bool isEnabled = parameters.enabled;

    // The lines of each group are prepared with one size and always pushed and emptied
    // together, so each group shares one write index and fill count.
    LockstepPosition fdn (fdnLines[0]), predelay (predelayLines[0]), allpass (allpassLines[0][0]);
    float* fdnRing[numLines];
    for (int k = 0; k < numLines; ++k)
        fdnRing[k] = fdnLines[(size_t) k].data();
    const bool hasLines = fdn.size > 0;   // false before prepare: every read gives 0, writes are skipped
    InputNetwork inputNetwork {};
    inputNetwork.predelayRings[0] = predelayLines[0].data();
    inputNetwork.predelayRings[1] = predelayLines[1].data();
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 0; c < 2; ++c)
            inputNetwork.allpassRings[stage][c] = allpassLines[c][stage].data();
    inputNetwork.hasLines = hasLines;

    // The running state lives in locals for the call: the channel pointers and the rings could
    // alias members, which would force a reload of every member after each store.
    float fade = enableFade, envelope = duckEnvelope;
    float mix = current.mix, predelayMs = current.predelayMs, width = current.width, duck = current.duck;
    const bool fastSettingsSettled = mix == parameters.mix && predelayMs == parameters.predelayMs
                                     && width == parameters.width && duck == parameters.duck;
    const bool fadeSettled = isEnabled && fade == 1.0f;   // stays at 1 for the call
    Pair lowcut = makePair (lowcutState[0], lowcutState[1]);
    NetworkLanes lanes;
    for (int k = 0; k < numLines; ++k)
    {
        lanes.lfoSin[k] = lfoSin[k];
        lanes.lfoCos[k] = lfoCos[k];
        lanes.sinStep[k] = lfoSinStep[k];
        lanes.cosStep[k] = lfoCosStep[k];
        lanes.length[k] = lineLength[k];
        lanes.gain[k] = lineGain[k];
        lanes.damped[k] = dampingState[k];
    }
    float dampCoeff = dampingCoeff, cutCoeff = lowcutCoeff;
    std::int32_t countdown = blockCountdown;
    bool cleared = historyCleared;

    // Reads at a delay that holds for the whole call are split into whole samples and a fraction once.
    const EffectDelayLine::Tap allpassTap[2] { allpass.makeTap (0.0043f * rate), allpass.makeTap (0.0071f * rate) };
    auto predelayTap = predelay.makeTap (std::max (1.0f, predelayMs * 0.001f * rate));

    auto networkPosition = [&fdn] {
        return NetworkPosition { (std::int32_t) fdn.size, (std::int32_t) fdn.writeIndex, (std::int32_t) fdn.filled,
                                 (float) (fdn.size - 2) };
    };

    auto storeState = [&] {
        enableFade = fade;
        duckEnvelope = envelope;
        current.mix = mix;
        current.predelayMs = predelayMs;
        current.width = width;
        current.duck = duck;
        lowcutState[0] = leftOf (lowcut);
        lowcutState[1] = rightOf (lowcut);
        for (int k = 0; k < numLines; ++k)
        {
            lfoSin[k] = lanes.lfoSin[k];
            lfoCos[k] = lanes.lfoCos[k];
            lineLength[k] = lanes.length[k];
            lineGain[k] = lanes.gain[k];
            dampingState[k] = lanes.damped[k];
            fdn.storeTo (fdnLines[(size_t) k]);
        }
        dampingCoeff = dampCoeff;
        lowcutCoeff = cutCoeff;
        blockCountdown = countdown;
        historyCleared = cleared;
        for (auto& line : predelayLines)
            predelay.storeTo (line);
        for (auto& channel : allpassLines)
            for (auto& line : channel)
                allpass.storeTo (line);
    };

    // One input sample, sanitised (a single channel feeds both inputs), and the duck envelope moved on.
    auto takeInput = [&] (int index) {
        Pair x = sanitisePair (makePair (left != nullptr ? left[index] : 0.0f, right != nullptr ? right[index] : 0.0f));
        if (isMono)
            x = makePair (leftOf (x), leftOf (x));
        const float level = std::max (std::abs (leftOf (x)), std::abs (rightOf (x)));
        envelope = flushTiny (level + (envelope - level) * (envelope < level ? duckAttack : duckRelease));
        return x;
    };

    // Input network: low cut, predelay, two allpass diffusers per channel, for sample n of the
    // current run. Each line is read before it is written, as in a single line's read and push.
    // runStarts: where the taps stood at the start of a run (slots then move on by one a sample);
    // null: locate them at the current write positions.
    auto diffuseAt = [&] (Pair input, int n, const EffectDelayLine::Position* runStarts) {
        inputNetwork.lowcutCoeff = cutCoeff;
        inputNetwork.predelayWrite = predelay.writeIndex + n;
        inputNetwork.allpassWrite = allpass.writeIndex + n;
        inputNetwork.bypassPredelay = predelayMs < 0.01f;
        if (runStarts == nullptr)
        {
            inputNetwork.predelayAt = predelay.locate (predelayTap);
            inputNetwork.allpassAt[0] = allpass.locate (allpassTap[0]);
            inputNetwork.allpassAt[1] = allpass.locate (allpassTap[1]);
            return diffuse<false> (inputNetwork, input, lowcut);
        }
        inputNetwork.predelayAt = shifted (runStarts[0], n);
        inputNetwork.allpassAt[0] = shifted (runStarts[1], n);
        inputNetwork.allpassAt[1] = shifted (runStarts[2], n);
        return diffuse<true> (inputNetwork, input, lowcut);
    };

    for (int i = 0; i < numSamples;)
    {
        // Runs of samples in which every ring slot in use moves on by one without reaching the
        // ring's end: the slots are found once per run. While the lines still fill, a fast setting
        // glides or the reverb fades, every run is one sample long and finds its slots as it goes.
        int run = 1;
        // The predelay's and the two allpasses' taps at the start of a run.
        EffectDelayLine::Position runStarts[3];
        if (hasLines && isEnabled && fastSettingsSettled && predelay.filled == predelay.size
            && allpass.filled == allpass.size && fdn.filled == fdn.size)
        {
            runStarts[0] = predelay.locate (predelayTap);
            runStarts[1] = allpass.locate (allpassTap[0]);
            runStarts[2] = allpass.locate (allpassTap[1]);
            const std::int64_t room = std::min ({ (std::int64_t) (numSamples - i), predelay.size - predelay.writeIndex,
                                                  allpass.size - allpass.writeIndex, fdn.size - fdn.writeIndex,
                                                  predelay.size - 1 - runStarts[0].first,
                                                  allpass.size - 1 - runStarts[1].first,
                                                  allpass.size - 1 - runStarts[2].first });
            run = (int) std::max<std::int64_t> (1, room);
        }
        const NetworkPosition fdnStart = networkPosition();

        for (int n = 0; n < run;)
        {
            // Slow settings move and re-derive once per 32 samples, and only while they still move.
            if (countdown > 0)
            {
                --countdown;
            }
            else
            {
                const bool sizeMoved = ! derivedValid || current.size != parameters.size;
                const bool decayMoved = ! derivedValid || current.decayS != parameters.decayS;
                const bool dampingMoved = ! derivedValid || current.dampingHz != parameters.dampingHz;
                const bool lowcutMoved = ! derivedValid || current.lowcutHz != parameters.lowcutHz;

                glideTowards (current.size, parameters.size, blockStep);
                glideTowards (current.decayS, parameters.decayS, blockStep);
                glideTowards (current.dampingHz, parameters.dampingHz, blockStep);
                glideTowards (current.lowcutHz, parameters.lowcutHz, blockStep);

                if (dampingMoved)
                    dampCoeff = 1.0f - std::exp (-twoPi * current.dampingHz / rate);
                if (lowcutMoved)
                    cutCoeff = 1.0f - std::exp (-twoPi * current.lowcutHz / rate);

                renormalise (lanes);
                if (sizeMoved || decayMoved)
                {
                    for (int k = 0; k < numLines; ++k)
                    {
                        if (sizeMoved)
                            lanes.length[k] = (0.45f + 1.55f * current.size) * baseLength[k];
                        lanes.gain[k] = std::pow (0.001f, lanes.length[k] / rate / current.decayS);
                    }
                }

                derivedValid = true;
                countdown = 31;
            }

            // In a run, the taps of a chunk of samples are read before any of them is processed.
            // Every network line is longer than a chunk (the shortest, at the smallest size, the
            // deepest modulation and 8 kHz, still holds over 100 samples), so no tap of the chunk
            // reaches a slot the chunk writes; and a chunk ends before the next re-derivation,
            // which is the only other thing that moves the oscillators and line lengths.
            // The input side (input samples, duck envelope, diffusers) shares no state with the
            // network and goes through the chunk ahead as well, for the same reason.
            const int chunk = run > 1 ? (int) std::min<std::int64_t> ({ run - n, maxChunk, countdown + 1 }) : 1;
            NetworkTaps chunkTaps[maxChunk];
            Pair chunkInputs[maxChunk], chunkDiffused[maxChunk];
            float chunkEnvelopes[maxChunk];
            if (run > 1)
            {
                for (int m = 0; m < chunk; ++m)
                {
                    NetworkPosition at = fdnStart;
                    at.writeIndex += n + m;
                    readTaps (lanes, fdnRing, at, modDepth, chunkTaps[m]);
                }
                for (int m = 0; m < chunk; ++m)
                {
                    chunkInputs[m] = takeInput (i + m);
                    chunkEnvelopes[m] = envelope;
                    chunkDiffused[m] = diffuseAt (chunkInputs[m], n + m, runStarts);
                }
            }

            for (int m = 0; m < chunk; ++m, ++n, ++i)
            {
                if (m > 0)
                    --countdown;   // the chunk ends before it reaches 0

                if (! fadeSettled)
                    fade = isEnabled ? std::min (1.0f, fade + fadeStep) : std::max (0.0f, fade - fadeStep);

                if (! fastSettingsSettled)
                {
                    glideTowards (mix, parameters.mix, smoothing);
                    glideTowards (predelayMs, parameters.predelayMs, smoothing);
                    glideTowards (width, parameters.width, smoothing);
                    glideTowards (duck, parameters.duck, smoothing);
                    predelayTap = predelay.makeTap (std::max (1.0f, predelayMs * 0.001f * rate));
                }

                Pair x, diffused;
                float duckLevel;
                if (run > 1)
                {
                    x = chunkInputs[m];
                    diffused = chunkDiffused[m];
                    duckLevel = chunkEnvelopes[m];
                }
                else
                {
                    x = takeInput (i);
                    duckLevel = envelope;
                    // While fading out nothing new enters, so the tail just dies away.
                    diffused = diffuseAt (isEnabled ? x : makePair (0.0f, 0.0f), n, nullptr);
                    predelay.advance();
                    allpass.advance();
                }

                // The network: modulated reads, damping, then the Householder reflection I - (2/8) J of
                // the damped taps, scaled per line for the decay, written back with the diffused inputs.
                // The output sums use the undamped taps.
                NetworkSums sums { 0.0f, 0.0f, 0.0f };
                if (hasLines)
                {
                    NetworkPosition at = fdnStart;
                    at.writeIndex += n;
                    if (run > 1)
                        dampTaps (lanes, chunkTaps[m], dampCoeff, sums);
                    else
                        readNetwork (lanes, fdnRing, at, modDepth, dampCoeff, sums);
                    writeNetwork (lanes, fdnRing, at.writeIndex, diffused, sums.damped);
                    if (run == 1)
                        fdn.advance();
                }
                else
                {
                    // Nothing to read yet: the damping filters still run on the silent taps.
                    for (int k = 0; k < numLines; ++k)
                    {
                        const float s = lanes.lfoSin[k] * lanes.cosStep[k] + lanes.lfoCos[k] * lanes.sinStep[k];
                        lanes.lfoCos[k] = lanes.lfoCos[k] * lanes.cosStep[k] - lanes.lfoSin[k] * lanes.sinStep[k];
                        lanes.lfoSin[k] = s;
                        lanes.damped[k] = flushTiny (lanes.damped[k] - lanes.damped[k] * dampCoeff);
                    }
                }

                // 0.1767767 = 1 / (4 sqrt 2).
                const float mid = 0.1767767f * (sums.outA + sums.outB);
                const float side = 0.1767767f * (sums.outA - sums.outB) * width;
                const float duckGain = 1.0f / (1.0f + 12.0f * duck * duckLevel);
                const float wet = mix * fade;

                const Pair out = mixPair (x, mid, side, duckGain, wet);
                if (left != nullptr)
                    left[i] = leftOf (out);
                if (right != nullptr)
                    right[i] = rightOf (out);

                if (isEnabled)
                {
                    cleared = false;
                }
                else if (fade == 0.0f && ! cleared)
                {
                    storeState();
                    clearHistory();

                    fdn = LockstepPosition (fdnLines[0]);
                    predelay = LockstepPosition (predelayLines[0]);
                    allpass = LockstepPosition (allpassLines[0][0]);
                    envelope = duckEnvelope;
                    lowcut = makePair (lowcutState[0], lowcutState[1]);
                    for (int k = 0; k < numLines; ++k)
                    {
                        lanes.damped[k] = dampingState[k];
                        lanes.lfoSin[k] = lfoSin[k];
                        lanes.lfoCos[k] = lfoCos[k];
                    }
                    countdown = blockCountdown;
                    cleared = historyCleared;
                }
            }
        }

        if (run > 1)
        {
            // Every group is full, so only the write slots move; no run passes a ring's end.
            for (auto* group : { &predelay, &allpass, &fdn })
                group->writeIndex = group->writeIndex + run == group->size ? 0 : group->writeIndex + run;
        }
    }

    storeState();
}

} // namespace orv
