// Factory programs and the state blob as a VST3 host sees them.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "HostRunner.h"

namespace
{
// Files live in the host's work directory; a missing file reads as an empty vector.
std::vector<char> readFile (const std::string& name)
{
    std::ifstream in (std::filesystem::path (hostrun::workDirectory()) / name, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeFile (const std::string& name, const std::vector<char>& bytes)
{
    std::ofstream out (std::filesystem::path (hostrun::workDirectory()) / name, std::ios::binary);
    out.write (bytes.data(), (std::streamsize) bytes.size());
}

/** index -> text of every parameter, from the host's "values" listing. */
std::map<int, std::string> valuesOf (const hostrun::Result& result)
{
    std::map<int, std::string> values;
    // Only records of four fields whose first field is a parameter index below 217 count, so the
    // wrapper's Bypass and Program entries and the info lines drop out; field 3 holds the value as
    // text.
    for (const auto& r : result.records)
        if (r.size() == 4 && ! r[0].empty() && std::isdigit ((unsigned char) r[0][0]) && std::stoi (r[0]) < 217)
            values[std::stoi (r[0])] = r[3];
    return values;
}
} // namespace

TEST (ProgramsAndState, HostListsTheTwelvePrograms)
{
    const auto result = hostrun::run ({ "info" });
    ASSERT_EQ (result.exitCode, 0);
    // The names are listed in the host's program order, so index i must carry names[i].
    const char* names[] = { "Init / Blank Canvas",    "Natural / Silk",       "Vexley / Air & Edge",
                            "Ozzan Rook / Haze",      "Qeb / Soul Circuit",   "Zeph / Chrome",
                            "Lem Harrow / Overdrive", "3brisk / Glass",       "Hard Lock / Zero",
                            "Orrin / Night Flight",   "OrvGate / Vocal Clean", "OrvGate / Hard Stop" };
    EXPECT_EQ (result.value ("programs"), "12");
    const auto programs = result.withKey ("program");
    ASSERT_EQ (programs.size(), 12u);
    for (size_t i = 0; i < programs.size(); ++i)
        EXPECT_EQ (programs[i][2], names[i]);

    const auto params = hostrun::run ({ "params" });
    ASSERT_GT (params.records.size(), 218u);
    // Record 218 is the wrapper's program parameter, after the 217 table parameters and Bypass;
    // its field 6 must agree with the twelve programs.
    const auto& programParameter = params.records[218];
    ASSERT_EQ (programParameter.size(), 11u);
    EXPECT_EQ (programParameter[2], "Program");
    EXPECT_EQ (programParameter[6], "12");
}

// The program survives the host's save and restore, and the song key stays as the user set it.
TEST (ProgramsAndState, SelectingAProgramAppliesIt)
{
    // The key is set before the program is chosen, so the program must leave it alone; the state
    // then goes through a save and a load in a fresh run.
    ASSERT_EQ (hostrun::run ({ "set", "Song key=D", "program", "10", "save-state", "program10.bin" }).exitCode, 0);
    const auto result = hostrun::run ({ "load-state", "program10.bin", "info", "values" });
    ASSERT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.value ("currentProgram"), "10");
    const auto values = valuesOf (result);
    // These indexes follow the parameter table's order, so the checks must move with any
    // reordering.
    EXPECT_EQ (values.at (125), "On");     // gate.enabled
    EXPECT_EQ (values.at (126), "-43.00"); // gate.threshold
    EXPECT_EQ (values.at (5), "D");        // the song key is kept
}

TEST (ProgramsAndState, StateBlobRoundTripsIntoAFreshInstance)
{
    ASSERT_EQ (hostrun::run ({ "program", "9", "set", "Song key=F#", "set", "Compression threshold=-31.5", "set",
                               "MIDI CC 3=17", "save-state", "first.bin", "save-plugin-state", "plugin.bin" })
                   .exitCode,
               0);

    // The plug-in's own blob: magic number, text length, one line of XML and a zero byte.
    const auto blob = readFile ("plugin.bin");
    // The blob must hold 8 header bytes plus the text and its zero byte; the magic and the length
    // are read in the machine's byte order.
    ASSERT_GT (blob.size(), 9u);
    std::uint32_t magic = 0, length = 0;
    std::memcpy (&magic, blob.data(), 4);
    std::memcpy (&length, blob.data() + 4, 4);
    EXPECT_EQ (magic, 0x21324356u);
    // 8 + length must fall inside the blob so that the zero byte after the text can be read.
    ASSERT_LT (8u + length, blob.size());
    const std::string xml (blob.data() + 8, length);
    EXPECT_EQ (blob[8 + length], '\0');
    EXPECT_EQ (xml.find ('\n'), std::string::npos);
    EXPECT_NE (xml.find ("<OndrelState"), std::string::npos);
    EXPECT_NE (xml.find ("factoryProgram=\"9\""), std::string::npos);

    // The restored state is saved again and loaded once more; the second load must give the same
    // values, so a round trip changes nothing.
    const auto restored = hostrun::run ({ "load-state", "first.bin", "info", "values", "save-state", "second.bin" });
    ASSERT_EQ (restored.exitCode, 0);
    EXPECT_EQ (restored.value ("currentProgram"), "9");
    const auto after = valuesOf (restored);
    ASSERT_EQ (after.size(), 217u);
    EXPECT_EQ (after.at (5), "F#");
    EXPECT_EQ (after.at (17), "-31.50");
    EXPECT_EQ (after.at (180), "17"); // midi.cc3
    EXPECT_EQ (after.at (4), "On");   // tune.enabled, from program 9

    const auto again = hostrun::run ({ "load-state", "second.bin", "info", "values" });
    EXPECT_EQ (again.value ("currentProgram"), "9");
    EXPECT_EQ (valuesOf (again), after);
}

TEST (ProgramsAndState, GarbageStateChangesNothing)
{
    // Neither file is a valid blob: one is plain bytes, the other 200000 opening brackets that
    // nest as deeply as a parser would follow. Both runs must exit normally, with every value as a
    // fresh instance has it except the key set just before.
    writeFile ("garbage.bin", std::vector<char> (4096, 'x'));
    auto nested = std::vector<char> (200000, '<');
    writeFile ("nested.bin", nested);

    const auto fresh = hostrun::run ({ "values" });
    for (const char* file : { "garbage.bin", "nested.bin" })
    {
        const auto result = hostrun::run ({ "set", "Song key=E", "load-state", file, "values" });
        ASSERT_EQ (result.exitCode, 0) << file;
        auto expected = valuesOf (fresh);
        expected[5] = "E";
        EXPECT_EQ (valuesOf (result), expected) << file;
    }
}
