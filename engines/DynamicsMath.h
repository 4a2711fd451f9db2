#pragma once

// Arithmetic shared by the compressor and the de-esser, whose gain computers take a logarithm
// and a power for every channel and sample: a call into the maths library there costs more than
// the rest of the engine together.
//
// log10Of and exp10Of work in double and round once to float, so their results are the correctly
// rounded ones in all but rare halfway cases. Float4 runs up to four channels side by side in one
// SSE2 register; its log10Of and exp10Of evaluate exactly the same double expressions per lane,
// so a channel gives the same bits whether it is computed alone or in a vector.

#include <cstdint>
#include <cstring>

// Define ORV_DYNAMICS_SSE2 as 0 to build the portable lanes on any machine.
#ifndef ORV_DYNAMICS_SSE2
 #if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
  #define ORV_DYNAMICS_SSE2 1
 #else
  #define ORV_DYNAMICS_SSE2 0
 #endif
#endif

#if ORV_DYNAMICS_SSE2
 #include <emmintrin.h>
#endif

namespace orv::dynamics
{

namespace detail
{
constexpr double ln2 = 0.693147180559945309417;
constexpr double log10OfE = 0.434294481903251827651;
constexpr double log2Of10 = 3.32192809488736234787;
constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer

// e^u on [-ln 2 / 2, ln 2 / 2]: degree-7 Chebyshev fit, relative error below 6e-11.
constexpr double e0 = 0.9999999999595621, e1 = 0.9999999999955164, e2 = 0.5000000107728828,
                 e3 = 0.16666666786278245, e4 = 0.041666218320012445, e5 = 0.008333283542166513,
                 e6 = 0.0013948578285891962, e7 = 0.00019907568195597314;
} // namespace detail

/** log10 (x) for a positive, normal, finite x (callers clamp to at least 1e-9 first). */
inline float log10Of (float x) noexcept
{
    using namespace detail;
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);

    // x = 2^e x m with m in [sqrt (0.5), sqrt (2)), where the series below converges fast.
    const std::int32_t e = static_cast<std::int32_t> (bits - 0x3f3504f3u) >> 23;
    const std::uint32_t mantissaBits = bits - (static_cast<std::uint32_t> (e) << 23);
    float m;
    std::memcpy (&m, &mantissaBits, sizeof m);

    // ln m = 2 s (1 + s^2/3 + s^4/5 + ...), s = (m - 1) / (m + 1), |s| <= 0.172: the terms up to
    // s^11 leave a relative error below 1e-10. Evaluated in pairs to keep the dependency chain short.
    const double md = m;
    const double s = (md - 1.0) / (md + 1.0);
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double s8 = s4 * s4;
    const double series = (1.0 + s2 * (1.0 / 3.0)) + s4 * (1.0 / 5.0 + s2 * (1.0 / 7.0))
                        + s8 * (1.0 / 9.0 + s2 * (1.0 / 11.0));
    return static_cast<float> ((static_cast<double> (e) * ln2 + (2.0 * s) * series) * log10OfE);
}

/** 10^y for |y| <= 30; the engines ask for -3.6 (72 dB of reduction) to 1.8 (36 dB of makeup). */
inline float exp10Of (float y) noexcept
{
    using namespace detail;
    const double t = static_cast<double> (y) * log2Of10;
    const double shifted = t + roundingShift;
    const double u = (t - (shifted - roundingShift)) * ln2; // |u| <= ln 2 / 2

    const double u2 = u * u;
    const double p = ((e0 + u * e1) + u2 * (e2 + u * e3)) + (u2 * u2) * ((e4 + u * e5) + u2 * (e6 + u * e7));

    // The low bits of the shifted value hold the integer part of t; 2^that is built from them.
    std::uint64_t shiftedBits;
    std::memcpy (&shiftedBits, &shifted, sizeof shiftedBits);
    const std::uint64_t scaleBits = (shiftedBits + 1023u) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return static_cast<float> (p * scale);
}

#if ORV_DYNAMICS_SSE2

/** Four float lanes. */
struct Float4
{
    __m128 v;
};

inline Float4 broadcast (float x) noexcept { return { _mm_set1_ps (x) }; }
inline Float4 lanes (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
inline Float4 load (const float* in) noexcept { return { _mm_loadu_ps (in) }; }
inline void store (Float4 x, float* out) noexcept { _mm_storeu_ps (out, x.v); }

inline Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline Float4 operator/ (Float4 a, Float4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

/** Lane-wise a < b ? b : a, which is std::max for numbers. */
inline Float4 max (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
/** Lane-wise b < a ? b : a, which is std::min for numbers. */
inline Float4 min (Float4 a, Float4 b) noexcept { return { _mm_min_ps (a.v, b.v) }; }
inline Float4 abs (Float4 a) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) }; }

/** Lane masks: all bits set where the comparison holds. */
inline Float4 lessThan (Float4 a, Float4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
inline Float4 lessOrEqual (Float4 a, Float4 b) noexcept { return { _mm_cmple_ps (a.v, b.v) }; }
inline Float4 greaterThan (Float4 a, Float4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline Float4 greaterOrEqual (Float4 a, Float4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }

/** mask ? a : b, lane by lane. */
inline Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
{
    return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
}

/** Turns four vectors of four lanes around: lane k of vector i becomes lane i of vector k. */
inline void transpose (Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
}

/** Lane k of a in every lane. */
template <int k>
inline Float4 spread (Float4 a) noexcept
{
    return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (k, k, k, k)) };
}

/** The largest of the four lanes. */
inline float largestLane (Float4 a) noexcept
{
    const __m128 pairs = _mm_max_ps (a.v, _mm_movehl_ps (a.v, a.v));
    return _mm_cvtss_f32 (_mm_max_ss (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (1, 1, 1, 1))));
}

/** True when a and b hold the same bits in every lane: then any function of them gives the same
    result, and a caller can compute it once. */
inline bool sameLanes (Float4 a, Float4 b) noexcept
{
    return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (a.v), _mm_castps_si128 (b.v))) == 0xffff;
}

/** Lane-wise flushTiny: magnitudes below the limit become 0. */
inline Float4 flushTiny (Float4 a, float limit = 1.0e-20f) noexcept
{
    return { _mm_andnot_ps (_mm_cmplt_ps (abs (a).v, _mm_set1_ps (limit)), a.v) };
}

/** Lane-wise sanitiseSample: not finite gives 0, anything else is clamped to -bound..bound. */
inline Float4 sanitise (Float4 a, float bound) noexcept
{
    const __m128 finite = _mm_cmpeq_ps (_mm_sub_ps (a.v, a.v), _mm_setzero_ps());
    const __m128 x = _mm_and_ps (finite, a.v);
    return { _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-bound)), _mm_set1_ps (bound)) };
}

namespace detail
{
inline __m128d log10Half (__m128d m, __m128d e) noexcept
{
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d s = _mm_div_pd (_mm_sub_pd (m, one), _mm_add_pd (m, one));
    const __m128d s2 = _mm_mul_pd (s, s);
    const __m128d s4 = _mm_mul_pd (s2, s2);
    const __m128d s8 = _mm_mul_pd (s4, s4);
    const __m128d a = _mm_add_pd (one, _mm_mul_pd (s2, _mm_set1_pd (1.0 / 3.0)));
    const __m128d b = _mm_add_pd (_mm_set1_pd (1.0 / 5.0), _mm_mul_pd (s2, _mm_set1_pd (1.0 / 7.0)));
    const __m128d c = _mm_add_pd (_mm_set1_pd (1.0 / 9.0), _mm_mul_pd (s2, _mm_set1_pd (1.0 / 11.0)));
    const __m128d series = _mm_add_pd (_mm_add_pd (a, _mm_mul_pd (s4, b)), _mm_mul_pd (s8, c));
    const __m128d lnM = _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (2.0), s), series);
    return _mm_mul_pd (_mm_add_pd (_mm_mul_pd (e, _mm_set1_pd (ln2)), lnM), _mm_set1_pd (log10OfE));
}

inline __m128d exp10Half (__m128d y) noexcept
{
    const __m128d t = _mm_mul_pd (y, _mm_set1_pd (log2Of10));
    const __m128d shifted = _mm_add_pd (t, _mm_set1_pd (roundingShift));
    const __m128d u = _mm_mul_pd (_mm_sub_pd (t, _mm_sub_pd (shifted, _mm_set1_pd (roundingShift))), _mm_set1_pd (ln2));
    const __m128d u2 = _mm_mul_pd (u, u);
    const auto pair = [u] (double c0, double c1) { return _mm_add_pd (_mm_set1_pd (c0), _mm_mul_pd (u, _mm_set1_pd (c1))); };
    const __m128d low = _mm_add_pd (pair (e0, e1), _mm_mul_pd (u2, pair (e2, e3)));
    const __m128d high = _mm_add_pd (pair (e4, e5), _mm_mul_pd (u2, pair (e6, e7)));
    const __m128d p = _mm_add_pd (low, _mm_mul_pd (_mm_mul_pd (u2, u2), high));
    const __m128i scaleBits = _mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (shifted), _mm_set1_epi64x (1023)), 52);
    return _mm_mul_pd (p, _mm_castsi128_pd (scaleBits));
}
} // namespace detail

/** Lane-wise log10Of, with the same result bits. */
inline Float4 log10Of (Float4 x) noexcept
{
    const __m128i bits = _mm_castps_si128 (x.v);
    const __m128i e = _mm_srai_epi32 (_mm_sub_epi32 (bits, _mm_set1_epi32 (0x3f3504f3)), 23);
    const __m128 m = _mm_castsi128_ps (_mm_sub_epi32 (bits, _mm_slli_epi32 (e, 23)));

    const __m128d low = detail::log10Half (_mm_cvtps_pd (m), _mm_cvtepi32_pd (e));
    const __m128d high = detail::log10Half (_mm_cvtps_pd (_mm_movehl_ps (m, m)),
                                            _mm_cvtepi32_pd (_mm_shuffle_epi32 (e, _MM_SHUFFLE (3, 2, 3, 2))));
    return { _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)) };
}

/** Lane-wise exp10Of, with the same result bits. */
inline Float4 exp10Of (Float4 y) noexcept
{
    const __m128d low = detail::exp10Half (_mm_cvtps_pd (y.v));
    const __m128d high = detail::exp10Half (_mm_cvtps_pd (_mm_movehl_ps (y.v, y.v)));
    return { _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)) };
}

/** Four double lanes, for recursive states whose per-sample steps fall below float resolution. */
struct Double4
{
    __m128d low, high;
};

inline Double4 broadcastDouble (double x) noexcept { return { _mm_set1_pd (x), _mm_set1_pd (x) }; }
inline Double4 doubleLanes (double a, double b, double c, double d) noexcept { return { _mm_setr_pd (a, b), _mm_setr_pd (c, d) }; }
inline Double4 widen (Float4 a) noexcept { return { _mm_cvtps_pd (a.v), _mm_cvtps_pd (_mm_movehl_ps (a.v, a.v)) }; }
inline Float4 narrow (Double4 a) noexcept { return { _mm_movelh_ps (_mm_cvtpd_ps (a.low), _mm_cvtpd_ps (a.high)) }; }
inline void store (Double4 x, double* out) noexcept { _mm_storeu_pd (out, x.low); _mm_storeu_pd (out + 2, x.high); }

inline Double4 operator+ (Double4 a, Double4 b) noexcept { return { _mm_add_pd (a.low, b.low), _mm_add_pd (a.high, b.high) }; }
inline Double4 operator- (Double4 a, Double4 b) noexcept { return { _mm_sub_pd (a.low, b.low), _mm_sub_pd (a.high, b.high) }; }
inline Double4 operator* (Double4 a, Double4 b) noexcept { return { _mm_mul_pd (a.low, b.low), _mm_mul_pd (a.high, b.high) }; }
inline Double4 operator/ (Double4 a, Double4 b) noexcept { return { _mm_div_pd (a.low, b.low), _mm_div_pd (a.high, b.high) }; }
inline Double4 min (Double4 a, Double4 b) noexcept { return { _mm_min_pd (a.low, b.low), _mm_min_pd (a.high, b.high) }; }
inline Double4 lessThan (Double4 a, Double4 b) noexcept { return { _mm_cmplt_pd (a.low, b.low), _mm_cmplt_pd (a.high, b.high) }; }
inline Double4 lessOrEqual (Double4 a, Double4 b) noexcept { return { _mm_cmple_pd (a.low, b.low), _mm_cmple_pd (a.high, b.high) }; }
inline Double4 greaterThan (Double4 a, Double4 b) noexcept { return { _mm_cmpgt_pd (a.low, b.low), _mm_cmpgt_pd (a.high, b.high) }; }

inline Double4 select (Double4 mask, Double4 a, Double4 b) noexcept
{
    return { _mm_or_pd (_mm_and_pd (mask.low, a.low), _mm_andnot_pd (mask.low, b.low)),
             _mm_or_pd (_mm_and_pd (mask.high, a.high), _mm_andnot_pd (mask.high, b.high)) };
}

#else

/** Four float lanes (portable form, one lane at a time). */
struct Float4
{
    float v[4];
};

namespace detail
{
template <typename Fn>
inline Float4 eachLane (Float4 a, Float4 b, Fn fn) noexcept
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = fn (a.v[i], b.v[i]);
    return r;
}

inline float maskOf (bool holds) noexcept
{
    const std::uint32_t bits = holds ? 0xffffffffu : 0u;
    float m;
    std::memcpy (&m, &bits, sizeof m);
    return m;
}

inline bool isSet (float mask) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &mask, sizeof bits);
    return bits != 0;
}
} // namespace detail

inline Float4 broadcast (float x) noexcept { return { { x, x, x, x } }; }
inline Float4 lanes (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline Float4 load (const float* in) noexcept { Float4 r; std::memcpy (r.v, in, sizeof r.v); return r; }
inline void store (Float4 x, float* out) noexcept { std::memcpy (out, x.v, sizeof x.v); }

inline Float4 operator+ (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return p + q; }); }
inline Float4 operator- (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return p - q; }); }
inline Float4 operator* (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return p * q; }); }
inline Float4 operator/ (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return p / q; }); }
inline Float4 max (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return p > q ? p : q; }); }
inline Float4 min (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return p < q ? p : q; }); }
inline Float4 abs (Float4 a) noexcept { return detail::eachLane (a, a, [] (float p, float) { return p < 0.0f ? -p : p; }); }

inline Float4 lessThan (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return detail::maskOf (p < q); }); }
inline Float4 lessOrEqual (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return detail::maskOf (p <= q); }); }
inline Float4 greaterThan (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return detail::maskOf (p > q); }); }
inline Float4 greaterOrEqual (Float4 a, Float4 b) noexcept { return detail::eachLane (a, b, [] (float p, float q) { return detail::maskOf (p >= q); }); }

inline Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::isSet (mask.v[i]) ? a.v[i] : b.v[i];
    return r;
}

inline void transpose (Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    Float4* rows[4] { &a, &b, &c, &d };
    for (int i = 0; i < 4; ++i)
        for (int k = i + 1; k < 4; ++k)
        {
            const float t = rows[i]->v[k];
            rows[i]->v[k] = rows[k]->v[i];
            rows[k]->v[i] = t;
        }
}

template <int k>
inline Float4 spread (Float4 a) noexcept
{
    return broadcast (a.v[k]);
}

inline float largestLane (Float4 a) noexcept
{
    float r = a.v[0];
    for (int i = 1; i < 4; ++i)
        r = a.v[i] > r ? a.v[i] : r;
    return r;
}

inline bool sameLanes (Float4 a, Float4 b) noexcept
{
    return std::memcmp (a.v, b.v, sizeof a.v) == 0;
}

inline Float4 flushTiny (Float4 a, float limit = 1.0e-20f) noexcept
{
    return detail::eachLane (a, a, [limit] (float p, float) { return (p < 0.0f ? -p : p) < limit ? 0.0f : p; });
}

inline Float4 sanitise (Float4 a, float bound) noexcept
{
    return detail::eachLane (a, a, [bound] (float p, float)
    {
        if (! (p - p == 0.0f)) return 0.0f;
        return p < -bound ? -bound : (p > bound ? bound : p);
    });
}

inline Float4 log10Of (Float4 x) noexcept { return detail::eachLane (x, x, [] (float p, float) { return log10Of (p); }); }
inline Float4 exp10Of (Float4 y) noexcept { return detail::eachLane (y, y, [] (float p, float) { return exp10Of (p); }); }

/** Four double lanes, for recursive states whose per-sample steps fall below float resolution. */
struct Double4
{
    double v[4];
};

namespace detail
{
template <typename Fn>
inline Double4 eachDoubleLane (Double4 a, Double4 b, Fn fn) noexcept
{
    Double4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = fn (a.v[i], b.v[i]);
    return r;
}

inline double doubleMaskOf (bool holds) noexcept
{
    const std::uint64_t bits = holds ? ~std::uint64_t {} : 0u;
    double m;
    std::memcpy (&m, &bits, sizeof m);
    return m;
}

inline bool isSet (double mask) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &mask, sizeof bits);
    return bits != 0;
}
} // namespace detail

inline Double4 broadcastDouble (double x) noexcept { return { { x, x, x, x } }; }
inline Double4 doubleLanes (double a, double b, double c, double d) noexcept { return { { a, b, c, d } }; }
inline Double4 widen (Float4 a) noexcept { return { { a.v[0], a.v[1], a.v[2], a.v[3] } }; }
inline Float4 narrow (Double4 a) noexcept { return { { (float) a.v[0], (float) a.v[1], (float) a.v[2], (float) a.v[3] } }; }
inline void store (Double4 x, double* out) noexcept { std::memcpy (out, x.v, sizeof x.v); }

inline Double4 operator+ (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return p + q; }); }
inline Double4 operator- (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return p - q; }); }
inline Double4 operator* (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return p * q; }); }
inline Double4 operator/ (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return p / q; }); }
inline Double4 min (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return p < q ? p : q; }); }
inline Double4 lessThan (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return detail::doubleMaskOf (p < q); }); }
inline Double4 lessOrEqual (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return detail::doubleMaskOf (p <= q); }); }
inline Double4 greaterThan (Double4 a, Double4 b) noexcept { return detail::eachDoubleLane (a, b, [] (double p, double q) { return detail::doubleMaskOf (p > q); }); }

inline Double4 select (Double4 mask, Double4 a, Double4 b) noexcept
{
    Double4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::isSet (mask.v[i]) ? a.v[i] : b.v[i];
    return r;
}

#endif

/** Lanes 4g..4g+3 of a per-channel value, value (j) for channel j; 0 for lanes at or beyond count. */
template <int count, typename Value>
inline Float4 channelLanes (int g, Value value) noexcept
{
    const int b = 4 * g;
    return lanes (b < count ? value (b) : 0.0f, b + 1 < count ? value (b + 1) : 0.0f,
                  b + 2 < count ? value (b + 2) : 0.0f, b + 3 < count ? value (b + 3) : 0.0f);
}

/** channelLanes for a per-channel double. */
template <int count, typename Value>
inline Double4 channelDoubleLanes (int g, Value value) noexcept
{
    const int b = 4 * g;
    return doubleLanes (b < count ? value (b) : 0.0, b + 1 < count ? value (b + 1) : 0.0,
                        b + 2 < count ? value (b + 2) : 0.0, b + 3 < count ? value (b + 3) : 0.0);
}

/** spreadLanes for double lanes. */
template <int count, typename Sink>
inline void spreadDoubleLanes (int g, Double4 values, Sink sink) noexcept
{
    double v[4];
    store (values, v);
    for (int k = 0; k < 4 && 4 * g + k < count; ++k)
        sink (4 * g + k, v[k]);
}

/** Hands the lanes of group g that belong to channels below count to sink (channel, value). */
template <int count, typename Sink>
inline void spreadLanes (int g, Float4 values, Sink sink) noexcept
{
    alignas (16) float v[4];
    store (values, v);
    for (int k = 0; k < 4 && 4 * g + k < count; ++k)
        sink (4 * g + k, v[k]);
}

} // namespace orv::dynamics
