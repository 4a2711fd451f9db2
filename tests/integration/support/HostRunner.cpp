/*
 * Runs the test host on the built bundle through a shell, inside a work directory made once per
 * process, and splits everything it prints into tab-separated records. withKey and value search
 * those records by their first field. readWav and writeWav exchange 32-bit float WAV files in that
 * same directory, so a file name given to run refers to the same file later read with readWav.
 */
#include "HostRunner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace hostrun
{
namespace
{
std::string quote (const std::string& s)
{
    // Wraps the text in single quotes and turns each quote inside into '\'' (close, escaped quote,
    // reopen), so it's becomes 'it'\''s' and reaches the host as one argument.
    std::string out = "'";
    for (char c : s)
        out += (c == '\'') ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

std::vector<std::string> split (const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in (line);
    while (std::getline (in, field, separator))
        fields.push_back (field);
    // getline drops an empty last field, so "a\tb\t" would give two fields; one empty field is
    // added back to keep three. An empty line gives no fields at all.
    if (! line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}
} // namespace

std::vector<std::vector<std::string>> Result::withKey (const std::string& key) const
{
    std::vector<std::vector<std::string>> out;
    for (const auto& r : records)
        if (! r.empty() && r[0] == key)
            out.push_back (r);
    return out;
}

// Only the first matching record counts; an absent key, or a record holding just the key, gives an
// empty string.
std::string Result::value (const std::string& key) const
{
    for (const auto& r : records)
        if (r.size() > 1 && r[0] == key)
            return r[1];
    return {};
}

std::string workDirectory()
{
    static const std::string dir = [] {
        // The directory is named after the process id so that test processes running side by side
        // keep their files apart; the static is initialised once per process.
        auto path = std::filesystem::temp_directory_path() / ("ondrel-host-" + std::to_string (::getpid()));
        std::filesystem::create_directories (path);
        return path.string();
    }();
    return dir;
}

Result run (const std::vector<std::string>& arguments)
{
    std::string command = "cd " + quote (workDirectory()) + " && " + quote (ONDREL_TESTHOST) + " " + quote (ONDREL_VST3_BUNDLE);
    for (const auto& a : arguments)
        command += " " + quote (a);
    // Error output is merged into standard output, so the host's messages also become records.
    command += " 2>&1";

    Result result;
    FILE* pipe = ::popen (command.c_str(), "r");
    if (pipe == nullptr)
        return result;

    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = std::fread (chunk, 1, sizeof chunk, pipe)) > 0)
        output.append (chunk, n);
    const int status = ::pclose (pipe);
    // A host killed by a signal, or one that did not exit normally in any other way, reports -1.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;

    std::istringstream lines (output);
    std::string line;
    while (std::getline (lines, line))
        result.records.push_back (split (line, '\t'));
    return result;
}

std::vector<std::vector<float>> readWav (const std::string& path)
{
    std::ifstream in (std::filesystem::path (workDirectory()) / path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    auto u16 = [&] (size_t at) { std::uint16_t v; std::memcpy (&v, bytes.data() + at, 2); return v; };
    auto u32 = [&] (size_t at) { std::uint32_t v; std::memcpy (&v, bytes.data() + at, 4); return v; };

    // Anything that is not a RIFF/WAVE file gives no channels.
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return {};

    int channels = 0;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id (bytes.data() + at, 4);
        const std::uint32_t size = u32 (at + 4);
        // The channel count sits 2 bytes into the fmt body, after the format tag; the tag itself
        // is not checked, and samples are always read as 4-byte floats.
        if (id == "fmt ")
            channels = u16 (at + 10);
        else if (id == "data" && channels > 0)
        {
            // Interleaved frames are split per channel: a data chunk of 384000 bytes in stereo is
            // 48000 frames.
            const size_t frames = size / (4u * (size_t) channels);
            std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> (frames));
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    std::memcpy (&out[(size_t) c][f], bytes.data() + at + 8 + (f * (size_t) channels + (size_t) c) * 4, 4);
            return out;
        }
        // Chunks are padded to an even length, so an odd size skips one extra byte.
        at += 8 + size + (size & 1u);
    }
    return {};
}

void writeWav (const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate)
{
    const auto numChannels = (std::uint16_t) channels.size();
    // The frame count comes from the first channel; every other channel must be at least that
    // long.
    const auto frames = (std::uint32_t) (channels.empty() ? 0 : channels[0].size());
    const std::uint32_t dataBytes = frames * numChannels * 4u;

    std::string bytes;
    auto text = [&] (const char* t) { bytes.append (t, 4); };
    auto u16 = [&] (std::uint16_t v) { bytes.append (reinterpret_cast<const char*> (&v), 2); };
    auto u32 = [&] (std::uint32_t v) { bytes.append (reinterpret_cast<const char*> (&v), 4); };

    text ("RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    u32 (36u + dataBytes);
    text ("WAVE");
    text ("fmt ");
    u32 (16);
    u16 (3); // IEEE float
    u16 (numChannels);
    u32 ((std::uint32_t) sampleRate);
    // Bytes per second and bytes per frame: 48000 Hz in stereo gives 384000 and 8.
    u32 ((std::uint32_t) sampleRate * numChannels * 4u);
    u16 ((std::uint16_t) (numChannels * 4u));
    u16 (32);
    text ("data");
    u32 (dataBytes);
    for (std::uint32_t f = 0; f < frames; ++f)
        for (const auto& channel : channels)
            bytes.append (reinterpret_cast<const char*> (&channel[f]), 4);

    std::ofstream out (std::filesystem::path (workDirectory()) / path, std::ios::binary);
    out.write (bytes.data(), (std::streamsize) bytes.size());
}

} // namespace hostrun
