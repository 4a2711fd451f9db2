/*
 * Reads the parameter fixture CSV into FixtureRow values. The header line is skipped, each later
 * line must split at commas into eleven fields, numbers go through std::stoi and std::stod, and
 * the last field is split again at '|' into the choices. A missing file yields no rows.
 */
#include "ParameterFixture.h"

#include <fstream>
#include <sstream>

namespace testkit
{
namespace
{
// Keeps empty fields and always returns at least one: "a,,b" gives {"a", "", "b"} and "" gives
// {""}. No quoting is recognised.
std::vector<std::string> splitAt (const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    for (char c : text)
    {
        if (c == separator)
        {
            fields.push_back (field);
            field.clear();
        }
        else
            field += c;
    }
    fields.push_back (field);
    return fields;
}
} // namespace

std::vector<FixtureRow> readParameterFixture (const std::string& csvPath)
{
    std::ifstream in (csvPath);
    std::string line;
    std::vector<FixtureRow> rows;
    std::getline (in, line); // header

    while (std::getline (in, line))
    {
        const auto f = splitAt (line, ',');
        // Reading stops at the first line with another field count, a blank line included; rows
        // after it are dropped.
        if (f.size() != 11)
            break;
        FixtureRow r;
        r.index = std::stoi (f[0]);
        r.id = f[1];
        r.name = f[2];
        r.kind = f[3];
        // A numeric field holding no number makes std::stod or std::stoi throw
        // std::invalid_argument, so such a row ends the read with an exception instead of a short
        // result.
        r.minimum = std::stod (f[4]);
        r.maximum = std::stod (f[5]);
        r.defaultValue = std::stod (f[6]);
        r.interval = std::stod (f[7]);
        r.skew = std::stod (f[8]);
        r.unit = f[9];
        if (! f[10].empty())
            r.choices = splitAt (f[10], '|');
        rows.push_back (r);
    }
    return rows;
}

} // namespace testkit
