#pragma once

// The seven waveshaping curves shared by the multiband saturation and the distortion, with the
// tables that let both engines use first-order antiderivative anti-aliasing: instead of f(x[n])
// they output (F(x[n]) - F(x[n-1])) / (x[n] - x[n-1]), which attenuates the harmonics that would
// otherwise fold back below the Nyquist frequency. Curve indices: 0 tanh, 1 asymmetric tanh,
// 2 transformer, 3 soft clip, 4 sine fold, 5 bit reduction, 6 half-wave rectifier; any other
// index is the identity.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define ORV_SATURATION_HAS_SSE2 1
#else
 #define ORV_SATURATION_HAS_SSE2 0
#endif

namespace orv
{

/** The curve f(x) in float; gain sets the bit-reduction step (curve 5 only, 128 / gain steps per
    unit, never fewer than 4). */
float saturationCurve (float x, int curve, float gain = 1.0f) noexcept;

/** The closed-form antiderivative P(x) of the curve, in double; gain matters only for curve 5. */
double saturationPrimitive (double x, int curve, float gain) noexcept;

/** Primitive (running integral from the table's lower end) and value of a curve at one input. */
struct SaturationLookup
{
    double primitive = 0.0;
    float value = 0.0f;
};

/** A tabled curve seen without its table's size, so that one code path serves both grids. */
struct SaturationTableView
{
    const double* integral = nullptr;
    const float* values = nullptr;
    int curve = 0;
    int lastSegment = 0;        ///< N - 2, the index of the last interpolation segment
    float lo = 0.0f, hi = 0.0f;
    float inverseStep = 0.0f;   ///< 1 / step, exact because both grids have a step of 1/64
    double loWide = 0.0, stepWide = 0.0, inverseStepWide = 0.0;  ///< lo, step, 1 / step as doubles
    double primitiveLo = 0.0, primitiveHi = 0.0, integralEnd = 0.0;

#if ORV_SATURATION_HAS_SSE2
    /** The same constants in every lane, for evaluating two channels at once. */
    __m128 loLanes {}, hiLanes {}, inverseStepLanes {}, lastSegmentLanes {};
    __m128d loWideLanes {}, stepWideLanes {}, inverseStepWideLanes {};
#endif

    /** Primitive and value at x: the exact integral of the piecewise-linear interpolant from lo,
        continued by the closed form outside lo..hi so that it is continuous at both ends. */
    SaturationLookup lookup (float x) const noexcept
    {
        // Written so that a NaN takes the closed-form branch instead of an undefined conversion.
        if (! (x >= lo))
            return { saturationPrimitive (x, curve, 1.0f) - primitiveLo, saturationCurve (x, curve) };

        if (x > hi)
            return { saturationPrimitive (x, curve, 1.0f) - primitiveHi + integralEnd, saturationCurve (x, curve) };

        // Multiplying by the inverse of a power-of-two step is exactly the division by the step.
        int i = (int) ((x - lo) * inverseStep);
        if (i > lastSegment)
            i = lastSegment;
        const double t = (double) x - ((double) i * stepWide + loWide);
        const double v0 = values[i];
        const double slope = ((double) values[i + 1] - v0) * inverseStepWide;
        return { integral[i] + (v0 + 0.5 * slope * t) * t, (float) (v0 + slope * t) };
    }
};

/** One smooth curve tabulated on N points over lo..hi, with the running trapezoid integral of the
    tabulated values, so that the primitive of the piecewise-linear interpolant costs a few
    multiply-adds. Outside the range the closed forms take over, joined continuously. */
template <int N>
struct SaturationCurveTable
{
    /** Fills the table for one curve; lo < hi, called once at construction of the shared curves. */
    void initialise (int curve, float lowerEnd, float upperEnd) noexcept
    {
        lo = lowerEnd;
        hi = upperEnd;
        step = (hi - lo) / (float) (N - 1);
        values[0] = saturationCurve (lo, curve);
        const double halfStep = (double) step * 0.5;
        for (int i = 1; i < N; ++i)
        {
            const float x = (float) i * step + lo;
            values[(std::size_t) i] = saturationCurve (x, curve);
            integral[(std::size_t) i] = integral[(std::size_t) (i - 1)]
                                        + ((double) values[(std::size_t) i] + (double) values[(std::size_t) (i - 1)]) * halfStep;
        }
        primitiveLo = saturationPrimitive (lo, curve, 1.0f);
        primitiveHi = saturationPrimitive (hi, curve, 1.0f);
    }

    /** The table seen through a view, for the curve it was initialised with. */
    SaturationTableView view (int curve) const noexcept
    {
        SaturationTableView v;
        v.integral = integral.data();
        v.values = values.data();
        v.curve = curve;
        v.lastSegment = N - 2;
        v.lo = lo;
        v.hi = hi;
        v.inverseStep = 1.0f / step;
        v.loWide = lo;
        v.stepWide = step;
        v.inverseStepWide = 1.0 / (double) step;
        v.primitiveLo = primitiveLo;
        v.primitiveHi = primitiveHi;
        v.integralEnd = integral[(std::size_t) (N - 1)];
#if ORV_SATURATION_HAS_SSE2
        v.loLanes = _mm_set1_ps (v.lo);
        v.hiLanes = _mm_set1_ps (v.hi);
        v.inverseStepLanes = _mm_set1_ps (v.inverseStep);
        v.lastSegmentLanes = _mm_set1_ps ((float) v.lastSegment);
        v.loWideLanes = _mm_set1_pd (v.loWide);
        v.stepWideLanes = _mm_set1_pd (v.stepWide);
        v.inverseStepWideLanes = _mm_set1_pd (v.inverseStepWide);
#endif
        return v;
    }

    /** Primitive and value at x for the curve this table was built for (curve must match). */
    SaturationLookup lookup (float x, int curve) const noexcept { return view (curve).lookup (x); }

    std::array<double, N> integral {};
    std::array<float, N> values {};
    float lo = 0.0f, hi = 0.0f;
    float step = 0.0f;
    double primitiveLo = 0.0, primitiveHi = 0.0;
};

/** The shared, read-only curve set: tables for curves 0 to 3 (2049 points over -16..16) and for
    the sine fold (8193 points over -64..64), both with a step of 1/64. Curves 5 and 6 are cheap
    enough in closed form. Build it once through saturationCurves(). */
class SaturationCurves
{
public:
    SaturationCurves() noexcept;
    SaturationCurves (const SaturationCurves&) = delete;
    SaturationCurves& operator= (const SaturationCurves&) = delete;

    /** Anti-aliased output for the driven input moving from b (previous) to a (current), for curve
        0..6 (above 6: identity); gain is the caller's linear drive, used by the bit reduction. */
    float integrated (float a, float b, int curve, float gain) const noexcept
    {
        if (const auto* table = tableFor (curve))
            return integratedTabled (*table, a, b);
        return integratedClosedForm (a, b, curve, gain);
    }

    /** The table of curve 0..4, or null for the curves evaluated in closed form; lets a caller
        whose curve stays fixed for a block pick the table once. */
    const SaturationTableView* tableFor (int curve) const noexcept
    {
        return curve >= 0 && curve <= 4 ? &views[(std::size_t) curve] : nullptr;
    }

    /** integrated() for a tabled curve. */
    static float integratedTabled (const SaturationTableView& table, float a, float b) noexcept
    {
        const double d = (double) a - (double) b;

        // Below this difference the quotient loses its precision; the midpoint value is what it
        // converges to.
        if (std::abs (d) < 0.025)
            return table.lookup ((a + b) * 0.5f).value;

        return (float) ((table.lookup (a).primitive - table.lookup (b).primitive) / d);
    }

#if ORV_SATURATION_HAS_SSE2
    /** integratedTabled() for lanes 0 and 1 of a and b (two channels) at once, with results
        identical to two separate calls: the vector path repeats the scalar operations in the same
        order and precision, and lanes outside the table fall back to the scalar path. Lanes 2 and
        3 of the result are 0. */
    static __m128 integratedTabledPair (const SaturationTableView& table, __m128 a, __m128 b) noexcept
    {
        const __m128d d = _mm_sub_pd (_mm_cvtps_pd (a), _mm_cvtps_pd (b));
        const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), d);
        const int midpoint = _mm_movemask_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (0.025)));

        const __m128 m = _mm_mul_ps (_mm_add_ps (a, b), _mm_set1_ps (0.5f));
        if (midpoint == 3)
        {
            if (insideTable (table, m))
                return _mm_cvtpd_ps (valuePair (segmentPair (table, m)));
        }
        else if (insideTable (table, a) && insideTable (table, b))
        {
            const __m128d primitiveA = primitivePair (table, segmentPair (table, a));
            const __m128d primitiveB = primitivePair (table, segmentPair (table, b));
            const __m128d quotient = _mm_div_pd (_mm_sub_pd (primitiveA, primitiveB), d);

            // Whether one lane takes the midpoint value is close to random on noisy bands, so both
            // results are formed and blended rather than branched on; a midpoint lane's quotient
            // (perhaps 0 / 0) is discarded.
            if (insideTable (table, m))
            {
                const __m128d useMidpoint = _mm_cmplt_pd (magnitude, _mm_set1_pd (0.025));
                const __m128d value = valuePair (segmentPair (table, m));
                return _mm_cvtpd_ps (_mm_or_pd (_mm_and_pd (useMidpoint, value), _mm_andnot_pd (useMidpoint, quotient)));
            }
            if (midpoint == 0)
                return _mm_cvtpd_ps (quotient);
        }

        const float y0 = integratedTabled (table, _mm_cvtss_f32 (a), _mm_cvtss_f32 (b));
        const float y1 = integratedTabled (table, _mm_cvtss_f32 (_mm_shuffle_ps (a, a, 1)),
                                           _mm_cvtss_f32 (_mm_shuffle_ps (b, b, 1)));
        return _mm_unpacklo_ps (_mm_set_ss (y0), _mm_set_ss (y1));
    }
#endif

#if ORV_SATURATION_HAS_SSE2
    /** integratedTabledPair() for a sequence of calls in which each call's b is usually the
        previous call's a, as along a signal: the primitive at b is then taken from the previous
        call instead of being looked up again. The results are those of integratedTabledPair. */
    class TabledPairSequence
    {
    public:
        explicit TabledPairSequence (const SaturationTableView& tableToUse) noexcept : table (tableToUse) {}

        __m128 next (__m128 a, __m128 b) noexcept
        {
            const __m128d d = _mm_sub_pd (_mm_cvtps_pd (a), _mm_cvtps_pd (b));
            const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), d);
            const int midpoint = _mm_movemask_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (0.025)));

            const __m128 m = _mm_mul_ps (_mm_add_ps (a, b), _mm_set1_ps (0.5f));
            if (midpoint == 3)
            {
                if (insideTable (table, m))
                {
                    hasPrimitive = false;
                    return _mm_cvtpd_ps (valuePair (segmentPair (table, m)));
                }
            }
            else if (insideTable (table, a) && insideTable (table, b))
            {
                const __m128d primitiveA = primitivePair (table, segmentPair (table, a));
                const bool reuse = hasPrimitive
                                   && (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (b), _mm_castps_si128 (primitiveAt))) & 0xff) == 0xff;
                const __m128d primitiveB = reuse ? primitive : primitivePair (table, segmentPair (table, b));
                primitive = primitiveA;
                primitiveAt = a;
                hasPrimitive = true;

                const __m128d quotient = _mm_div_pd (_mm_sub_pd (primitiveA, primitiveB), d);
                if (insideTable (table, m))
                {
                    const __m128d useMidpoint = _mm_cmplt_pd (magnitude, _mm_set1_pd (0.025));
                    const __m128d value = valuePair (segmentPair (table, m));
                    return _mm_cvtpd_ps (_mm_or_pd (_mm_and_pd (useMidpoint, value), _mm_andnot_pd (useMidpoint, quotient)));
                }
                if (midpoint == 0)
                    return _mm_cvtpd_ps (quotient);
                return scalarPair (a, b);
            }

            hasPrimitive = false;
            return scalarPair (a, b);
        }

    private:
        __m128 scalarPair (__m128 a, __m128 b) const noexcept
        {
            const float y0 = integratedTabled (table, _mm_cvtss_f32 (a), _mm_cvtss_f32 (b));
            const float y1 = integratedTabled (table, _mm_cvtss_f32 (_mm_shuffle_ps (a, a, 1)),
                                               _mm_cvtss_f32 (_mm_shuffle_ps (b, b, 1)));
            return _mm_unpacklo_ps (_mm_set_ss (y0), _mm_set_ss (y1));
        }

        const SaturationTableView& table;
        __m128d primitive {};
        __m128 primitiveAt {};   ///< the input (lanes 0 and 1) whose primitive is kept
        bool hasPrimitive = false;
    };
#endif

    /** integrated() for the curves without a table: bit reduction, rectifier and the identity. */
    static float integratedClosedForm (float a, float b, int curve, float gain) noexcept;

private:
#if ORV_SATURATION_HAS_SSE2
    /** Both lanes (0 and 1) of x inside lo..hi, where the scalar lookup interpolates. */
    static bool insideTable (const SaturationTableView& table, __m128 x) noexcept
    {
        const __m128 inside = _mm_and_ps (_mm_cmpge_ps (x, table.loLanes), _mm_cmple_ps (x, table.hiLanes));
        return (_mm_movemask_ps (inside) & 3) == 3;
    }

    /** The interpolation segment of lanes 0 and 1 of x (both inside the table), as in
        SaturationTableView::lookup. */
    struct SegmentPair
    {
        __m128d v0, slope, t;
        int i0, i1;
    };

    static SegmentPair segmentPair (const SaturationTableView& table, __m128 x) noexcept
    {
        // Truncating min(u, last) equals clamping the truncated u, as the last segment is an integer.
        const __m128 u = _mm_min_ps (_mm_mul_ps (_mm_sub_ps (x, table.loLanes), table.inverseStepLanes),
                                     table.lastSegmentLanes);
        const __m128i index = _mm_cvttps_epi32 (u);
        SegmentPair s;
        s.i0 = _mm_cvtsi128_si32 (index);
        s.i1 = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (index, 1));

        const __m128d gridX = _mm_add_pd (_mm_mul_pd (_mm_cvtepi32_pd (index), table.stepWideLanes), table.loWideLanes);
        s.t = _mm_sub_pd (_mm_cvtps_pd (x), gridX);

        // Each lane's two neighbouring values in one load: (v0, v1) of lane 0 and of lane 1.
        const __m128 pair0 = loadTwo (table.values + s.i0);
        const __m128 pair1 = loadTwo (table.values + s.i1);
        const __m128 both = _mm_unpacklo_ps (pair0, pair1);
        s.v0 = _mm_cvtps_pd (both);
        const __m128d v1 = _mm_cvtps_pd (_mm_movehl_ps (both, both));
        s.slope = _mm_mul_pd (_mm_sub_pd (v1, s.v0), table.inverseStepWideLanes);
        return s;
    }

    /** Two adjacent floats into lanes 0 and 1. */
    static __m128 loadTwo (const float* p) noexcept
    {
        double bits;
        std::memcpy (&bits, p, sizeof (bits));
        return _mm_castpd_ps (_mm_set_sd (bits));
    }

    static __m128d valuePair (const SegmentPair& s) noexcept
    {
        return _mm_add_pd (s.v0, _mm_mul_pd (s.slope, s.t));
    }

    static __m128d primitivePair (const SaturationTableView& table, const SegmentPair& s) noexcept
    {
        const __m128d integral = _mm_setr_pd (table.integral[s.i0], table.integral[s.i1]);
        const __m128d halfSlopeT = _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.5), s.slope), s.t);
        return _mm_add_pd (integral, _mm_mul_pd (_mm_add_pd (s.v0, halfSlopeT), s.t));
    }

#endif

    std::array<SaturationCurveTable<2049>, 4> smoothTables;
    SaturationCurveTable<8193> foldTable;
    std::array<SaturationTableView, 5> views;
};

/** The one shared instance, built on the first call (thread-safe) and never rebuilt. */
const SaturationCurves& saturationCurves();

} // namespace orv
