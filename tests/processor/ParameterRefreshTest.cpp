#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EngineRecords.h"
#include "ProcessorRig.h"

using testkit::ProcessorRig;

namespace
{
/** Every parameter at its table default, with some rows overridden. */
struct Snapshot
{
    float values[orv::numParameters];

    Snapshot()
    {
        for (int i = 0; i < orv::numParameters; ++i)
            values[i] = orv::parameterSpecs[i].defaultValue;
    }

    Snapshot& with (const char* id, float value)
    {
        values[orv::parameterIndex (id)] = value;
        return *this;
    }
};

class TempoHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }

    bool hasPosition = true;
    std::optional<double> bpm;
};
} // namespace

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
    EXPECT_EQ (orv::records::comp (Snapshot().with ("comp.ratio", 9.0f).values).ratio, 100.0f);

    EXPECT_EQ (orv::records::sat (Snapshot().with ("sat.bands", 0.0f).values).bandCount, 1);
    EXPECT_EQ (orv::records::sat (Snapshot().with ("sat.bands", 5.0f).values).bandCount, 6);
    EXPECT_EQ (orv::records::delay (Snapshot().with ("delay.mode", 2.0f).values, 120.0).mode, 2);
    EXPECT_EQ (orv::records::gate (Snapshot().with ("gate.detector", 1.0f).values, false).detector, 1);
    EXPECT_TRUE (orv::records::comp (Snapshot().with ("comp.type", 1.0f).values).oldTopology);
    EXPECT_EQ (orv::records::pitch (Snapshot().with ("tune.customMask", 2730.0f).values, false, -1.0f).customMask, 2730);
}

TEST (ParameterRefresh, PercentSwitchAndPlainFields)
{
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
    EXPECT_FLOAT_EQ (gate.link, 0.4f);
    EXPECT_FLOAT_EQ (gate.mix, 0.25f);
    EXPECT_FLOAT_EQ (gate.thresholdDb, -40.0f);
    EXPECT_FLOAT_EQ (orv::records::verb (s.values).width, 1.5f);
    EXPECT_FLOAT_EQ (orv::records::pitch (s.values, false, -1.0f).amount, 0.8f);
    EXPECT_FLOAT_EQ (orv::records::delay (s.values, 120.0).feedback, 0.95f);

    const auto eq = orv::records::eq (s.values);
    EXPECT_TRUE (eq.enabled);
    EXPECT_EQ (eq.bands[6].gainDb, -6.5f);
    EXPECT_EQ (eq.bands[6].type, 2);
    EXPECT_EQ (eq.bands[0].freqHz, 80.0f);
    EXPECT_EQ (eq.bands[6].freqHz, 14000.0f);

    const auto sat = orv::records::sat (s.values);
    EXPECT_EQ (sat.bands[5].levelDb, -3.0f);
    EXPECT_EQ (sat.bands[5].style, 4);
    EXPECT_EQ (sat.crossovers[4], 12000.0f);
    EXPECT_EQ (sat.crossovers[0], 60.0f);
    EXPECT_EQ (orv::records::drive (s.values).bias, -0.25f);

    // The switched stages are always sent on: the processor crossfades them.
    EXPECT_TRUE (orv::records::comp (s.values).enabled);
    EXPECT_TRUE (orv::records::deEss (s.values).enabled);
    EXPECT_TRUE (orv::records::sat (s.values).enabled);
    EXPECT_TRUE (orv::records::drive (s.values).enabled);
}

TEST (ParameterRefresh, GateIsOffWhileTheHostBypasses)
{
    const auto s = Snapshot().with ("gate.enabled", 1.0f);
    EXPECT_TRUE (orv::records::gate (s.values, false).enabled);
    EXPECT_FALSE (orv::records::gate (s.values, true).enabled);
}

TEST (ParameterRefresh, MidiTargetOnlyWithMidiTargetsOn)
{
    EXPECT_EQ (orv::records::pitch (Snapshot().values, true, 64.0f).targetNote, -1.0f);
    const auto p = orv::records::pitch (Snapshot().with ("tune.midi", 1.0f).values, true, 64.0f);
    EXPECT_EQ (p.targetNote, 64.0f);
    EXPECT_TRUE (p.analyse);
}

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
        ProcessorRig rig (48000.0, 512);
        TempoHead head;
        head.hasPosition = c.hasPosition;
        head.bpm = c.bpm;
        rig.processor.setPlayHead (&head);
        juce::MidiBuffer midi;
        rig.block ({ std::vector<float> (64, 0.0f) }, midi);
        EXPECT_EQ (rig.processor.lastBpm, c.expected) << (c.bpm ? *c.bpm : -1.0);
        rig.processor.setPlayHead (nullptr);
    }

    // Outside a host block the play head is not asked: prepare keeps the last tempo.
    ProcessorRig rig (48000.0, 512);
    TempoHead head;
    head.bpm = 90.0;
    rig.processor.setPlayHead (&head);
    rig.processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (rig.processor.lastBpm, 120.0);
    rig.processor.setPlayHead (nullptr);
}

TEST (ParameterRefresh, RunsOnlyWhenSomethingFeedingItChanged)
{
    ProcessorRig rig (48000.0, 512);
    auto& p = rig.processor;
    juce::MidiBuffer midi;
    const std::vector<std::vector<float>> silence { std::vector<float> (64, 0.0f) };

    rig.block (silence, midi);
    p.snapshot[0] = 99.0f; // marks whether the next block copied the tree again
    rig.block (silence, midi);
    EXPECT_EQ (p.snapshot[0], 99.0f);

    p.editorOpen = true; // opening the editor alone refreshes, and turns pitch analysis on
    rig.block (silence, midi);
    EXPECT_EQ (p.snapshot[0], 0.0f);
    EXPECT_TRUE (p.pitchParameters.analyse);

    p.snapshot[0] = 99.0f;
    rig.block (silence, midi, true); // the host bypass refreshes too
    EXPECT_EQ (p.snapshot[0], 0.0f);

    p.snapshot[0] = 99.0f;
    rig.set ("midi.cc1", 5.0f); // any parameter, even one nothing reads
    rig.block (silence, midi, true);
    EXPECT_EQ (p.snapshot[0], 0.0f);
}
