// A host's project restore and program changes in the order a DAW makes them, through the VST3
// bundle: every parameter as the plug-in itself holds it (its own state blob) and as the host
// sees it, and the processed audio, against the same state reached directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "HostRunner.h"

namespace
{
constexpr int numParameters = 217;
const char* const testSignal = "sine:233:0.4:1.5"; // a little off pitch, so that tuning acts on it

/** id -> value of every parameter, and the program index, from the plug-in's own state blob. */
struct PluginState
{
    std::map<std::string, std::string> values;
    std::string program;
};

PluginState readPluginState (const std::string& name)
{
    std::ifstream in (std::filesystem::path (hostrun::workDirectory()) / name, std::ios::binary);
    const std::string blob { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    PluginState state;
    const std::regex param ("<PARAM id=\"([^\"]+)\" value=\"([^\"]+)\"");
    for (std::sregex_iterator it (blob.begin(), blob.end(), param), end; it != end; ++it)
        state.values[(*it)[1]] = (*it)[2];
    std::smatch program;
    if (std::regex_search (blob, program, std::regex ("factoryProgram=\"([0-9]+)\"")))
        state.program = program[1];
    return state;
}

/** index -> normalised value of the plug-in's parameters, as the host sees them. */
std::map<int, std::string> hostValues (const hostrun::Result& result)
{
    std::map<int, std::string> values;
    for (const auto& r : result.records)
        if (r.size() == 4 && ! r[0].empty() && std::isdigit ((unsigned char) r[0][0]) && std::stoi (r[0]) < numParameters)
            values[std::stoi (r[0])] = r[2];
    return values;
}

/** "setn" commands giving each parameter that a DAW lists (Ardour hides those with "MIDI CC "
    in their names) the normalised value in `valueColumn` of the host's listing. */
std::vector<std::string> setEveryParameter (const hostrun::Result& listing, size_t nameColumn, size_t valueColumn)
{
    std::vector<std::string> commands;
    for (const auto& r : listing.records)
        if (r.size() > std::max (nameColumn, valueColumn) && ! r[0].empty() && std::isdigit ((unsigned char) r[0][0])
            && std::stoi (r[0]) < numParameters && r[nameColumn].find ("MIDI CC ") == std::string::npos)
        {
            commands.push_back ("setn");
            commands.push_back (r[0] + "=" + r[valueColumn]);
        }
    return commands;
}

std::vector<std::string> operator+ (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

void expectSameAudio (const std::string& name, const std::string& referenceName)
{
    const auto audio = hostrun::readWav (name);
    const auto reference = hostrun::readWav (referenceName);
    ASSERT_EQ (audio.size(), 2u);
    ASSERT_EQ (reference.size(), 2u);
    ASSERT_EQ (audio[0].size(), reference[0].size());
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < audio[c].size(); ++i)
            ASSERT_EQ (audio[c][i], reference[c][i]) << name << " channel " << c << " sample " << i;
}

void expectProcessed (const std::string& name)
{
    const auto passedThrough = hostrun::run ({ "bypass", "on", "process", testSignal, "input.wav" });
    ASSERT_EQ (passedThrough.exitCode, 0);
    const auto audio = hostrun::readWav (name);
    const auto input = hostrun::readWav ("input.wav");
    ASSERT_EQ (audio.size(), input.size());
    EXPECT_NE (audio[0], input[0]) << name << " is the plain input";
}
} // namespace

// Reopening a project: the host selects the saved program through the program parameter, sets
// every parameter it lists to its saved value, loads the plug-in's state, activates the plug-in
// and processes (Ardour's order). Edits made on top of the program must all come back.
TEST (SessionRestore, ReopeningKeepsTheEditsMadeOnTopOfAProgram)
{
    // The user picks the program, then edits on top of it in later blocks.
    ASSERT_EQ (hostrun::run ({ "program", "4", "process", "silence:0.05", "chosen.wav", "set", "Compression threshold=-31.5", "set", "Reverb decay=5.25", "set",
                               "Saturation mix=80", "set", "Compression ratio=6:1", "set", "Song key=F#", "set",
                               "Gate threshold=-50", "process", "silence:0.05", "saving.wav", "save-state", "project.bin",
                               "save-plugin-state", "saved.bin" })
                  .exitCode,
              0);
    const auto saved = readPluginState ("saved.bin");
    ASSERT_EQ (saved.values.size(), (size_t) numParameters);
    ASSERT_EQ (saved.program, "4");
    ASSERT_EQ (saved.values.at ("comp.threshold"), "-31.5");

    // What the host stored in its project: the values as it reads them back.
    const auto stored = hostrun::run ({ "load-state", "project.bin", "values" });
    ASSERT_EQ (stored.exitCode, 0);

    const auto reference = hostrun::run ({ "load-state", "project.bin", "prepare", "process", testSignal, "reference.wav", "values" });
    ASSERT_EQ (reference.exitCode, 0);

    const auto reopened = hostrun::run (std::vector<std::string> { "program", "4" } + setEveryParameter (stored, 1, 2)
                                        + std::vector<std::string> { "load-state", "project.bin", "prepare", "process", testSignal,
                                                                     "reopened.wav", "values", "save-plugin-state",
                                                                     "reopened.bin" });
    ASSERT_EQ (reopened.exitCode, 0);

    const auto state = readPluginState ("reopened.bin");
    EXPECT_EQ (state.program, "4");
    EXPECT_EQ (state.values, saved.values);
    EXPECT_EQ (hostValues (reopened), hostValues (stored));
    expectSameAudio ("reopened.wav", "reference.wav");
}

// Resetting every parameter and choosing a program before the next block: the program is the
// last word, in the audio and in what the host shows.
TEST (SessionRestore, AProgramChosenRightAfterAResetIsWhatPlays)
{
    const auto listing = hostrun::run ({ "params" });
    ASSERT_EQ (listing.exitCode, 0);

    const auto direct = hostrun::run ({ "program", "2", "process", "silence:0.05", "before.wav", "program", "4",
                                        "process", testSignal, "direct.wav", "values", "save-plugin-state", "direct.bin" });
    ASSERT_EQ (direct.exitCode, 0);
    expectProcessed ("direct.wav");

    const auto afterReset = hostrun::run (std::vector<std::string> { "program", "2", "process", "silence:0.05", "before.wav" }
                                          + setEveryParameter (listing, 2, 7)
                                          + std::vector<std::string> { "program", "4", "process", testSignal, "reset.wav",
                                                                       "values", "save-plugin-state", "reset.bin" });
    ASSERT_EQ (afterReset.exitCode, 0);

    const auto state = readPluginState ("reset.bin");
    const auto expected = readPluginState ("direct.bin");
    EXPECT_EQ (state.program, "4");
    EXPECT_EQ (state.values, expected.values);
    EXPECT_EQ (hostValues (afterReset), hostValues (direct));
    expectSameAudio ("reset.wav", "direct.wav");
}
