// Outside bytes that once froze, over-read or mis-restored the state readers, and their kin. Each
// row goes through both readers, the host state blob and the preset file, and must come back
// either refused with nothing changed, or accepted with exactly the listed values. A reader that
// loops fails through the test's time limit.

#include "StateTestSupport.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

using statetest::allValues;
using statetest::sameValues;

namespace
{

struct Accepted
{
    int program;
    std::vector<std::pair<const char*, float>> values; // every other parameter at its default
};

using Outcome = std::optional<Accepted>; // empty: refused

const Outcome refused;

struct Row
{
    const char* name;
    std::string bytes;     // the XML text, or with `isWholeBlob` the host's blob itself
    Outcome asState;
    Outcome asPreset;
    bool isWholeBlob = false;
};

std::string root (const std::string& content, const std::string& attributes = "factoryProgram=\"3\"")
{
    return "<OndrelState " + attributes + ">" + content + "</OndrelState>";
}

std::string param (const char* id, const std::string& value)
{
    return std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

std::string hex (std::initializer_list<unsigned> bytes)
{
    std::string text;

    for (auto b : bytes)
        text += (char) b;

    return text;
}

std::string repeated (const std::string& piece, int times)
{
    std::string text;

    for (int i = 0; i < times; ++i)
        text += piece;

    return text;
}

Accepted mixAt (float value) { return { 3, { { "mix", value } } }; }

std::vector<Row> hostileRows()
{
    const auto mix40 = param ("mix", "40");
    const auto aLead = std::string (1, (char) 0xfb);

    std::vector<Row> rows {
        // A processing instruction in an element's content followed by text sent the parser
        // round one spot for ever.
        { "instruction then text", "<OndrelState><?a?>b</OndrelState>", refused, refused },
        { "instruction then a reference", root ("<?a?>&amp;" + mix40), refused, refused },
        { "instruction, blanks, text", root (mix40 + "<?a?> \r\n\tb"), refused, refused },
        { "comment, instruction, text", root ("<!--c--><?a?>b" + mix40), refused, refused },
        { "instruction, comment, text", root ("<?a?><!--c-->b" + mix40), refused, refused },
        { "two instructions, text", root ("<?a?><?b?>c" + mix40), refused, refused },
        { "text, instruction, text", root ("x<?a?>y" + mix40), refused, refused },
        { "instruction and text in a child", root ("<PARAM id=\"mix\" value=\"40\"><?a?>b</PARAM>"), refused, refused },
        { "instruction left open", root ("<?a b" + mix40), refused, refused },
        // ...but an instruction before a tag was always read, and still is.
        { "instruction before a tag", root ("<?a?>\r\n<!--c--><?b?>" + mix40 + "<?c?> "), mixAt (40), mixAt (40) },
        { "instruction before the closing tag", root (mix40 + "text<?a?>"), mixAt (40), mixAt (40) },
        { "instruction ends a child, text follows it", root ("<PARAM id=\"mix\" value=\"40\"><?a?></PARAM>x"), mixAt (40), mixAt (40) },
        { "200,000 instructions, then text", root (mix40 + repeated ("<?a?>\n", 200000) + "b"), refused, refused },

        // An opener's own characters never close it: "<?>" and "<!-->" run to the next "?>" or
        // "-->", which here hides the PARAM, or to the end, which leaves the document unclosed.
        { "\"<?>\" closed later", root ("<?>" + mix40 + "?>"), mixAt (100), mixAt (100) },
        { "\"<!-->\" closed later", root ("<!-->" + mix40 + "-->"), mixAt (100), mixAt (100) },
        { "\"<?>\" never closed", root ("<?>" + mix40), refused, refused },
        { "\"<!-->\" never closed", root ("<!-->" + mix40), refused, refused },
        { "\"<?>\" before the root", "<?>" + root (mix40), refused, refused },
        { "a byte order mark and nothing else", "\xef\xbb\xbf", refused, refused },

        // Other markup the framework's parser reads differently from XML.
        { "document type in content", root ("<!DOCTYPE x [<!ENTITY e \"<a>\">]>&e;" + mix40), refused, refused },
        { "unterminated CDATA", root (mix40 + "<![CDATA[x"), refused, refused },
        { "unterminated comment", root (mix40 + "<!-- x"), refused, refused },
        { "CDATA holding markup", root (mix40 + "<![CDATA[<?a?>b<x>]]>c"), mixAt (40), mixAt (40) },
        { "unknown entity", root ("&undefined;" + mix40), mixAt (40), mixAt (40) },
        { "references build the id", root ("<PARAM id=\"m&#105;&#x78;\" value=\"&#52;0\"/>"), mixAt (40), mixAt (40) },
        { "reference to a code point beyond Unicode", root ("<a b=\"&#xFFFFFFFF;\">&#4294967295;</a>" + mix40), mixAt (40), mixAt (40) },
        { "reference without its semicolon", root ("&amp" + mix40), refused, refused },

        // Invalid UTF-8: a host's blob is refused. A preset file keeps the framework's decoding,
        // which stored files rely on: overlong and surrogate forms pass its own check and are kept
        // as they are, so an overlong zero ends the text there and leaves the document unclosed;
        // anything else it cannot read as UTF-8 is read as Windows-1252.
        { "lead byte ends the text", "<OndrelState><d>" + aLead, refused, refused },
        { "lead byte ends an attribute", root (mix40, "factoryProgram=\"3\" d=\"" + hex ({ 0xff }) + "\""), refused, mixAt (40) },
        { "truncated three-byte form", root (mix40 + hex ({ 0xe2, 0x82 })), refused, mixAt (40) },
        { "truncated by a zero byte", root (mix40) + hex ({ 0xe2, 0x82 }) + std::string (1, '\0') + hex ({ 0xac }), refused, mixAt (40) },
        { "overlong slash", root (mix40 + hex ({ 0xc0, 0xaf })), refused, mixAt (40) },
        { "smallest two-byte overlong (U+0000)", root (mix40 + hex ({ 0xc0, 0x80 })), refused, refused },
        { "largest two-byte overlong (U+007F)", root (mix40 + hex ({ 0xc1, 0xbf })), refused, mixAt (40) },
        { "smallest three-byte overlong (U+0000)", root (mix40 + hex ({ 0xe0, 0x80, 0x80 })), refused, refused },
        { "largest three-byte overlong (U+07FF)", root (mix40 + hex ({ 0xe0, 0x9f, 0xbf })), refused, mixAt (40) },
        { "smallest four-byte overlong (U+0000)", root (mix40 + hex ({ 0xf0, 0x80, 0x80, 0x80 })), refused, refused },
        { "largest four-byte overlong (U+FFFF)", root (mix40 + hex ({ 0xf0, 0x8f, 0xbf, 0xbf })), refused, mixAt (40) },
        { "first surrogate (U+D800)", root (mix40 + hex ({ 0xed, 0xa0, 0x80 })), refused, mixAt (40) },
        { "last surrogate (U+DFFF)", root (mix40 + hex ({ 0xed, 0xbf, 0xbf })), refused, mixAt (40) },
        { "above U+10FFFF", root (mix40 + hex ({ 0xf4, 0x90, 0x80, 0x80 })), refused, mixAt (40) },
        { "stray continuation byte", root (mix40 + hex ({ 0x80 })), refused, mixAt (40) },
        { "smallest one-byte value (U+0001)", root (mix40 + hex ({ 0x01 })), mixAt (40), mixAt (40) },
        { "largest one-byte value (U+007F)", root (mix40 + hex ({ 0x7f })), mixAt (40), mixAt (40) },
        { "smallest two-byte value (U+0080)", root (mix40 + hex ({ 0xc2, 0x80 })), mixAt (40), mixAt (40) },
        { "largest two-byte value (U+07FF)", root (mix40 + hex ({ 0xdf, 0xbf })), mixAt (40), mixAt (40) },
        { "smallest three-byte value (U+0800)", root (mix40 + hex ({ 0xe0, 0xa0, 0x80 })), mixAt (40), mixAt (40) },
        { "largest value below the surrogates (U+D7FF)", root (mix40 + hex ({ 0xed, 0x9f, 0xbf })), mixAt (40), mixAt (40) },
        { "smallest value above the surrogates (U+E000)", root (mix40 + hex ({ 0xee, 0x80, 0x80 })), mixAt (40), mixAt (40) },
        { "largest three-byte value (U+FFFF)", root (mix40 + hex ({ 0xef, 0xbf, 0xbf })), mixAt (40), mixAt (40) },
        { "smallest four-byte value (U+10000)", root (mix40 + hex ({ 0xf0, 0x90, 0x80, 0x80 })), mixAt (40), mixAt (40) },
        { "largest four-byte value (U+10FFFF)", root (mix40 + hex ({ 0xf4, 0x8f, 0xbf, 0xbf })), mixAt (40), mixAt (40) },
        { "well-formed text in four scripts", root (mix40 + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa4\xe4\xb8\xad"), mixAt (40), mixAt (40) },

        // Blanks (space, tab, CR, LF) where the parser skips them in tags, and nowhere else.
        { "blanks after a name, between attributes, before '/>'", root ("<PARAM \t\r\nid=\"mix\" \t\r\nvalue=\"40\" \t\r\n/>"), mixAt (40), mixAt (40) },
        { "blanks around '='", root ("<PARAM id \t\r\n= \t\r\n\"mix\" value \t\r\n= \t\r\n\"40\"/>"), mixAt (40), mixAt (40) },
        { "blanks before '>'", "<OndrelState factoryProgram=\"3\" \t\r\n><PARAM id=\"mix\" value=\"40\" \t\r\n></PARAM></OndrelState>", mixAt (40), mixAt (40) },
        { "blanks inside end tags", "<OndrelState factoryProgram=\"3\"><PARAM id=\"mix\" value=\"40\"></ \t\r\nPARAM \t\r\n></OndrelState \t\r\n>", mixAt (40), mixAt (40) },
        { "blank between '<' and a name", root ("< PARAM id=\"mix\" value=\"40\"/>"), refused, refused },
        { "blank between '/' and '>'", root ("<PARAM id=\"mix\" value=\"40\"/ >"), refused, refused },
        { "blank between '<' and '/'", "<OndrelState factoryProgram=\"3\">" + mix40 + "< /OndrelState>", refused, refused },
        { "no blank between attributes", root ("<PARAM id=\"mix\"value=\"40\"/>"), refused, refused },
        { "blank inside a comment's opener", root ("<! --c-->" + mix40), refused, refused },
        { "blank inside a reference", root ("& amp;" + mix40), refused, refused },

        // Numbers are read as a correct reader reads them: beyond a double's range is infinite,
        // and an infinite value is skipped, leaving the default (mix 100).
        { "exponent past 32 bits", root (param ("mix", "1e4294967297")), mixAt (100), mixAt (100) },
        { "exponent of ten digits", root (param ("mix", "1e9999999999")), mixAt (100), mixAt (100) },
        { "negative exponent past 32 bits", root (param ("mix", "-1e4294967297")), mixAt (100), mixAt (100) },
        { "exponent that underflows", root (param ("mix", "1e-4294967297")), mixAt (0), mixAt (0) },
        { "smallest double", root (param ("mix", "4.9e-324")), mixAt (0), mixAt (0) },
        { "beyond a float", root (param ("mix", "3.5e38")), mixAt (100), mixAt (100) },
        { "400-digit mantissa", root (param ("mix", "5" + std::string (399, '0') + "e-398")), mixAt (50), mixAt (50) },
        { "400-digit integer", root (param ("mix", "1" + std::string (400, '0'))), mixAt (100), mixAt (100) },
        { "400 leading zeros", root (param ("mix", "0." + std::string (400, '0') + "1e402")), mixAt (10), mixAt (10) },
        { "tiny after 400 zeros", root (param ("mix", "0." + std::string (400, '0') + "1")), mixAt (0), mixAt (0) },
        { "hexadecimal float", root (param ("mix", "0x1p5")), mixAt (0), mixAt (0) },
        { "plus sign", root (param ("mix", "+60")), mixAt (60), mixAt (60) },
        { "two signs", root (param ("mix", "-+60")), mixAt (0), mixAt (0) },
        { "leading dot", root (param ("mix", ".25e2")), mixAt (25), mixAt (25) },
        { "trailing text", root (param ("mix", "70 percent")), mixAt (70), mixAt (70) },
        { "infinity spelled out", root (param ("mix", "-Infinity")), mixAt (100), mixAt (100) },
        { "blanks before the number", root (param ("mix", " \t\n30")), mixAt (30), mixAt (30) },
        { "a lone point", root (param ("mix", ".")), mixAt (0), mixAt (0) },
        // More digits than any exponent the reader keeps: 1e-999900 underflows, 1e399 overflows.
        { "a million digits, then an exponent that outweighs them",
          root (param ("mix", "1" + std::string (1000100, '0') + "e-2000000")), mixAt (0), mixAt (0) },
        { "a million leading zeros, then an exponent that outweighs them",
          root (param ("mix", "0." + std::string (1000100, '0') + "1e1000500")), mixAt (100), mixAt (100) },
    };

    // Blob framing: the length field and what follows the text.
    const std::vector<Row> blobs {
        { "lead byte at a blob's last byte, length beyond the blob",
          hex ({ 0x56, 0x43, 0x32, 0x21, 0x7d, 0x00, 0x00, 0x00, 0x3c, 0x4f, 0x20, 0x64, 0x3d, 0x22, 0xff }), refused, {}, true },
        { "no terminating zero, length beyond the blob",
          hex ({ 0x56, 0x43, 0x32, 0x21, 0xff, 0xff, 0x00, 0x00 }) + root (mix40), mixAt (40), {}, true },
        { "sequence cut off by the length field",
          hex ({ 0x56, 0x43, 0x32, 0x21, 0x4c, 0x00, 0x00, 0x00 }) + root (mix40) + hex ({ 0xe2, 0x82, 0xac, 0x00 }), refused, {}, true },
        { "bytes after a zero inside the text are never read",
          hex ({ 0x56, 0x43, 0x32, 0x21, 0x60, 0x00, 0x00, 0x00 }) + root (mix40) + std::string (1, '\0') + aLead, mixAt (40), {}, true },
    };

    rows.insert (rows.end(), blobs.begin(), blobs.end());
    return rows;
}

class HostileState : public statetest::ProcessorTest
{
protected:
    /** Starts every row from the same non-default state and program. */
    void startFromKnownState()
    {
        juce::Random random (17);
        processor->setCurrentProgram (5);
        statetest::scramble (*processor, random);
    }

    void expectOutcome (const Outcome& outcome, const std::vector<float>& before)
    {
        if (! outcome.has_value())
        {
            EXPECT_TRUE (sameValues (before, allValues (*processor))) << "refused, so nothing may change";
            EXPECT_EQ (processor->getCurrentProgram(), 5);
            return;
        }

        auto expected = statetest::appliedDefaults (*processor);

        for (const auto& [id, value] : outcome->values)
            expected[(size_t) orv::parameterIndex (id)] = statetest::asSet (*processor, id, value);

        EXPECT_TRUE (sameValues (expected, allValues (*processor), 1.0e-6f));
        EXPECT_EQ (processor->getCurrentProgram(), outcome->program);
    }
};

} // namespace

TEST_F (HostileState, EveryRowIsRefusedOrReadExactlyThroughBothReaders)
{
    const auto file = juce::File::createTempFile (".ondrel");

    for (const auto& row : hostileRows())
    {
        SCOPED_TRACE (row.name);

        {
            SCOPED_TRACE ("host state");
            const auto blob = row.isWholeBlob ? juce::MemoryBlock (row.bytes.data(), row.bytes.size())
                                              : statetest::blobFromBytes (row.bytes.data(), row.bytes.size());
            // An exact-size copy, so that a read past the blob's end reaches the sanitizer.
            std::vector<char> exact (blob.begin(), blob.end());

            startFromKnownState();
            const auto before = allValues (*processor);
            processor->setStateInformation (exact.data(), (int) exact.size());
            expectOutcome (row.asState, before);
        }

        if (! row.isWholeBlob)
        {
            SCOPED_TRACE ("preset file");
            ASSERT_TRUE (file.replaceWithData (row.bytes.data(), row.bytes.size()));

            startFromKnownState();
            const auto before = allValues (*processor);
            EXPECT_EQ (processor->loadUserPreset (file), row.asPreset.has_value());
            expectOutcome (row.asPreset, before);
        }
    }

    file.deleteFile();
}
