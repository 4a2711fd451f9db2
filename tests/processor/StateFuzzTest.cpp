/*
 * Mutates saved state blobs and preset files with a seeded random source and feeds each result
 * back to the processor. Before every attempt, scatter puts the processor into a scrambled state
 * with program 5 and records every value, so any restore shows up as a change. A change is allowed
 * only when the framework reads the text as an OndrelState document, must leave every parameter
 * finite and in range, and must happen whenever only value texts were mutated.
 */
#include "StateTestSupport.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

// Seeded mutation loops over real state blobs and preset texts: whatever the bytes, the
// processor must not crash, and its state may change only when the framework reads the text as
// an "OndrelState" document.

namespace
{

using Bytes = std::string;

// Fragments of XML markup, entities, comments, CDATA and declarations, inserted at random
// positions.
const char* const interestingTokens[] = { "<", ">", "/", "&", "\"", "'", "=", ";", "!", "[", "]", "?", "-", "#", "x",
                                          "<a>", "</a>", "/>", "<!--", "-->", "<![CDATA[", "]]>", "&amp;", "&#60;",
                                          "&#x3c;", "&lt", "<!DOCTYPE", "<?", "?>", " ", "\r\n", "" /* a zero byte */ };

// Value texts that are not numbers, overflow a float, sit at its limits or use unusual number
// formats.
const char* const valueTokens[] = { "nan", "inf", "-inf", "1e999", "-1e999", "", "abc", "99999999999", "-0", "0x10",
                                    "1e-50", "  7", "3.4e38", "-3.5e38", "+12" };

Bytes repeated (const Bytes& piece, int times)
{
    Bytes text;
    text.reserve (piece.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        text += piece;

    return text;
}

size_t randomPosition (juce::Random& random, const Bytes& bytes)
{
    // Ranges over 0..size inclusive, so an insertion can land at the end and a resize can keep the
    // whole text.
    return (size_t) random.nextInt ((int) bytes.size() + 1);
}

/** Replaces the text of a random quoted value with a token that is hard to read as a number. */
void replaceAValue (juce::Random& random, Bytes& text)
{
    // The search starts at a random offset, so a random later value is hit; with none after that
    // offset the text is left alone.
    const auto start = text.find ("value=\"", (size_t) random.nextInt ((int) text.size() + 1));

    if (start == Bytes::npos)
        return;

    // Skips the seven characters of value=".
    const auto begin = start + 7;
    const auto end = text.find ('"', begin);

    // With no closing quote, as after a truncation, nothing is replaced.
    if (end != Bytes::npos)
        text.replace (begin, end - begin, valueTokens[random.nextInt ((int) std::size (valueTokens))]);
}

/** One random structural change; returns false when it only changed a value's text. */
bool mutate (juce::Random& random, Bytes& text)
{
    // Cases 0 to 9 change structure and return true even when they find nothing to change; only
    // case 10 reaches the default.
    switch (random.nextInt (11))
    {
        case 0:
            if (! text.empty())
                text[(size_t) random.nextInt ((int) text.size())] ^= (char) (1 << random.nextInt (8));
            return true;

        case 1:
            if (! text.empty())
                text[(size_t) random.nextInt ((int) text.size())] = (char) random.nextInt (256);
            return true;

        case 2:
        {
            const auto position = randomPosition (random, text);
            // erase clamps the count to the text's end, so up to 63 characters go.
            text.erase (position, (size_t) random.nextInt (64));
            return true;
        }

        case 3:
        {
            const Bytes token = interestingTokens[random.nextInt ((int) std::size (interestingTokens))];
            text.insert (randomPosition (random, text), token.empty() ? Bytes (1, '\0') : token);
            return true;
        }

        case 4:
        {
            const auto from = randomPosition (random, text);
            // Copies up to 399 characters from one place and inserts them at another; a start at
            // the very end copies nothing.
            const auto slice = text.substr (from, (size_t) random.nextInt (400));
            text.insert (randomPosition (random, text), slice);
            return true;
        }

        case 5:
            text.resize (randomPosition (random, text));
            return true;

        case 6:
            // Up to 100 or up to 60000 unclosed <a> tags, for deep nesting.
            text.insert (randomPosition (random, text), repeated ("<a>", 1 + random.nextInt (random.nextBool() ? 100 : 60000)));
            return true;

        case 7:
            // An ampersand followed by up to 60000 <b> tags before the semicolon.
            text.insert (randomPosition (random, text), "&" + repeated ("<b>", 1 + random.nextInt (60000)) + ";");
            return true;

        case 8:
        {
            const auto position = text.find ("OndrelState");

            if (position != Bytes::npos)
                text[position + (size_t) random.nextInt (11)] ^= 0x20;

            return true;
        }

        case 9:
        {
            const auto position = text.find ("factoryProgram=\"");

            if (position != Bytes::npos)
                text.insert (position + 16, std::to_string (random.nextInt (200) - 100));

            return true;
        }

        default:
            replaceAValue (random, text);
            return false;
    }
}

/** True when the framework reads `text` as a document whose root is "OndrelState". Only called
    for texts the processor has accepted, which are known to be shallow enough to parse. */
bool readsAsState (const juce::String& text)
{
    const auto xml = juce::parseXML (text);
    return xml != nullptr && xml->getTagName() == "OndrelState";
}

class StateFuzz : public statetest::ProcessorTest
{
protected:
    /** Puts the processor into a scrambled state that no accepted restore can leave untouched. */
    void scatter()
    {
        processor->setCurrentProgram (5);
        statetest::scramble (*processor, random);
        baseline = statetest::allValues (*processor);
    }

    bool changedSinceScatter() const
    {
        return statetest::allValues (*processor) != baseline || processor->getCurrentProgram() != 5;
    }

    void expectSaneState() const
    {
        const auto program = processor->getCurrentProgram();
        // The program must be in range, and every parameter finite and inside its spec's range;
        // ASSERT stops at the first bad parameter.
        EXPECT_TRUE (program >= 0 && program < processor->getNumPrograms()) << program;

        for (const auto& spec : orv::parameterSpecs)
        {
            const auto value = statetest::valueOf (*processor, spec.id);
            ASSERT_TRUE (std::isfinite (value) && value >= spec.minimum && value <= spec.maximum) << spec.id << " " << value;
        }
    }

    // A fixed seed gives the same mutation sequence on every run, so a failure repeats.
    juce::Random random { 20260413 };
    std::vector<float> baseline;
};

} // namespace

TEST_F (StateFuzz, MutatedBlobsNeverCrashAndChangeStateOnlyWhenReadAsAState)
{
    juce::MemoryBlock original;
    statetest::scramble (*processor, random);
    processor->getStateInformation (original);
    // Skips the 8-byte header and the trailing zero byte the framework wraps around the XML text,
    // leaving size minus 9 bytes.
    const Bytes originalText (static_cast<const char*> (original.getData()) + 8, original.getSize() - 9);

    int accepted = 0, refused = 0;
    scatter();

    for (int iteration = 0; iteration < 1500; ++iteration)
    {
        SCOPED_TRACE (iteration);
        auto text = originalText;
        bool structural = false;

        for (int step = 1 + random.nextInt (3); --step >= 0;)
            structural = mutate (random, text) || structural;

        // Mostly a well-formed wrapper around the mutated text; sometimes its length field lies.
        Bytes blob (8, '\0');
        // swapIfBigEndian stores the magic word and the length in little-endian order, as the
        // framework's binary format expects.
        const auto magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
        auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());

        if (random.nextInt (8) == 0)
            length = (juce::uint32) random.nextInt();

        std::memcpy (blob.data(), &magic, 4);
        std::memcpy (blob.data() + 4, &length, 4);
        blob += text;
        blob += '\0';

        if (random.nextInt (20) == 0)
        {
            // One blob in twenty flips a bit of the magic word, which counts as structural.
            blob[(size_t) random.nextInt (4)] ^= 1;
            structural = true;
        }

        processor->setStateInformation (blob.data(), (int) blob.size());

        if (changedSinceScatter())
        {
            ++accepted;
            // An accepted blob must also read through the framework's own decoder with OndrelState
            // at its root.
            const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.data(), (int) blob.size());
            EXPECT_TRUE (xml != nullptr && xml->getTagName() == "OndrelState");
            expectSaneState();
            // Scattering again gives the next iteration a fresh baseline.
            scatter();
        }
        else
        {
            ++refused;
            // A refusal is allowed only after a structural change or a false length field.
            EXPECT_FALSE (! structural && length == text.size()) << "a state with odd values only must be read";
        }
    }

    // More than 100 of each outcome out of 1500 shows both paths were exercised.
    EXPECT_GT (accepted, 100);
    EXPECT_GT (refused, 100);
}

TEST_F (StateFuzz, MutatedPresetFilesNeverCrashAndChangeStateOnlyWhenReadAsAState)
{
    // The returned path does not exist yet and is used as the folder.
    const auto folder = juce::File::createTempFile ("fuzzed presets");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("fuzzed.ondrel");

    statetest::scramble (*processor, random);
    ASSERT_TRUE (processor->saveUserPreset (file));
    const auto originalText = file.loadFileAsString().toStdString();

    int accepted = 0, refused = 0;
    scatter();

    for (int iteration = 0; iteration < 400; ++iteration)
    {
        SCOPED_TRACE (iteration);
        auto text = originalText;
        bool structural = false;

        for (int step = 1 + random.nextInt (3); --step >= 0;)
            structural = mutate (random, text) || structural;

        {
            // Deleted first because a FileOutputStream on an existing file writes after its old
            // content; the inner scope closes the stream before the load.
            file.deleteFile();
            juce::FileOutputStream out (file);
            out.write (text.data(), text.size());
        }

        const bool loaded = processor->loadUserPreset (file);
        // Loading succeeds exactly when the state changed.
        EXPECT_EQ (loaded, changedSinceScatter());

        if (loaded)
        {
            ++accepted;
            // An accepted preset text must parse with OndrelState at its root.
            EXPECT_TRUE (readsAsState (juce::String::createStringFromData (text.data(), (int) text.size())));
            expectSaneState();
            scatter();
        }
        else
        {
            ++refused;
            // Only a structural change may make a preset refused.
            EXPECT_TRUE (structural) << "a preset with odd values only must be read";
        }
    }

    // The folder is removed before the counts are checked.
    folder.deleteRecursively();
    EXPECT_GT (accepted, 20);
    EXPECT_GT (refused, 20);
}
