#pragma once

// The parameter table as transcribed into tests/data/parameters.csv, independently of the code,
// so that tests can compare what the plug-in builds against it.

#include <string>
#include <vector>

namespace testkit
{

struct FixtureRow
{
    int index = 0;
    std::string id, name, kind, unit;
    double minimum = 0, maximum = 0, defaultValue = 0, interval = 0, skew = 1;
    std::vector<std::string> choices;
};

/** Reads the fixture; fails (returns fewer rows) when the file is missing or malformed. */
std::vector<FixtureRow> readParameterFixture (const std::string& csvPath);

} // namespace testkit
