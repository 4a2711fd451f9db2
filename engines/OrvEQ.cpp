#include "OrvEQ.h"

#include "EngineMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace orv
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** The band's fields clamped against the rate; every design goes through this. */
EqBandParameters clampBand (const EqBandParameters& band, double sampleRate) noexcept
{
    const auto maxFreq = (float) std::min (0.49 * sampleRate, 20000.0);
    EqBandParameters c;
    c.freqHz = clampSetting (band.freqHz, 20.0f, maxFreq, 1000.0f);
    c.gainDb = clampSetting (band.gainDb, -24.0f, 24.0f, 0.0f);
    c.q = clampSetting (band.q, 0.1f, 18.0f, 0.7071f);
    c.type = std::clamp (band.type, (std::int32_t) OrvEQ::bell, (std::int32_t) OrvEQ::off);
    return c;
}

inline bool sameBand (const EqBandParameters& a, const EqBandParameters& b) noexcept
{
    return a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q && a.type == b.type;
}

inline bool isIdentity (const OrvEQ::BiquadCoefficients& c) noexcept
{
    return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
}

/** x * 0 is 0 for every finite x and NaN otherwise: one test for three values. */
inline bool allFinite (double a, double b, double c) noexcept
{
    return a * 0.0 + b * 0.0 + c * 0.0 == 0.0;
}

inline double flushState (double v) noexcept
{
    return std::abs (v) < 1.0e-24 ? 0.0 : v;
}

inline float sanitiseInput (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

OrvEQ::BiquadCoefficients OrvEQ::coefficients (const EqBandParameters& band, double rate) noexcept
{
    const EqBandParameters c = clampBand (band, rate);
    const double w = twoPi * (double) c.freqHz;
    const double g = c.gainDb;
    const double q = c.q;
    const std::int32_t t = c.type;

    if (t == off || (t <= highShelf && g == 0.0))
        return {};

    const double w0 = w / rate;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q);
    const double A = std::pow (10.0, g / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
    switch (t)
    {
        case bell:
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cw;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha / A;
            break;
        case lowShelf:
            b0 = A * ((A + 1.0) - (A - 1.0) * cw + k);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
            b2 = A * ((A + 1.0) - (A - 1.0) * cw - k);
            a0 = (A + 1.0) + (A - 1.0) * cw + k;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
            a2 = (A + 1.0) + (A - 1.0) * cw - k;
            break;
        case highShelf:
            b0 = A * ((A + 1.0) + (A - 1.0) * cw + k);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
            b2 = A * ((A + 1.0) + (A - 1.0) * cw - k);
            a0 = (A + 1.0) - (A - 1.0) * cw + k;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
            a2 = (A + 1.0) - (A - 1.0) * cw - k;
            break;
        case highPass:
            b0 = (1.0 + cw) / 2.0;
            b1 = -(1.0 + cw);
            b2 = (1.0 + cw) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
        case lowPass:
            b0 = (1.0 - cw) / 2.0;
            b1 = 1.0 - cw;
            b2 = (1.0 - cw) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
        case notch:
        default:
            b0 = 1.0;
            b1 = -2.0 * cw;
            b2 = 1.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
    }

    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

float OrvEQ::magnitudeAt (const EqParameters& params, double rate, double freqHz) noexcept
{
    if (! params.enabled)
        return 1.0f;

    rate = guardSampleRate (rate);
    const double w = std::isfinite (freqHz) ? twoPi * std::clamp (freqHz, 0.0, rate / 2.0) / rate
                                            : twoPi * 1000.0 / rate;
    const double c1 = std::cos (w), s1 = std::sin (w);
    const double c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);

    double total = 1.0;
    for (const auto& band : params.bands)
    {
        const BiquadCoefficients c = coefficients (band, rate);
        if (isIdentity (c))
            continue;

        const double numRe = c.b0 + c.b1 * c1 + c.b2 * c2;
        const double numIm = -(c.b1 * s1 + c.b2 * s2);
        const double denRe = 1.0 + c.a1 * c1 + c.a2 * c2;
        const double denIm = -(c.a1 * s1 + c.a2 * s2);
        const double num = numRe * numRe + numIm * numIm;
        const double den = std::max (denRe * denRe + denIm * denIm, 1.0e-300);
        total *= std::sqrt (num / den);
    }

    return (float) std::min (total, (double) FLT_MAX);
}

void OrvEQ::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = guardSampleRate (newSampleRate);
    glideCoeff = 1.0 - std::exp (-800.0 / sampleRate);
    rampStep = (float) (1.0 / (0.005 * sampleRate));
    reset();
}

void OrvEQ::reset()
{
    for (auto& channel : filterState)
        for (auto& band : channel)
            band[0] = band[1] = 0.0;

    for (int b = 0; b < numBands; ++b)
    {
        currentCoeffs[b] = {};
        targetCoeffs[b] = coefficients (parameters.bands[b], sampleRate);
    }

    enableRamp = 0.0f;
    glideCountdown = 0;
    coeffsMoving = true;
}

void OrvEQ::setParameters (const EqParameters& p)
{
    parameters.enabled = p.enabled;

    for (int b = 0; b < numBands; ++b)
    {
        const EqBandParameters clamped = clampBand (p.bands[b], sampleRate);
        if (sameBand (clamped, parameters.bands[b]))
            continue;

        parameters.bands[b] = clamped;
        targetCoeffs[b] = coefficients (clamped, sampleRate);
        coeffsMoving = true;
    }
}

void OrvEQ::updateCoefficients() noexcept
{
    if (! coeffsMoving)
        return;

    coeffsMoving = false;
    auto glide = [this] (double& current, double target) {
        if (std::abs (current - target) < 1.0e-14)
        {
            current = target;
        }
        else
        {
            current += (target - current) * glideCoeff;
            coeffsMoving = true;
        }
    };

    for (int b = 0; b < numBands; ++b)
    {
        auto& c = currentCoeffs[b];
        const auto& t = targetCoeffs[b];
        glide (c.b0, t.b0);
        glide (c.b1, t.b1);
        glide (c.b2, t.b2);
        glide (c.a1, t.a1);
        glide (c.a2, t.a2);
    }
}

void OrvEQ::process (float* const* channels, int numChannels, int numSamples)
{
    if (numSamples <= 0 || numChannels <= 0 || channels == nullptr)
        return;

    const int numProcessed = numChannels != 1 ? 2 : 1;

    for (int i = 0; i < numSamples; ++i)
    {
        if (! parameters.enabled && enableRamp == 0.0f)
        {
            // Bypassed: the filters restart from silence when the module comes back in.
            for (auto& channel : filterState)
                for (auto& band : channel)
                    band[0] = band[1] = 0.0;

            for (int ch = 0; ch < numProcessed; ++ch)
                if (float* io = channels[ch])
                    for (int n = i; n < numSamples; ++n)
                        io[n] = sanitiseInput (io[n]);
            return;
        }

        if (glideCountdown-- <= 0)
        {
            updateCoefficients();
            glideCountdown = 15;
        }

        enableRamp = parameters.enabled ? std::min (1.0f, enableRamp + rampStep)
                                        : std::max (0.0f, enableRamp - rampStep);
        const double ramp = enableRamp;

        for (int ch = 0; ch < numProcessed; ++ch)
        {
            float* io = channels[ch];
            if (io == nullptr)
                continue;

            const double x = sanitiseInput (io[i]);
            double g = x;

            for (int b = 0; b < numBands; ++b)
            {
                const auto& c = currentCoeffs[b];
                double* s = filterState[ch][b];

                if (s[0] == 0.0 && s[1] == 0.0 && isIdentity (c))
                    continue;

                const double y = c.b0 * g + s[0];
                const double s1 = c.b1 * g - c.a1 * y + s[1];
                const double s2 = c.b2 * g - c.a2 * y;

                if (allFinite (y, s1, s2))
                {
                    s[0] = flushState (s1);
                    s[1] = flushState (s2);
                    g = y;
                }
                else
                {
                    s[0] = 0.0;
                    s[1] = 0.0;
                    g = 0.0;
                }
            }

            const double out = x + (g - x) * ramp;
            io[i] = std::abs (out) <= (double) FLT_MAX ? (float) out : 0.0f;
        }
    }
}

} // namespace orv
