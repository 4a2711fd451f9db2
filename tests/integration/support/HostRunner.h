#pragma once

// Runs the headless VST3 test host on the built bundle and parses its tab-separated output.

#include <string>
#include <vector>

namespace hostrun
{

struct Result
{
    int exitCode = -1;
    std::vector<std::vector<std::string>> records; // stdout, one record per line, split at tabs

    /** The records whose first field is `key`. */
    std::vector<std::vector<std::string>> withKey (const std::string& key) const;
    /** Second field of the first record whose first field is `key`, or "" when none. */
    std::string value (const std::string& key) const;
};

/** Runs the host with the bundle, options (e.g. "--rate", "44100") and commands, in a fresh
    working directory under the test's temporary folder, and returns its output. */
Result run (const std::vector<std::string>& arguments);

/** The working directory the host runs in (files named in commands are relative to it). */
std::string workDirectory();

/** Reads a 32-bit float WAV written by the host: one vector per channel. */
std::vector<std::vector<float>> readWav (const std::string& path);

/** Writes channels of equal length as a 32-bit float WAV in the working directory, for the
    host to read as a source. */
void writeWav (const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate);

} // namespace hostrun
