#pragma once

// Replays saved fuzz inputs (seed corpora and regressions under tests/fuzz) through the checks the
// fuzz targets run, for the ordinary test executables.

#include "FuzzChecks.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace fuzzreplay
{

using Check = fuzzcheck::Findings (*) (const std::uint8_t*, std::size_t);

inline juce::File fuzzFolder()
{
    return juce::File (ONDREL_FUZZ_DIR);
}

/** Every input saved under tests/fuzz/<folder>, in name order; none when the folder is absent. */
inline std::vector<juce::File> inputsIn (const juce::String& folder)
{
    auto files = fuzzFolder().getChildFile (folder).findChildFiles (juce::File::findFiles, false);
    std::sort (files.begin(), files.end());
    return { files.begin(), files.end() };
}

/** Runs every input of the folder through the check; returns how many there were. */
inline int replay (const juce::String& folder, Check check)
{
    const auto inputs = inputsIn (folder);

    for (const auto& file : inputs)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        const auto findings = check (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        EXPECT_TRUE (findings.empty()) << file.getFullPathName() << ":\n" << findings;
    }
    return (int) inputs.size();
}

} // namespace fuzzreplay
