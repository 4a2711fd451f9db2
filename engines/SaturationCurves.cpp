#include "SaturationCurves.h"

#include <algorithm>
#include <cmath>

namespace orv
{
namespace
{
constexpr double ln2 = 0.6931471805599453;

// tanh 0.35 and 1 - tanh^2 0.35: the tube curve is tanh shifted by 0.35, moved back through the
// origin and rescaled to unit slope there.
constexpr float tubeOffset = 0.33637553f;
constexpr float tubeScale = 0.8868515f;
constexpr double tubeOffsetPrecise = 0.3363755443363322;

/** Steps per unit of the bit reduction: coarser with more drive, never fewer than 4. */
float crushSteps (float gain) noexcept { return std::max (128.0f / gain, 4.0f); }

/** ln cosh x without overflow: the primitive of tanh. */
double logCosh (double x) noexcept
{
    const double a = std::abs (x);
    return std::log1p (std::exp (-2.0 * a)) + a - ln2;
}

/** Integral from 0 to |x| of the staircase round(t q) / q, held at its top step beyond 1. */
double crushPrimitive (double x, float gain) noexcept
{
    const double q = std::max (128.0 / (double) gain, 4.0);
    const double a = std::abs (x);
    const double m = std::min (a, 1.0);
    const double k = std::floor (m * q + 0.5);
    return k * m / q - k * k / (2.0 * q * q) + k * (a - m) / q;
}

double rectifierPrimitive (double x) noexcept { return 0.25 * x * x + 0.25 * x * std::abs (x); }
} // namespace

float saturationCurve (float x, int curve, float gain) noexcept
{
    switch (curve)
    {
        case 0: return std::tanh (x);
        case 1: return (std::tanh (x + 0.35f) - tubeOffset) / tubeScale;
        case 2:
        {
            const float c = std::clamp (x, -3.14159265f, 3.14159265f);
            return x / std::sqrt (x * x + 1.0f) + 0.09f * (1.0f - std::cos (c));
        }
        case 3: return x / (1.0f + std::abs (x));
        case 4: return std::sin (std::clamp (x, -64.0f, 64.0f));
        case 5:
        {
            const float q = crushSteps (gain);
            return std::round (std::clamp (x, -1.0f, 1.0f) * q) / q;
        }
        case 6: return 0.5f * x + 0.5f * std::abs (x);
        default: return x;
    }
}

double saturationPrimitive (double x, int curve, float gain) noexcept
{
    switch (curve)
    {
        case 0: return logCosh (x);
        case 1: return (logCosh (x + 0.35) - tubeOffsetPrecise * x) / 0.8868515;
        case 2:
        {
            // The even term is constant (0.18) beyond +-pi, so its primitive continues linearly.
            const double c = std::clamp (x, -3.141592653589793, 3.141592653589793);
            return std::sqrt (x * x + 1.0) - 1.0 + 0.09 * ((c - std::sin (c)) + 2.0 * (x - c));
        }
        case 3:
        {
            const double a = std::abs (x);
            return a - std::log1p (a);
        }
        case 4:
        {
            const double c = std::clamp (x, -64.0, 64.0);
            return std::sin (c) * (x - c) - std::cos (c);
        }
        case 5: return crushPrimitive (x, gain);
        case 6: return rectifierPrimitive (x);
        default: return 0.5 * x * x;
    }
}

SaturationCurves::SaturationCurves() noexcept
{
    for (int curve = 0; curve < 4; ++curve)
        smoothTables[(size_t) curve].initialise (curve, -16.0f, 16.0f);
    foldTable.initialise (4, -64.0f, 64.0f);

    for (int curve = 0; curve < 4; ++curve)
        views[(size_t) curve] = smoothTables[(size_t) curve].view (curve);
    views[4] = foldTable.view (4);
}

float SaturationCurves::integratedClosedForm (float a, float b, int curve, float gain) noexcept
{
    const double d = (double) a - (double) b;

    if (curve == 5)
    {
        // Both inputs on one step: the output is that step exactly, with no quotient to go wrong.
        const float q = crushSteps (gain);
        const float la = std::round (std::clamp (a, -1.0f, 1.0f) * q) / q;
        const float lb = std::round (std::clamp (b, -1.0f, 1.0f) * q) / q;
        if (la == lb)
            return la;
        return (float) ((crushPrimitive (a, gain) - crushPrimitive (b, gain)) / d);
    }

    if (curve == 6)
    {
        // On one side of zero the rectifier is linear, so its average is its midpoint value.
        if (a * b >= 0.0f)
        {
            const float m = (a + b) * 0.5f;
            return 0.5f * std::abs (m) + 0.5f * m;
        }
        return (float) ((rectifierPrimitive (a) - rectifierPrimitive (b)) / d);
    }

    return (float) (((double) a + (double) b) * 0.5);
}

const SaturationCurves& saturationCurves()
{
    static const SaturationCurves instance;
    return instance;
}

} // namespace orv
