/*
 * Tests the strict JSON reader parseJson and the one-line writer toJson. The reader must accept
 * only strict JSON and keep member order and integer ranges. It must cap nesting depth and leave
 * the result void whenever it refuses input. The writer must escape everything outside printable
 * ASCII and print numbers with at most 15 decimals. The parsed helper wraps a successful read, and
 * the round-trip test feeds the writer's output back through that helper.
 */
#include "WrenlyInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using orv::detail::parseJson;
using orv::detail::toJson;

namespace
{

// Parses text and records a non-fatal test failure naming the text if parsing is refused; the
// returned var is whatever parseJson left, which the refusal test expects to be void.
juce::var parsed (const juce::String& text)
{
    juce::var result;
    EXPECT_TRUE (parseJson (text, result)) << text;
    return result;
}

// Builds expected non-ASCII strings from explicit UTF-8 bytes, so the tests do not depend on how
// the source file itself is encoded.
juce::String utf8 (const char* bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes));
}

} // namespace

TEST (WrenlyJson, ReadsStrictJsonWithMemberOrder)
{
    // Whitespace of all four JSON kinds surrounds the value, the array holds one of each literal
    // kind, and the string uses all eight simple escapes, including the escaped slash.
    const auto value = parsed (" \r\n\t{\"z\": [1, -2, 0, -0, 1.5e3, 2E-2, true, false, null, {}, []], \"a\": \"x\\\"\\\\\\/\\b\\f\\n\\r\\t\"} ");

    auto* object = value.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // Checking names by index proves insertion order is kept: z stays before a even though it
    // sorts later.
    ASSERT_EQ (object->getProperties().size(), 2);
    EXPECT_EQ (object->getProperties().getName (0).toString(), "z");
    EXPECT_EQ (object->getProperties().getName (1).toString(), "a");
    EXPECT_EQ (value["a"].toString(), "x\"\\/\b\f\n\r\t");

    const auto& list = value["z"];
    ASSERT_EQ (list.size(), 11);
    EXPECT_TRUE (list[0].isInt());
    EXPECT_EQ ((int) list[1], -2);
    // Negative zero without a fraction stays an int, while a fraction or exponent, as in 1.5e3,
    // gives a double even when the value is whole.
    EXPECT_TRUE (list[3].isInt());
    EXPECT_TRUE (list[4].isDouble());
    EXPECT_EQ ((double) list[4], 1500.0);
    EXPECT_DOUBLE_EQ ((double) list[5], 0.02);
    EXPECT_TRUE (list[6].isBool() && (bool) list[6]);
    EXPECT_TRUE (list[7].isBool() && ! (bool) list[7]);
    EXPECT_TRUE (list[8].isVoid());
    EXPECT_NE (list[9].getDynamicObject(), nullptr);
    EXPECT_TRUE (list[10].isArray());

    // Any value may stand at the top.
    EXPECT_EQ (parsed ("\"text\"").toString(), "text");
    EXPECT_EQ ((int) parsed (" 7 "), 7);
}

TEST (WrenlyJson, IntegersKeepTheirRangeOrAreRefused)
{
    EXPECT_TRUE (parsed ("2147483647").isInt());
    EXPECT_TRUE (parsed ("-2147483648").isInt());
    // One past the int range moves to int64, not to double, so no precision is lost up to the
    // int64 limits checked next.
    EXPECT_TRUE (parsed ("2147483648").isInt64());
    EXPECT_EQ ((juce::int64) parsed ("9223372036854775807"), std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((juce::int64) parsed ("-9223372036854775808"), std::numeric_limits<juce::int64>::min());

    juce::var result;
    // Integers outside int64 are refused outright instead of being rounded to a double, whether
    // they stand at the top, in an array or as a member value.
    EXPECT_FALSE (parseJson ("9223372036854775808", result));
    EXPECT_FALSE (parseJson ("[-9223372036854775809]", result));
    EXPECT_FALSE (parseJson ("{\"value\": 18446744073709551617}", result));
    EXPECT_TRUE (result.isVoid());

    // Doubles beyond their range become infinite or zero instead of failing.
    EXPECT_EQ ((double) parsed ("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) parsed ("-12.5e999999999999999999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) parsed ("0.0001e-400"), 0.0);
    // Adding a decimal point turns the same too-large digits into a double, which is accepted,
    // unlike the integer form refused above.
    EXPECT_EQ ((double) parsed ("18446744073709551617.0"), 18446744073709551617.0);
}

TEST (WrenlyJson, RefusesWhatIsNotStrictJson)
{
    // Each text breaks one strict rule: empty or trailing input, comments, single quotes, bare
    // keys, trailing or missing commas and colons, leading zeros, incomplete numbers, plus signs,
    // hex, NaN and Infinity, wrongly spelled or cased literals, unknown or short escapes, the
    // escaped NUL and raw control characters in strings.
    const char* const texts[] {
        "", " ", "{", "}", "{}x", "{} {}", "[1] // note", "{'a': 1}", "['a']", "{a: 1}", "[1,]",
        "{\"a\": 1,}", "{\"a\" 1}", "{\"a\": }", "{,}", "[01]", "[1.]", "[.5]", "[-]", "[- 1]", "[+1]",
        "[1e]", "[1e+]", "[0x10]", "[NaN]", "[Infinity]", "[tru]", "[nul]", "[True]", "[\"\\a\"]",
        "[\"\\x41\"]", "[\"\\'\"]", "[\"\\u12\"]", "[\"\\u12g4\"]", "[\"\\u0000\"]", "[\"unterminated]",
        "[\"raw\nnewline\"]", "[\"raw\ttab\"]", "[\"bell\a\"]", "\"a\" \"b\"", "[1 2]",
    };

    for (auto* text : texts)
    {
        // Starting from a non-void value shows that a refused parse clears the output rather than
        // leaving the old value in place.
        juce::var result ("stale");
        EXPECT_FALSE (parseJson (text, result)) << text;
        EXPECT_TRUE (result.isVoid()) << text;
    }
}

TEST (WrenlyJson, NestingIsLimitedWithoutExhaustingTheStack)
{
    auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    };

    juce::var result;
    // Depth 64 is the last accepted level and 65 is refused; the million nested objects and
    // 1048576 unclosed brackets must be refused through that limit rather than by recursing until
    // the stack runs out.
    EXPECT_TRUE (parseJson (nested (64), result));
    EXPECT_FALSE (parseJson (nested (65), result));
    EXPECT_FALSE (parseJson (juce::String::repeatedString ("{\"a\":", 1000000) + "1", result));
    EXPECT_FALSE (parseJson (juce::String::repeatedString ("[", 1048576), result));
}

TEST (WrenlyJson, UnicodeEscapes)
{
    EXPECT_EQ (parsed ("\"caf\\u00e9 \\u20AC\"").toString(), utf8 ("caf\xc3\xa9 \xe2\x82\xac"));
    // A high and low surrogate escape pair is joined into one code point above the basic plane,
    // and raw UTF-8 in the input passes through unchanged.
    EXPECT_EQ (parsed ("\"\\ud83d\\ude00\"").toString(), utf8 ("\xf0\x9f\x98\x80"));
    EXPECT_EQ (parsed (utf8 ("\"raw \xc3\xa9 \xf0\x9f\x98\x80\"")).toString(), utf8 ("raw \xc3\xa9 \xf0\x9f\x98\x80"));

    // Lone surrogates become the replacement character.
    EXPECT_EQ (parsed ("\"a\\ud83db\"").toString(), utf8 ("a\xef\xbf\xbd" "b"));
    // A low surrogate alone, or a high surrogate followed by a non-surrogate escape, each become
    // the replacement character, and the character after it is kept.
    EXPECT_EQ (parsed ("\"a\\ude00\"").toString(), utf8 ("a\xef\xbf\xbd"));
    EXPECT_EQ (parsed ("\"\\ud83d\\u0041\"").toString(), utf8 ("\xef\xbf\xbd" "A"));

    // The framework cannot name a property with an empty string: such members are dropped.
    const auto object = parsed ("{\"\": 1, \"b\": 2}");
    ASSERT_NE (object.getDynamicObject(), nullptr);
    EXPECT_EQ (object.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ ((int) object["b"], 2);
}

TEST (WrenlyJson, WritesOneLineWithAtMost15Decimals)
{
    // DynamicObject is reference-counted, so the vars that wrap these objects hold them and no
    // delete is needed.
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("b", juce::var());
    // Both void and undefined are written as null, and the members keep their insertion order b
    // then a.
    inner->setProperty ("a", juce::var::undefined());

    auto* object = new juce::DynamicObject();
    object->setProperty ("z", 1);
    object->setProperty ("y", juce::Array<juce::var> { 1.5, true, false, "s", juce::var (inner) });
    object->setProperty ("x", juce::Array<juce::var>());
    object->setProperty ("w", juce::var (new juce::DynamicObject()));

    EXPECT_EQ (toJson (juce::var (object)),
               "{\"z\": 1, \"y\": [1.5, true, false, \"s\", {\"b\": null, \"a\": null}], \"x\": [], \"w\": {}}");

    // Floats widened to double show their binary error within 15 decimals. Trailing zeros and a
    // bare decimal point are dropped. Negative zero and values that round to zero at 15 decimals
    // print as 0 without a sign. Large whole values print without an exponent. NaN and infinity
    // become null.
    const std::pair<double, const char*> numbers[] {
        { static_cast<double> (0.01f), "0.009999999776483" },
        { static_cast<double> (0.7071f), "0.707099974155426" },
        { 1.0 / 3.0, "0.333333333333333" },
        { 2.5, "2.5" },
        { -24.0, "-24" },
        { 5000.0, "5000" },
        { -0.0, "0" },
        { -1.0e-20, "0" },
        { 1.0e20, "100000000000000000000" },
        { 123456.000000000000001, "123456" },
        { std::nan (""), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ (toJson (value), text) << value;

    // Integers, including an int64 beyond the int range, print exactly with no decimal part.
    EXPECT_EQ (toJson ((juce::int64) 5000000000), "5000000000");
    EXPECT_EQ (toJson (-7), "-7");
    EXPECT_EQ (toJson (juce::var()), "null");
}

TEST (WrenlyJson, WritesEveryControlAndNonAsciiCharacterAsAnEscape)
{
    EXPECT_EQ (toJson (juce::String ("q\" b\\ s/ \a \b \f \n \r \t \x01 \x1f \x7f")),
               "\"q\\\" b\\\\ s/ \\u0007 \\u0008 \\u000c \\u000a \\u000d \\u0009 \\u0001 \\u001f \\u007f\"");
    // Non-ASCII characters are escaped the same way, and a character above the basic plane is
    // written as a surrogate pair.
    EXPECT_EQ (toJson (utf8 ("caf\xc3\xa9 \xc2\x85 \xf0\x9f\x98\x80")), "\"caf\\u00e9 \\u0085 \\ud83d\\ude00\"");

    // Every text survives a round trip through the writer and the reader.
    std::mt19937 random (77);
    // Seed 77 makes the 300 texts the same on every run. Each text has 0 to 39 characters drawn
    // from four ranges: ASCII without NUL, U+0080 to U+07FF, U+E000 to U+FFFC, and U+10000 to
    // U+10FFFE. Surrogates are never drawn.
    for (int trial = 0; trial < 300; ++trial)
    {
        juce::String text;
        for (int n = (int) (random() % 40); --n >= 0;)
        {
            const auto pick = random() % 4;
            juce::juce_wchar c = pick == 0 ? (juce::juce_wchar) (1 + random() % 0x7f)
                               : pick == 1 ? (juce::juce_wchar) (0x80 + random() % 0x780)
                               : pick == 2 ? (juce::juce_wchar) (0xE000 + random() % 0x1FFD)
                                           : (juce::juce_wchar) (0x10000 + random() % 0xFFFFF);
            text += juce::String::charToString (c);
        }

        const auto json = toJson (text);
        // Every output character must be printable ASCII, so the written JSON stays pure ASCII
        // whatever the input holds.
        for (auto p = json.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            ASSERT_TRUE (c >= 0x20 && c < 0x7f) << json;
        }
        EXPECT_EQ (parsed (json).toString(), text);
    }
}
