/*
 * Checks orv::GateEngine's audible behaviour and its meters, sample by sample, under fixed
 * settings. runGate feeds whole buffers through process in blocks and calls back after each block,
 * so a test can read channelOpen, keyLevelDb, gainReductionDb, noiseFloorDb and
 * effectiveThresholdDb as they stood at that block's last sample. Every test calls prepare, then
 * setParameters, then process, with reset used to restart the state under the stored settings.
 * PlainGate restates the whole per-sample algorithm, and MatchesThePlainAlgorithmBitForBit runs it
 * beside the engine to compare output and meters exactly. The remaining tests pin single rules:
 * latency, bypass, the expansion curve, look-ahead, hold, time constants, link, sidechain,
 * clamping, cleaning and allocation.
 */
#include "GateEngine.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

/** Runs the gate over whole buffers in blocks, with an optional sidechain, calling afterBlock
    (start, length) after each block so that a test can read the meters as they go. */
template <typename AfterBlock>
void runGate (orv::GateEngine& gate, Channels& channels, int blockSize, Channels* sidechain, AfterBlock&& afterBlock,
              int numChannels = -1)
{
    // Every buffer is taken to be as long as channel 0. The last block is whatever is left, so
    // 1000 samples in blocks of 333 run as 333, 333, 333 and 1.
    const int total = (int) channels[0].size();
    std::vector<float*> io (channels.size());
    // Sized to the sidechain's channel count, or left empty when there is none. In that case a
    // null pointer and a count of 0 are passed, rather than the data of an empty vector.
    std::vector<const float*> key (sidechain != nullptr ? sidechain->size() : 0);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        // The pointers are rebuilt for each block so that they point at the block's first sample
        // in every buffer.
        for (size_t c = 0; c < channels.size(); ++c)
            io[c] = channels[c].data() + start;
        for (size_t c = 0; c < key.size(); ++c)
            key[c] = (*sidechain)[c].data() + start;
        // A negative numChannels means every buffer is processed. A test can pass fewer, so that
        // extra buffers go in unprocessed, as the mono test does with three buffers and a count of
        // 1.
        gate.process (io.data(), numChannels < 0 ? (int) io.size() : numChannels, n,
                      sidechain != nullptr ? key.data() : nullptr, (int) key.size());
        // Called after process, so the meters seen here reflect the block's final sample.
        afterBlock (start, n);
    }
}

// For tests that need no meter readings: a callback that does nothing.
void runGate (orv::GateEngine& gate, Channels& channels, int blockSize, Channels* sidechain = nullptr)
{
    runGate (gate, channels, blockSize, sidechain, [] (int, int) {});
}

/** Key filters out of the way, so that the detector sees the input itself. */
orv::GateParameters plainKey()
{
    // A highpass of 0 Hz sets PlainGate's highpass coefficient to 0, its pass-through case.
    orv::GateParameters p;
    p.keyHighpassHz = 0.0f;
    // 24000 Hz is at least 0.49 of the rate up to about 48.98 kHz. Up to that rate the lowpass
    // coefficient becomes 1 and passes the key unchanged; at 96 kHz it still filters.
    p.keyLowpassHz = 24000.0f;
    return p;
}

float dbToGain (double db) { return (float) testkit::fromDb (db); }

// A 5 ms glide plus three spare samples: 240 + 3 = 243 at 48 kHz, and 220 + 3 = 223 at 44.1 kHz.
// Tests skip this many samples after a change so that the enable, listen and mix ramps have
// finished.
constexpr int rampSamples (double rate) { return (int) (0.005 * rate) + 3; }

/** The gate written plainly, one sample at a time, for settings given once after prepare (the
    ramps start where prepare's default settings leave them): the oracle for the engine's chunked
    and vector paths. */
class PlainGate
{
public:
    // Turns the settings into per-sample constants once. The delay is 20 ms rounded, 960 samples
    // at 48 kHz. The ring holds delay + 1 slots, so the slot after the write index holds the
    // sample written exactly delay samples ago.
    PlainGate (const orv::GateParameters& settings, double rate) : p (settings)
    {
        delay = (int) std::lround (0.02 * rate);
        size = delay + 1;
        // Look-ahead can never exceed the delay. At its maximum the detector is read at the write
        // slot itself, with no delay, which is why the adaptive test sets 20 ms to line levels up
        // with the input.
        lookahead = std::clamp ((int) std::lround ((double) p.lookaheadMs * rate * 0.001), 0, delay);
        hold = (int) std::lround ((double) p.holdMs * rate * 0.001);
        // One-pole coefficients exp(-1 / samples per time constant). For example, a 5 ms attack at
        // 48 kHz is exp(-1/240), about 0.99584.
        attack = (float) std::exp (-1.0 / ((double) p.attackMs * 0.001 * rate));
        release = (float) std::exp (-1.0 / ((double) p.releaseMs * 0.001 * rate));
        // A cutoff of 0 or below turns the highpass off with coefficient 0. Otherwise the cutoff
        // is capped at 0.45 of the rate before it is converted.
        highpass = p.keyHighpassHz <= 0.0f ? 0.0f : (float) std::exp (-2.0 * testkit::pi * std::min (0.45 * rate, (double) p.keyHighpassHz) / rate);
        // The lowpass coefficient is the fraction of the gap to the input covered each sample. At
        // 0.49 of the rate or above it is 1, meaning no filtering.
        lowpass = (double) p.keyLowpassHz >= 0.49 * rate ? 1.0f : (float) (1.0 - std::exp (-2.0 * testkit::pi * (double) p.keyLowpassHz / rate));
        // The key detector smooths over 10 ms. The floor followers use 1 s for learning, 5 s for
        // rising and 0.5 s for falling.
        detectorCoeff = (float) std::exp (-1.0 / (0.01 * rate));
        learn = (float) std::exp (-1.0 / rate);
        rise = (float) std::exp (-1.0 / (5.0 * rate));
        fall = (float) std::exp (-1.0 / (0.5 * rate));
        // Decibels to linear as 10^(dB/20). +6.02 dB gives 2.
        keyGain = std::pow (10.0f, p.keyGainDb * 0.05f);
        outputGain = std::pow (10.0f, 0.05f * p.outputDb);
        // The step that carries a 0-to-1 ramp across 5 ms: 1/240 per sample at 48 kHz.
        rampStep = (float) (1.0 / (0.005 * rate));
        for (int j = 0; j < 2; ++j)
        {
            // The rings start at zero, so the first delay samples of output are silence.
            audioRing[j].assign ((size_t) size, 0.0f);
            detectorRing[j].assign ((size_t) size, 0.0f);
            keyRing[j].assign ((size_t) size, 0.0f);
            // As the engine starts: reset by prepare with the default settings, which close it.
            const orv::GateParameters defaults;
            // The gain starts at minus the default range, so the model begins fully closed as the
            // engine does after prepare.
            gainDb[j] = -(double) defaults.rangeDb;
            gainLinear[j] = std::pow (10.0f, (float) gainDb[j] / 20.0f);
        }
    }

    /** One sample of numChannels (1 or 2) channels in place; key may be null. */
    void process (float* x, int numChannels, const float* key, int numKeys)
    {
        // Non-finite samples become 0 and finite ones are held within ±64. The same rule covers
        // the input, an external key and the final output.
        const auto clean = [] (float v) { return std::isfinite (v) ? std::clamp (v, -64.0f, 64.0f) : 0.0f; };
        // Magnitudes below the limit are set to exactly zero, so that decaying filter and detector
        // states reach zero instead of lingering at tiny values.
        const auto flush = [] (float v, float limit) { return std::abs (v) < limit ? 0.0f : v; };
        // The constant is 20/ln 10, so this is 20·log10. The 1e-6 floor caps silence at -120 dB,
        // the key level SilenceInSilenceOut expects.
        const auto toDb = [] (float v) { return 8.6858896380650365530225783783321f * std::log (std::max (1.0e-6f, v)); };
        // a is the oldest slot, exactly delay samples back. d lies lookahead samples newer than
        // that, so the gate decision sees the key earlier than the audio it acts on.
        const int a = (w + size - delay) % size, d = (w + size - delay + lookahead) % size;

        // Zeroed so that in mono the unused second slot takes part in nothing.
        float audio[2] {}, det[2] {}, delayedKey[2] {};
        for (int j = 0; j < numChannels; ++j)
        {
            // The input is cleaned before it enters the ring, so a NaN can never be read back out
            // as delayed audio.
            const float in = clean (x[j]);
            audioRing[j][(size_t) w] = in;
            audio[j] = audioRing[j][(size_t) a];
            // With a sidechain, channel j reads key channel j, or the last key channel when there
            // are fewer. One key channel therefore keys both. Without a sidechain the channel keys
            // from its own cleaned input.
            float k = numKeys > 0 ? clean (key[std::min (j, numKeys - 1)]) : in;
            // Key gain scales only the detector path. It moves the measured level without touching
            // the audio.
            k *= keyGain;
            // A one-pole highpass in difference form, y = c·(y_prev + x − x_prev). When c is 0 the
            // key passes through unchanged.
            const float h = highpass != 0.0f ? highpass * (hpState[j] + k - previousKey[j]) : k;
            previousKey[j] = k;
            hpState[j] = flush (h, 1.0e-20f);
            // The lowpass follows the highpassed key by the lowpass fraction each sample. With a
            // fraction of 1 its output equals its input.
            const float v = flush (lpState[j] + (h - lpState[j]) * lowpass, 1.0e-20f);
            lpState[j] = v;
            // The mean square with a 10 ms time constant. Its square root is the RMS level.
            square[j] = flush (detectorCoeff * square[j] + (1.0f - detectorCoeff) * v * v, 1.0e-30f);
            // The peak detector jumps straight up to |v| and decays by detectorCoeff per sample.
            // For a 1 kHz sine at 48 kHz the peaks are 24 samples apart, so it sags only about
            // 0.43 dB between them.
            peak[j] = flush (std::max (peak[j] * detectorCoeff, std::abs (v)), 1.0e-20f);
            // Detector value 1 selects RMS. Every other value selects peak, which is why detector
            // 7 acts like 0 in the clamping test.
            detectorRing[j][(size_t) w] = p.detector == 1 ? std::sqrt (square[j]) : peak[j];
            // The filtered key is stored in the same ring layout, so listen can read it at slot a,
            // aligned with the delayed audio.
            keyRing[j][(size_t) w] = v;
            det[j] = detectorRing[j][(size_t) d];
            delayedKey[j] = keyRing[j][(size_t) a];
        }

        // In stereo the common level is the louder of the two detectors.
        const float common = numChannels == 2 ? std::max (det[0], det[1]) : det[0];
        // The key-level meter always shows the common level, whatever the link setting.
        levelDb = toDb (common);
        // The floor trackers see the level limited to -100..0 dB. A -140 dB input therefore pulls
        // the floor only toward -100.
        const double u = std::clamp (levelDb, -100.0f, 0.0f);
        // While learning, the floor follows the level with a 1 s time constant even when the gate
        // is open. Otherwise it moves only while both channels are closed, rising over 5 s and
        // falling over 0.5 s.
        if (p.learn)
            floorDb = u + (floorDb - u) * learn;
        else if (! open[0] && ! open[1])
            floorDb = u + (floorDb - u) * (u > floorDb ? rise : fall);
        // The adaptive threshold is the floor plus the margin, limited to -90..0 dB. With the
        // floor at -70 and a 12 dB margin it is -58.
        thresholdDb = p.adaptive ? std::clamp ((float) floorDb + p.marginDb, -90.0f, 0.0f) : p.thresholdDb;

        // Moves the value linearly toward the target by at most one step per sample and never past
        // it.
        const auto move = [] (float& value, float target, float step) {
            value = value < target ? std::min (target, value + step) : value > target ? std::max (target, value - step) : value;
        };
        move (enable, p.enabled ? 1.0f : 0.0f, rampStep);
        move (listen, p.listen ? 1.0f : 0.0f, rampStep);
        move (wet, p.mix, rampStep);
        // The output gain glides 16 times faster than the other ramps. At 48 kHz, going from 1 to
        // 10^(12/20), about 3.98, takes about (3.98 − 1) / (16/240), roughly 45 samples.
        move (output, outputGain, 16.0f * rampStep);

        float reduction = 0.0f;
        for (int k = 0; k < numChannels; ++k)
        {
            // Link blends each channel's own detector with the common one. Link 1 gives every
            // channel the louder level, link 0 keeps each one's own.
            const float linked = det[k] + (common - det[k]) * p.link;
            // Reuses the already computed meter level when the blend equals the common level,
            // saving a logarithm.
            const float level = linked == common ? levelDb : toDb (linked);
            // An open channel stays open while the level is at least threshold minus hysteresis,
            // and each such sample refills the hold. Below that, the hold counts down first and
            // only then closes. With threshold -40 and hysteresis 6, the gate holds open down to
            // -46 dB.
            if (open[k])
            {
                if (level >= thresholdDb - p.hysteresisDb)
                    holdLeft[k] = hold;
                else if (holdLeft[k] > 0)
                    --holdLeft[k];
                else
                    open[k] = false;
            }
            else if (level >= thresholdDb)
            {
                open[k] = true;
                holdLeft[k] = hold;
            }

            float target = 0.0f;
            if (! open[k])
            {
                // The expansion curve is hard below the knee: attenuation is (threshold − level)
                // times (ratio − 1). Inside ±knee/2 it is the quadratic (over + knee/2)² /
                // (2·knee) times (ratio − 1). For threshold -20, level -22, knee 6 and ratio 3
                // that gives 25/12 × 2, about 4.17 dB. The result is capped at the range.
                const float over = thresholdDb - level, knee = p.kneeDb;
                const float g = knee > 0.0f && -knee / 2.0f < over && over < knee / 2.0f
                                    ? (over + knee / 2.0f) * (over + knee / 2.0f) / (2.0f * knee)
                                    : std::max (0.0f, over);
                target = -std::min (g * (p.ratio - 1.0f), p.rangeDb);
            }
            // A falling target, which means closing, uses the release coefficient. A rising one
            // uses attack. Both are smoothed in decibels.
            const double c = target <= gainDb[k] ? release : attack;
            double smoothed = target + (gainDb[k] - target) * c;
            // Snaps onto the target once within 1e-5 dB. Without this, a slow follower, such as a
            // 5 s release at 384 kHz, would approach the target forever and never settle.
            if (std::abs (smoothed - target) < 1.0e-5)
                smoothed = target;
            // Only recomputes the linear gain when the decibel gain changed, so a settled gate
            // costs no pow.
            if (smoothed != gainDb[k])
                gainLinear[k] = std::pow (10.0f, 0.05f * (float) smoothed);
            gainDb[k] = smoothed;

            float out = audio[k];
            // While enable is fully off, the delayed audio goes out untouched. That is what makes
            // the switched-off gate bit-exact, whatever the other settings are.
            if (enable != 0.0f)
            {
                const float gated = audio[k] * gainLinear[k];
                // The output is built as a chain: gated audio, then a crossfade toward the delayed
                // key by listen, then a dry/wet mix, then output gain, then a crossfade with the
                // dry audio by enable.
                const float listened = gated + (delayedKey[k] - gated) * listen;
                const float mixed = audio[k] + (listened - audio[k]) * wet;
                out = audio[k] + enable * (mixed * output - audio[k]);
            }
            // Cleaning the output as well keeps even a +24 dB boost of a 64-level sample within
            // ±64.
            x[k] = clean (out);
            // The reduction meter shows the deepest attenuation of the processed channels.
            reduction = std::max (reduction, (float) -gainDb[k]);
        }
        // In mono the second channel's gate state is cleared. That also means it can never block
        // the floor from moving.
        if (numChannels == 1)
        {
            open[1] = false;
            holdLeft[1] = 0;
        }
        // The meter is scaled by the enable ramp, so a switched-off gate reads 0 dB of reduction.
        reductionDb = reduction * enable;
        // The write index advances last, after every read of the rings for this sample.
        w = (w + 1) % size;
    }

    // These are public so the bit-exact test can compare them with the engine's meters after every
    // block.
    float levelDb = -120.0f, reductionDb = 0.0f, thresholdDb = -40.0f;
    double floorDb = -70.0;
    bool open[2] {};

private:
    orv::GateParameters p;
    int delay = 0, size = 0, lookahead = 0, hold = 0, w = 0;
    float attack = 0, release = 0, highpass = 0, lowpass = 1, detectorCoeff = 0, learn = 0, rise = 0, fall = 0;
    float keyGain = 1, outputGain = 1, rampStep = 1;
    // Ramp states: enabled, listen off, fully wet and unity output gain, matching the model's
    // start.
    float enable = 1, listen = 0, wet = 1, output = 1;
    std::vector<float> audioRing[2], detectorRing[2], keyRing[2];
    float previousKey[2] {}, hpState[2] {}, lpState[2] {}, square[2] {}, peak[2] {};
    // The gain is kept in double, with its linear value cached in float beside it.
    double gainDb[2] {};
    float gainLinear[2] {};
    int holdLeft[2] {};
};
} // namespace

// The cases pin the rate guard. 160 is 20 ms of 8 kHz, 7680 is 20 ms of 384 kHz, and NaN or
// infinity fall back to the 960 of 48 kHz.
TEST (GateEngine, LatencyIsTwentyMillisecondsOfTheGuardedRate)
{
    const struct { double rate; int latency; } cases[] = {
        { 44100.0, 882 }, { 48000.0, 960 }, { 96000.0, 1920 }, { 22050.0, 441 },
        { 1000.0, 160 }, { 1.0e6, 7680 }, { std::numeric_limits<double>::quiet_NaN(), 960 },
        { std::numeric_limits<double>::infinity(), 960 },
    };
    for (const auto& c : cases)
    {
        orv::GateEngine gate;
        gate.prepare (c.rate, 512);
        EXPECT_EQ (gate.latencySamples, c.latency) << c.rate;

        auto p = plainKey();
        p.enabled = false;
        gate.setParameters (p);
        // An impulse at sample 0 through a switched-off gate must come out at exactly the latency,
        // unchanged.
        Channels x { testkit::impulse (c.latency * 2, 0, 0.5f) };
        runGate (gate, x, 128);
        EXPECT_EQ (testkit::peakPosition (x[0]), c.latency) << c.rate;
        EXPECT_EQ (x[0][(size_t) c.latency], 0.5f);
    }
}

TEST (GateEngine, SwitchedOffIsTheInputDelayedBitExactly)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 512, 37, 1 })
        {
            orv::GateEngine gate;
            gate.prepare (rate, 512);
            gate.setParameters (orv::GateParameters {});

            // One second of audio, so each half is half a second.
            const int n = (int) rate;
            auto left = testkit::sineBursts (220.0, rate, n, n / 10, n / 10, 0.5f);
            auto right = testkit::noise (n, 0.9f, 7);
            const auto noiseFloor = testkit::noise (n, 0.001f, 3);
            for (int i = 0; i < n; ++i)
                left[(size_t) i] += noiseFloor[(size_t) i];
            // A burst sine over a faint noise floor on the left and loud noise on the right, so
            // that the first half really gates.
            const Channels input { left, right };
            Channels x = input;

            // First half gated, then switched off with every other setting far from neutral.
            Channels firstHalf { std::vector<float> (x[0].begin(), x[0].begin() + n / 2),
                                 std::vector<float> (x[1].begin(), x[1].begin() + n / 2) };
            Channels secondHalf { std::vector<float> (x[0].begin() + n / 2, x[0].end()),
                                  std::vector<float> (x[1].begin() + n / 2, x[1].end()) };
            // The first half runs gated with default settings, so the switch happens with the gate
            // state far from idle.
            runGate (gate, firstHalf, block);

            orv::GateParameters off;
            off.enabled = false;
            off.listen = true;
            off.mix = 0.3f;
            off.outputDb = 12.0f;
            off.ratio = 50.0f;
            off.lookaheadMs = 7.0f;
            off.keyGainDb = 20.0f;
            off.detector = 1;
            off.link = 0.0f;
            gate.setParameters (off);
            runGate (gate, secondHalf, block);

            const int latency = gate.latencySamples;
            int mismatches = 0;
            // Counting starts rampSamples after the switch, once the enable ramp has reached zero.
            // From there every sample must equal the input sample one latency earlier.
            for (int c = 0; c < 2; ++c)
                for (int i = n / 2 + rampSamples (rate); i < n; ++i)
                    if (secondHalf[(size_t) c][(size_t) (i - n / 2)] != input[(size_t) c][(size_t) (i - latency)])
                        ++mismatches;
            EXPECT_EQ (mismatches, 0) << "rate " << rate << " block " << block;
        }
}

// The cases are checked against the hard and soft knee formulas. For example, level -30, threshold
// -20 and ratio 2 is 10 dB over, so 10 dB down. Key gain -10 dB moves -30 to -40, which is 5 dB
// under a -35 threshold, so 5 dB down.
TEST (GateEngine, ClosedChannelFollowsTheExpansionCurve)
{
    // DC through a peak detector with the key filters off: the detector level is the DC level.
    const struct { float levelDb, keyGainDb, thresholdDb, kneeDb, ratio, rangeDb; double expectedDb; } cases[] = {
        { -30.0f, 0.0f, -20.0f, 0.0f, 2.0f, 80.0f, 10.0 },         // hard knee
        { -30.0f, 0.0f, -20.0f, 0.0f, 4.0f, 80.0f, 30.0 },
        { -40.0f, 0.0f, -20.0f, 0.0f, 8.0f, 80.0f, 80.0 },         // 140 dB capped by the range
        { -40.0f, 0.0f, -20.0f, 0.0f, 8.0f, 30.0f, 30.0 },
        { -40.0f, 0.0f, -20.0f, 0.0f, 8.0f, 0.0f, 0.0 },
        { -22.0f, 0.0f, -20.0f, 6.0f, 3.0f, 80.0f, 2.0 * 25.0 / 12.0 }, // inside the soft knee
        { -21.0f, 0.0f, -20.0f, 6.0f, 3.0f, 80.0f, 2.0 * 16.0 / 12.0 },
        { -23.0f, 0.0f, -20.0f, 6.0f, 3.0f, 80.0f, 6.0 },          // knee edge joins the hard curve
        { -30.0f, 0.0f, -20.0f, 24.0f, 2.0f, 80.0f, 484.0 / 48.0 },
        { -60.0f, 0.0f, -20.0f, 3.0f, 1.0f, 80.0f, 0.0 },          // ratio 1 never attenuates
        { -30.0f, 5.0f, -20.0f, 0.0f, 2.0f, 80.0f, 5.0 },          // key gain moves the level, not the audio
        { -30.0f, -10.0f, -35.0f, 0.0f, 2.0f, 80.0f, 5.0 },
    };

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            orv::GateEngine gate;
            gate.prepare (rate, 512);
            auto p = plainKey();
            p.thresholdDb = c.thresholdDb;
            p.kneeDb = c.kneeDb;
            p.ratio = c.ratio;
            p.rangeDb = c.rangeDb;
            p.keyGainDb = c.keyGainDb;
            gate.setParameters (p);

            const float level = dbToGain (c.levelDb);
            // Three tenths of a second of DC gives the gain time to settle before the last sample
            // is read.
            Channels x { testkit::dc (level, (int) (0.3 * rate)) };
            runGate (gate, x, 64);

            EXPECT_FALSE (gate.channelOpen[0]);
            // The output carries the float rounding of a + (a g - a); the meter does not.
            const double attenuationDb = -testkit::toDb (x[0].back() / level);
            EXPECT_NEAR (attenuationDb, c.expectedDb, 5.0e-3)
                << "level " << c.levelDb << " threshold " << c.thresholdDb << " knee " << c.kneeDb << " ratio "
                << c.ratio << " range " << c.rangeDb << " key gain " << c.keyGainDb;
            // The meter is compared more tightly than the output, because it carries no rounding
            // from the output mix.
            EXPECT_NEAR (gate.gainReductionDb, c.expectedDb, 1.0e-3);
        }
}

// A step from 0 to 0.5 at sample 3000. The detector sees it lookahead samples before the audio
// leaves the delay, so the gate should open at step + latency − lookahead.
TEST (GateEngine, OpensLookaheadSamplesBeforeTheAudioLeavesTheDelay)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float lookaheadMs : { 0.0f, 3.0f, 11.5f, 20.0f })
        {
            orv::GateEngine gate;
            gate.prepare (rate, 512);
            auto p = plainKey();
            p.lookaheadMs = lookaheadMs;
            // The shortest attack, so the opening shows at once in channelOpen and in the gain.
            p.attackMs = 0.01f;
            gate.setParameters (p);

            const int latency = gate.latencySamples;
            const int lookahead = (int) std::lround (lookaheadMs * rate * 0.001);
            const int step = 3000;
            Channels x { testkit::concat ({ testkit::dc (0.0f, step), testkit::dc (0.5f, 2 * latency) }) };

            int openedAt = -1;
            runGate (gate, x, 1, nullptr, [&] (int start, int) {
                if (openedAt < 0 && gate.channelOpen[0])
                    openedAt = start;
            });

            EXPECT_EQ (openedAt, step + latency - lookahead) << "rate " << rate << " look-ahead " << lookaheadMs;
            // The sample just before the step's audio arrives is still the silence before it.
            EXPECT_EQ (x[0][(size_t) (step + latency - 1)], 0.0f);
            // Only with at least 3 ms of look-ahead has the gain had time to reach nearly unity
            // before the step's first sample comes out.
            if (lookahead >= (int) (0.003 * rate))
            {
                EXPECT_NEAR (x[0][(size_t) (step + latency)], 0.5f, 1.0e-3f) << "the transient passes open";
            }
        }
}

// Three 0.3 s phases: -20 dB opens, -43 dB lies between threshold minus hysteresis and the
// threshold, and -60 dB is below. The gate must stay open until the detector drops below -46 dB,
// then close exactly hold samples later.
TEST (GateEngine, HysteresisAndHoldTiming)
{
    for (double rate : { 44100.0, 48000.0 })
        for (float holdMs : { 0.0f, 10.0f, 60.0f })
        {
            orv::GateEngine gate;
            gate.prepare (rate, 512);
            auto p = plainKey();
            p.thresholdDb = -40.0f;
            p.hysteresisDb = 6.0f;
            p.holdMs = holdMs;
            p.lookaheadMs = 0.0f;
            gate.setParameters (p);

            const int phase = (int) (0.3 * rate);
            Channels x { testkit::concat ({ testkit::dc (dbToGain (-20.0), phase),    // open
                                   testkit::dc (dbToGain (-43.0), phase),    // between T - hysteresis and T
                                   testkit::dc (dbToGain (-60.0), phase) }) }; // below

            std::vector<float> levelDb;
            std::vector<bool> open;
            // Blocks of one sample, so the recorded state belongs to each sample in turn.
            runGate (gate, x, 1, nullptr, [&] (int, int) {
                levelDb.push_back (gate.keyLevelDb);
                open.push_back (gate.channelOpen[0]);
            });

            const int latency = gate.latencySamples;
            int firstOpen = -1;
            for (int i = 0; i < (int) open.size() && firstOpen < 0; ++i)
                if (open[(size_t) i])
                    firstOpen = i;
            // With no look-ahead the peak detector reaches -20 dB on the step's first sample, one
            // latency into the run.
            ASSERT_EQ (firstOpen, latency);

            int crossed = -1;
            for (int i = firstOpen; i < (int) levelDb.size() && crossed < 0; ++i)
                if (levelDb[(size_t) i] < -46.0f)
                    crossed = i;
            // The crossing must not happen before the -60 dB phase itself reaches the detector, at
            // 2·phase + latency.
            ASSERT_GT (crossed, 2 * phase + latency - 1);

            const int hold = (int) std::lround (holdMs * rate * 0.001);
            for (int i = firstOpen; i < crossed + hold; ++i)
                ASSERT_TRUE (open[(size_t) i]) << "sample " << i << " hold " << hold;
            for (int i = crossed + hold; i < (int) open.size(); ++i)
                ASSERT_FALSE (open[(size_t) i]) << "sample " << i << " hold " << hold;
        }

    // A closed channel between T - hysteresis and T stays closed.
    orv::GateEngine gate;
    gate.prepare (48000.0, 512);
    auto p = plainKey();
    p.thresholdDb = -40.0f;
    p.hysteresisDb = 6.0f;
    gate.setParameters (p);
    Channels x { testkit::dc (dbToGain (-41.0), 24000) };
    bool everOpen = false;
    runGate (gate, x, 16, nullptr, [&] (int, int) { everOpen = everOpen || gate.channelOpen[0]; });
    EXPECT_FALSE (everOpen);
}

// The key is 0.1, that is -20 dB. Ratio 100 against a threshold of 0 asks for 1980 dB, capped at
// the 60 dB range. Against -40 the gate is open and the gain is 0 dB.
TEST (GateEngine, AttackAndReleaseAreTimeConstantsInDecibels)
{
    // A steady key and a threshold that jumps: the gain target steps, and the gain in dB covers
    // 1 - 1/e of the way in one time constant.
    for (double rate : { 44100.0, 48000.0 })
    {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        auto p = plainKey();
        p.ratio = 100.0f;
        p.rangeDb = 60.0f;
        p.kneeDb = 0.0f;
        p.holdMs = 0.0f;
        p.hysteresisDb = 0.0f;
        p.attackMs = 5.0f;
        p.releaseMs = 50.0f;
        gate.setParameters (p);

        const int second = (int) rate;
        std::vector<float> reduction;
        std::vector<bool> open;
        auto record = [&] (int, int) {
            reduction.push_back (gate.gainReductionDb);
            open.push_back (gate.channelOpen[0]);
        };

        Channels x { testkit::dc (0.1f, second) };
        runGate (gate, x, 64);
        ASSERT_TRUE (gate.channelOpen[0]);
        ASSERT_EQ (gate.gainReductionDb, 0.0f);

        p.thresholdDb = 0.0f;
        gate.setParameters (p);
        x = { testkit::dc (0.1f, second) };
        runGate (gate, x, 1, nullptr, record);
        // The new threshold takes effect on the very first sample after setParameters.
        EXPECT_FALSE (open.front());
        const double releaseSamples = 0.05 * rate;
        const auto release = (size_t) std::lround (releaseSamples);
        // After one 50 ms time constant the reduction should have covered 1 − 1/e of the 60 dB,
        // about 37.9 dB. Index release − 1 holds the reading after release samples.
        EXPECT_NEAR (reduction[release - 1], 60.0 * (1.0 - std::exp (-(double) release / releaseSamples)), 0.02) << rate;
        EXPECT_NEAR (reduction.back(), 60.0f, 0.01f);

        p.thresholdDb = -40.0f;
        gate.setParameters (p);
        const double from = reduction.back();
        reduction.clear();
        open.clear();
        x = { testkit::dc (0.1f, second) };
        runGate (gate, x, 1, nullptr, record);
        EXPECT_TRUE (open.front());
        const double attackSamples = 0.005 * rate;
        const auto attack = (size_t) std::lround (attackSamples);
        // Opening again with a 5 ms attack leaves about 1/e of the starting reduction after one
        // time constant.
        EXPECT_NEAR (reduction[attack - 1], from * std::exp (-(double) attack / attackSamples), 0.02) << rate;
        EXPECT_EQ (reduction.back(), 0.0f);
    }
}

// At 384 kHz a 5 s constant is about 1.92 million samples. After 40 s, eight constants, e⁻⁸ leaves
// about 0.027 dB of the 80 dB, within the 0.05 allowed. The floor likewise comes within about
// 0.017 dB of -20.
TEST (GateEngine, SlowestReleaseAndFloorReachTheirTargetsAtAnyRate)
{
    // At 384 kHz a 5 s time constant moves a follower by about 5e-7 of the distance per sample,
    // less than a float step near 80 dB: neither the gain nor the noise floor may stall short.
    for (double rate : { 48000.0, 384000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        orv::GateEngine gate;
        gate.prepare (rate, 4096);
        auto p = plainKey();
        p.ratio = 100.0f;
        p.rangeDb = 80.0f;
        p.kneeDb = 0.0f;
        p.holdMs = 0.0f;
        p.releaseMs = 5000.0f;
        gate.setParameters (p);

        std::vector<float> block (4096);
        // Feeds the DC in chunks of at most 4096 samples, refilling each chunk because process
        // overwrites it in place.
        auto hold = [&] (double seconds) {
            for (auto left = (long) (seconds * rate); left > 0; left -= (long) block.size())
            {
                const int n = (int) std::min<long> (left, (long) block.size());
                std::fill (block.begin(), block.begin() + n, 0.1f);
                float* io[] { block.data() };
                gate.process (io, 1, n, nullptr, 0);
            }
        };

        // Open on a -20 dB key, the floor held near its start at -70 dB...
        hold (0.5);
        ASSERT_TRUE (gate.channelOpen[0]);
        ASSERT_EQ (gate.gainReductionDb, 0.0f);
        // Before the gate opens the floor should still be near its -70 dB start.
        ASSERT_LT (gate.noiseFloorDb, -69.0f);

        // ...then closed for eight time constants: the gain falls to the full range, and the
        // floor rises to the key's level.
        p.thresholdDb = 0.0f;
        gate.setParameters (p);
        hold (40.0);
        EXPECT_FALSE (gate.channelOpen[0]);
        EXPECT_NEAR (gate.gainReductionDb, 80.0, 0.05);
        EXPECT_NEAR (gate.noiseFloorDb, -20.0, 0.05);
    }
}

// A 0.1 sine is -20 dB peak and about -23.01 dB RMS, so the threshold at -21.5 separates the two
// detectors.
TEST (GateEngine, PeakAndRmsDetectorsReadTheirOwnLevel)
{
    // A sine of peak -20 dB has an RMS level of -23 dB; the threshold sits between them.
    for (int detector : { 0, 1 })
    {
        orv::GateEngine gate;
        gate.prepare (48000.0, 512);
        auto p = plainKey();
        p.detector = detector;
        p.thresholdDb = -21.5f;
        p.hysteresisDb = 0.0f;
        p.holdMs = 0.0f;
        gate.setParameters (p);

        Channels x { testkit::sine (1000.0, 48000.0, 14400, 0.1f) };
        float lowest = 0.0f, highest = -200.0f;
        bool everOpen = false, everClosed = false;
        runGate (gate, x, 1, nullptr, [&] (int start, int) {
            // The first 9600 samples, 0.2 s, are skipped so that both detectors have settled.
            if (start < 9600)
                return;
            lowest = std::min (lowest, gate.keyLevelDb);
            highest = std::max (highest, gate.keyLevelDb);
            everOpen = everOpen || gate.channelOpen[0];
            everClosed = everClosed || ! gate.channelOpen[0];
        });

        if (detector == 0)
        {
            // The peak detector's ripple, about 0.43 dB at 1 kHz, stays above the threshold, so it
            // never closes.
            EXPECT_GT (lowest, -20.6f);
            EXPECT_LT (highest, -19.99f);
            EXPECT_FALSE (everClosed);
        }
        else
        {
            EXPECT_GT (lowest, -23.2f);
            EXPECT_LT (highest, -22.85f);
            EXPECT_FALSE (everOpen);
        }
    }
}

TEST (GateEngine, StereoLinkGatesOnTheLouderKey)
{
    const double rate = 48000.0;
    const int n = (int) (0.5 * rate);
    // The loud channel is about -6 dB and the quiet one about -54 dB.
    const auto loud = testkit::sine (1000.0, rate, n, 0.5f);
    const auto quiet = testkit::sine (700.0, rate, n, 0.002f);

    for (float link : { 1.0f, 0.0f })
    {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        auto p = orv::GateParameters {};
        p.link = link;
        gate.setParameters (p);

        Channels x { loud, quiet };
        runGate (gate, x, 256);

        const int latency = gate.latencySamples;
        // The quiet input's RMS over the window one latency earlier corresponds to the output's
        // second half.
        const double inDb = testkit::toDb (testkit::rms (quiet, n / 2 - latency, n - latency));
        const double outDb = testkit::toDb (testkit::rms (x[1], n / 2, n));
        EXPECT_TRUE (gate.channelOpen[0]);
        if (link == 1.0f)
        {
            EXPECT_TRUE (gate.channelOpen[1]);
            // Linked, the quiet channel is keyed by the loud one and passes unchanged.
            EXPECT_NEAR (outDb, inDb, 0.01);
        }
        else
        {
            EXPECT_FALSE (gate.channelOpen[1]);
            // Unlinked, the quiet channel closes and loses the full range, 80 dB here.
            EXPECT_NEAR (outDb, inDb - 80.0, 0.1);
        }
    }
}

TEST (GateEngine, MonoUsesTheFirstChannelAloneAndLeavesOthersUntouched)
{
    const double rate = 48000.0;
    const int n = 9600;
    orv::GateEngine gate;
    gate.prepare (rate, 512);
    auto p = orv::GateParameters {};
    p.link = 0.0f;
    gate.setParameters (p);

    Channels stereo { testkit::sine (500.0, rate, n, 0.001f), testkit::sine (500.0, rate, n, 0.5f) };
    // Stereo first, so that the second channel is left open, the state the mono call must clear.
    runGate (gate, stereo, 512);
    ASSERT_TRUE (gate.channelOpen[1]);
    ASSERT_FALSE (gate.channelOpen[0]);

    // Three buffers, one processed: the second channel's state is cleared, the others untouched.
    const auto untouched = testkit::noise (n, 0.5f, 11);
    Channels three { testkit::sine (500.0, rate, n, 0.001f), untouched, untouched };
    // Three buffers are handed over but only one is processed, through the numChannels argument of
    // runGate.
    runGate (gate, three, 512, nullptr, [] (int, int) {}, 1);
    EXPECT_FALSE (gate.channelOpen[1]);
    EXPECT_FALSE (gate.channelOpen[0]) << "a quiet first channel keeps the gate closed";
    EXPECT_EQ (three[1], untouched);
    EXPECT_EQ (three[2], untouched);

    // With more than two channels only the first two are processed.
    Channels four { untouched, untouched, untouched, untouched };
    // Passes all four buffers, of which the engine touches only the first two.
    runGate (gate, four, 512);
    EXPECT_NE (four[0], untouched);
    EXPECT_NE (four[1], untouched);
    EXPECT_EQ (four[2], untouched);
    EXPECT_EQ (four[3], untouched);
}

// A -50 dB signal under a -30 dB threshold, keyed either by itself or by a -6 dB external key.
TEST (GateEngine, ExternalSidechainKeysTheGate)
{
    const double rate = 48000.0;
    const int n = (int) (0.5 * rate);
    const auto quiet = testkit::sine (1000.0, rate, n, 0.003f);
    const auto loudKey = testkit::sine (200.0, rate, n, 0.5f);

    // An empty key vector becomes a null channel pointer, to check how null entries in the
    // sidechain array are treated.
    auto run = [&] (float link, Channels* sidechain, int numSidechainChannels, bool* open) {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        auto p = orv::GateParameters {};
        p.thresholdDb = -30.0f;
        p.link = link;
        gate.setParameters (p);
        Channels x { quiet, quiet };
        std::vector<const float*> key ((size_t) numSidechainChannels);
        for (int start = 0; start < n; start += 500)
        {
            float* io[2] { x[0].data() + start, x[1].data() + start };
            for (int c = 0; c < numSidechainChannels; ++c)
                key[(size_t) c] = (*sidechain)[(size_t) c].empty() ? nullptr : (*sidechain)[(size_t) c].data() + start;
            gate.process (io, 2, std::min (500, n - start), sidechain != nullptr ? key.data() : nullptr,
                          numSidechainChannels);
        }
        open[0] = gate.channelOpen[0];
        open[1] = gate.channelOpen[1];
        return x;
    };

    bool open[2] {};
    const auto unkeyed = run (1.0f, nullptr, 0, open);
    EXPECT_FALSE (open[0] || open[1]);

    Channels mono { loudKey };
    // Unlinked, yet both channels open: the single key channel feeds both detectors.
    const auto keyed = run (0.0f, &mono, 1, open);
    EXPECT_TRUE (open[0] && open[1]) << "one sidechain channel keys both";
    const int latency = (int) std::lround (0.02 * rate);
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (testkit::toDb (testkit::rms (keyed[(size_t) c], n / 2, n)),
                     testkit::toDb (testkit::rms (quiet, n / 2 - latency, n - latency)), 0.01);

    Channels firstNull { {} };
    // A null first key pointer must give output identical to running with no sidechain at all.
    EXPECT_EQ (run (1.0f, &firstNull, 1, open), unkeyed) << "a null first pointer means no sidechain";

    Channels secondNull { loudKey, {} };
    run (0.0f, &secondNull, 2, open);
    EXPECT_TRUE (open[0]);
    // With the second key null, channel 1 falls back to its own quiet input and stays closed while
    // channel 0 opens on the key.
    EXPECT_FALSE (open[1]) << "a null sidechain channel falls back to the channel's own input";
}

// Listen replaces the gated audio with the filtered key, delayed so that it lines up with the
// audio.
TEST (GateEngine, ListenOutputsTheFilteredKeyAlignedWithTheAudio)
{
    const double rate = 48000.0;
    const int n = 9600;

    auto listen = [&] (float highpassHz, float lowpassHz, float keyGainDb, const std::vector<float>& input) {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        orv::GateParameters p;
        p.listen = true;
        p.keyHighpassHz = highpassHz;
        p.keyLowpassHz = lowpassHz;
        p.keyGainDb = keyGainDb;
        gate.setParameters (p);
        Channels x { input };
        runGate (gate, x, 100);
        return x[0];
    };

    const auto input = testkit::noise (n, 0.2f, 5);
    // 20·log10 2 is about 6.02 dB, so with the filters off the output should be exactly twice the
    // delayed input.
    const auto out = listen (0.0f, 24000.0f, 20.0f * std::log10 (2.0f), input);
    const int latency = (int) std::lround (0.02 * rate);
    float worst = 0.0f;
    for (int i = latency + rampSamples (rate); i < n; ++i)
        worst = std::max (worst, std::abs (out[(size_t) i] - 2.0f * input[(size_t) (i - latency)]));
    EXPECT_LT (worst, 1.0e-6f) << "unfiltered key times key gain, aligned with the delayed audio";

    const auto low = testkit::sine (100.0, rate, n, 0.5f);
    // A 2 kHz highpass must take a 100 Hz sine at least 20 dB down, and a 200 Hz lowpass the same
    // for 5 kHz.
    EXPECT_LT (testkit::toDb (testkit::rms (listen (2000.0f, 24000.0f, 0.0f, low), n / 2, n) / testkit::rms (low)), -20.0);
    const auto high = testkit::sine (5000.0, rate, n, 0.5f);
    EXPECT_LT (testkit::toDb (testkit::rms (listen (0.0f, 200.0f, 0.0f, high), n / 2, n) / testkit::rms (high)), -20.0);

    // An external key is cleaned and clamped like the input.
    for (float keyLevel : { 50.0f, 1.0e10f, -std::numeric_limits<float>::infinity() })
    {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        auto p = plainKey();
        p.listen = true;
        gate.setParameters (p);
        Channels x { testkit::dc (0.1f, 2000) };
        Channels key { testkit::dc (keyLevel, 2000) };
        runGate (gate, x, 100, &key);
        // 50 passes as it is, 1e10 is clamped to 64, and minus infinity becomes 0.
        const float expected = std::isfinite (keyLevel) ? std::min (keyLevel, 64.0f) : 0.0f;
        EXPECT_NEAR (x[0].back(), expected, 1.0e-4f) << keyLevel;
    }
}

// Ratio 1 never attenuates, so the output shows only the two glides.
TEST (GateEngine, MixAndOutputGainGlide)
{
    // Ratio 1 keeps the gate transparent, so the output shows the two ramps alone.
    const double rate = 48000.0;
    orv::GateEngine gate;
    gate.prepare (rate, 512);
    auto p = plainKey();
    p.ratio = 1.0f;
    gate.setParameters (p);
    const float level = 0.25f;
    Channels x { testkit::dc (level, 4800) };
    runGate (gate, x, 480);
    ASSERT_EQ (x[0].back(), level);

    // The output gain moves sixteen times faster than the 5 ms ramps: 12 dB in under 1 ms.
    p.outputDb = 12.0f;
    gate.setParameters (p);
    x = { testkit::dc (level, 480) };
    runGate (gate, x, 1);
    const float boosted = level * dbToGain (12.0);
    // The first sample after the change has moved 16/240 of the way: 0.25 × (1 + 16/240).
    EXPECT_NEAR (x[0][0], level * (1.0f + 16.0f / 240.0f), 1.0e-5f);
    // After 21 steps the gain is about 2.4, still below 90 % of 3.98.
    EXPECT_LT (x[0][20], boosted * 0.9f);
    EXPECT_NEAR (x[0][50], boosted, 1.0e-5f);

    // The wet fraction moves by 1/240 per sample at 48 kHz; fully dry the gate's attenuation is gone.
    p.outputDb = 0.0f;
    p.ratio = 8.0f;
    p.thresholdDb = 0.0f;
    gate.setParameters (p);
    gate.reset();
    x = { testkit::dc (level, 4800) };
    runGate (gate, x, 480);
    ASSERT_LT (x[0].back(), level * 1.0e-3f);
    p.mix = 0.0f;
    gate.setParameters (p);
    x = { testkit::dc (level, 480) };
    runGate (gate, x, 7);
    // After 120 samples the wet fraction has fallen 120/240 to one half. The closed gate
    // contributes almost nothing, so the output is about half the level.
    EXPECT_NEAR (x[0][119], level * 0.5f, 1.0e-3f);
    // By sample 300 the mix is fully dry and the output equals the input exactly.
    EXPECT_EQ (x[0][300], level);
}

TEST (GateEngine, AdaptiveThresholdFollowsTheNoiseFloor)
{
    const double rate = 48000.0;
    const int second = (int) rate;
    // Builds adaptive settings from the plain key, with the margin and the learn switch given by
    // the caller.
    auto adaptiveGate = [&] (float marginDb, bool learn) {
        auto p = plainKey();
        p.adaptive = true;
        p.marginDb = marginDb;
        p.learn = learn;
        p.lookaheadMs = 20.0f; // detector read without delay, so levels line up with the input
        return p;
    };

    {
        // Learn averages the level over 1 s even while the gate is open.
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        gate.setParameters (adaptiveGate (0.0f, true));
        // setParameters alone has not yet refreshed the threshold, which still shows the -40 dB
        // that the last reset computed from the default settings.
        EXPECT_FLOAT_EQ (gate.effectiveThresholdDb, -40.0f) << "the last reset saw the stored settings";
        gate.reset();
        // After reset the floor starts at -70 dB, so with zero margin the threshold is -70.
        EXPECT_FLOAT_EQ (gate.effectiveThresholdDb, -70.0f);
        Channels x { testkit::dc (dbToGain (-50.0), second) };
        runGate (gate, x, 480);
        EXPECT_TRUE (gate.channelOpen[0]);
        // One second of learning toward -50 from -70 leaves 20/e of the gap: about -57.36 dB.
        EXPECT_NEAR (gate.noiseFloorDb, -50.0 - 20.0 * std::exp (-1.0), 0.02);
    }
    {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        gate.setParameters (adaptiveGate (12.0f, false));
        gate.reset();
        // A floor of -70 plus a 12 dB margin gives -58.
        EXPECT_FLOAT_EQ (gate.effectiveThresholdDb, -58.0f);

        // Closed: the floor falls with a 0.5 s time constant...
        Channels x { testkit::dc (dbToGain (-80.0), second / 2) };
        runGate (gate, x, 480);
        // -80 dB is below the -58 threshold, so the gate stays closed and the floor falls 0.5 s
        // with a 0.5 s constant: -80 + 10/e, about -76.3 dB.
        const double fallen = -80.0 + 10.0 * std::exp (-1.0);
        EXPECT_FALSE (gate.channelOpen[0]);
        EXPECT_NEAR (gate.noiseFloorDb, fallen, 0.02);
        EXPECT_NEAR (gate.effectiveThresholdDb, fallen + 12.0, 0.02);

        // ...and rises with a 5 s one.
        x = { testkit::dc (dbToGain (-70.0), second / 2) };
        runGate (gate, x, 480);
        // Half a second at a 5 s constant covers 1 − e^-0.1 of the gap toward -70.
        const double risen = -70.0 + (fallen + 70.0) * std::exp (-0.1);
        EXPECT_FALSE (gate.channelOpen[0]);
        EXPECT_NEAR (gate.noiseFloorDb, risen, 0.1);

        // Open: the floor holds.
        x = { testkit::dc (0.1f, 100) };
        runGate (gate, x, 100);
        ASSERT_TRUE (gate.channelOpen[0]);
        const float held = gate.noiseFloorDb;
        x = { testkit::dc (0.1f, second / 2) };
        runGate (gate, x, 480);
        EXPECT_EQ (gate.noiseFloorDb, held);
        EXPECT_NEAR (held, risen, 0.1);
    }
    {
        // The threshold is limited to -90..0 dB.
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        gate.setParameters (adaptiveGate (0.0f, true));
        Channels x { testkit::dc (1.0e-7f, 3 * second) };
        runGate (gate, x, 480);
        // 1e-7 is -140 dB, but the tracker sees it limited to -100. Three seconds of learning
        // leaves 30·e⁻³, so about -98.5, and the threshold is limited to -90.
        EXPECT_NEAR (gate.noiseFloorDb, -100.0 + 30.0 * std::exp (-3.0), 0.05);
        EXPECT_EQ (gate.effectiveThresholdDb, -90.0f);

        // A full-scale key drives the floor toward 0, and 0 plus a 36 dB margin is limited to 0.
        gate.setParameters (adaptiveGate (36.0f, true));
        x = { testkit::dc (1.0f, 10 * second) };
        runGate (gate, x, 480);
        EXPECT_EQ (gate.effectiveThresholdDb, 0.0f);
    }
}

// Noise at 1e-4, about -80 dB, keeps the default gate closed, and the meter shows the full 80 dB
// range. Once the enable ramp has faded out the meter must read 0.
TEST (GateEngine, ReductionMeterFollowsTheEnableRamp)
{
    orv::GateEngine gate;
    gate.prepare (48000.0, 512);
    gate.setParameters (orv::GateParameters {});
    Channels x { testkit::noise (9600, 1.0e-4f, 2) };
    runGate (gate, x, 512);
    EXPECT_FALSE (gate.channelOpen[0]);
    EXPECT_FLOAT_EQ (gate.gainReductionDb, 80.0f);

    auto off = orv::GateParameters {};
    off.enabled = false;
    gate.setParameters (off);
    x = { testkit::noise (9600, 1.0e-4f, 2) };
    runGate (gate, x, 512);
    EXPECT_FALSE (gate.channelOpen[0]);
    EXPECT_EQ (gate.gainReductionDb, 0.0f);
}

// After reset the gain starts at the full range. With ratio 1 the target is always 0 dB, so from
// one latency on the output must be the delayed input exactly. With ratio 8 the first samples out
// must be more than 74 dB down.
TEST (GateEngine, ResetStartsClosedUnlessTheRatioIsOne)
{
    const double rate = 48000.0;
    const auto input = testkit::noise (4800, 0.005f, 9);
    for (float ratio : { 1.0f, 8.0f })
    {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        auto p = orv::GateParameters {};
        p.ratio = ratio;
        p.thresholdDb = 0.0f;
        gate.setParameters (p);
        gate.reset();
        Channels x { input };
        runGate (gate, x, 64);
        const int latency = gate.latencySamples;
        if (ratio == 1.0f)
        {
            for (int i = latency; i < (int) input.size(); ++i)
                ASSERT_EQ (x[0][(size_t) i], input[(size_t) (i - latency)]);
        }
        else
        {
            EXPECT_LT (testkit::peak (x[0], latency, latency + 10), 0.005f * 2.0e-4f);
        }
    }
}

// Noise on the right and bursts then noise on the left, 0.5 s in all, processed in odd 333-sample
// blocks.
TEST (GateEngine, SettingsAreClampedAndNonFiniteOnesTakeTheDefaults)
{
    const double rate = 48000.0;
    const int n = 24000;
    const auto left = testkit::concat ({ testkit::sineBursts (300.0, rate, n / 2, 2000, 3000, 0.4f), testkit::noise (n / 2, 0.02f, 4) });
    const auto right = testkit::noise (n, 0.05f, 8);

    auto run = [&] (const orv::GateParameters& p) {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        gate.setParameters (p);
        Channels x { left, right };
        runGate (gate, x, 333);
        return x;
    };

    // Non-finite values in any float setting must act as the defaults, giving output identical to
    // default settings.
    const auto reference = run (orv::GateParameters {});
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        orv::GateParameters p;
        for (float* f : { &p.thresholdDb, &p.hysteresisDb, &p.rangeDb, &p.ratio, &p.attackMs, &p.holdMs, &p.releaseMs,
                          &p.kneeDb, &p.lookaheadMs, &p.keyHighpassHz, &p.keyLowpassHz, &p.link, &p.keyGainDb,
                          &p.marginDb, &p.mix, &p.outputDb })
            *f = bad;
        EXPECT_EQ (run (p), reference) << bad;
    }

    // Out of range is the same as the nearest bound.
    using Setter = void (*) (orv::GateParameters&, float);
    const struct { const char* name; Setter set; float outside, bound; } clamps[] = {
        { "threshold", [] (orv::GateParameters& p, float v) { p.thresholdDb = v; }, -200.0f, -96.0f },
        { "threshold", [] (orv::GateParameters& p, float v) { p.thresholdDb = v; }, 10.0f, 0.0f },
        { "hysteresis", [] (orv::GateParameters& p, float v) { p.hysteresisDb = v; }, 50.0f, 24.0f },
        { "range", [] (orv::GateParameters& p, float v) { p.rangeDb = v; }, 500.0f, 100.0f },
        { "ratio", [] (orv::GateParameters& p, float v) { p.ratio = v; }, 0.5f, 1.0f },
        { "ratio", [] (orv::GateParameters& p, float v) { p.ratio = v; }, 1000.0f, 100.0f },
        { "attack", [] (orv::GateParameters& p, float v) { p.attackMs = v; }, 0.0f, 0.01f },
        { "hold", [] (orv::GateParameters& p, float v) { p.holdMs = v; }, -5.0f, 0.0f },
        { "release", [] (orv::GateParameters& p, float v) { p.releaseMs = v; }, 0.1f, 1.0f },
        { "knee", [] (orv::GateParameters& p, float v) { p.kneeDb = v; }, 40.0f, 24.0f },
        { "lookahead", [] (orv::GateParameters& p, float v) { p.lookaheadMs = v; }, 1000.0f, 20.0f },
        { "highpass", [] (orv::GateParameters& p, float v) { p.keyHighpassHz = v; }, -10.0f, 0.0f },
        { "lowpass", [] (orv::GateParameters& p, float v) { p.keyLowpassHz = v; }, 5.0f, 20.0f },
        { "link", [] (orv::GateParameters& p, float v) { p.link = v; }, 3.0f, 1.0f },
        { "link", [] (orv::GateParameters& p, float v) { p.link = v; }, -1.0f, 0.0f },
        { "key gain", [] (orv::GateParameters& p, float v) { p.keyGainDb = v; }, 90.0f, 36.0f },
        { "mix", [] (orv::GateParameters& p, float v) { p.mix = v; }, -1.0f, 0.0f },
        { "output", [] (orv::GateParameters& p, float v) { p.outputDb = v; }, 100.0f, 24.0f },
        { "output", [] (orv::GateParameters& p, float v) { p.outputDb = v; }, -100.0f, -24.0f },
    };
    for (const auto& c : clamps)
    {
        orv::GateParameters outside, bound;
        c.set (outside, c.outside);
        c.set (bound, c.bound);
        EXPECT_EQ (run (outside), run (bound)) << c.name << " " << c.outside;
    }

    orv::GateParameters odd, peak;
    odd.detector = 7;
    peak.detector = 0;
    EXPECT_EQ (run (odd), run (peak)) << "any detector value but 1 is peak";

    auto margin = [] (float m) { orv::GateParameters p; p.adaptive = true; p.marginDb = m; return p; };
    // The margin is limited to 36 dB.
    EXPECT_EQ (run (margin (99.0f)), run (margin (36.0f)));
}

TEST (GateEngine, NonFiniteAndHugeSamplesAreCleaned)
{
    const double rate = 48000.0;
    const int n = 4000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> input = testkit::noise (n, 0.3f, 1);
    // Five consecutive bad samples: NaN, ±infinity and ±1e10.
    const int at = 500;
    input[(size_t) at] = nan;
    input[(size_t) at + 1] = inf;
    input[(size_t) at + 2] = -inf;
    input[(size_t) at + 3] = 1.0e10f;
    input[(size_t) at + 4] = -1.0e10f;

    {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        auto p = orv::GateParameters {};
        p.enabled = false;
        gate.setParameters (p);
        Channels x { input };
        runGate (gate, x, 128);
        // Switched off, the bad samples come out one latency later as 0, 0, 0, +64 and -64.
        const int out = at + gate.latencySamples;
        EXPECT_EQ (x[0][(size_t) out], 0.0f);
        EXPECT_EQ (x[0][(size_t) out + 1], 0.0f);
        EXPECT_EQ (x[0][(size_t) out + 2], 0.0f);
        EXPECT_EQ (x[0][(size_t) out + 3], 64.0f);
        EXPECT_EQ (x[0][(size_t) out + 4], -64.0f);
    }

    // Gated, listened, boosted and keyed by a broken sidechain: everything stays finite and bounded.
    for (bool listen : { false, true })
    {
        orv::GateEngine gate;
        gate.prepare (rate, 512);
        auto p = orv::GateParameters {};
        p.outputDb = 24.0f;
        p.keyGainDb = 36.0f;
        p.listen = listen;
        p.detector = 1;
        gate.setParameters (p);
        // The second channel is constant 50, so that 24 dB of output gain would exceed the ±64
        // clamp without it.
        Channels x { input, testkit::dc (50.0f, n) };
        Channels key { input };
        runGate (gate, x, 64, &key);
        for (const auto& channel : x)
        {
            EXPECT_TRUE (testkit::allFinite (channel));
            EXPECT_LE (testkit::peak (channel), 64.0f);
        }
        EXPECT_TRUE (std::isfinite (gate.keyLevelDb));
        EXPECT_TRUE (std::isfinite (gate.gainReductionDb));
        EXPECT_TRUE (std::isfinite (gate.noiseFloorDb));
    }
}

// Zero input must stay exactly zero even with maximum boost, listen, adaptive and half mix. The
// key meter must sit at its -120 dB floor, and both channels must stay closed.
TEST (GateEngine, SilenceInSilenceOut)
{
    orv::GateParameters loudest;
    loudest.outputDb = 24.0f;
    loudest.keyGainDb = 36.0f;
    loudest.listen = true;
    loudest.adaptive = true;
    loudest.mix = 0.5f;
    for (const auto& p : { orv::GateParameters {}, loudest })
    {
        orv::GateEngine gate;
        gate.prepare (44100.0, 512);
        gate.setParameters (p);
        Channels x { testkit::dc (0.0f, 20000), testkit::dc (0.0f, 20000) };
        runGate (gate, x, 512);
        EXPECT_EQ (testkit::peak (x[0]), 0.0f);
        EXPECT_EQ (testkit::peak (x[1]), 0.0f);
        EXPECT_EQ (gate.keyLevelDb, -120.0f);
        EXPECT_FALSE (gate.channelOpen[0] || gate.channelOpen[1]);
    }
}

// Each case runs the engine and PlainGate over the same 1.5 s of bursts, which also contain
// samples that need cleaning.
TEST (GateEngine, MatchesThePlainAlgorithmBitForBit)
{
    // The engine takes the key path of both channels in vector lanes, the output mix several
    // samples per vector, the delay rings a chunk at a time and the level in dB only where a
    // decision needs it; a literal model must agree to the bit, meters included.
    struct Case
    {
        const char* name;
        int channels, blockSize, sidechainChannels;
        double rate;
        void (*set) (orv::GateParameters&);
    };
    const Case cases[] {
        { "stereo, peak, linked", 2, 512, 0, 48000.0, [] (auto&) {} },
        { "mono, rms, one sample at a time", 1, 1, 0, 44100.0, [] (auto& p) { p.detector = 1; } },
        { "stereo, rms, half link, odd blocks", 2, 37, 0, 48000.0, [] (auto& p) { p.detector = 1; p.link = 0.5f; } },
        { "unlinked, listen, mix", 2, 100, 0, 96000.0, [] (auto& p) { p.link = 0.0f; p.listen = true; p.mix = 0.6f; p.outputDb = 4.0f; } },
        { "adaptive, learning, hard knee", 2, 64, 0, 48000.0, [] (auto& p) { p.adaptive = true; p.learn = true; p.kneeDb = 0.0f; } },
        { "adaptive, no hold, no hysteresis", 2, 65, 0, 8000.0, [] (auto& p) { p.adaptive = true; p.holdMs = 0.0f; p.hysteresisDb = 0.0f; } },
        { "full look-ahead, no key filters", 2, 512, 0, 48000.0, [] (auto& p) { p.lookaheadMs = 20.0f; p.keyHighpassHz = 0.0f; p.keyLowpassHz = 24000.0f; } },
        { "no look-ahead, ratio 1", 1, 300, 0, 48000.0, [] (auto& p) { p.lookaheadMs = 0.0f; p.ratio = 1.0f; } },
        { "one-channel sidechain", 2, 128, 1, 48000.0, [] (auto& p) { p.keyGainDb = 12.0f; } },
        { "stereo sidechain, switched off", 2, 77, 2, 48000.0, [] (auto& p) { p.enabled = false; p.thresholdDb = -20.0f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = orv::GateParameters {};
        c.set (p);

        const int n = (int) (1.5 * c.rate);
        const int burst = (int) (0.25 * c.rate);
        Channels input;
        for (int ch = 0; ch < 2; ++ch)
        {
            // Bursts with quiet gaps between them, so that the gate opens, holds and closes, and a
            // few samples that the engine must clean.
            auto x = testkit::sum (testkit::sineBursts (220.0 + 110.0 * ch, c.rate, n, burst, burst / 2, 0.4f),
                                   testkit::noise (n, 0.003f, (std::uint32_t) (9 + ch)));
            // A NaN and a value above the ±64 clamp, placed a third and a half of the way in.
            x[(size_t) n / 3] = std::numeric_limits<float>::quiet_NaN();
            x[(size_t) n / 2] = 1.0e6f;
            input.push_back (x);
        }
        Channels key { testkit::sineBursts (440.0, c.rate, n, burst / 2, burst, 0.2f), testkit::noise (n, 0.05f, 4) };
        // The key keeps only as many channels as the case uses. With none, no sidechain is passed.
        key.resize ((size_t) c.sidechainChannels);

        orv::GateEngine gate;
        gate.prepare (c.rate, c.blockSize);
        gate.setParameters (p);
        Channels engineOut (input.begin(), input.begin() + c.channels);
        std::vector<float> levels, reductions, floors;
        runGate (gate, engineOut, c.blockSize, c.sidechainChannels > 0 ? &key : nullptr, [&] (int, int) {
            levels.push_back (gate.keyLevelDb);
            reductions.push_back (gate.gainReductionDb);
            floors.push_back (gate.noiseFloorDb);
        });

        PlainGate plain (p, c.rate);
        Channels expected (input.begin(), input.begin() + c.channels);
        for (int i = 0; i < n; ++i)
        {
            float frame[2] {}, keyFrame[2] {};
            for (int ch = 0; ch < c.channels; ++ch)
                frame[ch] = expected[(size_t) ch][(size_t) i];
            for (int ch = 0; ch < c.sidechainChannels; ++ch)
                keyFrame[ch] = key[(size_t) ch][(size_t) i];
            plain.process (frame, c.channels, c.sidechainChannels > 0 ? keyFrame : nullptr, c.sidechainChannels);
            for (int ch = 0; ch < c.channels; ++ch)
                expected[(size_t) ch][(size_t) i] = frame[ch];

            // The engine's meters were recorded once per block, so they are compared at each
            // block's last sample. i / blockSize is then that block's index.
            if ((i + 1) % c.blockSize == 0 || i + 1 == n)
            {
                const size_t block = (size_t) (i / c.blockSize);
                ASSERT_EQ (levels[block], plain.levelDb) << "sample " << i;
                ASSERT_EQ (reductions[block], plain.reductionDb) << "sample " << i;
                // The model keeps the floor in double. The comparison goes through float, the type
                // of the engine's meter.
                ASSERT_EQ (floors[block], (float) plain.floorDb) << "sample " << i;
            }
        }
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (testkit::firstDifference (engineOut[(size_t) ch], expected[(size_t) ch]), -1) << "channel " << ch;
        EXPECT_EQ (gate.effectiveThresholdDb, plain.thresholdDb);
        EXPECT_EQ (gate.channelOpen[0], plain.open[0]);
    }
}

// The same input in blocks of 4096, 512, 37 and 1 must give identical output. This includes
// 4096-sample blocks even though prepare was given a block size of 512.
TEST (GateEngine, BlockSplittingDoesNotChangeTheResult)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int n = (int) (0.6 * rate);
        const auto voice = testkit::syntheticVoice (180.0, rate, n, 0.5f, 30.0);
        const auto bursts = testkit::sineBursts (900.0, rate, n, (int) (0.05 * rate), (int) (0.07 * rate), 0.3f);
        const auto hiss = testkit::noise (n, 0.003f, 21);

        orv::GateParameters p;
        p.detector = 1;
        p.link = 0.4f;
        p.adaptive = true;
        p.listen = false;
        p.mix = 0.8f;
        p.outputDb = -3.0f;
        p.holdMs = 15.0f;
        p.kneeDb = 8.0f;

        std::vector<Channels> results;
        for (int block : { 4096, 512, 37, 1 })
        {
            orv::GateEngine gate;
            gate.prepare (rate, 512);
            gate.setParameters (p);
            Channels x { voice, hiss };
            Channels key { bursts, hiss };
            runGate (gate, x, block, &key);
            results.push_back (x);
        }
        for (size_t r = 1; r < results.size(); ++r)
            EXPECT_EQ (results[r], results[0]) << "rate " << rate << " run " << r;
        // Makes sure the result compared is not silence.
        EXPECT_GT (testkit::peak (results[0][0]), 0.1f);
    }
}

// Before prepare, process must leave the buffers untouched.
TEST (GateEngine, NullPointersAndUnpreparedCallsAreHarmless)
{
    const auto input = testkit::noise (2000, 0.4f, 3);

    orv::GateEngine unprepared;
    Channels x { input };
    runGate (unprepared, x, 256);
    EXPECT_EQ (x[0], input) << "process is a no-op before prepare";

    orv::GateEngine gate;
    gate.prepare (48000.0, 512);
    auto p = orv::GateParameters {};
    p.enabled = false;
    gate.setParameters (p);
    // A null channel array does nothing.
    gate.process (nullptr, 2, 100, nullptr, 0);
    std::vector<float> right = input;
    float* io[2] { nullptr, right.data() };
    // A null first channel pointer with zero samples leaves the other channel untouched.
    gate.process (io, 2, 0, nullptr, 0);
    EXPECT_EQ (right, input);
    // With samples, the non-null channel is still processed as a delayed bypass while the null
    // channel is skipped.
    gate.process (io, 2, (int) right.size(), nullptr, 0);
    const int latency = gate.latencySamples;
    for (int i = latency; i < (int) input.size(); ++i)
        ASSERT_EQ (right[(size_t) i], input[(size_t) (i - latency)]);
}

TEST (GateEngine, ProcessDoesNotAllocate)
{
    orv::GateEngine gate;
    gate.prepare (48000.0, 512);
    auto left = testkit::noise (4096, 0.5f, 1), right = testkit::noise (4096, 0.5f, 2);
    const auto key = testkit::noise (4096, 0.5f, 3);
    orv::GateParameters p;
    p.adaptive = true;
    p.detector = 1;

    // The counter covers setParameters, process with a sidechain, reset and a 4096-sample block,
    // all of which must allocate nothing.
    testkit::AllocationCounter counter;
    gate.setParameters (p);
    for (int start = 0; start < 4096; start += 512)
    {
        float* io[2] { left.data() + start, right.data() + start };
        const float* sidechain[1] { key.data() + start };
        gate.process (io, 2, 512, sidechain, 1);
    }
    gate.reset();
    float* io[2] { left.data(), right.data() };
    gate.process (io, 2, 4096, nullptr, 0);
    EXPECT_EQ (counter.count(), 0u);
}
