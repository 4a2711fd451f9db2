#include "EditorHarness.h"
#include "EditorLook.h"

#include <cmath>
#include <limits>

using namespace orv::editor;

TEST (Look, NoteNamesRoundClampAndRejectNonsense)
{
    const struct
    {
        float note;
        const char* name;
    } rows[] = {
        { 60.0f, "C4" },  { 59.5f, "C4" },   { 61.2f, "C#4" }, { 0.0f, "C-1" },
        { -0.0f, "C-1" }, { 127.0f, "G9" },  { 500.0f, "G9" }, { 69.0f, "A4" },
        { 0.49f, "C-1" }, { 11.5f, "C0" },   { -0.4f, "--" },  { -1.0f, "--" },
        { std::numeric_limits<float>::quiet_NaN(), "--" },
        { std::numeric_limits<float>::infinity(), "--" },
        { -std::numeric_limits<float>::infinity(), "--" },
        { std::numeric_limits<float>::max(), "G9" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (noteName (row.note), juce::String (row.name)) << "note " << row.note;
}
