#include "SaturationCurves.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
const orv::SaturationCurves& curves() { return orv::saturationCurves(); }

/** Plain value of the curve at x, through the shared evaluation (both inputs equal). */
float valueAt (float x, int curve, float gain = 1.0f) { return curves().integrated (x, x, curve, gain); }

/** The exact antiderivative quotient from the closed forms. */
double exactQuotient (float a, float b, int curve, float gain = 1.0f)
{
    return (orv::saturationPrimitive (a, curve, gain) - orv::saturationPrimitive (b, curve, gain)) / ((double) a - (double) b);
}

TEST (SaturationCurves, PrimitivesDifferentiateToTheirCurves)
{
    struct Case { int curve; float gain; };
    const Case cases[] { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 }, { 5, 8 }, { 5, 64 }, { 6, 1 }, { 9, 1 } };
    // Points inside and beyond the bends (pi for the transformer, 1 for the bit reduction, 64 for
    // the fold); the bit reduction is tested between its steps, where it is flat.
    const double points[] { -70.3, -20.1, -3.7, -1.3, -0.4013, -0.1, 0.0701, 0.33, 0.9, 2.5, 3.3, 17.2, 66.6 };
    const double h = 1.0e-6;
    for (const auto& c : cases)
        for (double x : points)
        {
            const double slope = (orv::saturationPrimitive (x + h, c.curve, c.gain) - orv::saturationPrimitive (x - h, c.curve, c.gain)) / (2.0 * h);
            EXPECT_NEAR (slope, orv::saturationCurve ((float) x, c.curve, c.gain), 2.0e-5)
                << "curve " << c.curve << " gain " << c.gain << " at " << x;
        }
}

TEST (SaturationCurves, CurveShapes)
{
    for (int curve = 0; curve <= 7; ++curve)
    {
        if (curve == 1)
            EXPECT_NEAR (valueAt (0.0f, curve), 0.0f, 1.0e-7f);
        else
            EXPECT_EQ (valueAt (0.0f, curve), 0.0f) << "curve " << curve;
    }

    // The tube curve leaves the origin with unit slope and is asymmetric.
    EXPECT_NEAR (orv::saturationCurve (1.0e-3f, 1) / 1.0e-3f, 1.0f, 1.0e-3f);
    EXPECT_GT (std::abs (orv::saturationCurve (2.0f, 1) + orv::saturationCurve (-2.0f, 1)), 0.1f);
    // The transformer's even term is a constant 0.18 beyond +-pi.
    EXPECT_NEAR (orv::saturationCurve (10.0f, 2) - 10.0f / std::sqrt (101.0f), 0.18f, 1.0e-6f);
    EXPECT_NEAR (orv::saturationCurve (-10.0f, 2) + 10.0f / std::sqrt (101.0f), 0.18f, 1.0e-6f);
    // The fold holds sin(+-64) beyond +-64.
    EXPECT_EQ (valueAt (70.0f, 4), std::sin (64.0f));
    EXPECT_EQ (valueAt (-100.0f, 4), std::sin (-64.0f));
    EXPECT_EQ (curves().integrated (70.0f, 70.01f, 4, 1.0f), std::sin (64.0f));
}

TEST (SaturationCurves, EqualInputsGiveTheTableOrTheCurve)
{
    for (int curve = 0; curve <= 4; ++curve)
    {
        // On the 1/64 grid the table holds the curve itself, and beyond the table the closed form
        // takes over.
        for (float x : { -64.0f, -20.0f, -16.0f, -3.140625f, -1.0f, -0.015625f, 0.5f, 2.25f, 15.984375f, 16.0f, 17.5f, 63.5f })
            EXPECT_EQ (valueAt (x, curve), orv::saturationCurve (x, curve)) << "curve " << curve << " at " << x;

        // Between grid points the value is the linear interpolation of its neighbours.
        for (float x0 : { -2.0f, -0.5f, 0.25f, 1.0f, 7.5f })
        {
            const float x1 = x0 + 1.0f / 64.0f;
            for (double fraction : { 0.25, 0.5, 0.75 })
            {
                const float x = x0 + (float) fraction / 64.0f;
                const double expected = orv::saturationCurve (x0, curve)
                                        + fraction * (orv::saturationCurve (x1, curve) - orv::saturationCurve (x0, curve));
                EXPECT_NEAR (valueAt (x, curve), expected, 1.0e-7) << "curve " << curve << " at " << x;
            }
        }
    }
}

TEST (SaturationCurves, QuotientIsTheIntegralAverage)
{
    // ln cosh 1: the average of tanh over [0, 1].
    EXPECT_NEAR (curves().integrated (1.0f, 0.0f, 0, 1.0f), 0.4337808304830271, 2.0e-5);
    EXPECT_NEAR (curves().integrated (0.0f, 1.0f, 0, 1.0f), 0.4337808304830271, 2.0e-5);

    // Intervals inside the tables, across their edges and fully outside them agree with the
    // closed-form antiderivatives up to the tables' interpolation error.
    struct Interval { float a, b; };
    const Interval intervals[] { { 0.3f, -0.2f }, { 2.0f, 1.0f }, { -5.0f, 4.0f }, { 16.5f, 15.9f }, { -15.9f, -16.5f },
                                 { 25.0f, -25.0f }, { 40.0f, 30.0f }, { 70.0f, 60.0f }, { -63.0f, -66.0f } };
    for (int curve = 0; curve <= 4; ++curve)
        for (const auto& iv : intervals)
            EXPECT_NEAR (curves().integrated (iv.a, iv.b, curve, 1.0f), exactQuotient (iv.a, iv.b, curve), 5.0e-5)
                << "curve " << curve << " from " << iv.b << " to " << iv.a;
}

TEST (SaturationCurves, PrimitiveIsContinuousAcrossTableEdges)
{
    // A fixed far end and a near end sliding across the table edge: the quotient must not jump.
    struct Edge { int curve; float edge; float far; };
    const Edge edges[] { { 0, 16.0f, 15.5f }, { 0, -16.0f, -15.5f }, { 1, 16.0f, 15.0f }, { 2, -16.0f, -15.0f },
                         { 3, 16.0f, 15.0f }, { 4, 64.0f, 63.0f }, { 4, -64.0f, -63.5f } };
    for (const auto& e : edges)
    {
        const float inside = std::nextafter (e.edge, e.far);
        const float outside = std::nextafter (e.edge, 2.0f * e.edge);
        const float yInside = curves().integrated (inside, e.far, e.curve, 1.0f);
        const float yEdge = curves().integrated (e.edge, e.far, e.curve, 1.0f);
        const float yOutside = curves().integrated (outside, e.far, e.curve, 1.0f);
        // One ulp of the input moves the quotient by a few 1e-6 at most; a mismatched join would
        // jump by the tables' whole offset.
        EXPECT_NEAR (yInside, yEdge, 1.0e-5f) << "curve " << e.curve << " at " << e.edge;
        EXPECT_NEAR (yOutside, yEdge, 1.0e-5f) << "curve " << e.curve << " at " << e.edge;
    }
    // The example step across the edge of the tanh table.
    EXPECT_NEAR (curves().integrated (16.5f, 15.9f, 0, 1.0f), exactQuotient (16.5f, 15.9f, 0), 1.0e-6);
}

TEST (SaturationCurves, NearlyEqualInputsUseTheMidpoint)
{
    for (int curve = 0; curve <= 4; ++curve)
    {
        // 0.02 apart: the value at the midpoint, exactly.
        EXPECT_EQ (curves().integrated (0.52f, 0.50f, curve, 1.0f), valueAt (0.51f, curve)) << "curve " << curve;

        // 0.03 apart, straddling grid point g: the average of the piecewise-linear interpolant,
        // which differs from its midpoint value wherever the slope changes at g.
        const float g = 1.5f, h = 1.0f / 64.0f, a = g + 0.015f, b = g - 0.015f;
        const double fm = orv::saturationCurve (g - h, curve), f0 = orv::saturationCurve (g, curve), fp = orv::saturationCurve (g + h, curve);
        const double left = f0 - (f0 - fm) / h * 0.0075;   // interpolant at the middle of [b, g]
        const double right = f0 + (fp - f0) / h * 0.0075;  // and of [g, a]
        const double average = (left + right) * 0.5;
        EXPECT_NEAR (curves().integrated (a, b, curve, 1.0f), average, 2.0e-7) << "curve " << curve;
    }
}

TEST (SaturationCurves, BitReductionSteps)
{
    struct Case { float a, b, gain, expected; };
    const Case cases[] {
        { 0.3f, 0.3f, 1.0f, std::round (0.3f * 128.0f) / 128.0f },   // 128 steps per unit
        { 0.3f, 0.3f, 2.0f, 19.0f / 64.0f },                          // 64 steps per unit
        { 0.3f, 0.3f, 32.0f, 0.25f },                                 // 4 steps per unit ...
        { 0.3f, 0.3f, 1000.0f, 0.25f },                               // ... and never fewer
        { 0.3f, 0.2f, 64.0f, 0.25f },                                 // both on one step: that step
        { 0.4f, 0.1f, 64.0f, 0.25f },                                 // (0.25 x 0.25 + 0.5 x 0.025) / 0.3
        { 2.0f, 1.5f, 1.0f, 1.0f },                                   // held at its top step beyond 1
        { -2.0f, -3.0f, 1.0f, -1.0f },
        { 2.0f, -2.0f, 1.0f, 0.0f },                                  // odd staircase, symmetric interval
    };
    for (const auto& c : cases)
        EXPECT_NEAR (curves().integrated (c.a, c.b, 5, c.gain), c.expected, 1.0e-6f)
            << c.b << " -> " << c.a << " at gain " << c.gain;

    // Across steps the output is the exact average of the staircase.
    EXPECT_NEAR (curves().integrated (0.9f, -0.37f, 5, 3.0f), exactQuotient (0.9f, -0.37f, 5, 3.0f), 1.0e-6);
}

TEST (SaturationCurves, RectifierAndUnknownCurves)
{
    EXPECT_EQ (curves().integrated (-0.5f, -0.2f, 6, 1.0f), 0.0f);
    EXPECT_EQ (curves().integrated (0.5f, 0.2f, 6, 1.0f), 0.35f);
    EXPECT_EQ (curves().integrated (0.0f, -1.0f, 6, 1.0f), 0.0f);
    EXPECT_NEAR (curves().integrated (1.0f, -1.0f, 6, 1.0f), 0.25f, 1.0e-7f);
    EXPECT_NEAR (curves().integrated (-1.0f, 3.0f, 6, 1.0f), 9.0f / 8.0f, 1.0e-6f);

    for (int curve : { 7, 8, 100 })
    {
        EXPECT_FLOAT_EQ (curves().integrated (0.7f, -0.3f, curve, 4.0f), 0.2f);
        EXPECT_EQ (curves().integrated (1.25f, 1.25f, curve, 1.0f), 1.25f);
        EXPECT_EQ (curves().integrated (300.0f, 100.0f, curve, 1.0f), 200.0f);
    }
}

TEST (SaturationCurves, OneSharedInstance)
{
    const auto* first = &orv::saturationCurves();
    EXPECT_EQ (first, &orv::saturationCurves());
    EXPECT_NEAR (first->integrated (1.0f, 1.0f, 0, 1.0f), std::tanh (1.0f), 1.0e-4f);
}

/** Power of the aliased partials of a shaped 5 kHz sine at 96 kHz: the odd harmonics 11 to 27
    fold back to 1, 11, 21, 31, 41 kHz and 9, 19, 29, 39 kHz, none of them a multiple of 5 kHz. */
double aliasPower (const std::vector<float>& y, double rate)
{
    double power = 0.0;
    for (double f : { 1000.0, 9000.0, 11000.0, 19000.0, 21000.0, 29000.0, 31000.0, 39000.0, 41000.0 })
    {
        const double m = testkit::magnitudeAt (y, f, rate, 960);
        power += m * m;
    }
    return power;
}

TEST (SaturationCurves, AntiderivativeEvaluationReducesAliasing)
{
    const double rate = 96000.0;
    const int n = 9600 + 960;
    const float gain = 8.0f;
    const auto input = testkit::sine (5000.0, rate, n, 1.0f);

    for (int curve : { 0, 3 })
    {
        std::vector<float> plain ((size_t) n), smoothed ((size_t) n);
        float previous = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float a = gain * input[(size_t) i];
            plain[(size_t) i] = orv::saturationCurve (a, curve);
            smoothed[(size_t) i] = curves().integrated (a, i == 0 ? a : previous, curve, gain);
            previous = a;
        }
        // First-order antiderivative smoothing attenuates a partial at f by sinc(f / rate) before it
        // folds: about 5 dB for the strongest alias (55 kHz), far more near 96 kHz. Measured: 7 dB.
        const double reductionDb = 10.0 * std::log10 (aliasPower (plain, rate) / aliasPower (smoothed, rate));
        EXPECT_GT (reductionDb, 5.0) << "curve " << curve;

        // ... and not by a lower level: the fundamental keeps its level within 0.2 dB.
        const double fundamentalDb = testkit::toDb (testkit::magnitudeAt (smoothed, 5000.0, rate, 960)
                                                    / testkit::magnitudeAt (plain, 5000.0, rate, 960));
        EXPECT_NEAR (fundamentalDb, 0.0, 0.2) << "curve " << curve;
    }
}

} // namespace
