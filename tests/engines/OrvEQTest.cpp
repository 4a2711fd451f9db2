/*
 * Tests the seven-band equaliser through its two entry points: the static magnitudeAt, which the
 * tests treat as the reference response for a parameter set, and an instance driven through
 * prepare, setParameters and process. The helpers build parameter sets, run audio through
 * testkit::runInBlocks, and rebuild the gliding coefficients from coefficients, so measured output
 * can be compared with analytic values. The tests cover the response of each band type and the
 * clamping of rates, frequencies and band fields. They also cover coefficient glides, the enable
 * crossfade, non-finite and overflowing samples, block-size independence, channel limits and
 * allocation-free processing.
 */
#include "OrvEQ.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;
using Type = orv::OrvEQ::BandType;

// Non-finite values used both as band settings and as input samples, to check that each is
// replaced and never reaches the output.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** Enabled, with every band Off except band 4. */
orv::EqParameters oneBand (Type type, float freqHz, float gainDb, float q)
{
    // Band 4 is index 3. The other six are set to off, so any measured response comes from that
    // one band alone.
    orv::EqParameters p;
    p.enabled = true;
    for (auto& band : p.bands)
        band.type = orv::OrvEQ::off;
    p.bands[3] = { freqHz, gainDb, q, type };
    return p;
}

/** All seven bands doing something, as a vocal chain might use them. */
orv::EqParameters allBandsActive()
{
    orv::EqParameters p;
    p.enabled = true;
    p.bands[0] = { 100.0f, 4.0f, 0.7071f, orv::OrvEQ::lowShelf };
    p.bands[1] = { 300.0f, -3.0f, 1.2f, orv::OrvEQ::bell };
    p.bands[2] = { 800.0f, 5.0f, 2.0f, orv::OrvEQ::bell };
    p.bands[3] = { 2500.0f, 0.0f, 4.0f, orv::OrvEQ::notch };
    p.bands[4] = { 4000.0f, -6.0f, 0.7f, orv::OrvEQ::bell };
    p.bands[5] = { 8000.0f, 3.0f, 0.7071f, orv::OrvEQ::highShelf };
    p.bands[6] = { 16000.0f, 0.0f, 0.7071f, orv::OrvEQ::lowPass };
    return p;
}

// Hands the channels to process block by block through testkit::runInBlocks, so the vectors are
// changed in place.
void runEq (orv::OrvEQ& eq, Channels& channels, int blockSize)
{
    testkit::runInBlocks (channels, blockSize, [&] (float* const* c, int numChannels, int numSamples) {
        eq.process (c, numChannels, numSamples);
    });
}

/** Prepares an equaliser at the rate with the settings and runs it over the input. */
Channels equalise (const orv::EqParameters& p, double rate, Channels input, int blockSize = 256)
{
    // Each call builds a fresh engine, so no two results share filter state. prepare always gets
    // 512, whatever chunk size is used to run it.
    orv::OrvEQ eq;
    eq.prepare (rate, 512);
    eq.setParameters (p);
    runEq (eq, input, blockSize);
    return input;
}

// Gain of the biquad at 0 Hz, that is H(z) at z = 1, with a0 taken as 1. For the flat set {1, 0,
// 0, 0, 0} this is exactly 1.
double dcGain (const orv::OrvEQ::BiquadCoefficients& c)
{
    return (c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
}

/** Coefficients a fraction of the way from flat to the target. */
orv::OrvEQ::BiquadCoefficients blend (const orv::OrvEQ::BiquadCoefficients& target, double fraction)
{
    // Each coefficient is interpolated linearly from the identity filter (b0 = 1, all others 0).
    // With fraction 0.5, a target b1 of -1.8 becomes -0.9. The glide expectations model the engine
    // as moving coefficients this way, not frequency or gain.
    auto mix = [fraction] (double from, double to) { return from + (to - from) * fraction; };
    return { mix (1.0, target.b0), mix (0.0, target.b1), mix (0.0, target.b2), mix (0.0, target.a1), mix (0.0, target.a2) };
}
} // namespace

// Each expected value is a closed form: 10^(dB/20) at a bell's centre or a shelf's plateau (6 dB
// gives 1.99526, -12 dB gives 0.251189, 12 dB gives 3.98107). A pass filter gives Q at its corner
// and 0 at its stop end. A notch gives 0 at its centre, and 1 is expected far from a bell or
// notch, with a looser 1e-3 tolerance there.
TEST (OrvEQ, MagnitudeAtKnownValues)
{
    const double rate = 48000.0;
    const struct { const char* name; orv::EqParameters p; double freqHz, expected, tolerance; } cases[] = {
        { "bell +6 at its centre", oneBand (Type::bell, 1000.0f, 6.0f, 1.0f), 1000.0, 1.99526, 1.0e-4 },
        { "bell -12 at its centre", oneBand (Type::bell, 1000.0f, -12.0f, 4.0f), 1000.0, 0.251189, 1.0e-5 },
        { "bell far away", oneBand (Type::bell, 1000.0f, 6.0f, 4.0f), 20.0, 1.0, 1.0e-3 },
        { "low shelf +12 at DC", oneBand (Type::lowShelf, 200.0f, 12.0f, 0.7071f), 0.0, 3.98107, 1.0e-4 },
        { "low shelf +12 at Nyquist", oneBand (Type::lowShelf, 200.0f, 12.0f, 0.7071f), 24000.0, 1.0, 1.0e-6 },
        { "high shelf +12 at Nyquist", oneBand (Type::highShelf, 5000.0f, 12.0f, 0.7071f), 24000.0, 3.98107, 1.0e-4 },
        { "high shelf -6 at Nyquist", oneBand (Type::highShelf, 5000.0f, -6.0f, 0.7071f), 24000.0, 0.501187, 1.0e-5 },
        { "high shelf +12 at DC", oneBand (Type::highShelf, 5000.0f, 12.0f, 0.7071f), 0.0, 1.0, 1.0e-6 },
        { "high pass corner gain is Q", oneBand (Type::highPass, 1000.0f, 0.0f, 2.0f), 1000.0, 2.0, 1.0e-5 },
        { "high pass at DC", oneBand (Type::highPass, 1000.0f, 0.0f, 2.0f), 0.0, 0.0, 1.0e-9 },
        { "high pass at Nyquist", oneBand (Type::highPass, 1000.0f, 0.0f, 2.0f), 24000.0, 1.0, 1.0e-6 },
        { "low pass corner gain is Q", oneBand (Type::lowPass, 1000.0f, 0.0f, 0.7071f), 1000.0, 0.7071, 1.0e-5 },
        { "low pass at DC", oneBand (Type::lowPass, 1000.0f, 0.0f, 0.7071f), 0.0, 1.0, 1.0e-6 },
        { "low pass at Nyquist", oneBand (Type::lowPass, 1000.0f, 0.0f, 0.7071f), 24000.0, 0.0, 1.0e-9 },
        { "notch depth", oneBand (Type::notch, 1000.0f, 0.0f, 1.0f), 1000.0, 0.0, 1.0e-6 },
        { "notch far away", oneBand (Type::notch, 1000.0f, 0.0f, 1.0f), 20.0, 1.0, 1.0e-3 },
    };
    // The case name is streamed into the failure message, so a failing row identifies itself.
    for (const auto& c : cases)
        EXPECT_NEAR (orv::OrvEQ::magnitudeAt (c.p, rate, c.freqHz), c.expected, c.tolerance) << c.name;

    // Bands multiply.
    auto twoBells = oneBand (Type::bell, 1000.0f, 6.0f, 1.0f);
    // Copies band 4 into band 6, giving two identical bells. At their shared centre the magnitudes
    // multiply: 1.99526 squared is about 3.981.
    twoBells.bands[5] = twoBells.bands[3];
    EXPECT_NEAR (orv::OrvEQ::magnitudeAt (twoBells, rate, 1000.0), 1.99526 * 1.99526, 1.0e-3);

    // Disabled is flat, whatever the bands say.
    auto disabled = allBandsActive();
    disabled.enabled = false;
    // With enabled false, the response must be exactly 1.0 at every probe, including DC and
    // Nyquist, even with all seven bands active.
    for (double f : { 0.0, 20.0, 1000.0, 2500.0, 24000.0 })
        EXPECT_EQ (orv::OrvEQ::magnitudeAt (disabled, rate, f), 1.0f);
}

TEST (OrvEQ, MagnitudeAtClampsWhateverItIsGiven)
{
    const double rate = 48000.0;
    const auto bell = oneBand (Type::bell, 1000.0f, 6.0f, 1.0f);
    const auto at1k = orv::OrvEQ::magnitudeAt (bell, rate, 1000.0);
    // A non-finite probe frequency must give exactly the 1000 Hz result, which here is the bell's
    // centre.
    EXPECT_EQ (orv::OrvEQ::magnitudeAt (bell, rate, std::numeric_limits<double>::quiet_NaN()), at1k);
    EXPECT_EQ (orv::OrvEQ::magnitudeAt (bell, rate, std::numeric_limits<double>::infinity()), at1k);

    const auto lowPass = oneBand (Type::lowPass, 3000.0f, 0.0f, 0.7071f);
    // Probes beyond Nyquist (24 kHz at this rate) must read as Nyquist, and negative ones as 0 Hz.
    // Both comparisons are bit-exact.
    EXPECT_EQ (orv::OrvEQ::magnitudeAt (lowPass, rate, 1.0e6), orv::OrvEQ::magnitudeAt (lowPass, rate, 24000.0));
    EXPECT_EQ (orv::OrvEQ::magnitudeAt (lowPass, rate, -50.0), orv::OrvEQ::magnitudeAt (lowPass, rate, 0.0));

    // The rate is guarded like prepare's.
    EXPECT_EQ (orv::OrvEQ::magnitudeAt (bell, std::numeric_limits<double>::quiet_NaN(), 700.0),
               orv::OrvEQ::magnitudeAt (bell, 48000.0, 700.0));
    // Like the NaN rate just before, which reads as 48000, out-of-range rates clamp: 1000 rises to
    // 8000 and 1e7 falls to 384000.
    EXPECT_EQ (orv::OrvEQ::magnitudeAt (bell, 1000.0, 700.0), orv::OrvEQ::magnitudeAt (bell, 8000.0, 700.0));
    EXPECT_EQ (orv::OrvEQ::magnitudeAt (bell, 1.0e7, 700.0), orv::OrvEQ::magnitudeAt (bell, 384000.0, 700.0));

    // Each band field is clamped, and a non-finite one takes its default.
    const struct { const char* name; orv::EqBandParameters given, same; } bands[] = {
        { "freq NaN", { notANumber, 6.0f, 2.0f, Type::bell }, { 1000.0f, 6.0f, 2.0f, Type::bell } },
        { "freq infinity", { infinity, 6.0f, 2.0f, Type::bell }, { 1000.0f, 6.0f, 2.0f, Type::bell } },
        { "freq low", { 5.0f, 6.0f, 2.0f, Type::lowShelf }, { 20.0f, 6.0f, 2.0f, Type::lowShelf } },
        { "freq high", { 30000.0f, 6.0f, 2.0f, Type::bell }, { 20000.0f, 6.0f, 2.0f, Type::bell } },
        { "gain NaN", { 500.0f, notANumber, 2.0f, Type::bell }, { 500.0f, 0.0f, 2.0f, Type::off } },
        { "gain high", { 500.0f, 99.0f, 2.0f, Type::bell }, { 500.0f, 24.0f, 2.0f, Type::bell } },
        { "gain low", { 500.0f, -99.0f, 2.0f, Type::highShelf }, { 500.0f, -24.0f, 2.0f, Type::highShelf } },
        { "q NaN", { 500.0f, 6.0f, notANumber, Type::bell }, { 500.0f, 6.0f, 0.7071f, Type::bell } },
        { "q low", { 500.0f, 6.0f, 0.01f, Type::bell }, { 500.0f, 6.0f, 0.1f, Type::bell } },
        { "q high", { 500.0f, 6.0f, 100.0f, Type::bell }, { 500.0f, 6.0f, 18.0f, Type::bell } },
        { "type high", { 500.0f, 6.0f, 2.0f, (Type) 42 }, { 500.0f, 6.0f, 2.0f, Type::off } },
        { "type low", { 500.0f, 6.0f, 2.0f, (Type) -1 }, { 500.0f, 6.0f, 2.0f, Type::bell } },
        { "pass ignores gain", { 500.0f, 12.0f, 2.0f, Type::highPass }, { 500.0f, 0.0f, 2.0f, Type::highPass } },
        { "low pass ignores gain", { 500.0f, -9.0f, 2.0f, Type::lowPass }, { 500.0f, 0.0f, 2.0f, Type::lowPass } },
        { "notch ignores gain", { 500.0f, 24.0f, 2.0f, Type::notch }, { 500.0f, 0.0f, 2.0f, Type::notch } },
    };
    // Each row pairs a raw band with the band it must behave as. Non-finite frequency becomes 1000
    // Hz and non-finite Q becomes 0.7071, while a NaN gain behaves as off at 0 dB. Frequency
    // clamps to 20..20000, gain to ±24 and Q to 0.1..18. A type above the range acts as off and
    // one below as bell, and pass and notch types ignore gain.
    for (const auto& c : bands)
    {
        // The base has every band off. Only band 4 differs between the two, because `same` copies
        // the base before that assignment.
        auto given = oneBand (Type::off, 0.0f, 0.0f, 0.0f), same = given;
        given.bands[3] = c.given;
        same.bands[3] = c.same;
        // Six probes spread over the spectrum, each compared exactly, so the raw band must match
        // its clamped counterpart everywhere, not only near its centre.
        for (double f : { 25.0, 300.0, 500.0, 1000.0, 5000.0, 19000.0 })
            EXPECT_EQ (orv::OrvEQ::magnitudeAt (given, rate, f), orv::OrvEQ::magnitudeAt (same, rate, f)) << c.name << " at " << f;
    }

    // At 8 kHz the upper limit is 0.49 x rate.
    const auto high = oneBand (Type::bell, 14000.0f, 12.0f, 2.0f);
    // At an 8 kHz rate the ceiling is 0.49 × 8000 = 3920 Hz, below the 20 kHz field limit. The 14
    // kHz bell therefore sits at 3920 Hz and shows its full +12 dB (3.98107) there.
    EXPECT_NEAR (orv::OrvEQ::magnitudeAt (high, 8000.0, 3920.0), 3.98107, 1.0e-4);
}

TEST (OrvEQ, SteadyStateGainMatchesMagnitudeAtForEveryType)
{
    struct Case { const char* name; orv::EqParameters p; };
    const Case cases[] = {
        { "bell", oneBand (Type::bell, 1000.0f, 9.0f, 1.5f) },
        { "cut", oneBand (Type::bell, 1000.0f, -9.0f, 4.0f) },
        { "low shelf", oneBand (Type::lowShelf, 1000.0f, 9.0f, 0.7071f) },
        { "high shelf", oneBand (Type::highShelf, 1000.0f, -7.0f, 1.0f) },
        { "high pass", oneBand (Type::highPass, 1000.0f, 12.0f, 2.0f) },
        { "low pass", oneBand (Type::lowPass, 1000.0f, -12.0f, 0.7071f) },
        { "notch", oneBand (Type::notch, 1000.0f, 0.0f, 3.0f) },
        { "all seven", allBandsActive() },
    };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Each tone lasts one second. The measurement uses only the second half, n/2 to n, so the
        // start-up transient is excluded.
        const int n = (int) rate;
        for (const auto& c : cases)
            for (double f : { 60.0, 300.0, 700.0, 1000.0, 1500.0, 5000.0, 12000.0 })
            {
                const auto input = testkit::sine (f, rate, n, 0.25f);
                const auto out = equalise (c.p, rate, { input }, 64)[0];
                // Output magnitude divided by input magnitude at f, so the tone's 0.25 level
                // cancels out.
                const double measured = testkit::magnitudeAt (out, f, rate, n / 2, n) / testkit::magnitudeAt (input, f, rate, n / 2, n);
                const double expected = orv::OrvEQ::magnitudeAt (c.p, rate, f);
                // Near-zero expectations, such as a notch centre or a pass filter's stop band, are
                // checked against a linear ceiling, because in dB a tiny absolute difference would
                // be huge. Everything else must match within 0.01 dB.
                if (expected < 1.0e-3)
                    EXPECT_LT (measured, 2.0e-3) << c.name << " at " << f << " Hz, rate " << rate;
                else
                    EXPECT_NEAR (testkit::toDb (measured), testkit::toDb (expected), 0.01) << c.name << " at " << f << " Hz, rate " << rate;
            }
    }
}

TEST (OrvEQ, FlatBandsPassTheInputBitExactly)
{
    orv::EqParameters flat; // the initial settings: seven 0 dB bells
    flat.enabled = true;
    orv::EqParameters shelves = flat;
    // Zero-gain shelves, and a bell at the maximum Q, must still reproduce the input bit for bit.
    // So must bands set to off, even with 12 dB of gain.
    shelves.bands[0] = { 60.0f, 0.0f, 5.0f, Type::lowShelf };
    shelves.bands[1] = { 9000.0f, 0.0f, 0.3f, Type::highShelf };
    shelves.bands[2] = { 2000.0f, 0.0f, 18.0f, Type::bell };
    orv::EqParameters off = flat;
    for (auto& band : off.bands)
        band = { 1000.0f, 12.0f, 3.0f, Type::off };

    // Seeded noise, plus two finite samples far outside the usual audio range.
    auto input = testkit::noise (20000, 0.8f, 4);
    input[100] = 100.0f; // no clamp: the equaliser only cleans what a float cannot hold
    input[101] = -1.0e6f;
    // Both block sizes, 512 and 1, must give output identical to the input on both channels.
    for (const auto& p : { flat, shelves, off })
        for (int block : { 512, 1 })
        {
            const auto out = equalise (p, 48000.0, { input, input }, block);
            EXPECT_EQ (out[0], input);
            EXPECT_EQ (out[1], input);
        }
}

TEST (OrvEQ, ChangedBandGlidesToNinetyFivePercentWithinSixtyMilliseconds)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        orv::OrvEQ eq;
        eq.prepare (rate, 512);
        auto p = oneBand (Type::lowShelf, 4000.0f, 0.0f, 0.7071f);
        eq.setParameters (p);

        const float level = 0.25f;
        // First 0.1 s of DC through the 0 dB shelf, to confirm the starting point is exactly flat
        // before the change.
        Channels x { testkit::dc (level, (int) (0.1 * rate)) };
        runEq (eq, x, 100);
        ASSERT_EQ (x[0].back(), level);

        // Only the gain changes, to +6 dB. The same engine keeps running, so the next output shows
        // the transition.
        p.bands[3].gainDb = 6.0f;
        eq.setParameters (p);
        x = { testkit::dc (level, (int) (0.4 * rate)) };
        runEq (eq, x, 100);

        // A DC input through a fast shelf reads its DC gain almost instantly, so the output
        // follows the gliding coefficients.
        const auto target = orv::OrvEQ::coefficients (p.bands[3], rate);
        // Fraction of the remaining distance covered per step. At 48 kHz, 800/48000 = 1/60, so
        // after 180 steps the remainder is exp(-3) ≈ 0.0498, which is 95% of the way. 180 steps of
        // 16 samples are 2880 samples, or 60 ms. At 96 kHz it takes 360 steps (5760 samples),
        // again 60 ms.
        const double glide = 1.0 - std::exp (-800.0 / rate);
        auto expectedAt = [&] (int sample) {
            // The model moves coefficients once every 16 samples, with a step already taken at
            // sample 0. Sample 959 (20 ms at 48 kHz) falls in step 959/16 + 1 = 60.
            const int steps = sample / 16 + 1;
            return dcGain (blend (target, 1.0 - std::pow (1.0 - glide, steps)));
        };
        // With a DC input, output divided by level is the filter's instantaneous DC gain.
        auto gainAt = [&] (int sample) { return x[0][(size_t) sample] / level; };

        // The first step alone must stay under 1.02, far from the target near 2.
        EXPECT_LT (gainAt (0), 1.02) << "no jump";
        const int at20ms = (int) (0.02 * rate) - 1, at60ms = (int) (0.06 * rate) - 1;
        EXPECT_NEAR (gainAt (at20ms), expectedAt (at20ms), 5.0e-4) << rate;
        EXPECT_NEAR (gainAt (at60ms), expectedAt (at60ms), 5.0e-4) << rate;
        // At 60 ms the gain must have reached at least the gain of coefficients 95% of the way
        // there, yet stay below the target's own DC gain.
        EXPECT_GE (gainAt (at60ms), dcGain (blend (target, 0.95)) - 5.0e-4) << rate;
        EXPECT_LT (gainAt (at60ms), dcGain (target));
        // 0.4 s is long enough for the glide to settle within 1e-5 of the target. For this shelf
        // that target is 10^(6/20) ≈ 1.99526.
        EXPECT_NEAR (x[0].back() / level, dcGain (target), 1.0e-5);
        EXPECT_NEAR (dcGain (target), 1.99526, 1.0e-4);
    }

    // After a reset the coefficients restart flat and glide to the stored settings.
    orv::OrvEQ eq;
    auto p = oneBand (Type::lowShelf, 4000.0f, 6.0f, 0.7071f);
    // Settings are stored before prepare. prepare then starts the coefficients flat, and they
    // glide toward the stored shelf.
    eq.setParameters (p);
    eq.prepare (48000.0, 512);
    Channels x { testkit::dc (0.25f, 9600) };
    runEq (eq, x, 64);
    EXPECT_LT (x[0][0] / 0.25f, 1.001f);
    // Sample 2879 lies in step 2879/16 + 1 = 180, where 1 - (1 - glide)^180 equals 1 - exp(-3) at
    // 48 kHz. That is why exp(-3) is used directly.
    EXPECT_NEAR (x[0][2879] / 0.25f, dcGain (blend (orv::OrvEQ::coefficients (p.bands[3], 48000.0), 1.0 - std::exp (-3.0))), 1.0e-3);
}

TEST (OrvEQ, EnableFadesOverFiveMillisecondsAndBypassPassesTheInput)
{
    const double rate = 48000.0;
    orv::OrvEQ eq;
    eq.prepare (rate, 512);
    // A -24 dB low shelf with its corner at 10 kHz gives a DC gain of 10^(-24/20) ≈ 0.0631,
    // against which the crossfade is easy to read.
    auto p = oneBand (Type::lowShelf, 10000.0f, -24.0f, 0.7071f);
    eq.setParameters (p);

    const float level = 0.5f;
    Channels x { testkit::dc (level, 24000) };
    // 0.5 s of DC lets the shelf settle before bypass is tested.
    runEq (eq, x, 512);
    const double shelf = testkit::fromDb (-24.0);
    ASSERT_NEAR (x[0].back() / level, shelf, 1.0e-5);

    p.enabled = false;
    eq.setParameters (p);
    auto input = testkit::dc (level, 1000);
    // Non-finite and huge finite samples are placed after the fade. Bypass must pass finite values
    // untouched and turn the others into 0.
    input[600] = notANumber;
    input[601] = -infinity;
    input[602] = 1.0e30f;
    x = { input };
    runEq (eq, x, 1000);
    // Disabling crossfades from filtered to dry over 240 samples (5 ms at 48 kHz). Sample i gives
    // dry the weight (i + 1)/240, so sample 119 is halfway and sample 239 is fully dry.
    for (int i : { 0, 59, 119, 179, 238 })
    {
        const double ramp = 1.0 - (i + 1) / 240.0;
        EXPECT_NEAR (x[0][(size_t) i] / level, 1.0 + (shelf - 1.0) * ramp, 1.0e-4) << i;
    }
    // From sample 242 on, the output must be the input exactly: non-finite samples become 0 and
    // 1e30 is kept.
    for (int i = 242; i < 1000; ++i)
    {
        const float expected = std::isfinite (input[(size_t) i]) ? input[(size_t) i] : 0.0f;
        ASSERT_EQ (x[0][(size_t) i], expected) << i;
    }

    p.enabled = true;
    eq.setParameters (p);
    x = { testkit::dc (level, 960) };
    // Re-enabling fades back the same way, so sample 119 lies halfway between flat and the shelf
    // gain.
    runEq (eq, x, 960);
    EXPECT_NEAR (x[0][119] / level, 1.0 + (shelf - 1.0) * 0.5, 0.01) << "halfway through the fade in";
    EXPECT_NEAR (x[0].back() / level, shelf, 1.0e-4);

    // Bypassing clears the filters: after coming back, silence in is silence out at once.
    p = oneBand (Type::bell, 200.0f, 12.0f, 8.0f); // rings for a long time
    eq.setParameters (p);
    // 0.1 s of a 200 Hz tone at the bell's centre charges the filter state.
    x = { testkit::sine (200.0, rate, 4800, 0.5f) };
    runEq (eq, x, 480);
    p.enabled = false;
    eq.setParameters (p);
    x = { testkit::dc (0.0f, 480) };
    runEq (eq, x, 480);
    // During the 240-sample fade the ringing tail still shows. After it, the output must be
    // exactly silent.
    EXPECT_NE (testkit::peak (x[0], 0, 240), 0.0f) << "the tail fades out";
    EXPECT_EQ (testkit::peak (x[0], 242, 480), 0.0f);
    // Re-enabling must find the filters empty; any ringing tail left in the state would show up
    // here.
    p.enabled = true;
    eq.setParameters (p);
    x = { testkit::dc (0.0f, 480) };
    runEq (eq, x, 480);
    EXPECT_EQ (testkit::peak (x[0]), 0.0f);
}

TEST (OrvEQ, SampleRateGuardAndFrequencyClampsInTheEngine)
{
    const auto input8k = testkit::noise (8000, 0.5f, 6);
    const auto high = oneBand (Type::bell, 14000.0f, 12.0f, 2.0f);
    auto limit = high;
    limit.bands[3].freqHz = 3920.0f;
    // A 14 kHz bell at an 8 kHz rate must behave bit for bit like a bell set to 3920 Hz (0.49 ×
    // 8000).
    EXPECT_EQ (equalise (high, 8000.0, { input8k }), equalise (limit, 8000.0, { input8k }));
    // A 1 kHz prepare rate is raised to the 8 kHz floor, so the output matches an 8 kHz run.
    EXPECT_EQ (equalise (high, 1000.0, { input8k }), equalise (high, 8000.0, { input8k })) << "rate raised to 8000";

    // The clamped band works where it was clamped to.
    const auto tone = testkit::sine (3920.0, 8000.0, 8000, 0.1f);
    // The clamped bell's full +12 dB appears at 3920 Hz, measured over the second half of one
    // second.
    const auto out = equalise (high, 8000.0, { tone })[0];
    EXPECT_NEAR (testkit::toDb (testkit::magnitudeAt (out, 3920.0, 8000.0, 4000, 8000) / testkit::magnitudeAt (tone, 3920.0, 8000.0, 4000, 8000)),
                 12.0, 0.01);

    const auto input = testkit::noise (4800, 0.5f, 7);
    const auto settings = allBandsActive();
    // The engine applies magnitudeAt's rate guard: NaN runs as 48 kHz and 1e7 as 384 kHz.
    EXPECT_EQ (equalise (settings, std::numeric_limits<double>::quiet_NaN(), { input }), equalise (settings, 48000.0, { input }));
    EXPECT_EQ (equalise (settings, 1.0e7, { input }), equalise (settings, 384000.0, { input }));

    // Settings are clamped against the prepared rate, and non-finite ones take the defaults.
    auto odd = allBandsActive(), same = allBandsActive();
    // Out-of-range finite values clamp to 20 Hz, +24 dB and Q 0.1. NaN frequency and infinite Q
    // take 1000 Hz and 0.7071, and a NaN gain with unknown type 77 behaves as off at 0 dB. 30 kHz
    // clamps to 20 kHz, and -infinity gain becomes 0 dB.
    odd.bands[0] = { 5.0f, 99.0f, 0.01f, Type::lowShelf };
    same.bands[0] = { 20.0f, 24.0f, 0.1f, Type::lowShelf };
    odd.bands[1] = { notANumber, 6.0f, infinity, Type::bell };
    same.bands[1] = { 1000.0f, 6.0f, 0.7071f, Type::bell };
    odd.bands[2] = { 500.0f, notANumber, 2.0f, (Type) 77 };
    same.bands[2] = { 500.0f, 0.0f, 2.0f, Type::off };
    odd.bands[6] = { 30000.0f, -infinity, 1.0f, Type::highShelf };
    same.bands[6] = { 20000.0f, 0.0f, 1.0f, Type::highShelf };
    EXPECT_EQ (equalise (odd, 48000.0, { input }), equalise (same, 48000.0, { input }));
}

TEST (OrvEQ, NonFiniteInputIsZeroAndOverflowIsCleared)
{
    const double rate = 48000.0;
    auto input = testkit::noise (4800, 0.5f, 8);
    input[1000] = notANumber;
    input[1001] = infinity;
    input[1002] = -infinity;
    const auto out = equalise (allBandsActive(), rate, { input }, 128)[0];
    // Three non-finite samples in a row must not poison the recursive filter state.
    EXPECT_TRUE (testkit::allFinite (out));

    auto cleaned = input;
    cleaned[1000] = cleaned[1001] = cleaned[1002] = 0.0f;
    // The output must match exactly a run on a copy where those samples are 0, so they are
    // replaced before the filters see them.
    EXPECT_EQ (out, equalise (allBandsActive(), rate, { cleaned }, 128)[0]) << "non-finite samples are read as 0";

    // No clamp on large finite results, but a result beyond the float range becomes 0.
    const auto boost = oneBand (Type::lowShelf, 2000.0f, 24.0f, 0.7071f);
    // 1000 × 10^(24/20) ≈ 15849 is kept as is, showing there is no output ceiling.
    const auto big = equalise (boost, rate, { testkit::dc (1000.0f, 24000) })[0];
    EXPECT_NEAR (big.back(), 1000.0f * (float) testkit::fromDb (24.0), 0.1f);
    // 3e38 × 15.85 exceeds the largest float (about 3.4e38), so the settled output must be 0
    // rather than infinity.
    const auto huge = equalise (boost, rate, { testkit::dc (3.0e38f, 24000) })[0];
    EXPECT_TRUE (testkit::allFinite (huge));
    EXPECT_EQ (huge.back(), 0.0f);
}

TEST (OrvEQ, SilenceInSilenceOut)
{
    // Silence through seven active bands must stay exactly 0 on both channels, with no tiny
    // residue.
    const auto out = equalise (allBandsActive(), 44100.0, { testkit::dc (0.0f, 20000), testkit::dc (0.0f, 20000) });
    EXPECT_EQ (testkit::peak (out[0]), 0.0f);
    EXPECT_EQ (testkit::peak (out[1]), 0.0f);
}

TEST (OrvEQ, BlockSplittingDoesNotChangeTheResult)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // 0.3 s per rate, split in half with a settings change in between, so the change lands at
        // the same sample whatever the block size.
        const int n = (int) (0.3 * rate);
        const auto voice = testkit::syntheticVoice (200.0, rate, n, 0.6f, 40.0);
        const auto hiss = testkit::noise (n, 0.2f, 12);
        auto changed = allBandsActive();
        // A gain change on band 3 and a type change on band 6 start glides in the second half.
        changed.bands[2].gainDb = -8.0f;
        changed.bands[5].type = Type::bell;

        std::vector<Channels> results;
        // Each block size gets its own engine. 37 and 1 cut the halves unevenly, and 4096 is
        // larger than the 512 passed to prepare.
        for (int block : { 4096, 512, 37, 1 })
        {
            orv::OrvEQ eq;
            eq.prepare (rate, 512);
            eq.setParameters (allBandsActive());
            Channels first { std::vector<float> (voice.begin(), voice.begin() + n / 2),
                             std::vector<float> (hiss.begin(), hiss.begin() + n / 2) };
            Channels second { std::vector<float> (voice.begin() + n / 2, voice.end()),
                              std::vector<float> (hiss.begin() + n / 2, hiss.end()) };
            runEq (eq, first, block);
            eq.setParameters (changed);
            runEq (eq, second, block);
            results.push_back ({ first[0], first[1], second[0], second[1] });
        }
        // Every run must match the 4096-sample run exactly, including across the change.
        for (size_t r = 1; r < results.size(); ++r)
            EXPECT_EQ (results[r], results[0]) << "rate " << rate << " run " << r;
    }
}

TEST (OrvEQ, ProcessesAtMostTwoChannels)
{
    const auto input = testkit::noise (4800, 0.5f, 9);
    const auto p = allBandsActive();
    const auto stereo = equalise (p, 48000.0, { input, input });
    // The stereo result must differ from the input, so that the equality of the two channels means
    // something.
    ASSERT_NE (stereo[0], input);
    EXPECT_EQ (stereo[1], stereo[0]);

    orv::OrvEQ eq;
    eq.prepare (48000.0, 512);
    eq.setParameters (p);
    Channels x { input, input, input };
    std::vector<float*> io { x[0].data(), x[1].data(), x[2].data() };
    // numChannels is 1 while three pointers are given, so only the first channel may change.
    eq.process (io.data(), 1, (int) input.size());
    EXPECT_EQ (x[0], stereo[0]);
    EXPECT_EQ (x[1], input) << "numChannels 1 leaves the second channel alone";

    // reset clears the previous call's state, so this run starts like the fresh stereo one.
    eq.reset();
    x = { input, input, input };
    // A null first pointer with numChannels 3: the second channel must still match stereo
    // processing, and the third must stay untouched.
    io = { nullptr, x[1].data(), x[2].data() };
    eq.process (io.data(), 3, (int) input.size());
    EXPECT_EQ (x[1], stereo[1]);
    EXPECT_EQ (x[2], input) << "only two channels are processed";

    // A null array, zero channels and zero samples must each return without crashing. Nothing else
    // is checked.
    eq.process (nullptr, 2, 100);
    eq.process (io.data(), 0, 100);
    eq.process (io.data(), 2, 0);
}

TEST (OrvEQ, ProcessDoesNotAllocate)
{
    orv::OrvEQ eq;
    eq.prepare (48000.0, 512);
    auto left = testkit::noise (4096, 0.5f, 1), right = testkit::noise (4096, 0.5f, 2);
    auto changed = allBandsActive();
    changed.bands[4].freqHz = 5000.0f;

    // The counter spans parameter changes, processing, reset and magnitudeAt, and expects zero
    // allocations across all of them.
    testkit::AllocationCounter counter;
    eq.setParameters (allBandsActive());
    float* io[2] { left.data(), right.data() };
    eq.process (io, 2, 4096);
    eq.setParameters (changed);
    eq.process (io, 2, 4096);
    eq.reset();
    eq.process (io, 2, 4096);
    // magnitudeAt runs inside the counted scope, and checking its result keeps the call in use.
    EXPECT_GT (orv::OrvEQ::magnitudeAt (changed, 48000.0, 1000.0), 0.0f);
    EXPECT_EQ (counter.count(), 0u);
}
