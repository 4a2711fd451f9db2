/*
 * Tests how the processor saves and restores its state blob. The blob is a framework binary
 * wrapper around one line of XML with an OndrelState root, two root attributes and one PARAM child
 * per parameter. Each test runs on the fixture's fresh processor and inspects it through the
 * support helpers. Restore is checked for faithful round trips, exact size and nesting limits, and
 * refusal of malformed blobs with nothing changed. Saved values are clamped, skipped or read as
 * zero, and the factory program is parsed as a clamped integer that is recorded but not applied.
 */
#include "StateTestSupport.h"

#include <cstring>
#include <set>
#include <string>

using statetest::allValues;
using statetest::blobFromText;
using statetest::sameValues;
using statetest::valueOf;

namespace
{

// The largest blob size accepted, 1024 × 1024 bytes, wrapper included.
constexpr int oneMebibyte = 1048576;

juce::MemoryBlock stateOf (OndrelProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void restoreFrom (OndrelProcessor& processor, const juce::MemoryBlock& blob)
{
    // The size is cast to int because setStateInformation takes an int length.
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

/** A state text with the given root attributes and one child line per entry. */
juce::String stateText (const juce::String& rootAttributes, const juce::String& children = {})
{
    return "<OndrelState " + rootAttributes + ">" + children + "</OndrelState>";
}

// Builds the text in a std::string with its size reserved up front, so 100000 pieces do not
// reallocate repeatedly; times of zero gives an empty string.
juce::String repeated (const std::string& piece, int times)
{
    std::string text;
    text.reserve (piece.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        text += piece;

    return juce::String (text);
}

// All opening pieces come first, then all closing ones, so nested ("<x>", "</x>", 2) gives
// "<x><x></x></x>", which is two levels deep.
juce::String nested (const std::string& open, const std::string& close, int levels)
{
    return repeated (open, levels) + repeated (close, levels);
}

} // namespace

using State = statetest::ProcessorTest;

TEST_F (State, RoundTripIntoAFreshProcessorReproducesEveryValueAndTheProgram)
{
    // A fixed seed makes the scrambled values the same on every run.
    juce::Random random (4242);
    processor->setCurrentProgram (7);
    statetest::scramble (*processor, random);
    const auto blob = stateOf (*processor);

    auto fresh = makeProcessor();
    restoreFrom (*fresh, blob);

    EXPECT_TRUE (sameValues (allValues (*processor), allValues (*fresh)));
    EXPECT_EQ (fresh->getCurrentProgram(), 7);
    // The restored processor must re-save byte for byte what it was given, program attribute
    // included.
    EXPECT_EQ (stateOf (*fresh), blob) << "a restored state saves the same bytes";
}

TEST_F (State, BlobIsSingleLineXmlInTheFrameworksBinaryWrapper)
{
    processor->setCurrentProgram (4);
    const auto blob = stateOf (*processor);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    const auto size = blob.getSize();

    // The wrapper needs 4 magic bytes, a 4-byte length and a terminating zero, so even one
    // character of text makes the size exceed 9.
    ASSERT_GT (size, 9u);
    // These four bytes are the magic number that blobFromBytes writes with writeInt, stored
    // little-endian.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length field counts only the text, which is the size minus 9 wrapper bytes.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    // The text starts after the 8 header bytes and stops before the trailing zero.
    const std::string text (reinterpret_cast<const char*> (bytes + 8), size - 9);
    // The search string is built with an explicit length of 3 so that the NUL is included; none of
    // CR, LF or NUL may appear, which keeps the text on a single line.
    EXPECT_EQ (text.find_first_of (std::string ("\r\n\0", 3)), std::string::npos);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "OndrelState");
    // Attribute order is fixed: the program comes first, then the brand.
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "factoryProgram");
    EXPECT_EQ (xml->getAttributeValue (0), "4");
    EXPECT_EQ (xml->getAttributeName (1), "brand");
    EXPECT_EQ (xml->getAttributeValue (1), "Quorrel Co: Project Ambrel Vosk");

    // Collecting ids in a set means a duplicated or missing PARAM makes the size check below fail.
    std::set<std::string> ids;
    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.insert (child->getStringAttribute ("id").toStdString());
    }

    EXPECT_EQ (xml->getNumChildElements(), orv::numParameters);
    EXPECT_EQ ((int) ids.size(), orv::numParameters);
    for (const auto& spec : orv::parameterSpecs)
        EXPECT_EQ (ids.count (spec.id), 1u) << spec.id;

    // The program attribute is written only into the saved copy and never into the processor's own
    // parameter tree.
    EXPECT_FALSE (processor->parameters.state.hasProperty ("factoryProgram")) << "the live tree stays untouched";
}

TEST_F (State, BlobsAreReadUpToExactlyOneMebibyte)
{
    const auto prefix = juce::String ("<OndrelState factoryProgram=\"6\"><PARAM id=\"comp.threshold\" value=\"-33\"/>");
    const auto suffix = juce::String ("</OndrelState>");

    // The limit is checked on both sides: exactly 1 MiB must load, and one byte more must be
    // refused as a whole.
    for (const int blobSize : { oneMebibyte, oneMebibyte + 1 })
    {
        SCOPED_TRACE (blobSize);
        // A program different from the blob's 6 is set first, so a refused blob shows up as
        // program 2 remaining.
        processor->setCurrentProgram (2);
        const auto before = allValues (*processor);

        // The spaces fill the blob to blobSize: for 1048576, the padding is 1048576 − 9 − prefix
        // length − suffix length.
        const auto padding = blobSize - 9 - prefix.length() - suffix.length();
        const auto blob = blobFromText (prefix + juce::String::repeatedString (" ", padding) + suffix);
        ASSERT_EQ ((int) blob.getSize(), blobSize);
        restoreFrom (*processor, blob);

        if (blobSize == oneMebibyte)
        {
            EXPECT_FLOAT_EQ (valueOf (*processor, "comp.threshold"), -33.0f);
            EXPECT_EQ (processor->getCurrentProgram(), 6);
        }
        else
        {
            EXPECT_TRUE (sameValues (before, allValues (*processor)));
            EXPECT_EQ (processor->getCurrentProgram(), 2);
        }
    }
}

TEST_F (State, RefusedBlobsChangeNothing)
{
    const auto good = stateText ("factoryProgram=\"9\"", "<PARAM id=\"comp.threshold\" value=\"-40\"/>");
    const auto goodBlob = blobFromText (good);

    auto withLength = [&] (juce::uint32 length)
    {
        auto blob = goodBlob;
        // The second 32-bit word is the length field; swapIfBigEndian keeps it little-endian on
        // any host.
        static_cast<juce::uint32*> (blob.getData())[1] = juce::ByteOrder::swapIfBigEndian (length);
        return blob;
    };

    auto withMagic = [&] (juce::uint8 firstByte)
    {
        auto blob = goodBlob;
        static_cast<juce::uint8*> (blob.getData())[0] = firstByte;
        return blob;
    };

    // Each case is refused, for example because of a bad header, a length that disagrees with the
    // text, text that is not well-formed, or a wrong root. The last three cases pile 100000 tags
    // directly, inside an entity reference, or after an unquoted attribute.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", {} },
        { "header only", juce::MemoryBlock (goodBlob.getData(), 8) },
        { "another magic number", withMagic (0x57) },
        { "zero text length", withLength (0) },
        { "negative text length", withLength (0xffffffffu) },
        { "text cut short by its length", withLength ((juce::uint32) good.length() / 2) },
        { "not XML", blobFromText ("factoryProgram=9 comp.threshold=-40") },
        { "unclosed root", blobFromText (good.dropLastCharacters (3)) },
        { "root tag in lower case", blobFromText (good.replace ("OndrelState", "ondrelstate")) },
        { "another root", blobFromText (good.replace ("OndrelState", "PluginState")) },
        { "document type declaration", blobFromText ("<!DOCTYPE OndrelState []>" + good) },
        { "nesting deeper than any state", blobFromText (stateText ("", nested ("<a>", "</a>", 100000))) },
        { "tags hidden in a reference", blobFromText (stateText ("", "&" + repeated ("<a>", 100000) + ";")) },
        { "tags after an unquoted attribute",
          blobFromText (stateText ("", "<a b=x \"" + repeated ("<c>", 100000) + "\"/>")) },
    };

    juce::Random random (31);

    for (const auto& [name, blob] : cases)
    {
        SCOPED_TRACE (name);
        // Each case starts from program 5 and freshly scrambled values, so any partial restore
        // would show as a difference.
        processor->setCurrentProgram (5);
        statetest::scramble (*processor, random);
        const auto before = allValues (*processor);

        processor->setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_TRUE (sameValues (before, allValues (*processor)));
        EXPECT_EQ (processor->getCurrentProgram(), 5);
    }

    // A null pointer, a zero size and a negative size must each also leave every value untouched.
    const auto before = allValues (*processor);
    processor->setStateInformation (nullptr, 100);
    processor->setStateInformation (goodBlob.getData(), 0);
    processor->setStateInformation (goodBlob.getData(), -1);
    EXPECT_TRUE (sameValues (before, allValues (*processor)));
}

TEST_F (State, PlainDocumentsAreReadUpToSixtyFourLevelsOfNesting)
{
    // Files this plug-in writes nest two levels; deeper ones are refused before parsing.
    for (const int levels : { 2, 64, 65 })
    {
        SCOPED_TRACE (levels);
        processor->setCurrentProgram (1);
        // Comments, CDATA and character references in an attribute are mixed in, so plain XML
        // features must not count as nesting. The root, the outer x and levels − 2 inner x
        // elements give a depth of exactly `levels`.
        const auto text = stateText ("factoryProgram=\"3\"",
                                     "<!-- note --><PARAM id=\"mix\" value=\"40\"/><![CDATA[<x>]]>"
                                     "<x a='&amp;&#x3C;&#60;&lt;'>" + nested ("<x>", "</x>", levels - 2) + "</x>");
        restoreFrom (*processor, blobFromText (text));

        // The mix value of 40 is applied only when the document was accepted, that is, at 64
        // levels or fewer.
        EXPECT_EQ (valueOf (*processor, "mix") == 40.0f, levels <= 64);
        EXPECT_EQ (processor->getCurrentProgram(), levels <= 64 ? 3 : 1);
    }
}

TEST_F (State, RestoreStartsFromTableDefaultsAndOnlyRecordsTheProgram)
{
    juce::Random random (5);
    statetest::scramble (*processor, random);

    juce::ValueTree onlyProgram ("OndrelState");
    onlyProgram.setProperty ("factoryProgram", 3, nullptr);
    // A tree with no PARAM children resets every parameter to its table default. It only records
    // program 3, without loading that program's values.
    processor->restoreState (onlyProgram);

    EXPECT_TRUE (sameValues (statetest::appliedDefaults (*processor), allValues (*processor)))
        << "defaults everywhere, song key and scale included; program 3 is not applied";
    EXPECT_EQ (processor->getCurrentProgram(), 3);

    statetest::scramble (*processor, random);
    const auto before = allValues (*processor);

    // An invalid tree, a lower-case root and a PARAM root are all ignored: the values and the
    // program stay as they were.
    for (const auto& other : { juce::ValueTree(), juce::ValueTree ("ondrelstate"), juce::ValueTree ("PARAM") })
        processor->restoreState (other);

    EXPECT_TRUE (sameValues (before, allValues (*processor)));
    EXPECT_EQ (processor->getCurrentProgram(), 3);
}

TEST_F (State, SavedValuesAreClampedSkippedOrReadAsZero)
{
    struct Row
    {
        const char* child; // one child element of the state
        const char* id;    // parameter to look at
        float expected;
    };

    // comp.threshold: -60..20, default -18.
    const std::vector<Row> rows {
        { "<PARAM id=\"comp.threshold\" value=\"-100\"/>", "comp.threshold", -60.0f },
        { "<PARAM id=\"comp.threshold\" value=\"1000\"/>", "comp.threshold", 20.0f },
        { "<PARAM id=\"comp.threshold\" value=\" -25.5\"/>", "comp.threshold", -25.5f },
        { "<PARAM id=\"comp.threshold\" value=\"inf\"/>", "comp.threshold", -18.0f },
        { "<PARAM id=\"comp.threshold\" value=\"-inf\"/>", "comp.threshold", -18.0f },
        { "<PARAM id=\"comp.threshold\" value=\"nan\"/>", "comp.threshold", -18.0f },
        { "<PARAM id=\"comp.threshold\" value=\"1e400\"/>", "comp.threshold", -18.0f },
        { "<PARAM id=\"comp.threshold\" value=\"-4e38\"/>", "comp.threshold", -18.0f },
        { "<PARAM id=\"comp.threshold\"/>", "comp.threshold", 0.0f },
        { "<PARAM id=\"comp.threshold\" value=\"loud\"/>", "comp.threshold", 0.0f },
        { "<PARAM id=\"tune.customMask\" value=\"99999\"/>", "tune.customMask", 4095.0f },
        { "<PARAM id=\"chainOrder\" value=\"7\"/>", "chainOrder", 2.0f },
        { "<PARAM id=\"chainOrder\" value=\"-3\"/>", "chainOrder", 0.0f },
        { "<PARAM id=\"comp.enabled\" value=\"5\"/>", "comp.enabled", 1.0f },
        { "<Other id=\"mix\" value=\"50\"/>", "mix", 50.0f },
        { "<PARAM id=\"Mix\" value=\"50\"/>", "mix", 100.0f },
        { "<PARAM id=\"comp.nothing\" value=\"1\"/>", "mix", 100.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.child);
        auto expected = statetest::appliedDefaults (*processor);
        // The expectation is all defaults, with only the row's parameter replaced.
        expected[(size_t) orv::parameterIndex (row.id)] = row.expected;

        processor->setCurrentProgram (6);
        restoreFrom (*processor, blobFromText (stateText ("factoryProgram=\"2\"", row.child)));

        // The tolerance is relative (1e-6 × max(1, |expected|)), which allows for float parsing,
        // for example of −25.5.
        EXPECT_TRUE (sameValues (expected, allValues (*processor), 1.0e-6f));
        EXPECT_EQ (processor->getCurrentProgram(), 2);
    }
}

TEST_F (State, FactoryProgramIsReadAsAnIntegerClampedToTheList)
{
    // Values are clamped to 0..11 and truncated toward zero, so 3.9 gives 3. Surrounding spaces
    // are allowed, and text that is not a number gives 0. Huge numbers clamp rather than wrap.
    const std::vector<std::pair<juce::var, int>> rows {
        { juce::var(), 0 },        // absent
        { "-5", 0 },
        { "40", 11 },
        { "7", 7 },
        { " 8 ", 8 },
        { "3.9", 3 },
        { "eleven", 0 },
        { "4294967299", 11 },      // would wrap to 3 in 32 bits
        { "99999999999999999999999", 11 },
        { "-99999999999999999999999", 0 },
        { juce::var (40), 11 },
        { juce::var (-5.0), 0 },
        { juce::var (1.0e300), 11 },
    };

    for (const auto& [property, expected] : rows)
    {
        SCOPED_TRACE (property.toString());
        // Starting at program 5 shows that even an absent property resets the program to 0.
        processor->setCurrentProgram (5);

        juce::ValueTree state ("OndrelState");
        if (! property.isVoid())
            state.setProperty ("factoryProgram", property, nullptr);

        processor->restoreState (state);
        EXPECT_EQ (processor->getCurrentProgram(), expected);
    }
}
