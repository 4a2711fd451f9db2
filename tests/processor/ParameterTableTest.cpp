/*
 * Checks the parameter table against a transcribed CSV fixture, and checks the parameter tree the
 * processor builds from that table. fixture reads the CSV once. kindName and joinChoices turn
 * table values into the fixture's text forms so the two can be compared as strings. The tests
 * cover each table field, rules each kind must obey, the tree's parameter classes, ranges and
 * defaults, default display texts, the raw value pointers, and the stale flag that every change
 * sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "ParameterFixture.h"
#include "PluginProcessor.h"

namespace
{
const std::vector<testkit::FixtureRow>& fixture()
{
    // A function-local static reads the file on the first call only, and every later test shares
    // the rows.
    static const auto rows = testkit::readParameterFixture (ONDREL_TEST_DATA_DIR "/parameters.csv");
    return rows;
}

// Returns the spellings used in the fixture's kind column.
const char* kindName (orv::ParameterKind kind)
{
    switch (kind)
    {
        case orv::ParameterKind::Float: return "Float";
        case orv::ParameterKind::Bool: return "Bool";
        case orv::ParameterKind::Choice: return "Choice";
        case orv::ParameterKind::Int: return "Int";
    }
    // Reached only for a value outside the four named kinds.
    return "?";
}

// Joins with "|", the form spec.choices stores: {"A","B"} gives "A|B", and an empty list gives an
// empty string.
std::string joinChoices (const std::vector<std::string>& choices)
{
    std::string out;
    for (size_t i = 0; i < choices.size(); ++i)
        out += (i > 0 ? "|" : "") + choices[i];
    return out;
}
} // namespace

TEST (ParameterTable, RowsMatchTheTranscribedFixture)
{
    // ASSERT stops the test when the counts differ, because each row.index below indexes
    // parameterSpecs.
    ASSERT_EQ (fixture().size(), (size_t) orv::numParameters);

    for (const auto& row : fixture())
    {
        SCOPED_TRACE (row.id);
        const auto& spec = orv::parameterSpecs[row.index];
        EXPECT_STREQ (spec.id, row.id.c_str());
        EXPECT_STREQ (spec.name, row.name.c_str());
        EXPECT_STREQ (kindName (spec.kind), row.kind.c_str());
        EXPECT_FLOAT_EQ (spec.minimum, (float) row.minimum);
        EXPECT_FLOAT_EQ (spec.maximum, (float) row.maximum);
        EXPECT_FLOAT_EQ (spec.defaultValue, (float) row.defaultValue);
        EXPECT_FLOAT_EQ (spec.interval, (float) row.interval);
        EXPECT_FLOAT_EQ (spec.skew, (float) row.skew);
        EXPECT_STREQ (spec.unit, row.unit.c_str());
        EXPECT_EQ (std::string (spec.choices), joinChoices (row.choices));
        // Each id must map back to its own row, which also rules out two rows sharing an id.
        EXPECT_EQ (orv::parameterIndex (spec.id), row.index);
    }
    EXPECT_EQ (orv::parameterIndex ("no.such"), -1);
}

TEST (ParameterTable, KindsObeyTheirShapeRules)
{
    std::map<std::string, int> counts;
    for (const auto& spec : orv::parameterSpecs)
    {
        SCOPED_TRACE (spec.id);
        ++counts[kindName (spec.kind)];
        const bool midi = std::strncmp (spec.id, "midi.", 5) == 0;
        // midi ids must be exactly the rows at or past numLiveParameters, so every midi row sits
        // after all the others.
        EXPECT_EQ (midi, orv::parameterIndex (spec.id) >= orv::numLiveParameters);

        // The fallthroughs layer the checks: Bool rows also get the Int and Choice checks, and Int
        // rows also get the Choice checks.
        switch (spec.kind)
        {
            case orv::ParameterKind::Bool:
                EXPECT_EQ (spec.minimum, 0.0f);
                EXPECT_EQ (spec.maximum, 1.0f);
                EXPECT_STREQ (spec.unit, "");
                [[fallthrough]];
            case orv::ParameterKind::Int:
                EXPECT_STREQ (spec.choices, "");
                [[fallthrough]];
            case orv::ParameterKind::Choice:
                EXPECT_EQ (spec.interval, 1.0f);
                EXPECT_EQ (spec.skew, 1.0f);
                EXPECT_STREQ (spec.unit, "");
                break;
            case orv::ParameterKind::Float:
                EXPECT_STREQ (spec.choices, "");
                break;
        }

        if (spec.kind == orv::ParameterKind::Choice)
        {
            const auto labels = juce::StringArray::fromTokens (spec.choices, "|", "");
            EXPECT_EQ (spec.minimum, 0.0f);
            // A choice's range runs from 0 to the number of labels minus one; three labels give a
            // maximum of 2.
            EXPECT_EQ (spec.maximum, (float) (labels.size() - 1));
        }
    }

    EXPECT_EQ (counts["Float"], 123);
    EXPECT_EQ (counts["Bool"], 33);
    EXPECT_EQ (counts["Choice"], 33);
    EXPECT_EQ (counts["Int"], 28);
}

TEST (ParameterTree, IsBuiltFromTheTableInOrder)
{
    OndrelProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), orv::numParameters);

    for (const auto& row : fixture())
    {
        SCOPED_TRACE (row.id);
        // Indexing the tree by the row's table index checks that the tree keeps table order.
        auto* p = params[row.index];
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, juce::String (row.id));
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_EQ (p->getName (1024), juce::String (row.name));
        EXPECT_EQ (processor.parameters.getParameter (row.id), p);

        if (row.kind == "Float")
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
            ASSERT_NE (f, nullptr);
            EXPECT_FLOAT_EQ (f->range.start, (float) row.minimum);
            EXPECT_FLOAT_EQ (f->range.end, (float) row.maximum);
            EXPECT_FLOAT_EQ (f->range.interval, (float) row.interval);
            EXPECT_FLOAT_EQ (f->range.skew, (float) row.skew);
            EXPECT_FALSE (f->range.symmetricSkew);
            EXPECT_EQ (f->getLabel(), juce::String (row.unit));
            // The EQ band Q default 0.7071 lies off its 0.001 grid and is snapped to 0.707.
            EXPECT_NEAR (f->convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1.0e-3);
            EXPECT_NEAR (f->get(), row.defaultValue, 1.0e-3);
        }
        else if (row.kind == "Bool")
        {
            auto* b = dynamic_cast<juce::AudioParameterBool*> (p);
            ASSERT_NE (b, nullptr);
            EXPECT_EQ (b->get(), row.defaultValue > 0.5);
        }
        else if (row.kind == "Choice")
        {
            auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
            ASSERT_NE (c, nullptr);
            ASSERT_EQ ((size_t) c->choices.size(), row.choices.size());
            for (size_t k = 0; k < row.choices.size(); ++k)
                EXPECT_EQ (c->choices[(int) k], juce::String (row.choices[k]));
            // A choice default is stored as a float index and truncated to compare.
            EXPECT_EQ (c->getIndex(), (int) row.defaultValue);
        }
        else
        {
            auto* n = dynamic_cast<juce::AudioParameterInt*> (p);
            ASSERT_NE (n, nullptr);
            EXPECT_EQ (n->getRange().getStart(), (int) row.minimum);
            EXPECT_EQ (n->getRange().getEnd(), (int) row.maximum);
            EXPECT_EQ (n->get(), (int) row.defaultValue);
        }
    }
}

TEST (ParameterTree, ChoiceAndSwitchDefaultsAsUsersSeeThem)
{
    OndrelProcessor processor;
    const std::pair<const char*, const char*> texts[] = {
        { "comp.ratio", "2:1" },       { "comp.attack", "10 ms" },   { "sat.bands", "3" },
        { "delay.mode", "Ping Pong" }, { "delay.division", "1/4" },  { "midi.bendMode", "Continuous" },
        { "tune.enabled", "Off" },     { "midi.pitchEnabled", "On" }, { "midi.monitorVoice", "On" },
        { "tune.customMask", "4095" }, { "midi.customMask", "4095" },
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ (processor.parameters.getParameter (id)->getCurrentValueAsText(), juce::String (text)) << id;
}

TEST (ParameterTree, RawValuesFollowTheirRows)
{
    OndrelProcessor processor;
    for (int i = 0; i < orv::numParameters; ++i)
        EXPECT_EQ (processor.rawValues[(size_t) i], processor.parameters.getRawParameterValue (orv::parameterSpecs[i].id)) << i;

    // A normalised 1.0 is the top of the range, and the raw slot shows it unnormalised as 2.
    processor.parameters.getParameter ("chainOrder")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.rawValues[3]->load(), 2.0f);
    processor.parameters.getParameter ("gate.external")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.rawValues[146]->load(), 1.0f);
}

TEST (ParameterTree, EveryChangeMarksTheEngineSettingsStale)
{
    OndrelProcessor processor;
    // A new processor starts stale, so its first block refreshes.
    EXPECT_TRUE (processor.parameterChanges.dirty.load());

    for (const char* id : { "inputGain", "comp.threshold", "eq.b3.type", "midi.cc2.inMax" })
    {
        // Cleared before each change, so only that change can set the flag again.
        processor.parameterChanges.dirty.store (false);
        auto* p = processor.parameters.getParameter (id);
        // Jumps to the opposite side of 0.5, so the value always actually changes.
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.25f : 0.75f);
        EXPECT_TRUE (processor.parameterChanges.dirty.load()) << id;
    }
}
