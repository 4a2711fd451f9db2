/*
 * Checks the factory program list in two ways. First, statically, that each preset names every
 * parameter at most once, stays within that parameter's range, and uses whole steps for non-float
 * kinds. Second, through the processor's program interface: hosts see twelve fixed names, and
 * applying a program sets its listed values and resets every other parameter to its default,
 * except tune.key, tune.scale and tune.customMask. Out-of-range indices and renames change
 * nothing, and each setting is announced to listeners without gestures. The fixture supplies the
 * processor, and the statetest helpers read, set and scramble its parameter values.
 */
#include "StateTestSupport.h"

#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <string>

using statetest::allValues;
using statetest::sameValues;
using statetest::valueOf;

namespace
{

// These three parameters survive a program change, so a preset that lists one of them fails the
// first test.
bool isKeptByPrograms (const std::string& id)
{
    return id == "tune.key" || id == "tune.scale" || id == "tune.customMask";
}

/** Counts what the host hears while a program is applied. */
struct HostListener : juce::AudioProcessorListener
{
    // One count per parameter notification; the last test compares this total with a formula built
    // from the preset's size.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Applying a program must not open gestures, so this count must stay zero.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }

    int changes = 0;
    int gestures = 0;
};

} // namespace

using Programs = statetest::ProcessorTest;

TEST (FactoryPresets, EveryValueNamesAParameterOnceAndLiesOnItsRange)
{
    const auto& presets = orv::factoryPresets();
    // The table in the second test and the out-of-range indices 12 and 13 in the fourth test
    // depend on this count of twelve.
    ASSERT_EQ (presets.size(), 12u);

    for (size_t p = 0; p < presets.size(); ++p)
    {
        std::set<std::string> seen;

        for (const auto& setting : presets[p].values)
        {
            SCOPED_TRACE (std::string (presets[p].name) + " / " + setting.id);
            const auto row = orv::parameterIndex (setting.id);
            // An unknown id gives a negative row, and the assertion ends the test before
            // parameterSpecs is indexed with it.
            ASSERT_GE (row, 0) << "no such parameter";

            const auto& spec = orv::parameterSpecs[row];
            // insert reports false for an id this preset has already set, so each repeat fails
            // once.
            EXPECT_TRUE (seen.insert (setting.id).second) << "set twice";
            EXPECT_FALSE (isKeptByPrograms (setting.id));
            EXPECT_GE (setting.value, spec.minimum);
            EXPECT_LE (setting.value, spec.maximum);

            if (spec.kind != orv::ParameterKind::Float)
            {
                // round leaves only whole numbers unchanged, so a choice or switch value such as
                // 2.5 fails here.
                EXPECT_EQ (setting.value, std::round (setting.value)) << "not a whole step";
            }
        }
    }
}

TEST_F (Programs, HostsSeeTwelveNamedProgramsThatApplyTheirValues)
{
    struct Row
    {
        int index;
        const char* name;
        size_t numValues;
        std::vector<std::pair<const char*, float>> spotValues;
    };

    // numValues is the count of settings in the preset, and spotValues samples a few of them after
    // applying. Row 0 lists no settings, so its spot values can only come from the reset to
    // defaults.
    const std::vector<Row> rows {
        { 0, "Init / Blank Canvas", 0, { { "comp.enabled", 0.0f }, { "mix", 100.0f } } },
        { 1, "Natural / Silk", 25, { { "eq.b1.freq", 70.0f }, { "comp.mix", 85.0f }, { "eq.b6.gain", 0.7f } } },
        { 2, "Vexley / Air & Edge", 49, { { "delay.division", 2.0f }, { "eq.b5.freq", 4000.0f }, { "outputGain", -2.0f } } },
        { 3, "Ozzan Rook / Haze", 51, { { "comp.type", 1.0f }, { "eq.b2.freq", 180.0f }, { "verb.damping", 4200.0f } } },
        { 4, "Qeb / Soul Circuit", 46, { { "comp.thrust", 1.0f }, { "drive.style", 0.0f }, { "verb.predelay", 35.0f } } },
        { 5, "Zeph / Chrome", 53, { { "drive.bias", 0.12f }, { "eq.b2.q", 1.2f }, { "sat.b1.style", 2.0f } } },
        { 6, "Lem Harrow / Overdrive", 53, { { "drive.tone", 8500.0f }, { "eq.b2.gain", -3.5f }, { "sat.b3.style", 4.0f } } },
        { 7, "3brisk / Glass", 55, { { "verb.width", 130.0f }, { "sat.b3.level", 1.0f }, { "eq.b1.freq", 120.0f } } },
        { 8, "Hard Lock / Zero", 13, { { "tune.amount", 100.0f }, { "deess.enabled", 1.0f }, { "eq.b1.type", 3.0f } } },
        { 9, "Orrin / Night Flight", 42, { { "eq.b6.freq", 9000.0f }, { "delay.highcut", 5200.0f }, { "outputGain", -3.0f } } },
        { 10, "OrvGate / Vocal Clean", 11, { { "gate.threshold", -43.0f }, { "gate.lowpass", 11000.0f } } },
        { 11, "OrvGate / Hard Stop", 10, { { "gate.attack", 0.1f }, { "gate.knee", 0.0f }, { "gate.range", 96.0f } } },
    };

    ASSERT_EQ (processor->getNumPrograms(), (int) rows.size());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (processor->getProgramName (row.index), juce::String (row.name));
        EXPECT_EQ (orv::factoryPresets()[(size_t) row.index].values.size(), row.numValues);

        processor->setCurrentProgram (row.index);
        EXPECT_EQ (processor->getCurrentProgram(), row.index);

        for (const auto& [id, expected] : row.spotValues)
            EXPECT_NEAR (valueOf (*processor, id), expected, 1.0e-4f) << id;
    }
}

TEST_F (Programs, ApplyingOneResetsEverythingElseButKeepsTheSongKeyScaleAndMask)
{
    // A fixed seed makes scramble produce the same values on every run.
    juce::Random random (9001);

    for (int index = 0; index < processor->getNumPrograms(); ++index)
    {
        SCOPED_TRACE (processor->getProgramName (index));
        statetest::scramble (*processor, random);
        // The kept parameters are set after scrambling, so their expected values are known exactly
        // rather than random.
        statetest::setValue (*processor, "tune.key", 9.0f);          // A
        statetest::setValue (*processor, "tune.scale", 2.0f);        // Minor
        statetest::setValue (*processor, "tune.customMask", 1189.0f);

        processor->setCurrentProgram (index);

        std::map<std::string, float> presetValues;
        for (const auto& setting : orv::factoryPresets()[(size_t) index].values)
            presetValues[setting.id] = setting.value;

        std::vector<float> expected;
        // Expected values are built in parameterSpecs order, which is the order sameValues
        // compares against allValues.
        for (const auto& spec : orv::parameterSpecs)
        {
            const std::string id = spec.id;

            if (id == "tune.key")
                expected.push_back (9.0f);
            else if (id == "tune.scale")
                expected.push_back (2.0f);
            else if (id == "tune.customMask")
                expected.push_back (1189.0f);
            else if (presetValues.count (id) != 0)
                expected.push_back (presetValues[id]);
            else
                expected.push_back (statetest::asSet (*processor, spec.id, spec.defaultValue));
        }

        EXPECT_TRUE (sameValues (expected, allValues (*processor), 1.0e-5f));
    }
}

TEST_F (Programs, IndicesOutsideTheListChangeNothingAndHaveNoName)
{
    juce::Random random (77);
    // Program 3 gives getCurrentProgram a known value that the invalid indices must not disturb.
    // The scramble afterwards means every parameter must also stay as scrambled, not revert to
    // program 3.
    processor->setCurrentProgram (3);
    statetest::scramble (*processor, random);
    const auto before = allValues (*processor);

    // -1 and 12 sit just outside 0 to 11, and INT_MIN and INT_MAX are the extremes of the index
    // type.
    for (const int index : { -1, 12, 13, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (index);
        processor->setCurrentProgram (index);
        EXPECT_TRUE (sameValues (before, allValues (*processor)));
        EXPECT_EQ (processor->getCurrentProgram(), 3);
        EXPECT_TRUE (processor->getProgramName (index).isEmpty());
    }
}

TEST_F (Programs, ReapplyingUndoesEditsAndNamesCannotBeChanged)
{
    processor->setCurrentProgram (5);
    const auto applied = allValues (*processor);

    // The edits touch different modules, including a MIDI parameter; reapplying program 5 must
    // restore all of them to the values it first set.
    statetest::setValue (*processor, "comp.threshold", -50.0f);
    statetest::setValue (*processor, "verb.enabled", 0.0f);
    statetest::setValue (*processor, "midi.cc1", 7.0f);
    processor->setCurrentProgram (5);
    EXPECT_TRUE (sameValues (applied, allValues (*processor)));

    // Renames are tried on valid, edge and invalid indices; every name must still match the
    // factory list afterwards.
    for (const int index : { -1, 0, 5, 11, 12 })
        processor->changeProgramName (index, "Renamed");

    for (int index = 0; index < processor->getNumPrograms(); ++index)
        EXPECT_EQ (processor->getProgramName (index), juce::String (orv::factoryPresets()[(size_t) index].name));
}

TEST_F (Programs, EverySettingIsHostNotifiedWithoutGesturesAndRaisesTheRefreshFlag)
{
    HostListener host;
    processor->addListener (&host);
    // The flag is cleared first, so finding it set later proves the apply raised it.
    processor->parameterChanges.dirty.store (false);

    processor->setCurrentProgram (1);

    const auto settingsOfProgram = (int) orv::factoryPresets()[1].values.size();
    // Every parameter except the three kept ones is notified once by the reset, and each preset
    // setting adds one more. For Natural / Silk's 25 settings that gives numParameters - 3 + 25,
    // so a listed parameter is notified twice.
    EXPECT_EQ (host.changes, orv::numParameters - 3 + settingsOfProgram);
    EXPECT_EQ (host.gestures, 0);
    EXPECT_TRUE (processor->parameterChanges.dirty.load());
    processor->removeListener (&host);
}
