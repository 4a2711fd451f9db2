/*
 * Turns a flat snapshot of parameter values into each engine's settings record, one stateless
 * function per engine, so the functions can be called in any order. Rows are indices from
 * ONDREL_ROW, which are usable in constant expressions here, and a private Snapshot wrapper reads
 * each row as a plain value, a percent scaled to 0..1, a switch or a truncated index. The
 * saturation and EQ functions compute band rows from a first row and a stride, with static_asserts
 * tying that layout to the row table at compile time.
 */
#include "EngineRecords.h"

#include "ParameterRows.h"

namespace orv::records
{
namespace
{
// Borrows the caller's array without owning it. The array must cover every row read, because no
// bounds are checked.
struct Snapshot
{
    const float* values;

    float value (int row) const noexcept { return values[row]; }
    // Percent rows are stored as 0..100, so 50 reads as 0.5.
    float percent (int row) const noexcept { return values[row] * 0.01f; }
    // A switch counts as on only above 0.5, so 0.5 itself reads as off.
    bool on (int row) const noexcept { return values[row] > 0.5f; }
    // The cast truncates toward zero: 2.7 reads as 2 and -0.5 as 0.
    int index (int row) const noexcept { return (int) values[row]; }
};
} // namespace

GateParameters gate (const float* snapshot, bool hostBypassed) noexcept
{
    const Snapshot s { snapshot };
    GateParameters p;
    // The host's bypass overrides the gate's own switch, so the gate runs only when the switch is
    // on and the host is not bypassing.
    p.enabled = s.on (ONDREL_ROW ("gate.enabled")) && ! hostBypassed;
    p.thresholdDb = s.value (ONDREL_ROW ("gate.threshold"));
    p.hysteresisDb = s.value (ONDREL_ROW ("gate.hysteresis"));
    p.rangeDb = s.value (ONDREL_ROW ("gate.range"));
    p.ratio = s.value (ONDREL_ROW ("gate.ratio"));
    p.attackMs = s.value (ONDREL_ROW ("gate.attack"));
    p.holdMs = s.value (ONDREL_ROW ("gate.hold"));
    p.releaseMs = s.value (ONDREL_ROW ("gate.release"));
    p.kneeDb = s.value (ONDREL_ROW ("gate.knee"));
    p.lookaheadMs = s.value (ONDREL_ROW ("gate.lookahead"));
    p.keyHighpassHz = s.value (ONDREL_ROW ("gate.highpass"));
    p.keyLowpassHz = s.value (ONDREL_ROW ("gate.lowpass"));
    p.detector = s.index (ONDREL_ROW ("gate.detector"));
    p.link = s.percent (ONDREL_ROW ("gate.link"));
    p.keyGainDb = s.value (ONDREL_ROW ("gate.keyGain"));
    p.adaptive = s.on (ONDREL_ROW ("gate.adaptive"));
    p.marginDb = s.value (ONDREL_ROW ("gate.margin"));
    p.learn = s.on (ONDREL_ROW ("gate.learn"));
    p.listen = s.on (ONDREL_ROW ("gate.listen"));
    p.mix = s.percent (ONDREL_ROW ("gate.mix"));
    p.outputDb = s.value (ONDREL_ROW ("gate.output"));
    return p;
}

PitchParameters pitch (const float* snapshot, bool analyse, float midiTargetNote) noexcept
{
    const Snapshot s { snapshot };
    PitchParameters p;
    p.enabled = s.on (ONDREL_ROW ("tune.enabled"));
    p.analyse = analyse;
    p.key = s.index (ONDREL_ROW ("tune.key"));
    p.scale = s.index (ONDREL_ROW ("tune.scale"));
    // The mask travels as a float index and is narrowed to its low 16 bits.
    p.customMask = (std::uint16_t) s.index (ONDREL_ROW ("tune.customMask"));
    p.speedMs = s.value (ONDREL_ROW ("tune.speed"));
    p.amount = s.percent (ONDREL_ROW ("tune.amount"));
    p.humanize = s.percent (ONDREL_ROW ("tune.humanize"));
    p.tracking = s.percent (ONDREL_ROW ("tune.tracking"));
    p.transposeSt = s.value (ONDREL_ROW ("tune.transpose"));
    p.vibratoCents = s.value (ONDREL_ROW ("tune.vibrato"));
    p.vibratoRateHz = s.value (ONDREL_ROW ("tune.vibratoRate"));
    // With the MIDI switch off, the caller's note is ignored and -1 is passed instead.
    p.targetNote = s.on (ONDREL_ROW ("tune.midi")) ? midiTargetNote : -1.0f;
    return p;
}

CompParameters comp (const float* snapshot) noexcept
{
    static constexpr float ratios[] = { 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 10.0f, 100.0f }; // "Limit" is 100:1
    static constexpr float attacksMs[] = { 0.03f, 0.1f, 0.3f, 1.0f, 3.0f, 10.0f, 30.0f };
    // Clamps a choice index into the seven entries of both tables, so a stray index never reads
    // past either array. For example, index 9 clamps to 6 and gives a 100:1 ratio, and attack
    // index 2 gives 0.3 ms.
    auto choice = [] (int i) { return i < 0 ? 0 : (i > 6 ? 6 : i); };

    const Snapshot s { snapshot };
    CompParameters p;
    p.enabled = true; // switched by the processor's crossfade instead
    p.thresholdDb = s.value (ONDREL_ROW ("comp.threshold"));
    p.ratio = ratios[choice (s.index (ONDREL_ROW ("comp.ratio")))];
    p.attackMs = attacksMs[choice (s.index (ONDREL_ROW ("comp.attack")))];
    p.releaseMs = s.value (ONDREL_ROW ("comp.release"));
    // The knee is passed on as its choice index rather than mapped to decibels.
    p.knee = s.index (ONDREL_ROW ("comp.knee"));
    p.makeupDb = s.value (ONDREL_ROW ("comp.makeup"));
    p.mix = s.percent (ONDREL_ROW ("comp.mix"));
    // The type switch picks the old topology when on.
    p.oldTopology = s.on (ONDREL_ROW ("comp.type"));
    p.thrust = s.index (ONDREL_ROW ("comp.thrust"));
    p.link = s.percent (ONDREL_ROW ("comp.link"));
    return p;
}

DeEssParameters deEss (const float* snapshot) noexcept
{
    const Snapshot s { snapshot };
    DeEssParameters p;
    p.enabled = true;
    p.frequencyHz = s.value (ONDREL_ROW ("deess.frequency"));
    p.thresholdDb = s.value (ONDREL_ROW ("deess.threshold"));
    p.rangeDb = s.value (ONDREL_ROW ("deess.range"));
    p.mode = s.index (ONDREL_ROW ("deess.mode"));
    p.filter = s.index (ONDREL_ROW ("deess.filter"));
    p.listen = s.on (ONDREL_ROW ("deess.listen"));
    p.ratio = s.value (ONDREL_ROW ("deess.ratio"));
    p.attackMs = s.value (ONDREL_ROW ("deess.attack"));
    p.releaseMs = s.value (ONDREL_ROW ("deess.release"));
    return p;
}

SatParameters sat (const float* snapshot) noexcept
{
    // The layout assumed below is five consecutive crossover rows, then six bands of four rows
    // each. If the row table is reordered, the asserts stop the build instead of letting the code
    // read the wrong rows.
    constexpr int firstCrossover = ONDREL_ROW ("sat.cross1");
    constexpr int firstBand = ONDREL_ROW ("sat.b1.drive");
    constexpr int bandStride = ONDREL_ROW ("sat.b2.drive") - firstBand;
    static_assert (ONDREL_ROW ("sat.cross5") == firstCrossover + 4);
    static_assert (ONDREL_ROW ("sat.b6.style") == firstBand + 5 * bandStride + 3);

    const Snapshot s { snapshot };
    SatParameters p;
    p.enabled = true;
    // Choice index 0 means one band, so the record holds a count from 1 upward.
    p.bandCount = s.index (ONDREL_ROW ("sat.bands")) + 1;
    for (int k = 0; k < 5; ++k)
        p.crossovers[(size_t) k] = s.value (firstCrossover + k);
    p.driveDb = s.value (ONDREL_ROW ("sat.drive"));
    p.mix = s.percent (ONDREL_ROW ("sat.mix"));
    for (int b = 0; b < 6; ++b)
    {
        // Band rows are reached by stride. For example, band 2 starts at firstBand + 2 *
        // bandStride, and its style is three rows further on.
        const int row = firstBand + b * bandStride; // drive, mix, level, style
        auto& band = p.bands[(size_t) b];
        band.driveDb = s.value (row);
        band.mix = s.percent (row + 1);
        band.levelDb = s.value (row + 2);
        band.style = s.index (row + 3);
    }
    return p;
}

EqParameters eq (const float* snapshot) noexcept
{
    constexpr int firstBand = ONDREL_ROW ("eq.b1.freq");
    constexpr int bandStride = ONDREL_ROW ("eq.b2.freq") - firstBand;
    // This checks that seven bands of four rows end on the last band's type, the same layout check
    // used for the saturation bands.
    static_assert (ONDREL_ROW ("eq.b7.type") == firstBand + 6 * bandStride + 3);

    const Snapshot s { snapshot };
    EqParameters p;
    p.enabled = s.on (ONDREL_ROW ("eq.enabled"));
    for (int b = 0; b < 7; ++b)
    {
        const int row = firstBand + b * bandStride; // freq, gain, q, type
        // The band array is indexed here with an int, unlike the size_t indices used in sat().
        auto& band = p.bands[b];
        band.freqHz = s.value (row);
        band.gainDb = s.value (row + 1);
        band.q = s.value (row + 2);
        band.type = s.index (row + 3);
    }
    return p;
}

VerbParameters verb (const float* snapshot) noexcept
{
    const Snapshot s { snapshot };
    VerbParameters p;
    p.enabled = s.on (ONDREL_ROW ("verb.enabled"));
    p.size = s.percent (ONDREL_ROW ("verb.size"));
    p.decayS = s.value (ONDREL_ROW ("verb.decay"));
    p.predelayMs = s.value (ONDREL_ROW ("verb.predelay"));
    p.dampingHz = s.value (ONDREL_ROW ("verb.damping"));
    p.lowcutHz = s.value (ONDREL_ROW ("verb.lowcut"));
    p.width = s.percent (ONDREL_ROW ("verb.width"));
    p.duck = s.percent (ONDREL_ROW ("verb.duck"));
    p.mix = s.percent (ONDREL_ROW ("verb.mix"));
    return p;
}

DelayParameters delay (const float* snapshot, double bpm) noexcept
{
    const Snapshot s { snapshot };
    DelayParameters p;
    p.enabled = s.on (ONDREL_ROW ("delay.enabled"));
    p.timeMs = s.value (ONDREL_ROW ("delay.time"));
    p.feedback = s.percent (ONDREL_ROW ("delay.feedback"));
    p.mix = s.percent (ONDREL_ROW ("delay.mix"));
    p.mode = s.index (ONDREL_ROW ("delay.mode"));
    p.lowcutHz = s.value (ONDREL_ROW ("delay.lowcut"));
    p.highcutHz = s.value (ONDREL_ROW ("delay.highcut"));
    p.duck = s.percent (ONDREL_ROW ("delay.duck"));
    p.sync = s.on (ONDREL_ROW ("delay.sync"));
    p.division = s.index (ONDREL_ROW ("delay.division"));
    // The host tempo is narrowed from double to float for the record.
    p.bpm = (float) bpm;
    return p;
}

DriveParameters drive (const float* snapshot) noexcept
{
    const Snapshot s { snapshot };
    DriveParameters p;
    // As in the compressor, this record is always enabled and the processor fades it in and out
    // instead.
    p.enabled = true; // switched by the processor's crossfade instead
    p.driveDb = s.value (ONDREL_ROW ("drive.amount"));
    p.toneHz = s.value (ONDREL_ROW ("drive.tone"));
    p.bias = s.value (ONDREL_ROW ("drive.bias"));
    p.outputDb = s.value (ONDREL_ROW ("drive.output"));
    p.mix = s.percent (ONDREL_ROW ("drive.mix"));
    p.style = s.index (ONDREL_ROW ("drive.style"));
    return p;
}

} // namespace orv::records
