/*
 * Tests how the processor turns a flat array of parameter values into its nine engine records, and
 * when it refreshes them. Snapshot builds a value array at table defaults with chosen rows
 * overridden, and the orv::records functions read that array. TempoHead feeds ProcessorRig a
 * chosen position and tempo so the tempo fallback can be checked. The last test pairs
 * recordFields, which names and reads every record field through Records, with refreshRows, which
 * lists one moved parameter for each fed field. It checks that each parameter moves only its own
 * field to the expected value, that parameters without a row move nothing, and that every field is
 * either fed or listed in unfedFields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EngineRecords.h"
#include "ProcessorRig.h"

using testkit::ProcessorRig;

namespace
{
/** Every parameter at its table default, with some rows overridden. */
struct Snapshot
{
    // Indexed by position in orv::parameterSpecs and sized to match it, so a records function can
    // read any row.
    float values[orv::numParameters];

    // Every slot starts at its table default, so an untouched Snapshot yields the baseline records
    // the last test compares against.
    Snapshot()
    {
        for (int i = 0; i < orv::numParameters; ++i)
            values[i] = orv::parameterSpecs[i].defaultValue;
    }

    // Overwrites the slot found by parameterIndex and returns *this, so overrides chain. The id
    // must name a table row; the last test checks row ids with parameterIndex before passing them
    // here.
    Snapshot& with (const char* id, float value)
    {
        values[orv::parameterIndex (id)] = value;
        return *this;
    }
};

// A play head whose answer the test controls: no position at all, or a position with or without a
// tempo.
class TempoHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // An empty Optional stands for a host that reports no position, a case that must fall back
        // to 120.
        if (! hasPosition)
            return {};
        PositionInfo info;
        // Leaving bpm unset gives a position that carries no tempo, the nullopt case.
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }

    bool hasPosition = true;
    std::optional<double> bpm;
};
} // namespace

// Choice indices are looked up in fixed tables rather than used as numbers. For example, index 6
// gives a ratio of 100 and an attack of 30 ms.
TEST (ParameterRefresh, ChoicesBecomeEngineValues)
{
    const float ratios[] = { 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 10.0f, 100.0f };
    const float attacks[] = { 0.03f, 0.1f, 0.3f, 1.0f, 3.0f, 10.0f, 30.0f };
    for (int i = 0; i < 7; ++i)
    {
        const auto p = orv::records::comp (Snapshot().with ("comp.ratio", (float) i).with ("comp.attack", (float) i).values);
        EXPECT_EQ (p.ratio, ratios[i]);
        EXPECT_EQ (p.attackMs, attacks[i]);
    }
    // Index 9 lies past the seven ratio choices, and the test expects the last entry, 100.
    EXPECT_EQ (orv::records::comp (Snapshot().with ("comp.ratio", 9.0f).values).ratio, 100.0f);

    // The band count is the choice index plus one: index 0 gives 1 band and index 5 gives 6.
    EXPECT_EQ (orv::records::sat (Snapshot().with ("sat.bands", 0.0f).values).bandCount, 1);
    EXPECT_EQ (orv::records::sat (Snapshot().with ("sat.bands", 5.0f).values).bandCount, 6);
    EXPECT_EQ (orv::records::delay (Snapshot().with ("delay.mode", 2.0f).values, 120.0).mode, 2);
    EXPECT_EQ (orv::records::gate (Snapshot().with ("gate.detector", 1.0f).values, false).detector, 1);
    EXPECT_TRUE (orv::records::comp (Snapshot().with ("comp.type", 1.0f).values).oldTopology);
    // The mask is stored as a float and must come out as the same integer.
    EXPECT_EQ (orv::records::pitch (Snapshot().with ("tune.customMask", 2730.0f).values, false, -1.0f).customMask, 2730);
}

TEST (ParameterRefresh, PercentSwitchAndPlainFields)
{
    // One snapshot moves several kinds of row at once, so a single array covers percent scaling,
    // plain copies, switches and 1-based band ids.
    const auto s = Snapshot()
                       .with ("gate.link", 40.0f)
                       .with ("gate.mix", 25.0f)
                       .with ("verb.width", 150.0f)
                       .with ("tune.amount", 80.0f)
                       .with ("delay.feedback", 95.0f)
                       .with ("eq.b7.gain", -6.5f)
                       .with ("eq.b7.type", 2.0f)
                       .with ("sat.b6.level", -3.0f)
                       .with ("sat.b6.style", 4.0f)
                       .with ("sat.cross5", 12000.0f)
                       .with ("drive.bias", -0.25f)
                       .with ("eq.enabled", 1.0f);

    const auto gate = orv::records::gate (s.values, false);
    // Percent rows are divided by 100: 40 becomes 0.4 and 25 becomes 0.25.
    EXPECT_FLOAT_EQ (gate.link, 0.4f);
    EXPECT_FLOAT_EQ (gate.mix, 0.25f);
    // gate.threshold is not overridden, so -40 is its table default, passed through unchanged.
    EXPECT_FLOAT_EQ (gate.thresholdDb, -40.0f);
    // 150 percent becomes 1.5, so percent values are not capped at 1.
    EXPECT_FLOAT_EQ (orv::records::verb (s.values).width, 1.5f);
    EXPECT_FLOAT_EQ (orv::records::pitch (s.values, false, -1.0f).amount, 0.8f);
    EXPECT_FLOAT_EQ (orv::records::delay (s.values, 120.0).feedback, 0.95f);

    const auto eq = orv::records::eq (s.values);
    EXPECT_TRUE (eq.enabled);
    // Band ids count from 1 and array slots from 0, so eq.b7 fills bands[6].
    EXPECT_EQ (eq.bands[6].gainDb, -6.5f);
    EXPECT_EQ (eq.bands[6].type, 2);
    // Bands that were not touched keep their default frequencies: 80 Hz for the first and 14 kHz
    // for the seventh.
    EXPECT_EQ (eq.bands[0].freqHz, 80.0f);
    EXPECT_EQ (eq.bands[6].freqHz, 14000.0f);

    const auto sat = orv::records::sat (s.values);
    EXPECT_EQ (sat.bands[5].levelDb, -3.0f);
    EXPECT_EQ (sat.bands[5].style, 4);
    // sat.cross5 fills crossovers[4], while crossovers[0] keeps its default of 60.
    EXPECT_EQ (sat.crossovers[4], 12000.0f);
    EXPECT_EQ (sat.crossovers[0], 60.0f);
    EXPECT_EQ (orv::records::drive (s.values).bias, -0.25f);

    // The switched stages are always sent on: the processor crossfades them.
    EXPECT_TRUE (orv::records::comp (s.values).enabled);
    EXPECT_TRUE (orv::records::deEss (s.values).enabled);
    EXPECT_TRUE (orv::records::sat (s.values).enabled);
    EXPECT_TRUE (orv::records::drive (s.values).enabled);
}

// The second argument is the host bypass. When it is true, enabled is forced off even with the
// gate switch on.
TEST (ParameterRefresh, GateIsOffWhileTheHostBypasses)
{
    const auto s = Snapshot().with ("gate.enabled", 1.0f);
    EXPECT_TRUE (orv::records::gate (s.values, false).enabled);
    EXPECT_FALSE (orv::records::gate (s.values, true).enabled);
}

// The third argument is the held MIDI note. With tune.midi at its default the target stays -1 even
// though a note is held.
TEST (ParameterRefresh, MidiTargetOnlyWithMidiTargetsOn)
{
    EXPECT_EQ (orv::records::pitch (Snapshot().values, true, 64.0f).targetNote, -1.0f);
    const auto p = orv::records::pitch (Snapshot().with ("tune.midi", 1.0f).values, true, 64.0f);
    // With tune.midi on, the held note 64 becomes the target and analysis is switched on.
    EXPECT_EQ (p.targetNote, 64.0f);
    EXPECT_TRUE (p.analyse);
}

// Tempos from 20 to 400, both ends included, pass through. Anything else (19, 401, NaN, a missing
// tempo or a missing position) falls back to 120.
TEST (ParameterRefresh, HostTempoIsUsedOnlyWithinItsRange)
{
    struct Case { bool hasPosition; std::optional<double> bpm; double expected; };
    const Case cases[] = {
        { true, 20.0, 20.0 },   { true, 400.0, 400.0 }, { true, 19.0, 120.0 },
        { true, 401.0, 120.0 }, { true, std::numeric_limits<double>::quiet_NaN(), 120.0 },
        { true, 97.5, 97.5 },   { true, std::nullopt, 120.0 }, { false, 90.0, 120.0 },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh rig, so a tempo left over from an earlier case cannot show up as
        // lastBpm.
        ProcessorRig rig (48000.0, 512);
        TempoHead head;
        head.hasPosition = c.hasPosition;
        head.bpm = c.bpm;
        rig.processor.setPlayHead (&head);
        juce::MidiBuffer midi;
        rig.block ({ std::vector<float> (64, 0.0f) }, midi);
        // The streamed bpm identifies the failing case, and -1 is printed when the case has no
        // tempo.
        EXPECT_EQ (rig.processor.lastBpm, c.expected) << (c.bpm ? *c.bpm : -1.0);
        // The processor holds only a pointer, and head is destroyed at the end of each iteration,
        // so it is detached first.
        rig.processor.setPlayHead (nullptr);
    }

    // Outside a host block the play head is not asked: prepare keeps the last tempo.
    ProcessorRig rig (48000.0, 512);
    TempoHead head;
    head.bpm = 90.0;
    rig.processor.setPlayHead (&head);
    rig.processor.prepareToPlay (48000.0, 512);
    // 120 is the default, kept even though the head offers 90.
    EXPECT_EQ (rig.processor.lastBpm, 120.0);
    rig.processor.setPlayHead (nullptr);
}

TEST (ParameterRefresh, RunsOnlyWhenSomethingFeedingItChanged)
{
    ProcessorRig rig (48000.0, 512);
    auto& p = rig.processor;
    juce::MidiBuffer midi;
    const std::vector<std::vector<float>> silence { std::vector<float> (64, 0.0f) };

    // The first block refreshes, because a new processor starts with its settings marked stale.
    rig.block (silence, midi);
    p.snapshot[0] = 99.0f; // marks whether the next block copied the tree again
    rig.block (silence, midi);
    // The marker survived, so the second block, with nothing changed, did not copy the values
    // again.
    EXPECT_EQ (p.snapshot[0], 99.0f);

    p.editorOpen = true; // opening the editor alone refreshes, and turns pitch analysis on
    rig.block (silence, midi);
    // 0 is the first row's table value copied back over the marker, which shows that the refresh
    // ran.
    EXPECT_EQ (p.snapshot[0], 0.0f);
    EXPECT_TRUE (p.pitchParameters.analyse);

    p.snapshot[0] = 99.0f;
    // The third argument sets the host bypass for this block.
    rig.block (silence, midi, true); // the host bypass refreshes too
    EXPECT_EQ (p.snapshot[0], 0.0f);

    p.snapshot[0] = 99.0f;
    rig.set ("midi.cc1", 5.0f); // any parameter, even one nothing reads
    // The bypass is on for this block and the one before, so only the parameter change can have
    // caused this refresh.
    rig.block (silence, midi, true);
    EXPECT_EQ (p.snapshot[0], 0.0f);
}

namespace
{
// The note handed to every pitch record built by Records. It is also the value the tune.midi row
// expects.
constexpr float heldMidiNote = 64.0f;
// Passed straight to the delay record, so Records needs no play head.
constexpr double hostBpm = 97.5;

/** All nine records, filled from one snapshot the way a refresh fills them. */
struct Records
{
    // Each record is built from the same snapshot, with false for the gate and pitch flag
    // arguments, so two Records differ only through the snapshot.
    explicit Records (const float* s)
        : gate (orv::records::gate (s, false)),
          pitch (orv::records::pitch (s, false, heldMidiNote)),
          comp (orv::records::comp (s)),
          deEss (orv::records::deEss (s)),
          sat (orv::records::sat (s)),
          eq (orv::records::eq (s)),
          verb (orv::records::verb (s)),
          delay (orv::records::delay (s, hostBpm)),
          drive (orv::records::drive (s))
    {
    }

    orv::GateParameters gate;
    orv::PitchParameters pitch;
    orv::CompParameters comp;
    orv::DeEssParameters deEss;
    orv::SatParameters sat;
    orv::EqParameters eq;
    orv::VerbParameters verb;
    orv::DelayParameters delay;
    orv::DriveParameters drive;
};

// name must match the path used in the field column of refreshRows. get widens to double so that
// bools, ints and floats compare the same way.
struct RecordField
{
    std::string name;
    std::function<double (const Records&)> get;
};

/** Every field of every record, named as it is reached from Records. */
std::vector<RecordField> recordFields()
{
// #path becomes both the name and the member path read, so "gate.link" names r.gate.link.
#define ONDREL_FIELD(path) RecordField { #path, [] (const Records& r) { return (double) r.path; } }
// b is captured by value, so each entry reads its own band. With b = 3 the name is
// "eq.bands[3].gainDb".
#define ONDREL_BAND_FIELD(record, member)                                                             \
    RecordField { #record ".bands[" + std::to_string (b) + "]." #member,                             \
                  [b] (const Records& r) { return (double) r.record.bands[b].member; } }

    std::vector<RecordField> fields {
        ONDREL_FIELD (gate.enabled),      ONDREL_FIELD (gate.thresholdDb),   ONDREL_FIELD (gate.hysteresisDb),
        ONDREL_FIELD (gate.rangeDb),      ONDREL_FIELD (gate.ratio),         ONDREL_FIELD (gate.attackMs),
        ONDREL_FIELD (gate.holdMs),       ONDREL_FIELD (gate.releaseMs),     ONDREL_FIELD (gate.kneeDb),
        ONDREL_FIELD (gate.lookaheadMs),  ONDREL_FIELD (gate.keyHighpassHz), ONDREL_FIELD (gate.keyLowpassHz),
        ONDREL_FIELD (gate.detector),     ONDREL_FIELD (gate.link),          ONDREL_FIELD (gate.keyGainDb),
        ONDREL_FIELD (gate.adaptive),     ONDREL_FIELD (gate.marginDb),      ONDREL_FIELD (gate.learn),
        ONDREL_FIELD (gate.listen),       ONDREL_FIELD (gate.mix),           ONDREL_FIELD (gate.outputDb),

        ONDREL_FIELD (pitch.enabled),     ONDREL_FIELD (pitch.analyse),      ONDREL_FIELD (pitch.key),
        ONDREL_FIELD (pitch.scale),       ONDREL_FIELD (pitch.customMask),   ONDREL_FIELD (pitch.speedMs),
        ONDREL_FIELD (pitch.amount),      ONDREL_FIELD (pitch.humanize),     ONDREL_FIELD (pitch.tracking),
        ONDREL_FIELD (pitch.transposeSt), ONDREL_FIELD (pitch.vibratoCents), ONDREL_FIELD (pitch.vibratoRateHz),
        ONDREL_FIELD (pitch.targetNote),

        ONDREL_FIELD (comp.enabled),      ONDREL_FIELD (comp.thresholdDb),   ONDREL_FIELD (comp.ratio),
        ONDREL_FIELD (comp.attackMs),     ONDREL_FIELD (comp.releaseMs),     ONDREL_FIELD (comp.knee),
        ONDREL_FIELD (comp.makeupDb),     ONDREL_FIELD (comp.mix),           ONDREL_FIELD (comp.oldTopology),
        ONDREL_FIELD (comp.thrust),       ONDREL_FIELD (comp.link),

        ONDREL_FIELD (deEss.enabled),     ONDREL_FIELD (deEss.frequencyHz),  ONDREL_FIELD (deEss.thresholdDb),
        ONDREL_FIELD (deEss.rangeDb),     ONDREL_FIELD (deEss.mode),         ONDREL_FIELD (deEss.filter),
        ONDREL_FIELD (deEss.listen),      ONDREL_FIELD (deEss.ratio),        ONDREL_FIELD (deEss.attackMs),
        ONDREL_FIELD (deEss.releaseMs),

        ONDREL_FIELD (sat.enabled),       ONDREL_FIELD (sat.bandCount),      ONDREL_FIELD (sat.crossovers[0]),
        ONDREL_FIELD (sat.crossovers[1]), ONDREL_FIELD (sat.crossovers[2]),  ONDREL_FIELD (sat.crossovers[3]),
        ONDREL_FIELD (sat.crossovers[4]), ONDREL_FIELD (sat.driveDb),        ONDREL_FIELD (sat.mix),

        ONDREL_FIELD (eq.enabled),

        ONDREL_FIELD (verb.enabled),      ONDREL_FIELD (verb.size),          ONDREL_FIELD (verb.decayS),
        ONDREL_FIELD (verb.predelayMs),   ONDREL_FIELD (verb.dampingHz),     ONDREL_FIELD (verb.lowcutHz),
        ONDREL_FIELD (verb.width),        ONDREL_FIELD (verb.duck),          ONDREL_FIELD (verb.mix),

        ONDREL_FIELD (delay.enabled),     ONDREL_FIELD (delay.timeMs),       ONDREL_FIELD (delay.feedback),
        ONDREL_FIELD (delay.mix),         ONDREL_FIELD (delay.mode),         ONDREL_FIELD (delay.lowcutHz),
        ONDREL_FIELD (delay.highcutHz),   ONDREL_FIELD (delay.duck),         ONDREL_FIELD (delay.sync),
        ONDREL_FIELD (delay.division),    ONDREL_FIELD (delay.bpm),

        ONDREL_FIELD (drive.enabled),     ONDREL_FIELD (drive.driveDb),      ONDREL_FIELD (drive.toneHz),
        ONDREL_FIELD (drive.bias),        ONDREL_FIELD (drive.outputDb),     ONDREL_FIELD (drive.mix),
        ONDREL_FIELD (drive.style),
    };
    // Six saturation bands and seven EQ bands are added after the scalar fields. These counts must
    // match the record arrays, since get indexes them directly.
    for (size_t b = 0; b < 6; ++b)
        fields.insert (fields.end(), { ONDREL_BAND_FIELD (sat, driveDb), ONDREL_BAND_FIELD (sat, mix),
                                       ONDREL_BAND_FIELD (sat, levelDb), ONDREL_BAND_FIELD (sat, style) });
    for (size_t b = 0; b < 7; ++b)
        fields.insert (fields.end(), { ONDREL_BAND_FIELD (eq, freqHz), ONDREL_BAND_FIELD (eq, gainDb),
                                       ONDREL_BAND_FIELD (eq, q), ONDREL_BAND_FIELD (eq, type) });
    return fields;

#undef ONDREL_BAND_FIELD
#undef ONDREL_FIELD
}

/** Fields that no parameter fills: the crossfaded stages are always sent on, analysis follows the
    editor and the tempo comes from the host. */
const std::set<std::string> unfedFields { "comp.enabled", "deEss.enabled", "sat.enabled",
                                          "drive.enabled", "pitch.analyse", "delay.bpm" };

/** Only percent conversions multiply in float; every other conversion is exact. */
enum Conversion { asIs, percent, onOff, truncated, lookedUp };

/** One parameter moved away from its default, and the one field it must move to what value. */
struct RefreshRow
{
    // Parameter id as it appears in the table, such as "sat.b2.mix".
    std::string id;
    float value;
    std::string field;
    double expected;
    // Picks the comparison: percent rows allow a relative error, all other rows must match
    // exactly.
    Conversion conversion;
};

std::vector<RefreshRow> refreshRows()
{
    // Each value is chosen so that its expected result differs from what the default gives; a row
    // that matches the baseline is reported as unable to fail.
    std::vector<RefreshRow> rows {
        { "gate.enabled", 1.0f, "gate.enabled", 1.0, onOff },
        { "gate.threshold", -52.5f, "gate.thresholdDb", -52.5, asIs },
        { "gate.hysteresis", 9.5f, "gate.hysteresisDb", 9.5, asIs },
        { "gate.range", 45.5f, "gate.rangeDb", 45.5, asIs },
        { "gate.ratio", 2.5f, "gate.ratio", 2.5, asIs },
        { "gate.attack", 12.5f, "gate.attackMs", 12.5, asIs },
        { "gate.hold", 250.0f, "gate.holdMs", 250.0, asIs },
        { "gate.release", 850.0f, "gate.releaseMs", 850.0, asIs },
        { "gate.knee", 7.5f, "gate.kneeDb", 7.5, asIs },
        { "gate.lookahead", 10.25f, "gate.lookaheadMs", 10.25, asIs },
        { "gate.highpass", 150.5f, "gate.keyHighpassHz", 150.5, asIs },
        { "gate.lowpass", 9000.0f, "gate.keyLowpassHz", 9000.0, asIs },
        { "gate.detector", 1.0f, "gate.detector", 1.0, truncated },
        { "gate.link", 40.0f, "gate.link", 0.4, percent },
        { "gate.keyGain", -6.5f, "gate.keyGainDb", -6.5, asIs },
        { "gate.adaptive", 1.0f, "gate.adaptive", 1.0, onOff },
        { "gate.margin", 20.5f, "gate.marginDb", 20.5, asIs },
        { "gate.learn", 1.0f, "gate.learn", 1.0, onOff },
        { "gate.listen", 1.0f, "gate.listen", 1.0, onOff },
        { "gate.mix", 25.0f, "gate.mix", 0.25, percent },
        { "gate.output", 3.5f, "gate.outputDb", 3.5, asIs },

        { "tune.enabled", 1.0f, "pitch.enabled", 1.0, onOff },
        { "tune.key", 7.0f, "pitch.key", 7.0, truncated },
        { "tune.scale", 4.0f, "pitch.scale", 4.0, truncated },
        { "tune.customMask", 2730.0f, "pitch.customMask", 2730.0, truncated },
        { "tune.midi", 1.0f, "pitch.targetNote", 64.0, onOff }, // the held note, else -1
        { "tune.speed", 120.5f, "pitch.speedMs", 120.5, asIs },
        { "tune.amount", 80.0f, "pitch.amount", 0.8, percent },
        { "tune.humanize", 35.0f, "pitch.humanize", 0.35, percent },
        { "tune.tracking", 75.0f, "pitch.tracking", 0.75, percent },
        { "tune.transpose", -5.0f, "pitch.transposeSt", -5.0, asIs },
        { "tune.vibrato", 30.5f, "pitch.vibratoCents", 30.5, asIs },
        { "tune.vibratoRate", 6.5f, "pitch.vibratoRateHz", 6.5, asIs },

        { "comp.threshold", -30.5f, "comp.thresholdDb", -30.5, asIs },
        { "comp.ratio", 6.0f, "comp.ratio", 100.0, lookedUp }, // "Limit"
        { "comp.attack", 0.0f, "comp.attackMs", 0.03f, lookedUp }, // as the float field holds it
        { "comp.release", 400.5f, "comp.releaseMs", 400.5, asIs },
        { "comp.knee", 2.0f, "comp.knee", 2.0, truncated },
        { "comp.makeup", 4.5f, "comp.makeupDb", 4.5, asIs },
        { "comp.mix", 60.0f, "comp.mix", 0.6, percent },
        { "comp.type", 1.0f, "comp.oldTopology", 1.0, onOff },
        { "comp.thrust", 2.0f, "comp.thrust", 2.0, truncated },
        { "comp.link", 30.0f, "comp.link", 0.3, percent },

        { "deess.frequency", 8000.0f, "deEss.frequencyHz", 8000.0, asIs },
        { "deess.threshold", -35.5f, "deEss.thresholdDb", -35.5, asIs },
        { "deess.range", 12.5f, "deEss.rangeDb", 12.5, asIs },
        { "deess.mode", 1.0f, "deEss.mode", 1.0, truncated },
        { "deess.filter", 1.0f, "deEss.filter", 1.0, truncated },
        { "deess.listen", 1.0f, "deEss.listen", 1.0, onOff },
        { "deess.ratio", 10.5f, "deEss.ratio", 10.5, asIs },
        { "deess.attack", 2.5f, "deEss.attackMs", 2.5, asIs },
        { "deess.release", 150.5f, "deEss.releaseMs", 150.5, asIs },

        { "sat.bands", 5.0f, "sat.bandCount", 6.0, truncated }, // choice "6"
        { "sat.cross1", 80.0f, "sat.crossovers[0]", 80.0, asIs },
        { "sat.cross2", 300.0f, "sat.crossovers[1]", 300.0, asIs },
        { "sat.cross3", 1500.0f, "sat.crossovers[2]", 1500.0, asIs },
        { "sat.cross4", 5000.0f, "sat.crossovers[3]", 5000.0, asIs },
        { "sat.cross5", 12000.0f, "sat.crossovers[4]", 12000.0, asIs },
        { "sat.drive", 6.5f, "sat.driveDb", 6.5, asIs },
        { "sat.mix", 70.0f, "sat.mix", 0.7, percent },

        { "eq.enabled", 1.0f, "eq.enabled", 1.0, onOff },

        { "verb.enabled", 1.0f, "verb.enabled", 1.0, onOff },
        { "verb.size", 80.0f, "verb.size", 0.8, percent },
        { "verb.decay", 5.5f, "verb.decayS", 5.5, asIs },
        { "verb.predelay", 60.5f, "verb.predelayMs", 60.5, asIs },
        { "verb.damping", 9000.0f, "verb.dampingHz", 9000.0, asIs },
        { "verb.lowcut", 300.0f, "verb.lowcutHz", 300.0, asIs },
        { "verb.width", 150.0f, "verb.width", 1.5, percent },
        { "verb.duck", 45.0f, "verb.duck", 0.45, percent },
        { "verb.mix", 33.0f, "verb.mix", 0.33, percent },

        { "delay.enabled", 1.0f, "delay.enabled", 1.0, onOff },
        { "delay.time", 500.5f, "delay.timeMs", 500.5, asIs },
        { "delay.feedback", 60.0f, "delay.feedback", 0.6, percent },
        { "delay.mix", 45.0f, "delay.mix", 0.45, percent },
        { "delay.mode", 2.0f, "delay.mode", 2.0, truncated },
        { "delay.lowcut", 250.0f, "delay.lowcutHz", 250.0, asIs },
        { "delay.highcut", 8000.0f, "delay.highcutHz", 8000.0, asIs },
        { "delay.duck", 50.0f, "delay.duck", 0.5, percent },
        { "delay.sync", 1.0f, "delay.sync", 1.0, onOff },
        { "delay.division", 5.0f, "delay.division", 5.0, truncated },

        { "drive.amount", 18.5f, "drive.driveDb", 18.5, asIs },
        { "drive.tone", 3000.0f, "drive.toneHz", 3000.0, asIs },
        { "drive.bias", -0.25f, "drive.bias", -0.25, asIs },
        { "drive.output", -2.5f, "drive.outputDb", -2.5, asIs },
        { "drive.mix", 70.0f, "drive.mix", 0.7, percent },
        { "drive.style", 4.0f, "drive.style", 4.0, truncated },
    };

    // Builds the same four rows for each band. Ids count from 1 and fields from 0, so b = 3 maps
    // "sat.b3.drive" to "sat.bands[2].driveDb".
    for (int b = 1; b <= 6; ++b)
    {
        const auto id = [b] (const char* word) { return "sat.b" + std::to_string (b) + "." + word; };
        const auto field = [b] (const char* word) { return "sat.bands[" + std::to_string (b - 1) + "]." + word; };
        rows.insert (rows.end(), { { id ("drive"), 12.5f, field ("driveDb"), 12.5, asIs },
                                   { id ("mix"), 40.0f, field ("mix"), 0.4, percent },
                                   { id ("level"), -6.5f, field ("levelDb"), -6.5, asIs },
                                   { id ("style"), 3.0f, field ("style"), 3.0, truncated } });
    }
    for (int b = 1; b <= 7; ++b)
    {
        const auto id = [b] (const char* word) { return "eq.b" + std::to_string (b) + "." + word; };
        const auto field = [b] (const char* word) { return "eq.bands[" + std::to_string (b - 1) + "]." + word; };
        rows.insert (rows.end(), { { id ("freq"), 2500.0f, field ("freqHz"), 2500.0, asIs },
                                   { id ("gain"), 4.5f, field ("gainDb"), 4.5, asIs },
                                   { id ("q"), 2.5f, field ("q"), 2.5, asIs },
                                   { id ("type"), 5.0f, field ("type"), 5.0, truncated } });
    }
    return rows;
}
} // namespace

TEST (ParameterRefresh, EachParameterFillsItsOwnFieldAndNoOther)
{
    const auto fields = recordFields();
    const auto rows = refreshRows();
    // Records at every default, the reference for deciding which fields moved.
    const Records baseline (Snapshot().values);

    // The fields, other than `except`, that differ from the defaults' records, as
    // "name default -> value".
    auto moved = [&] (const Records& records, const std::string& except)
    {
        std::ostringstream text;
        // Nine significant digits keep nearby float values distinct in failure messages.
        text << std::setprecision (9);
        // The first entry gets a leading space and later ones "; ", chosen by whether anything has
        // been written yet.
        for (const auto& f : fields)
            if (f.name != except && f.get (records) != f.get (baseline))
                text << (text.tellp() > 0 ? "; " : " ") << f.name << " " << f.get (baseline) << " -> " << f.get (records);
        return text.str();
    };

    std::set<std::string> fedFields;
    std::set<std::string> rowIds;
    for (const auto& row : rows)
    {
        const auto field = std::find_if (fields.begin(), fields.end(), [&] (const auto& f) { return f.name == row.field; });
        // Rows with an unknown id or field are reported and skipped, so Snapshot::with never sees
        // an id that parameterIndex cannot find.
        if (orv::parameterIndex (row.id) < 0 || field == fields.end())
        {
            ADD_FAILURE() << "row " << row.id << " -> " << row.field << " names an unknown parameter or field";
            continue;
        }
        fedFields.insert (row.field);
        rowIds.insert (row.id);
        // If the default already gives the expected value, a missing mapping would still pass.
        if (field->get (baseline) == row.expected)
            ADD_FAILURE() << row.id << " -> " << row.field << ": the default gives the expected value too, so the row cannot fail";

        // Differs from baseline in exactly one parameter, so any extra moved field points to a
        // wrong mapping.
        const Records records (Snapshot().with (row.id.c_str(), row.value).values);
        const double got = field->get (records);
        // A percent value is worked out in float and then widened. For example, 33 percent gives
        // the float nearest 0.33, which differs from the double 0.33 by about 1e-8, so exact
        // equality would fail.
        const bool matches = row.conversion == percent ? std::abs (got - row.expected) <= 1e-6 * std::abs (row.expected)
                                                       : got == row.expected;
        if (! matches)
            ADD_FAILURE() << std::setprecision (9) << row.id << " = " << row.value << ": " << row.field << " is " << got
                          << ", expected " << row.expected;
        // Every other field that moved is listed with its baseline and new value.
        if (const auto others = moved (records, row.field); ! others.empty())
            ADD_FAILURE() << row.id << " = " << row.value << " also moved:" << others;
    }

    // Parameters that feed no record ("midi." settings, the sidechain choice, the global gains and
    // mix, the stage switches the processor crossfades) must leave every record alone.
    for (const auto& spec : orv::parameterSpecs)
    {
        // Parameters that have rows were already checked above.
        if (rowIds.count (spec.id) != 0)
            continue;
        // Takes the maximum unless that is the default, in which case it takes the minimum, so the
        // value differs from the default whenever the two ends differ.
        const float value = spec.defaultValue != spec.maximum ? spec.maximum : spec.minimum;
        // An empty except leaves every field in the comparison.
        if (const auto changed = moved (Records (Snapshot().with (spec.id, value).values), {}); ! changed.empty())
            ADD_FAILURE() << spec.id << " = " << value << " has no row but moved:" << changed;
    }

    std::string missing;
    // Gathers every field that is neither fed by a row nor listed in unfedFields, so one failure
    // names them all.
    for (const auto& f : fields)
        if (fedFields.count (f.name) == 0 && unfedFields.count (f.name) == 0)
            missing += " " + f.name;
    EXPECT_TRUE (missing.empty()) << "fields with no row and not known to be unfed:" << missing;
}
