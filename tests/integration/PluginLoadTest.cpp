// The built VST3 bundle, loaded through the VST3 interface by the headless test host.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "HostRunner.h"
#include "ParameterFixture.h"

namespace
{
// Read once on first use and kept for the process; every test that calls it shares the same rows,
// one per parameter.
const std::vector<testkit::FixtureRow>& fixture()
{
    static const auto rows = testkit::readParameterFixture (ONDREL_TEST_DATA_DIR "/parameters.csv");
    return rows;
}

/** The plain value a host's normalised value stands for, by the row's own range. */
double plainValue (const testkit::FixtureRow& row, double normalised)
{
    // Bool is on above one half. Float undoes the skew: with range 0 to 100 and skew 0.5,
    // normalised 0.5 becomes 0.5 squared, 0.25, so 25. Other kinds round to a whole step: range 0
    // to 11 at 0.5 gives 5.5, rounded away from zero to 6.
    if (row.kind == "Bool")
        return normalised > 0.5 ? 1.0 : 0.0;
    if (row.kind == "Float")
        return row.minimum + (row.maximum - row.minimum) * std::pow (normalised, 1.0 / row.skew);
    return row.minimum + std::round (normalised * (row.maximum - row.minimum));
}
} // namespace

TEST (PluginLoad, IdentifiesItselfToTheHost)
{
    const auto result = hostrun::run ({ "info" });
    ASSERT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.value ("name"), "Ondrel+");
    EXPECT_EQ (result.value ("manufacturer"), "Quorrel Co");
    EXPECT_EQ (result.value ("version"), "1.1.0");
    EXPECT_EQ (result.value ("category"), "Fx|Dynamics|Distortion|PitchShift");
    EXPECT_EQ (result.value ("acceptsMidi"), "1");
    EXPECT_EQ (result.value ("producesMidi"), "0");
    EXPECT_EQ (result.value ("hasEditor"), "1");
    EXPECT_EQ (result.value ("bypassParameter"), "1");

    // Each bus record carries direction, index, name, channel count and whether it starts enabled;
    // the sidechain is offered as stereo but starts disabled.
    const auto buses = result.withKey ("bus");
    ASSERT_EQ (buses.size(), 3u);
    EXPECT_EQ (buses[0], (std::vector<std::string> { "bus", "input", "0", "Input", "2", "enabled" }));
    EXPECT_EQ (buses[1], (std::vector<std::string> { "bus", "input", "1", "Sidechain", "2", "disabled" }));
    EXPECT_EQ (buses[2], (std::vector<std::string> { "bus", "output", "0", "Output", "2", "enabled" }));
}

TEST (PluginLoad, OffersTheParameterTableInOrder)
{
    const auto result = hostrun::run ({ "params" });
    ASSERT_EQ (result.exitCode, 0);
    ASSERT_EQ (fixture().size(), 217u);
    ASSERT_GE (result.records.size(), 218u);

    // The table's rows come first, then the wrapper's bypass and program parameters; hidden
    // MIDI-controller parameters follow and are not automatable.
    int automatable = 0;
    // A record counts when it has all eleven fields and field 4 reads "1", the mark each table row
    // is expected to carry below; the wrapper's two parameters are left out by name.
    for (const auto& r : result.records)
        if (r.size() == 11 && r[4] == "1" && r[2] != "Bypass" && r[2] != "Program")
            ++automatable;
    EXPECT_EQ (automatable, 217);
    EXPECT_EQ (result.records[217][2], "Bypass");
    EXPECT_EQ (result.records[218][2], "Program");

    for (const auto& row : fixture())
    {
        SCOPED_TRACE (row.id);
        // The fixture's index column picks the host record, so the table's order is checked row by
        // row.
        const auto& r = result.records[(size_t) row.index];
        ASSERT_EQ (r.size(), 11u);
        EXPECT_EQ (r[2], row.name);
        EXPECT_EQ (r[3], row.unit);
        EXPECT_EQ (r[4], "1");

        const double normalisedDefault = std::stod (r[7]);
        // The host's normalised default is mapped back through the row's range. Floats get the
        // larger of 1e-3 and 1e-5 of the range, so a range of 20000 allows 0.2, while stepped
        // kinds must land exactly.
        const double tolerance = row.kind == "Float" ? std::max (1.0e-3, 1.0e-5 * (row.maximum - row.minimum)) : 1.0e-6;
        EXPECT_NEAR (plainValue (row, normalisedDefault), row.defaultValue, tolerance);

        // For choices, fields 8, 9 and 10 are the texts at the minimum, the maximum and the
        // default; the default value doubles as the choice index.
        if (row.kind == "Choice")
        {
            EXPECT_EQ (r[8], row.choices.front());
            EXPECT_EQ (r[9], row.choices.back());
            EXPECT_EQ (r[10], row.choices[(size_t) row.defaultValue]);
        }
        else if (row.kind == "Bool")
        {
            EXPECT_EQ (r[8], "Off");
            EXPECT_EQ (r[9], "On");
        }
        else
        {
            // Numeric kinds print their ends as numbers, which are compared after parsing rather
            // than as text.
            EXPECT_NEAR (std::stod (r[8]), row.minimum, 1.0e-6) << r[8];
            EXPECT_NEAR (std::stod (r[9]), row.maximum, 1.0e-6) << r[9];
        }
    }
}

TEST (PluginLoad, AcceptsOnlyTheSupportedBusLayouts)
{
    const auto result = hostrun::run ({ "layouts" });
    ASSERT_EQ (result.exitCode, 0);

    // Each entry reads main input/main output/sidechain: the main buses must match and be mono or
    // stereo, and the sidechain may be absent, mono or stereo but not three channels.
    const std::pair<const char*, const char*> expected[] = {
        { "stereo/stereo/none", "accepted" }, { "stereo/stereo/mono", "accepted" },
        { "stereo/stereo/stereo", "accepted" }, { "stereo/stereo/3", "refused" },
        { "mono/mono/none", "accepted" },     { "mono/mono/mono", "accepted" },
        { "mono/mono/stereo", "accepted" },   { "mono/stereo/none", "refused" },
        { "stereo/mono/none", "refused" },    { "3/3/none", "refused" },
    };
    const auto layouts = result.withKey ("layout");
    ASSERT_EQ (layouts.size(), std::size (expected));
    for (size_t i = 0; i < layouts.size(); ++i)
    {
        EXPECT_EQ (layouts[i][1], expected[i].first);
        EXPECT_EQ (layouts[i][2], expected[i].second) << expected[i].first;
    }
}

TEST (PluginLoad, EditorOpensAndClosesRepeatedlyInTheHost)
{
    // The editor needs a window system, so without one the test is skipped rather than failed.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display";

    const auto result = hostrun::run ({ "editor", "6", "150", "info" });
    ASSERT_EQ (result.exitCode, 0);
    const auto openings = result.withKey ("editor");
    ASSERT_EQ (openings.size(), 6u);
    for (const auto& record : openings)
    {
        ASSERT_EQ (record.size(), 4u);
        // Every one of the six openings reports the same editor size in field 3.
        EXPECT_EQ (record[3], "1120x740");
    }
    // The plug-in still answers after the last close.
    EXPECT_EQ (result.value ("name"), "Ondrel+");
}
