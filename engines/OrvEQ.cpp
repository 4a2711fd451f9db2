/*
 * Filters up to two channels through a chain of biquad bands in double precision. Each band's
 * coefficients are designed from clamped settings and glided toward their targets in steps between
 * runs of samples. setParameters redesigns only the bands whose clamped settings changed, and
 * flags the glide. process cuts each block into runs that share one set of coefficients, computes
 * the on/off ramp for each run, and hands the run to filterRun. filterRun filters both channels
 * side by side in Lanes and clears any band that produces a non-finite value. magnitudeAt
 * evaluates the same designs analytically and reads only its arguments.
 */
#include "OrvEQ.h"

#include "EngineMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 // With SSE2, Lanes holds both doubles in one register; otherwise it is a plain pair with the same
 // interface.
 #define ORV_EQ_HAS_SSE2 1
#endif

namespace orv
{
namespace
{
#if ORV_EQ_HAS_SSE2
/** The left and right channel's values of one quantity, filtered together; every operation is
    the same IEEE double arithmetic as on one channel. */
struct Lanes
{
    __m128d v;

    static Lanes broadcast (double x) noexcept { return { _mm_set1_pd (x) }; }
    // first goes to the low lane, which is the lane first() reads back.
    static Lanes load (double first, double second) noexcept { return { _mm_set_pd (second, first) }; }
    double first() const noexcept { return _mm_cvtsd_f64 (v); }
    double second() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend Lanes operator- (Lanes a, Lanes b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend Lanes operator* (Lanes a, Lanes b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    /** Keeps a lane where the mask is set, else 0. */
    friend Lanes operator& (Lanes a, Lanes mask) noexcept { return { _mm_and_pd (a.v, mask.v) }; }

    /** Set in a lane where both values are finite: x * 0 is 0 for finite x, NaN otherwise. */
    static Lanes finiteMask (Lanes a, Lanes b) noexcept
    {
        const __m128d zero = _mm_setzero_pd();
        return { _mm_cmpeq_pd (_mm_add_pd (_mm_mul_pd (a.v, zero), _mm_mul_pd (b.v, zero)), zero) };
    }

    // Bits 0 and 1 of the movemask are the two lanes' sign bits, which the compare sets to all
    // ones where it holds.
    static bool allSet (Lanes mask) noexcept { return _mm_movemask_pd (mask.v) == 3; }

    /** 0 in a lane whose magnitude is below limit; NaN is kept for the finite mask to clear. */
    static Lanes flushTiny (Lanes a, double limit) noexcept
    {
        // Clearing the sign bit gives |a| without a branch.
        const __m128d magnitude = _mm_and_pd (a.v, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)));
        return { _mm_and_pd (a.v, _mm_cmpnlt_pd (magnitude, _mm_set1_pd (limit))) };
    }
};
#else
struct Lanes
{
    double l, r;

    static Lanes broadcast (double x) noexcept { return { x, x }; }
    static Lanes load (double first, double second) noexcept { return { first, second }; }
    double first() const noexcept { return l; }
    double second() const noexcept { return r; }

    friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { a.l + b.l, a.r + b.r }; }
    friend Lanes operator- (Lanes a, Lanes b) noexcept { return { a.l - b.l, a.r - b.r }; }
    friend Lanes operator* (Lanes a, Lanes b) noexcept { return { a.l * b.l, a.r * b.r }; }
    // A mask lane counts as set when it is nonzero, matching the 1.0 that the scalar finiteMask
    // returns.
    friend Lanes operator& (Lanes a, Lanes mask) noexcept { return { mask.l != 0.0 ? a.l : 0.0, mask.r != 0.0 ? a.r : 0.0 }; }

    static Lanes finiteMask (Lanes a, Lanes b) noexcept
    {
        // 1.0 marks a lane where both values are finite.
        auto finite = [] (double x, double y) { return std::isfinite (x) && std::isfinite (y) ? 1.0 : 0.0; };
        return { finite (a.l, b.l), finite (a.r, b.r) };
    }

    static bool allSet (Lanes mask) noexcept { return mask.l != 0.0 && mask.r != 0.0; }

    static Lanes flushTiny (Lanes a, double limit) noexcept
    {
        return { std::abs (a.l) < limit ? 0.0 : a.l, std::abs (a.r) < limit ? 0.0 : a.r };
    }
};
#endif

constexpr double twoPi = 6.283185307179586476925286766559;

/** The band's fields clamped against the rate; every design goes through this. */
EqBandParameters clampBand (const EqBandParameters& band, double sampleRate) noexcept
{
    // Top of the frequency range: 0.49 x rate, capped at 20 kHz, so 21609 Hz at 44100 Hz becomes
    // 20000, while at 32000 Hz it stays at 15680.
    const auto maxFreq = (float) std::min (0.49 * sampleRate, 20000.0);
    EqBandParameters c;
    c.freqHz = clampSetting (band.freqHz, 20.0f, maxFreq, 1000.0f);
    c.gainDb = clampSetting (band.gainDb, -24.0f, 24.0f, 0.0f);
    c.q = clampSetting (band.q, 0.1f, 18.0f, 0.7071f);
    // Types outside bell..off are pulled to the nearest end of that range.
    c.type = std::clamp (band.type, (std::int32_t) OrvEQ::bell, (std::int32_t) OrvEQ::off);
    return c;
}

inline bool sameBand (const EqBandParameters& a, const EqBandParameters& b) noexcept
{
    // Exact comparison: any change in a clamped field, however small, triggers a redesign.
    return a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q && a.type == b.type;
}

inline bool isIdentity (const OrvEQ::BiquadCoefficients& c) noexcept
{
    // Exact pass-through coefficients; a band with them and empty states changes nothing.
    return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
}

inline float sanitiseInput (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** A result a float cannot hold is written as 0. */
inline float toOutputSample (double v) noexcept
{
    // NaN also fails the comparison, so it is written as 0 too.
    return std::abs (v) <= (double) FLT_MAX ? (float) v : 0.0f;
}
} // namespace

OrvEQ::BiquadCoefficients OrvEQ::coefficients (const EqBandParameters& band, double rate) noexcept
{
    const EqBandParameters c = clampBand (band, rate);
    const double w = twoPi * (double) c.freqHz;
    const double g = c.gainDb;
    const double q = c.q;
    const std::int32_t t = c.type;

    // off, and any type ordered from bell up to highShelf at 0 dB, returns the default
    // coefficients with no design.
    if (t == off || (t <= highShelf && g == 0.0))
        return {};

    const double w0 = w / rate;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q);
    // Square root of the linear gain: 6 dB gives A = 10^0.15, about 1.413.
    const double A = std::pow (10.0, g / 40.0);
    // Shelf term 2·√A·α, used only by the two shelves.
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

    // Normalised so that a0 is 1, which is why a0 itself is not stored.
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

float OrvEQ::magnitudeAt (const EqParameters& params, double rate, double freqHz) noexcept
{
    if (! params.enabled)
        return 1.0f;

    rate = guardSampleRate (rate);
    // The frequency is held to 0..Nyquist; a non-finite request is read as 1000 Hz.
    const double w = std::isfinite (freqHz) ? twoPi * std::clamp (freqHz, 0.0, rate / 2.0) / rate
                                            : twoPi * 1000.0 / rate;
    // Cosines and sines of w and 2w are computed once and shared by all bands.
    const double c1 = std::cos (w), s1 = std::sin (w);
    const double c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);

    double total = 1.0;
    for (const auto& band : params.bands)
    {
        const BiquadCoefficients c = coefficients (band, rate);
        if (isIdentity (c))
            continue;

        // Numerator and denominator of H at z = e^{jw}: b0 + b1·e^{-jw} + b2·e^{-2jw} over 1 +
        // a1·e^{-jw} + a2·e^{-2jw}.
        const double numRe = c.b0 + c.b1 * c1 + c.b2 * c2;
        const double numIm = -(c.b1 * s1 + c.b2 * s2);
        const double denRe = 1.0 + c.a1 * c1 + c.a2 * c2;
        const double denIm = -(c.a1 * s1 + c.a2 * s2);
        const double num = numRe * numRe + numIm * numIm;
        // The floor keeps a zero denominator from dividing by zero.
        const double den = std::max (denRe * denRe + denIm * denIm, 1.0e-300);
        // Cascaded bands multiply their magnitudes: two +6 dB bells at the same centre give about
        // 1.995 x 1.995, or 3.98.
        total *= std::sqrt (num / den);
    }

    // Capped so the float result cannot overflow to infinity.
    return (float) std::min (total, (double) FLT_MAX);
}

void OrvEQ::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = guardSampleRate (newSampleRate);
    // Glide factor per glide step: at 48000 Hz it is 1 - exp(-800/48000), about 0.0165 of the
    // remaining distance.
    glideCoeff = 1.0 - std::exp (-800.0 / sampleRate);
    // The on/off ramp spans 5 ms: 240 samples at 48000 Hz.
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
        // The current coefficients restart from the default and glide to the designs of the stored
        // settings, because coeffsMoving is set below.
        currentCoeffs[b] = {};
        targetCoeffs[b] = coefficients (parameters.bands[b], sampleRate);
    }

    // After reset, an enabled module fades in from 0.
    enableRamp = 0.0f;
    // The next run of process starts with a glide step.
    glideCountdown = 0;
    coeffsMoving = true;
}

void OrvEQ::setParameters (const EqParameters& p)
{
    // The enable flag acts only through enableRamp, not through the coefficients.
    parameters.enabled = p.enabled;

    for (int b = 0; b < numBands; ++b)
    {
        // Clamping first lets sameBand compare what would actually be designed, so settings that
        // clamp to the stored band cost no redesign.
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

    // Cleared first; the glide lambda sets it again if any coefficient is still away from its
    // target.
    coeffsMoving = false;
    auto glide = [this] (double& current, double target) {
        // Within 1e-14 the coefficient snaps to its target, so a glide ends after a finite number
        // of steps.
        if (std::abs (current - target) < 1.0e-14)
        {
            current = target;
        }
        else
        {
            // Exponential approach: each step covers glideCoeff of the remaining distance.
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

    // Two or more channels process the first two; a single channel leaves the second lane without
    // a buffer.
    const int numProcessed = numChannels != 1 ? 2 : 1;
    float* io[2] { channels[0], numProcessed > 1 ? channels[1] : nullptr };

    int i = 0;
    while (i < numSamples)
    {
        if (! parameters.enabled && enableRamp == 0.0f)
        {
            // Bypassed: the filters restart from silence when the module comes back in.
            for (auto& channel : filterState)
                for (auto& band : channel)
                    band[0] = band[1] = 0.0;

            // Even when bypassed, non-finite input samples are replaced by 0 for the rest of the
            // block.
            for (float* channel : io)
                if (channel != nullptr)
                    for (int n = i; n < numSamples; ++n)
                        channel[n] = sanitiseInput (channel[n]);
            return;
        }

        // The coefficients only move on a glide step, once every 16 samples, so the samples up
        // to the next step share them.
        int untilStep = glideCountdown;
        // glideCountdown carries the samples left until the next step across runs and calls.
        if (untilStep <= 0)
        {
            updateCoefficients();
            untilStep = glideStepSamples;
        }

        // One ramp value per sample of the run; untilStep never exceeds glideStepSamples, so
        // available fits.
        float ramps[glideStepSamples];
        const int available = std::min (untilStep, numSamples - i);
        int length = 0;
        while (length < available)
        {
            enableRamp = parameters.enabled ? std::min (1.0f, enableRamp + rampStep)
                                            : std::max (0.0f, enableRamp - rampStep);
            ramps[length++] = enableRamp;
            // Once the fade-out reaches 0, the run stops and the bypass branch takes the remaining
            // samples.
            if (! parameters.enabled && enableRamp == 0.0f)
                break;
        }
        // Samples left until the next step, carried into the next run or block.
        glideCountdown = untilStep - length;

        filterRun (io, i, length, ramps);
        i += length;
    }
}

void OrvEQ::filterRun (float* const* io, int start, int length, const float* ramps) noexcept
{
    // Both channels run side by side, one in each lane; a missing channel's lane filters
    // silence and its state is not written back.
    Lanes b0[numBands], b1[numBands], b2[numBands], a1[numBands], a2[numBands];
    Lanes s1[numBands], s2[numBands];
    // Band index of each kept slot, so that states are written back to the right band.
    int active[numBands];
    int numActive = 0;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& c = currentCoeffs[b];
        // States of both channels are checked, because the two lanes share one decision.
        const bool statesEmpty = filterState[0][b][0] == 0.0 && filterState[0][b][1] == 0.0
                                 && filterState[1][b][0] == 0.0 && filterState[1][b][1] == 0.0;

        // A flat band with empty states passes its input unchanged and its states stay empty.
        if (statesEmpty && isIdentity (c))
            continue;

        b0[numActive] = Lanes::broadcast (c.b0);
        b1[numActive] = Lanes::broadcast (c.b1);
        b2[numActive] = Lanes::broadcast (c.b2);
        a1[numActive] = Lanes::broadcast (c.a1);
        a2[numActive] = Lanes::broadcast (c.a2);
        // Left state goes in the first lane, right state in the second.
        s1[numActive] = Lanes::load (filterState[0][b][0], filterState[1][b][0]);
        s2[numActive] = Lanes::load (filterState[0][b][1], filterState[1][b][1]);
        active[numActive++] = b;
    }

    float* const left = io[0];
    float* const right = io[1];

    for (int k = 0; k < length; ++k)
    {
        const int n = start + k;
        // Non-finite input is read as 0, and a missing channel's lane filters silence.
        const double xl = left != nullptr ? sanitiseInput (left[n]) : 0.0;
        const double xr = right != nullptr ? sanitiseInput (right[n]) : 0.0;
        const Lanes x = Lanes::load (xl, xr);
        Lanes g = x;

        for (int a = 0; a < numActive; ++a)
        {
            // Transposed direct form II: y = b0·x + s1, then s1 = b1·x − a1·y + s2 and s2 = b2·x −
            // a2·y.
            const Lanes y = b0[a] * g + s1[a];
            const Lanes t1 = b1[a] * g - a1[a] * y + s2[a];
            const Lanes t2 = b2[a] * g - a2[a] * y;

            // With finite coefficients, input and states, a non-finite y always makes t1
            // non-finite too, so the two new states tell whether the band blew up. Testing by
            // branch keeps the check off the path from one band to the next.
            const Lanes finite = Lanes::finiteMask (t1, t2);
            if (Lanes::allSet (finite))
            {
                // States below 1e-24 in magnitude become 0, so a decaying flat band reaches
                // exactly empty states and is skipped again as identity.
                s1[a] = Lanes::flushTiny (t1, 1.0e-24);
                s2[a] = Lanes::flushTiny (t2, 1.0e-24);
                g = y;
            }
            else
            {
                // The lane that blew up is cleared and passes 0 on to the following bands.
                s1[a] = Lanes::flushTiny (t1, 1.0e-24) & finite;
                s2[a] = Lanes::flushTiny (t2, 1.0e-24) & finite;
                g = y & finite;
            }
        }

        // Crossfade from input to filtered output by the ramp: at 0.5, an input of 1 filtered to
        // 0.5 gives 0.75.
        const Lanes out = x + (g - x) * Lanes::broadcast ((double) ramps[k]);
        if (left != nullptr)
            left[n] = toOutputSample (out.first());
        if (right != nullptr)
            right[n] = toOutputSample (out.second());
    }

    // Only the lanes of present channels write their states back, so a missing channel's state
    // stays as it was.
    for (int a = 0; a < numActive; ++a)
    {
        const int b = active[a];
        if (left != nullptr)
        {
            filterState[0][b][0] = s1[a].first();
            filterState[0][b][1] = s2[a].first();
        }
        if (right != nullptr)
        {
            filterState[1][b][0] = s1[a].second();
            filterState[1][b][1] = s2[a].second();
        }
    }
}

} // namespace orv
