#include "PitchEngine.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using orv::PitchEngine;
using orv::PitchParameters;
using Channels = std::vector<std::vector<float>>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

double noteToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }
double hzToNote (double hz) { return 12.0 * std::log2 (hz / 440.0) + 69.0; }

/** The engine is about 450 KB: always on the heap. */
std::unique_ptr<PitchEngine> makeEngine (double rate, const PitchParameters& parameters = {})
{
    auto engine = std::make_unique<PitchEngine>();
    engine->prepare (rate, 512);
    engine->setParameters (parameters);
    return engine;
}

/** Settings that correct fully and at once, so that the output's pitch shows the target. */
PitchParameters hardTune()
{
    PitchParameters p;
    p.speedMs = 0.0f;
    p.humanize = 0.0f;
    return p;
}

/** Runs the engine in blocks like the processor does and records the published telemetry after
    every block. */
struct Telemetry
{
    std::vector<float> detected, target, confidence;
};

Telemetry run (PitchEngine& engine, Channels& channels, int blockSize = 256)
{
    Telemetry t;
    testkit::runInBlocks (channels, blockSize, [&] (float* const* c, int numChannels, int n) {
        engine.process (c, numChannels, n);
        t.detected.push_back (engine.detectedNote);
        t.target.push_back (engine.targetNote);
        t.confidence.push_back (engine.confidence);
    });
    return t;
}

/** Largest distance of the recorded notes from `note` over the last `fraction` of the blocks;
    a block with no detection counts as infinitely far. */
double worstNoteError (const std::vector<float>& notes, double note, double fraction = 0.5)
{
    double worst = 0.0;
    for (auto i = (size_t) ((double) notes.size() * (1.0 - fraction)); i < notes.size(); ++i)
        worst = std::max (worst, notes[i] < 0.0f ? std::numeric_limits<double>::infinity()
                                                 : std::abs ((double) notes[i] - note));
    return worst;
}

/** The expected output of a pure delay: the input L samples earlier, non-finite samples as 0 and
    the rest clamped to -16..16. */
float delayedInput (const std::vector<float>& input, int index, int latency)
{
    if (index < latency)
        return 0.0f;
    const float x = input[(size_t) (index - latency)];
    return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
}

int countDelayMismatches (const std::vector<float>& output, const std::vector<float>& input, int latency, int from = 0)
{
    int mismatches = 0;
    for (int i = from; i < (int) output.size(); ++i)
        if (output[(size_t) i] != delayedInput (input, i, latency))
            ++mismatches;
    return mismatches;
}

/** Noise with spikes beyond the clamp and non-finite samples sprinkled in. */
std::vector<float> hostileNoise (int numSamples, std::uint32_t seed)
{
    auto x = testkit::noise (numSamples, 0.8f, seed);
    for (int i = 97; i < numSamples; i += 997)
        x[(size_t) i] = (i / 997) % 4 == 0 ? nan : (i / 997) % 4 == 1 ? inf : (i / 997) % 4 == 2 ? -40.0f : 25.0f;
    return x;
}

/** Fundamental of the output in [start, end), as a fractional MIDI note (-1 when unpitched). */
double outputNote (const std::vector<float>& x, double rate, int start, int end)
{
    const double hz = testkit::estimatePitchHz (x, rate, start, end, 60.0, 1000.0);
    return hz > 0.0 ? hzToNote (hz) : -1.0;
}

/** Straightforward reading of the scale rule, for comparison with the engine's search: every
    allowed integer within six semitones of the note's neighbours, in ascending order, replaces
    the result when strictly closer. */
float referenceNearestNote (float note, int key, int scale, int customMask)
{
    static const int masks[5] = { 0xFFF, 0xAB5, 0x5AD, 0x295, 0x6AD };
    const int mask = scale == 5 ? customMask : masks[scale];
    if (mask == 0)
        return note;
    if (mask == 0xFFF)
        return std::round (note);
    auto result = (float) std::lround (note);
    float best = 100.0f;
    for (int n = (int) std::floor (note) - 6; n <= (int) std::ceil (note) + 6; ++n)
    {
        const int pitchClass = (((scale == 5 ? n : n - key) % 12) + 12) % 12;
        if (((mask >> pitchClass) & 1) != 0 && std::abs (note - (float) n) < best)
        {
            best = std::abs (note - (float) n);
            result = (float) n;
        }
    }
    return result;
}

//==================================================================================================
TEST (PitchEngine, LatencyFollowsTheRateAndOffIsAnExactDelay)
{
    struct Row { double rate; int latency; };
    const Row rows[] = { { 8000.0, 512 },    { 11025.0, 512 },   { 44100.0, 2048 },   { 48000.0, 2048 },
                         { 96000.0, 4096 },  { 192000.0, 8192 }, { 384000.0, 16384 },
                         // invalid rates run at 48 kHz
                         { (double) nan, 2048 }, { (double) inf, 2048 }, { 0.0, 2048 }, { -48000.0, 2048 },
                         { 7999.0, 2048 },   { 384001.0, 2048 } };

    PitchParameters off;
    off.enabled = false;
    off.analyse = true; // detection running must not touch the dry path

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate);
        auto engine = makeEngine (row.rate, off);
        EXPECT_EQ (engine->latencySamples, row.latency);

        const auto left = hostileNoise (3 * row.latency + 1000, 1);
        const auto right = hostileNoise (3 * row.latency + 1000, 2);
        Channels io { left, right };
        run (*engine, io, 333);
        EXPECT_EQ (countDelayMismatches (io[0], left, row.latency), 0);
        EXPECT_EQ (countDelayMismatches (io[1], right, row.latency), 0);
    }
}

TEST (PitchEngine, NoCorrectionAndNoVibratoLeavesTheVoicedSignalDry)
{
    // Amount 0 on a voice far off its note, with detection running: the wet path never engages.
    auto p = hardTune();
    p.amount = 0.0f;
    auto engine = makeEngine (48000.0, p);
    const auto voice = testkit::syntheticVoice (noteToHz (57.4), 48000.0, 24000);
    Channels io { voice, voice };
    const auto t = run (*engine, io);

    EXPECT_LT (worstNoteError (t.detected, 57.4), 0.05);
    EXPECT_EQ (countDelayMismatches (io[0], voice, 2048), 0);
    EXPECT_EQ (countDelayMismatches (io[1], voice, 2048), 0);
}

//==================================================================================================
TEST (PitchEngine, DetectsSteadyTonesAndVoices)
{
    PitchParameters display;
    display.enabled = false;
    display.analyse = true;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 110.0, 155.0, 220.0, 311.0, 440.0 })
            for (bool voice : { false, true })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz rate, " << hz << " Hz " << (voice ? "voice" : "sine"));
                const int n = (int) (0.4 * rate);
                const auto x = voice ? testkit::syntheticVoice (hz, rate, n) : testkit::sine (hz, rate, n);
                Channels io { x };
                auto engine = makeEngine (rate, display);
                const auto t = run (*engine, io);

                EXPECT_LT (worstNoteError (t.detected, hzToNote (hz)), 0.03);
                EXPECT_GT (*std::min_element (t.confidence.end() - 20, t.confidence.end()), 0.8f);
                EXPECT_FLOAT_EQ (t.target.back(), std::round (t.detected.back())); // chromatic, no transpose
            }
}

TEST (PitchEngine, FollowsAVoiceWithVibrato)
{
    PitchParameters display;
    display.enabled = false;
    display.analyse = true;
    auto engine = makeEngine (48000.0, display);
    const auto voice = testkit::syntheticVoice (220.0, 48000.0, 48000, 0.5f, 50.0, 5.0);
    Channels io { voice };
    const auto t = run (*engine, io);

    // Half a semitone each way around A3, and the detector sees most of that swing.
    EXPECT_LT (worstNoteError (t.detected, 57.0, 0.7), 0.6);
    const auto [lo, hi] = std::minmax_element (t.detected.end() - 100, t.detected.end());
    EXPECT_GT (*hi - *lo, 0.8f);
}

TEST (PitchEngine, TrackingRaisesTheDipThreshold)
{
    // A 220 Hz tone in strong noise has its dip near 0.18: above the threshold of tracking 0
    // (0.1), below that of tracking 1 (0.26). With less noise both settings detect it.
    struct Case
    {
        float noise, tracking;
        bool detected;
    };
    const Case cases[] { { 1.2f, 1.0f, true }, { 1.2f, 0.0f, false }, { 0.5f, 0.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "noise " << c.noise << ", tracking " << c.tracking);
        PitchParameters p;
        p.tracking = c.tracking;
        auto engine = makeEngine (48000.0, p);
        auto x = testkit::sine (220.0, 48000.0, 48000, 0.5f);
        const auto n = testkit::noise (48000, c.noise, 3);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += n[i];
        Channels io { x };
        const auto t = run (*engine, io);

        // Past the first full analysis frame (2048 samples), in the noise an odd hop may still
        // land an octave off: count the hops that found the tone, and any detection at all.
        const std::vector<float> settled (t.detected.begin() + 16, t.detected.end());
        const auto onTone = std::count_if (settled.begin(), settled.end(),
                                           [] (float note) { return std::abs (note - hzToNote (220.0)) < 0.5; });
        const auto voiced = std::count_if (settled.begin(), settled.end(), [] (float note) { return note >= 0.0f; });
        if (c.detected)
            EXPECT_GT ((double) onTone, 0.9 * (double) settled.size());
        else
            EXPECT_EQ (voiced, 0);
    }
}

TEST (PitchEngine, DetectsNothingBelowTheLongestLagOrInQuietSignals)
{
    struct Row { const char* name; double rate; std::vector<float> signal; };
    const Row rows[] = {
        { "45 Hz sine", 48000.0, testkit::sine (45.0, 48000.0, 24000) },
        { "50 Hz sine", 48000.0, testkit::sine (50.0, 48000.0, 24000) },
        { "50 Hz sine at 44.1 kHz", 44100.0, testkit::sine (50.0, 44100.0, 24000) },
        { "silence", 48000.0, std::vector<float> (24000, 0.0f) },
        { "-80 dBFS tone", 48000.0, testkit::sine (220.0, 48000.0, 24000, (float) testkit::fromDb (-80.0)) },
        { "-90 dBFS tone", 48000.0, testkit::sine (220.0, 48000.0, 24000, (float) testkit::fromDb (-90.0)) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto engine = makeEngine (row.rate);
        Channels io { row.signal };
        const auto t = run (*engine, io);
        EXPECT_EQ (*std::max_element (t.detected.begin(), t.detected.end()), -1.0f);
        EXPECT_EQ (*std::max_element (t.target.begin(), t.target.end()), -1.0f);
        EXPECT_EQ (*std::max_element (t.confidence.begin(), t.confidence.end()), 0.0f);
        EXPECT_EQ (countDelayMismatches (io[0], row.signal, engine->latencySamples), 0);
    }

    // Just above the longest lag the tone is found.
    auto engine = makeEngine (48000.0);
    Channels io { testkit::sine (60.0, 48000.0, 24000) };
    EXPECT_LT (worstNoteError (run (*engine, io).detected, hzToNote (60.0)), 0.03);
}

TEST (PitchEngine, AbruptSilenceEndsDetectionAndTheOutput)
{
    auto engine = makeEngine (48000.0, hardTune());
    auto x = testkit::sine (noteToHz (57.4), 48000.0, 24000);
    std::fill (x.begin() + 12000, x.end(), 0.0f);
    Channels io { x, x };
    const auto t = run (*engine, io, 64); // one entry per 64 samples

    EXPECT_GE (t.detected[12000 / 64 - 1], 0.0f);
    // Within two hops of the analysed half-frame (256 decimated samples) filling with silence.
    const auto settled = (size_t) ((12000 + 1024 + 512 + 64) / 64);
    for (size_t i = settled; i < t.detected.size(); ++i)
    {
        EXPECT_EQ (t.detected[i], -1.0f) << "block " << i;
        EXPECT_EQ (t.confidence[i], 0.0f) << "block " << i;
    }
    // Once every tap reads silence the output is exactly zero.
    for (int i = 12000 + 2048 + 1024; i < 24000; ++i)
        ASSERT_EQ (io[0][(size_t) i], 0.0f) << i;
}

//==================================================================================================
TEST (PitchEngine, ScaleAndKeyChooseTheTargetNote)
{
    struct Row { int key, scale, mask; float note, expected; };
    const Row rows[] = {
        { 0, 1, 0, 61.4f, 62.0f },    // C major: C sharp 40 cents up goes to D
        { 0, 1, 0, 61.0f, 60.0f },    // exactly between C and D: the lower
        { 2, 1, 0, 61.4f, 61.0f },    // D major holds C sharp
        { 9, 2, 0, 61.4f, 62.0f },    // A minor
        { 0, 3, 0, 65.4f, 64.0f },    // C pentatonic: F goes to E
        { 0, 3, 0, 65.6f, 67.0f },    //   ...or G when closer
        { 2, 4, 0, 65.9f, 65.0f },    // D dorian has F, not F sharp
        { 0, 0, 0, 61.4f, 61.0f },    // chromatic rounds
        { 0, 0, 0, 61.5f, 62.0f },    //   half away from zero
        { 0, 0, 0, -0.5f, -1.0f },
        { 7, 5, 0x004, 61.4f, 62.0f }, // custom masks are absolute pitch classes (D), key ignored
        { 7, 5, 0x002, 67.0f, 61.0f }, // only C sharp: 61 and 73 tie, the lower wins
        { 0, 5, 0x000, 61.37f, 61.37f }, // empty mask: unchanged
        { 5, 5, 0xFFF, 61.4f, 61.0f },   // full mask: chromatic
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "key " << row.key << " scale " << row.scale << " note " << row.note);
        PitchParameters p;
        p.key = row.key;
        p.scale = row.scale;
        p.customMask = (std::uint16_t) row.mask;
        auto engine = makeEngine (48000.0, p);
        EXPECT_EQ (engine->nearestNote (row.note), row.expected);
    }
}

TEST (PitchEngine, NearestNoteMatchesTheAscendingSearchEverywhere)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> notes (-20.0f, 140.0f);
    std::uniform_int_distribution<int> masks (0, 0xFFF);
    auto engine = std::make_unique<PitchEngine>();

    for (int scale = 0; scale <= 5; ++scale)
        for (int key = 0; key < 12; ++key)
            for (int trial = 0; trial < 8; ++trial)
            {
                PitchParameters p;
                p.key = key;
                p.scale = scale;
                p.customMask = (std::uint16_t) masks (rng);
                engine->setParameters (p);
                for (int i = 0; i < 200; ++i)
                {
                    // Integers and exact half-steps as well as arbitrary notes, for the ties.
                    float note = notes (rng);
                    if (i % 4 == 1) note = std::round (note);
                    if (i % 4 == 2) note = std::round (note) + 0.5f;
                    ASSERT_EQ (engine->nearestNote (note), referenceNearestNote (note, key, scale, p.customMask))
                        << "note " << note << " key " << key << " scale " << scale << " mask " << p.customMask;
                }
            }
}

TEST (PitchEngine, CorrectionAppliesHumanizeTransposeAmountAndTheMidiTarget)
{
    struct Row { const char* name; float humanize, amount, transposeSt, midi, note, expected; };
    const Row rows[] = {
        { "plain", 0.0f, 1.0f, 0.0f, -1.0f, 57.3f, -0.3f },
        { "humanize halves small corrections", 1.0f, 1.0f, 0.0f, -1.0f, 57.3f, -0.15f },
        { "humanize 0.2", 0.2f, 1.0f, 0.0f, -1.0f, 57.3f, -0.27f },
        { "humanize leaves large corrections", 1.0f, 1.0f, 0.0f, -1.0f, 56.6f, 0.4f },
        { "amount scales transpose too", 0.0f, 0.5f, 4.0f, -1.0f, 57.3f, 1.85f },
        { "MIDI target", 0.0f, 1.0f, 0.0f, 64.0f, 57.3f, 6.7f },
        { "MIDI target plus transpose", 0.0f, 1.0f, 2.0f, 64.0f, 57.3f, 8.7f },
        { "clamped to an octave", 0.0f, 1.0f, 0.0f, 90.0f, 57.3f, 12.0f },
        { "clamped below", 0.0f, 1.0f, -12.0f, 40.0f, 57.3f, -12.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PitchParameters p;
        p.humanize = row.humanize;
        p.amount = row.amount;
        p.transposeSt = row.transposeSt;
        p.targetNote = row.midi;
        auto engine = makeEngine (48000.0, p);
        EXPECT_NEAR (engine->correctionFor (row.note), row.expected, 1.0e-5);
    }
}

TEST (PitchEngine, OutputLandsOnTheTarget)
{
    struct Row
    {
        const char* name;
        double sourceNote;
        PitchParameters settings;
        double expectedNote;     // measured on the output
        double publishedTarget;  // the engine's targetNote
    };
    auto with = [] (auto change) { auto p = hardTune(); change (p); return p; };

    const Row rows[] = {
        { "30 cents sharp, chromatic", 57.3, hardTune(), 57.0, 57.0 },
        { "30 cents flat, chromatic", 56.7, hardTune(), 57.0, 57.0 },
        { "C major, C sharp + 40 c", 61.4, with ([] (auto& p) { p.scale = 1; }), 62.0, 62.0 },
        { "C major, C + 60 c", 60.6, with ([] (auto& p) { p.scale = 1; }), 60.0, 60.0 },
        { "custom D only, key ignored", 61.4, with ([] (auto& p) { p.scale = 5; p.key = 7; p.customMask = 0x004; }), 62.0, 62.0 },
        { "humanize 1 halves it", 57.3, with ([] (auto& p) { p.humanize = 1.0f; }), 57.15, 57.0 },
        { "default speed and humanize", 57.3, PitchParameters {}, 57.03, 57.0 },
        { "amount 0.5", 57.3, with ([] (auto& p) { p.amount = 0.5f; }), 57.15, 57.0 },
        { "MIDI target 64", 57.3, with ([] (auto& p) { p.targetNote = 64.0f; }), 64.0, 64.0 },
        { "MIDI target 50", 57.3, with ([] (auto& p) { p.targetNote = 50.0f; }), 50.0, 50.0 },
        { "MIDI target plus transpose", 57.3, with ([] (auto& p) { p.targetNote = 64.0f; p.transposeSt = 2.0f; }), 66.0, 66.0 },
        { "MIDI target beyond an octave", 57.3, with ([] (auto& p) { p.targetNote = 75.0f; }), 69.3, 75.0 },
        { "transpose +12", 57.0, with ([] (auto& p) { p.transposeSt = 12.0f; }), 69.0, 69.0 },
        { "transpose -7", 57.0, with ([] (auto& p) { p.transposeSt = -7.0f; }), 50.0, 50.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto engine = makeEngine (48000.0, row.settings);
        const auto x = testkit::sine (noteToHz (row.sourceNote), 48000.0, 48000);
        const auto quieter = testkit::sine (noteToHz (row.sourceNote), 48000.0, 48000, 0.2f, 1.0);
        Channels io { x, quieter };
        const auto t = run (*engine, io);

        EXPECT_NEAR (outputNote (io[0], 48000.0, 36000, 48000), row.expectedNote, 0.015);
        EXPECT_NEAR (outputNote (io[1], 48000.0, 36000, 48000), row.expectedNote, 0.015);
        EXPECT_NEAR (t.target.back(), row.publishedTarget, 1.0e-4);

        // Taps one detected period apart splice a steady tone without dips in its level.
        for (int start = 36000; start + 1024 <= 48000; start += 512)
            EXPECT_NEAR (testkit::toDb (testkit::rms (io[0], start, start + 1024) / testkit::rms (x, start, start + 1024)),
                         0.0, 0.5) << "window at " << start;
    }
}

TEST (PitchEngine, CorrectsAVoiceWithVibratoAtEveryBlockSize)
{
    // A voice sung 35 cents flat of C major's E with a slight vibrato, tuned hard: the output
    // centres on E, and block splitting changes nothing, sample for sample.
    auto p = hardTune();
    p.scale = 1;
    const auto voice = testkit::syntheticVoice (noteToHz (63.65), 48000.0, 48000, 0.5f, 15.0, 5.5);
    const auto other = testkit::syntheticVoice (noteToHz (63.65), 48000.0, 48000, 0.3f, 15.0, 5.5);

    Channels reference;
    for (int blockSize : { 512, 1, 37, 4096 })
    {
        SCOPED_TRACE (testing::Message() << "block " << blockSize);
        auto engine = makeEngine (48000.0, p);
        Channels io { voice, other };
        run (*engine, io, blockSize);
        if (reference.empty())
        {
            reference = io;
            EXPECT_NEAR (outputNote (io[0], 48000.0, 24000, 48000), 64.0, 0.08);
        }
        else
        {
            EXPECT_EQ (io[0], reference[0]);
            EXPECT_EQ (io[1], reference[1]);
        }
    }
}

TEST (PitchEngine, RetuneSpeedSetsHowFastTheCorrectionArrives)
{
    // The output is measured 40 ms after the first corrected sample reaches it: the share of
    // the 45-cent error left there follows exp (-40 ms / speed).
    struct Row { float speedMs; double minRemaining, maxRemaining; };
    const Row rows[] = { { 0.0f, -0.1, 0.1 }, { 30.0f, 0.15, 0.4 }, { 1000.0f, 0.85, 1.05 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "speed " << row.speedMs);
        auto p = hardTune();
        p.speedMs = row.speedMs;
        auto engine = makeEngine (48000.0, p);
        const auto x = testkit::sine (noteToHz (57.45), 48000.0, 16000);
        Channels io { x };
        run (*engine, io);

        // The first analysis (one full frame, 2048 samples in) writes corrections from input
        // position 0 on, which the output reads after the 2048-sample latency.
        const int onset = 2048;
        const double note = outputNote (io[0], 48000.0, onset + 1920 - 512, onset + 1920 + 512);
        const double remaining = (note - 57.0) / 0.45;
        EXPECT_GE (remaining, row.minRemaining);
        EXPECT_LE (remaining, row.maxRemaining);
    }
}

TEST (PitchEngine, VibratoSwingsByItsDepthAtItsRate)
{
    auto p = hardTune();
    p.vibratoCents = 100.0f;
    p.vibratoRateHz = 2.0f;
    auto engine = makeEngine (48000.0, p);
    const auto x = testkit::sine (220.0, 48000.0, 3 * 48000);
    Channels io { x };
    run (*engine, io);

    // Pitch curve over the last two seconds, in 1024-sample windows every 256 samples.
    std::vector<double> curve;
    for (int start = 48000; start + 1024 <= 3 * 48000; start += 256)
        curve.push_back (outputNote (io[0], 48000.0, start, start + 1024));
    const auto [lo, hi] = std::minmax_element (curve.begin(), curve.end());
    EXPECT_NEAR (*hi, 58.0, 0.12);
    EXPECT_NEAR (*lo, 56.0, 0.12);

    // Crossings of the centre note come every half cycle: 0.25 s apart at 2 Hz.
    std::vector<double> crossingsSeconds;
    for (size_t i = 1; i < curve.size(); ++i)
        if ((curve[i - 1] - 57.0) * (curve[i] - 57.0) < 0.0)
            crossingsSeconds.push_back ((double) i * 256.0 / 48000.0);
    ASSERT_GE (crossingsSeconds.size(), 6u);
    const double halfCycle = (crossingsSeconds.back() - crossingsSeconds.front()) / (double) (crossingsSeconds.size() - 1);
    EXPECT_NEAR (1.0 / (2.0 * halfCycle), 2.0, 0.05);

    // No voice, no vibrato: silence stays exactly silent and nothing is detected.
    auto quiet = makeEngine (48000.0, p);
    Channels silence { std::vector<float> (24000, 0.0f) };
    run (*quiet, silence);
    EXPECT_EQ (testkit::peak (silence[0]), 0.0f);
}

//==================================================================================================
TEST (PitchEngine, SwitchingOffFadesToTheExactDelayWhileTheDisplayKeepsDetecting)
{
    for (bool analyse : { true, false })
    {
        SCOPED_TRACE (analyse ? "display open" : "display closed");
        auto p = hardTune();
        auto engine = makeEngine (48000.0, p);
        const auto x = testkit::sine (noteToHz (57.4), 48000.0, 48000);
        Channels first { std::vector<float> (x.begin(), x.begin() + 24000) };
        Channels second { std::vector<float> (x.begin() + 24000, x.end()) };
        run (*engine, first);
        ASSERT_GT (testkit::peak (first[0], 20000, 24000), 0.4f);

        p.enabled = false;
        p.analyse = analyse;
        engine->setParameters (p);
        const auto t = run (*engine, second);

        // No click in the fade: sample steps stay those of a half-amplitude sine near 300 Hz.
        float largestStep = 0.0f;
        for (size_t i = 1; i < second[0].size(); ++i)
            largestStep = std::max (largestStep, std::abs (second[0][i] - second[0][i - 1]));
        EXPECT_LT (largestStep, 0.04f);

        // 100 ms later the output is the input delayed, exactly.
        int mismatches = 0;
        for (int i = 4800; i < 24000; ++i)
            if (second[0][(size_t) i] != x[(size_t) (24000 + i - 2048)])
                ++mismatches;
        EXPECT_EQ (mismatches, 0);

        if (analyse)
        {
            EXPECT_NEAR (t.detected.back(), 57.4f, 0.03f);
            EXPECT_EQ (t.target.back(), 57.0f);
        }
        else
        {
            EXPECT_EQ (t.detected.back(), -1.0f);
            EXPECT_EQ (t.target.back(), -1.0f);
            EXPECT_EQ (t.confidence.back(), 0.0f);
        }
    }
}

TEST (PitchEngine, NonFiniteAndOutOfRangeSettingsActLikeTheirDefaultsAndBounds)
{
    auto base = hardTune();
    base.scale = 1;
    base.vibratoCents = 30.0f;
    auto change = [&] (auto edit) { auto p = base; edit (p); return p; };

    struct Row { const char* name; PitchParameters given, equivalent; };
    const Row rows[] = {
        { "speed NaN", change ([] (auto& p) { p.speedMs = nan; }), change ([] (auto& p) { p.speedMs = 30.0f; }) },
        { "speed above", change ([] (auto& p) { p.speedMs = 5000.0f; }), change ([] (auto& p) { p.speedMs = 1000.0f; }) },
        { "amount inf", change ([] (auto& p) { p.amount = inf; }), change ([] (auto& p) { p.amount = 1.0f; }) },
        { "amount below", change ([] (auto& p) { p.amount = -3.0f; }), change ([] (auto& p) { p.amount = 0.0f; }) },
        { "humanize NaN", change ([] (auto& p) { p.humanize = nan; }), change ([] (auto& p) { p.humanize = 0.2f; }) },
        { "tracking -inf", change ([] (auto& p) { p.tracking = -inf; }), change ([] (auto& p) { p.tracking = 0.5f; }) },
        { "tracking above", change ([] (auto& p) { p.tracking = 7.0f; }), change ([] (auto& p) { p.tracking = 1.0f; }) },
        { "transpose NaN", change ([] (auto& p) { p.transposeSt = nan; }), change ([] (auto& p) { p.transposeSt = 0.0f; }) },
        { "transpose above", change ([] (auto& p) { p.transposeSt = 30.0f; }), change ([] (auto& p) { p.transposeSt = 12.0f; }) },
        { "vibrato NaN", change ([] (auto& p) { p.vibratoCents = nan; }), change ([] (auto& p) { p.vibratoCents = 0.0f; }) },
        { "vibrato above", change ([] (auto& p) { p.vibratoCents = 400.0f; }), change ([] (auto& p) { p.vibratoCents = 100.0f; }) },
        { "rate inf", change ([] (auto& p) { p.vibratoRateHz = inf; }), change ([] (auto& p) { p.vibratoRateHz = 5.0f; }) },
        { "rate below", change ([] (auto& p) { p.vibratoRateHz = 0.0f; }), change ([] (auto& p) { p.vibratoRateHz = 0.1f; }) },
        { "target NaN", change ([] (auto& p) { p.targetNote = nan; }), change ([] (auto& p) { p.targetNote = -1.0f; }) },
        { "target below", change ([] (auto& p) { p.targetNote = -50.0f; }), change ([] (auto& p) { p.targetNote = -1.0f; }) },
        { "target above", change ([] (auto& p) { p.targetNote = 300.0f; }), change ([] (auto& p) { p.targetNote = 127.0f; }) },
        { "key -1", change ([] (auto& p) { p.key = -1; }), change ([] (auto& p) { p.key = 11; }) },
        { "key 25", change ([] (auto& p) { p.key = 25; }), change ([] (auto& p) { p.key = 1; }) },
        { "key -13", change ([] (auto& p) { p.key = -13; }), change ([] (auto& p) { p.key = 11; }) },
        { "scale 9", change ([] (auto& p) { p.scale = 9; p.customMask = 0x0A0; }), change ([] (auto& p) { p.scale = 5; p.customMask = 0x0A0; }) },
        { "scale -2", change ([] (auto& p) { p.scale = -2; }), change ([] (auto& p) { p.scale = 0; }) },
        { "mask high bits", change ([] (auto& p) { p.scale = 5; p.customMask = 0xF0A0; }), change ([] (auto& p) { p.scale = 5; p.customMask = 0x00A0; }) },
    };

    const auto voice = testkit::syntheticVoice (noteToHz (58.6), 48000.0, 16000);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto given = makeEngine (48000.0, row.given);
        auto equivalent = makeEngine (48000.0, row.equivalent);
        Channels a { voice }, b { voice };
        const auto ta = run (*given, a);
        const auto tb = run (*equivalent, b);
        EXPECT_TRUE (testkit::allFinite (a[0]));
        EXPECT_EQ (a[0], b[0]);
        EXPECT_EQ (ta.target, tb.target);
    }
}

TEST (PitchEngine, HostileSamplesAndNoiseStayFiniteAndBounded)
{
    auto p = hardTune();
    p.vibratoCents = 100.0f;
    p.transposeSt = 12.0f;

    // A loud voice broken by non-finite samples and spikes, then plain noise.
    auto x = testkit::syntheticVoice (180.0, 48000.0, 48000, 15.0f);
    for (int i = 1000; i < 48000; i += 1500)
        x[(size_t) i] = i % 3 == 0 ? nan : i % 3 == 1 ? -inf : 1.0e30f;
    const auto noise = testkit::noise (48000, 0.5f, 3);
    x.insert (x.end(), noise.begin(), noise.end());

    auto engine = makeEngine (48000.0, p);
    Channels io { x, std::vector<float> (x.rbegin(), x.rend()) };
    run (*engine, io, 500);
    for (const auto& channel : io)
    {
        EXPECT_TRUE (testkit::allFinite (channel));
        EXPECT_LT (testkit::peak (channel), 20.0f);
    }

    // Unvoiced noise alone leaves the output dry: nothing is detected.
    auto dry = makeEngine (48000.0, p);
    Channels noiseOnly { noise };
    const auto t = run (*dry, noiseOnly);
    EXPECT_EQ (*std::max_element (t.detected.begin(), t.detected.end()), -1.0f);
    EXPECT_EQ (countDelayMismatches (noiseOnly[0], noise, 2048), 0);
}

TEST (PitchEngine, ExtremeAndInvalidRates)
{
    for (double rate : { 8000.0, 384000.0 })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        auto engine = makeEngine (rate, hardTune());
        const auto x = testkit::sine (noteToHz (57.3), rate, (int) (0.5 * rate));
        Channels io { x };
        const auto t = run (*engine, io, 1024);
        EXPECT_LT (worstNoteError (t.detected, 57.3), 0.03);
        EXPECT_NEAR (outputNote (io[0], rate, (int) (0.4 * rate), (int) (0.5 * rate)), 57.0, 0.05);
    }

    // An invalid rate runs at 48 kHz as a plain delay: no detection, no correction.
    auto engine = makeEngine (1.0e9, hardTune());
    const auto x = testkit::sine (noteToHz (57.3), 48000.0, 24000);
    Channels io { x };
    const auto t = run (*engine, io);
    EXPECT_EQ (*std::max_element (t.detected.begin(), t.detected.end()), -1.0f);
    EXPECT_EQ (countDelayMismatches (io[0], x, 2048), 0);
}

TEST (PitchEngine, ChannelCountsAndNullPointers)
{
    PitchParameters off;
    off.enabled = false;
    const auto left = testkit::noise (6000, 0.5f, 4);
    const auto right = testkit::noise (6000, 0.5f, 5);
    const auto third = testkit::noise (6000, 0.5f, 6);

    // Mono: only channel 0 is touched, whatever the array holds beyond it.
    {
        auto engine = makeEngine (48000.0, off);
        auto a = left, b = right;
        float* channels[2] { a.data(), b.data() };
        engine->process (channels, 1, 6000);
        EXPECT_EQ (countDelayMismatches (a, left, 2048), 0);
        EXPECT_EQ (b, right);
    }
    // Three channels: the third is left alone.
    {
        auto engine = makeEngine (48000.0, off);
        auto a = left, b = right, c = third;
        float* channels[3] { a.data(), b.data(), c.data() };
        engine->process (channels, 3, 6000);
        EXPECT_EQ (countDelayMismatches (b, right, 2048), 0);
        EXPECT_EQ (c, third);
    }
    // A null channel 0 reads as silence and is not written; channel 1 still runs.
    {
        auto engine = makeEngine (48000.0, hardTune());
        auto b = right;
        float* channels[2] { nullptr, b.data() };
        engine->process (channels, 2, 6000);
        EXPECT_EQ (countDelayMismatches (b, right, 2048), 0);
        EXPECT_EQ (engine->detectedNote, -1.0f);
    }
    // Nothing to do: no state moves, so the next block matches a fresh engine.
    {
        auto engine = makeEngine (48000.0, off);
        auto fresh = makeEngine (48000.0, off);
        float* none[2] {};
        engine->process (nullptr, 2, 512);
        engine->process (none, 0, 512);
        engine->process (none, 2, 0);
        Channels a { left }, b { left };
        run (*engine, a);
        run (*fresh, b);
        EXPECT_EQ (a[0], b[0]);
    }
}

TEST (PitchEngine, ResetAndPrepareStartAfresh)
{
    auto p = hardTune();
    p.scale = 1;
    p.vibratoCents = 20.0f;
    const auto voice = testkit::syntheticVoice (noteToHz (61.3), 48000.0, 20000);

    auto fresh = makeEngine (48000.0, p);
    Channels expected { voice, voice };
    run (*fresh, expected);

    auto used = makeEngine (96000.0, p);
    Channels warmUp { testkit::syntheticVoice (300.0, 96000.0, 30000) };
    run (*used, warmUp);
    used->prepare (48000.0, 512);
    EXPECT_EQ (used->detectedNote, -1.0f);
    EXPECT_EQ (used->latencySamples, 2048);
    Channels afterPrepare { voice, voice };
    run (*used, afterPrepare);
    EXPECT_EQ (afterPrepare, expected);

    used->reset();
    EXPECT_EQ (used->targetNote, -1.0f);
    EXPECT_EQ (used->confidence, 0.0f);
    Channels afterReset { voice, voice };
    run (*used, afterReset);
    EXPECT_EQ (afterReset, expected);
}

TEST (PitchEngine, ReadDelayInterpolatesCubicsExactly)
{
    // Third-order Lagrange reproduces a cubic; the ring holds x(j) at input index j.
    auto engine = makeEngine (48000.0);
    auto cubic = [] (double t) { const double u = (t - 1500.0) / 600.0; return 0.5 * u * u * u - 0.3 * u * u + 0.1; };
    std::vector<float> x (3000);
    for (int j = 0; j < 3000; ++j)
        x[(size_t) j] = (float) cubic (j);
    Channels io { x, x };
    run (*engine, io);

    for (float delay : { 1.0f, 2.25f, 100.5f, 777.125f, 2048.0f, 2500.875f })
    {
        SCOPED_TRACE (testing::Message() << "delay " << delay);
        EXPECT_NEAR (engine->readDelay (0, delay), cubic (3000.0 - delay), 2.0e-5);
        EXPECT_NEAR (engine->readDelay (1, delay), cubic (3000.0 - delay), 2.0e-5);
    }
}

TEST (PitchEngine, ReadDelayKeepsItsFractionAtTheTopOfTheRing)
{
    // Near ring index 32767 a float position resolves only 1/512 sample: on a 5 kHz tone that is
    // an error of about 1e-3. The reference is the same cubic through the ring samples, in double.
    auto engine = makeEngine (48000.0);
    constexpr int length = 32760;
    const double w = 2.0 * 3.14159265358979323846 * 5000.0 / 48000.0;
    std::vector<float> x (length);
    for (int j = 0; j < length; ++j)
        x[(size_t) j] = (float) std::sin (w * j);
    Channels io { x, x };
    run (*engine, io);

    for (float delay : { 2.3f, 100.3f, 777.1f, 2048.7f, 2500.01f })
    {
        SCOPED_TRACE (testing::Message() << "delay " << delay);
        const double p = length - (double) delay;
        const auto i = (int) p;
        const double t = p - i;
        const double ym1 = x[(size_t) i - 1], y0 = x[(size_t) i], y1 = x[(size_t) i + 1], y2 = x[(size_t) i + 2];
        const double expected = y0 + t * ((-2.0 * ym1 - 3.0 * y0 + 6.0 * y1 - y2) / 6.0
                                          + t * ((ym1 - 2.0 * y0 + y1) / 2.0 + t * (-ym1 + 3.0 * y0 - 3.0 * y1 + y2) / 6.0));
        EXPECT_NEAR (engine->readDelay (0, delay), expected, 2.0e-6);
    }
}

TEST (PitchEngine, NoAllocationAnywhere)
{
    auto engine = std::make_unique<PitchEngine>();
    auto x = testkit::syntheticVoice (200.0, 48000.0, 20000);
    auto y = x;
    float* channels[2] { x.data(), y.data() };
    auto p = hardTune();
    p.scale = 3;
    p.vibratoCents = 40.0f;

    testkit::AllocationCounter counter;
    engine->prepare (44100.0, 512);
    engine->setParameters (p);
    engine->process (channels, 2, 20000);
    engine->reset();
    engine->process (channels, 2, 20000);
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
