#pragma once

// Base-10 logarithm and power for the per-sample gain computers of the compressor and the
// de-esser. They run once per channel and sample, where a call into the maths library costs more
// than the rest of the engine together; these inline versions work in double and round once to
// float, so their results are the correctly rounded ones in all but rare halfway cases.

#include <cstdint>
#include <cstring>

namespace orv::dynamics
{

/** log10 (x) for a positive, normal, finite x (callers clamp to at least 1e-9 first). */
inline float log10Of (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);

    // Splits x into 2^e x m with m in [sqrt (0.5), sqrt (2)), so that the series below converges fast.
    const std::uint32_t offset = bits - 0x3f3504f3u;
    const std::int32_t e = static_cast<std::int32_t> (offset) >> 23;
    const std::uint32_t mantissaBits = bits - (static_cast<std::uint32_t> (e) << 23);
    float m;
    std::memcpy (&m, &mantissaBits, sizeof m);

    // ln m = 2 atanh (s) with |s| <= 0.172; the terms up to s^11 leave an error below 1e-10.
    const double md = m;
    const double s = (md - 1.0) / (md + 1.0);
    const double s2 = s * s;
    const double series = 1.0 + s2 * (1.0 / 3.0 + s2 * (1.0 / 5.0 + s2 * (1.0 / 7.0 + s2 * (1.0 / 9.0 + s2 * (1.0 / 11.0)))));
    const double lnM = 2.0 * s * series;

    constexpr double ln2 = 0.693147180559945309417;
    constexpr double log10OfE = 0.434294481903251827651;
    return static_cast<float> ((e * ln2 + lnM) * log10OfE);
}

/** 10^y for |y| up to 38 (beyond that the float result overflows or underflows). */
inline float exp10Of (float y) noexcept
{
    constexpr double log2Of10 = 3.32192809488736234787;
    constexpr double ln2 = 0.693147180559945309417;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer

    double t = static_cast<double> (y) * log2Of10;
    t = t < -140.0 ? -140.0 : (t > 140.0 ? 140.0 : t);

    const double n = (t + roundingShift) - roundingShift;
    const double u = (t - n) * ln2; // |u| <= ln 2 / 2

    // e^u by its Taylor series to u^8: relative error below 3e-10.
    const double p = 1.0 + u * (1.0 + u * (1.0 / 2.0 + u * (1.0 / 6.0 + u * (1.0 / 24.0 + u * (1.0 / 120.0
                   + u * (1.0 / 720.0 + u * (1.0 / 5040.0 + u * (1.0 / 40320.0))))))));

    const std::uint64_t scaleBits = static_cast<std::uint64_t> (static_cast<std::int64_t> (n) + 1023) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return static_cast<float> (p * scale);
}

} // namespace orv::dynamics
