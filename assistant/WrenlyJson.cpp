/*
 * Converts between JSON text and the framework's var values, using a strict reader and a
 * fixed-format writer. parseJson hands the string's UTF-8 bytes to StrictReader, which walks them
 * with a single cursor by recursive descent: readValue looks at the first byte and hands off to
 * the object, array, string, literal or number reader, and reading stops at the first byte that
 * breaks the grammar. toJson runs writeValue recursively over a var, sending strings through
 * writeString and doubles through writeNumber, all into one memory stream. Neither direction keeps
 * state between calls.
 */
#include "WrenlyInternal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// The framework's own JSON reader accepts text after the top-level value, single-quoted strings
// and unknown escapes, wraps integers that overflow 64 bits, joins escaped surrogate pairs
// wrongly and recurses without limit; its writer ignores the decimal-places argument for doubles
// and writes BEL as "\a". Replies come from outside, so both directions are done here.

namespace orv::detail
{

namespace
{

// Top-level containers count as depth 1, so at most 64 nested objects or arrays are accepted and
// the recursion depth stays bounded.
constexpr int maxNestingDepth = 64;

bool isJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as one to four UTF-8 bytes. readString passes only values up to 0x10FFFF
// and never a surrogate half, because halves are either joined or replaced first. Example: U+00E9
// is below 0x800, so it gives 0xC3 then 0xA9.
void appendUTF8 (std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        out += static_cast<char> (codePoint);
    }
    else if (codePoint < 0x800)
    {
        out += static_cast<char> (0xC0 | (codePoint >> 6));
        out += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<char> (0xE0 | (codePoint >> 12));
        out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (codePoint >> 18));
        out += static_cast<char> (0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
}

// Cursor over a byte range that moves forward only, except when an unpaired high surrogate is
// rewound. Every reader returns false at the first bad byte and leaves pos where it stopped.
class StrictReader
{
public:
    StrictReader (const char* begin, const char* end) : pos (begin), limit (end) {}

    // White space is allowed around the value, but pos must then equal limit, so "{} x" or two
    // values in a row fail.
    bool readDocument (juce::var& result)
    {
        skipSpace();
        if (! readValue (result, 0))
            return false;
        skipSpace();
        return pos == limit;
    }

private:
    const char* pos;
    const char* limit;

    bool atEnd() const { return pos >= limit; }
    bool next (char c) const { return pos < limit && *pos == c; }

    void skipSpace()
    {
        while (pos < limit && isJsonSpace (*pos))
            ++pos;
    }

    bool readWord (std::string_view word)
    {
        // The remaining length is checked first, so a literal cut off at the end, such as "tru",
        // fails without reading past limit.
        if (static_cast<std::size_t> (limit - pos) < word.size() || std::string_view (pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    // depth counts the containers already open around this value, and only '{' and '[' raise it.
    // Any other first byte except a quote or t/f/n goes to readNumber, which refuses anything that
    // is not a number, so bare words and single-quoted strings fail.
    bool readValue (juce::var& out, int depth)
    {
        if (atEnd())
            return false;

        switch (*pos)
        {
            case '{': return readObject (out, depth + 1);
            case '[': return readArray (out, depth + 1);
            case '"':
            {
                juce::String text;
                if (! readString (text))
                    return false;
                out = text;
                return true;
            }
            // out is set before the word is checked; on failure the value is thrown away, because
            // parseJson copies only a document that was read completely.
            case 't': out = true;  return readWord ("true");
            case 'f': out = false; return readWord ("false");
            case 'n': out = juce::var(); return readWord ("null");
            default:  return readNumber (out);
        }
    }

    bool readObject (juce::var& out, int depth)
    {
        if (depth > maxNestingDepth)
            return false;

        ++pos;
        // out holds the object before any member is read, so members are added straight into it;
        // after a later failure the partly filled object is dropped.
        auto* object = new juce::DynamicObject();
        out = juce::var (object);

        skipSpace();
        if (next ('}'))
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            skipSpace();
            // Keys must be double-quoted strings; after a comma this check also refuses a trailing
            // comma before '}'.
            if (! next ('"'))
                return false;

            juce::String name;
            if (! readString (name))
                return false;

            skipSpace();
            if (! next (':'))
                return false;
            ++pos;
            skipSpace();

            juce::var value;
            // Members are read at the object's own depth, and readValue adds one only if the
            // member is itself a container. A later duplicate key replaces the earlier value
            // through setProperty.
            if (! readValue (value, depth))
                return false;

            // The framework cannot name a property with an empty string; no reply member that
            // matters is unnamed, so such members are dropped.
            if (name.isNotEmpty())
                object->setProperty (name, value);

            skipSpace();
            if (next (','))
            {
                ++pos;
                continue;
            }
            if (next ('}'))
            {
                ++pos;
                return true;
            }
            return false;
        }
    }

    bool readArray (juce::var& out, int depth)
    {
        if (depth > maxNestingDepth)
            return false;

        ++pos;
        // The var is created first and its array pointer taken from it, so values are added to the
        // array the var itself holds.
        out = juce::var (juce::Array<juce::var>());
        auto* array = out.getArray();

        skipSpace();
        if (next (']'))
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            skipSpace();
            juce::var value;
            // After a comma, a ']' reaches readNumber and fails, so trailing commas are refused.
            if (! readValue (value, depth))
                return false;
            array->add (value);

            skipSpace();
            if (next (','))
            {
                ++pos;
                continue;
            }
            if (next (']'))
            {
                ++pos;
                return true;
            }
            return false;
        }
    }

    // Needs exactly four hex digits of either case; a short tail or any non-hex character fails
    // and leaves pos unmoved.
    bool readHex4 (std::uint32_t& value)
    {
        if (limit - pos < 4)
            return false;

        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto digit = hexValue (pos[i]);
            if (digit < 0)
                return false;
            value = (value << 4) | static_cast<std::uint32_t> (digit);
        }
        pos += 4;
        return true;
    }

    bool readString (juce::String& out)
    {
        ++pos;
        std::string bytes;

        for (;;)
        {
            const auto* runStart = pos;
            // Plain bytes are copied in runs. Bytes of 0x80 and above pass through unchanged,
            // since the input is the string's own UTF-8.
            while (pos < limit && *pos != '"' && *pos != '\\' && static_cast<unsigned char> (*pos) >= 0x20)
                ++pos;
            bytes.append (runStart, static_cast<std::size_t> (pos - runStart));

            // Reaching limit means the closing quote is missing; a raw byte below 0x20, such as a
            // newline, is refused because JSON requires it to be escaped.
            if (atEnd() || static_cast<unsigned char> (*pos) < 0x20)
                return false;

            if (*pos == '"')
            {
                ++pos;
                // UTF-8 is decoded once, at the closing quote, so raw bytes and the bytes produced
                // by escapes join into one text.
                out = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
                return true;
            }

            ++pos; // backslash
            if (atEnd())
                return false;

            switch (*pos++)
            {
                case '"':  bytes += '"';  break;
                case '\\': bytes += '\\'; break;
                case '/':  bytes += '/';  break;
                case 'b':  bytes += '\b'; break;
                case 'f':  bytes += '\f'; break;
                case 'n':  bytes += '\n'; break;
                case 'r':  bytes += '\r'; break;
                case 't':  bytes += '\t'; break;
                case 'u':
                {
                    std::uint32_t codePoint = 0;
                    if (! readHex4 (codePoint))
                        return false;

                    // The framework's strings end at a NUL character.
                    if (codePoint == 0)
                        return false;

                    if (codePoint >= 0xD800 && codePoint <= 0xDBFF)
                    {
                        std::uint32_t low = 0;
                        const auto* afterHigh = pos;
                        if (readWord ("\\u") && readHex4 (low) && low >= 0xDC00 && low <= 0xDFFF)
                            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                        else
                        {
                            // Rewinding lets the escape after an unpaired high surrogate be read
                            // again on its own, while the lone half becomes U+FFFD.
                            pos = afterHigh;
                            codePoint = 0xFFFD;
                        }
                    }
                    else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
                    {
                        // A low surrogate with no high one before it also becomes U+FFFD.
                        codePoint = 0xFFFD;
                    }

                    appendUTF8 (bytes, codePoint);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    // A double whose text lies beyond the double range: infinity or zero, by where its first
    // significant digit lies.
    static double outOfRangeValue (std::string_view number)
    {
        const bool negative = ! number.empty() && number.front() == '-';
        if (negative)
            number.remove_prefix (1);

        // Example "0.001e-400": the mantissa is "0.001", integerDigits is 1 and leadingZeros is 3
        // because the point is skipped, so position is -3. Adding the exponent -400 gives -403,
        // and the result is 0. For "1e400", 0 + 400 > 0 gives infinity.
        const auto exponentAt = number.find_first_of ("eE");
        const auto mantissa = number.substr (0, exponentAt);
        const auto pointAt = mantissa.find ('.');
        const auto integerDigits = static_cast<long long> (pointAt == std::string_view::npos ? mantissa.size() : pointAt);

        long long exponent = 0;
        if (exponentAt != std::string_view::npos)
        {
            auto digits = number.substr (exponentAt + 1);
            const bool negativeExponent = ! digits.empty() && digits.front() == '-';
            if (! digits.empty() && (digits.front() == '-' || digits.front() == '+'))
                digits.remove_prefix (1);
            // Clamping at one million keeps a very long exponent from overflowing, while still
            // lying far outside the double range.
            for (auto c : digits)
                exponent = std::min (exponent * 10 + (c - '0'), 1000000LL);
            if (negativeExponent)
                exponent = -exponent;
        }

        long long leadingZeros = 0;
        for (auto c : mantissa)
        {
            if (c == '.')
                continue;
            if (c != '0')
                break;
            ++leadingZeros;
        }
        const auto position = integerDigits - 1 - leadingZeros; // power of ten of the first significant digit

        const double magnitude = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }

    bool readNumber (juce::var& out)
    {
        const auto* start = pos;

        if (next ('-'))
            ++pos;

        // JSON forbids leading zeros. After a single '0' the reader moves on, so "012" reads 0 and
        // then fails where the caller expects a separator or the end.
        if (next ('0'))
            ++pos;
        else if (pos < limit && *pos >= '1' && *pos <= '9')
            while (pos < limit && isDigit (*pos))
                ++pos;
        else
            return false;

        bool integral = true;

        if (next ('.'))
        {
            integral = false;
            ++pos;
            // A point needs at least one digit after it, so "1." and "1.e5" fail; the exponent
            // below has the same rule.
            if (! (pos < limit && isDigit (*pos)))
                return false;
            while (pos < limit && isDigit (*pos))
                ++pos;
        }

        if (next ('e') || next ('E'))
        {
            integral = false;
            ++pos;
            if (next ('+') || next ('-'))
                ++pos;
            if (! (pos < limit && isDigit (*pos)))
                return false;
            while (pos < limit && isDigit (*pos))
                ++pos;
        }

        const std::string_view text (start, static_cast<std::size_t> (pos - start));

        // Integral text is converted by hand so that overflow is refused rather than wrapped.
        if (integral)
        {
            const bool negative = text.front() == '-';
            const auto digits = negative ? text.substr (1) : text;
            const std::uint64_t limitMagnitude = negative ? std::uint64_t (1) << 63 : (std::uint64_t (1) << 63) - 1;

            std::uint64_t magnitude = 0;
            for (auto c : digits)
            {
                const auto digit = static_cast<std::uint64_t> (c - '0');
                // The check runs before multiplying, so magnitude * 10 + digit never exceeds
                // limitMagnitude. 9223372036854775807 is accepted; 9223372036854775808 is refused
                // unless negative, where the limit is 2^63.
                if (magnitude > (limitMagnitude - digit) / 10)
                    return false;
                magnitude = magnitude * 10 + digit;
            }

            const auto value = negative ? static_cast<std::int64_t> (0 - magnitude) : static_cast<std::int64_t> (magnitude);
            // Values that fit in int are stored as int and larger ones as int64, so 42 becomes an
            // int and 3000000000 an int64.
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                out = static_cast<int> (value);
            else
                out = static_cast<juce::int64> (value);
            return true;
        }

        double value = 0.0;
        const auto result = std::from_chars (text.data(), text.data() + text.size(), value);
        // Text that passed the grammar but lies outside the double range becomes signed infinity
        // or signed zero instead of an error.
        if (result.ec == std::errc::result_out_of_range)
            value = outOfRangeValue (text);
        else if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return false;

        out = value;
        return true;
    }
};

//==============================================================================
void writeEscape (juce::MemoryOutputStream& out, std::uint32_t unit)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char text[] { '\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15] };
    out.write (text, sizeof (text));
}

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // getAndAdvance yields whole code points, not bytes, so each character is escaped once.
        const auto c = static_cast<std::uint32_t> (p.getAndAdvance());

        if (c == '"')
            out << "\\\"";
        else if (c == '\\')
            out << "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out << static_cast<char> (c);
        else if (c > 0xFFFF)
        {
            writeEscape (out, 0xD800 + ((c - 0x10000) >> 10));
            writeEscape (out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            writeEscape (out, c);
    }

    out << '"';
}

void writeNumber (juce::MemoryOutputStream& out, double value)
{
    if (! std::isfinite (value))
    {
        out << "null";
        return;
    }

    // 309 integer digits, a sign, a point and 15 decimals at most.
    char buffer[400];
    // Fixed notation with 15 decimals never switches to exponent form, so the buffer must hold up
    // to 309 integer digits.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 15);
    if (result.ec != std::errc())
    {
        out << "null";
        return;
    }

    std::string_view text (buffer, static_cast<std::size_t> (result.ptr - buffer));
    // Zeros are trimmed only when a point exists, so integers keep theirs. Examples: 0.5 is
    // formatted as 0.500000000000000 and trimmed to 0.5; 2.0 trims to "2." and then to 2.
    if (text.find ('.') != std::string_view::npos)
    {
        while (text.back() == '0')
            text.remove_suffix (1);
        if (text.back() == '.')
            text.remove_suffix (1);
    }
    // Negative zero, and negatives too small to show in 15 decimals such as -1e-20, both reach
    // "-0" here and are written as 0.
    if (text == "-0")
        text = "0";

    out.write (text.data(), text.size());
}

void writeValue (juce::MemoryOutputStream& out, const juce::var& value)
{
    if (value.isString())
    {
        writeString (out, value.toString());
    }
    else if (value.isBool())
    {
        out << (static_cast<bool> (value) ? "true" : "false");
    }
    else if (value.isInt())
    {
        out << juce::String (static_cast<int> (value));
    }
    else if (value.isInt64())
    {
        out << juce::String (static_cast<juce::int64> (value));
    }
    else if (value.isDouble())
    {
        writeNumber (out, static_cast<double> (value));
    }
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ", ";
            writeValue (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        // Properties are written in the order the object stores them, which for parsed objects is
        // the order of the members in the text.
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ", ";
            first = false;
            writeString (out, property.name.toString());
            out << ": ";
            writeValue (out, property.value);
        }
        out << '}';
    }
    else
    {
        // Every other var kind, void included, is written as null.
        out << "null";
    }
}

} // namespace

bool parseJson (const juce::String& text, juce::var& result)
{
    // result is cleared first and the document is read into a local that is moved in only on
    // success, so a failed parse always leaves result void.
    result = juce::var();
    const auto* begin = text.toRawUTF8();
    juce::var parsed;
    // The byte count bounds the reader, so the reader never depends on the terminating NUL.
    if (! StrictReader (begin, begin + text.getNumBytesAsUTF8()).readDocument (parsed))
        return false;
    result = std::move (parsed);
    return true;
}

juce::String toJson (const juce::var& value)
{
    // 1024 is only the stream's starting capacity; the stream grows for longer output.
    juce::MemoryOutputStream out (1024);
    writeValue (out, value);
    return out.toUTF8();
}

} // namespace orv::detail
