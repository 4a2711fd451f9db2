#include "PluginProcessor.h"
#include "Utf8.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wconversion", "-Wextra", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace
{

/** Largest host state blob or preset file that is read at all. */
constexpr int maxStateBytes = 1 << 20;

const char* const brandText = "Quorrel Co: Project Ambrel Vosk";

const juce::Identifier factoryProgramProperty { "factoryProgram" };
const juce::Identifier brandProperty { "brand" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

bool isKeptByPrograms (const char* id)
{
    const std::string_view view { id };
    return view == "tune.key" || view == "tune.scale" || view == "tune.customMask";
}

void setPlainValue (juce::RangedAudioParameter* parameter, float plainValue)
{
    if (parameter != nullptr)
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** The parameter tree's state with the program index and the brand, as saved by both forms. */
juce::ValueTree createStateTree (OndrelProcessor& processor)
{
    auto state = processor.parameters.copyState();
    state.setProperty (factoryProgramProperty, processor.currentProgram.load(), nullptr);
    state.setProperty (brandProperty, brandText, nullptr);
    return state;
}

/** Reads a property as an integer the way text is read (leading blanks, sign, digits up to the
    first other character), saturating instead of wrapping on absurdly long numbers. */
int readInteger (const juce::var& value)
{
    if (! value.isString())
    {
        const auto number = static_cast<double> (value);
        return std::isfinite (number) ? (int) juce::jlimit (-1.0e9, 1.0e9, number) : 0;
    }

    auto text = value.toString().getCharPointer().findEndOfWhitespace();
    const bool isNegative = *text == '-';

    if (isNegative || *text == '+')
        ++text;

    juce::int64 magnitude = 0;

    for (auto c = *text; c >= '0' && c <= '9'; c = *++text)
        magnitude = juce::jmin ((juce::int64) 1000000000, magnitude * 10 + (c - '0'));

    return (int) (isNegative ? -magnitude : magnitude);
}

/** Reads a saved value as text is read as a number: leading blanks, one optional sign, then "inf",
    "nan" or the longest decimal number (digits with at most one point, an optional exponent);
    anything else reads as 0. Beyond the range of a double is infinite and below it zero, however
    long the digits or the exponent, and the result does not depend on the C locale. */
double readNumber (const juce::var& value)
{
    if (! value.isString())
        return static_cast<double> (value);

    const auto text = value.toString();
    const auto* first = text.getCharPointer().findEndOfWhitespace().getAddress();
    const auto* const end = text.toRawUTF8() + text.getNumBytesAsUTF8();
    const bool isNegative = *first == '-';

    if (isNegative || *first == '+')
        ++first;

    const auto sign = isNegative ? -1.0 : 1.0;
    const auto startsWithWord = [first, end] (const char* word)
    {
        for (const auto* c = first; *word != 0; ++c, ++word)
            if (c == end || juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) *c) != *word)
                return false;

        return true;
    };

    if (startsWithWord ("inf"))
        return sign * std::numeric_limits<double>::infinity();

    if (startsWithWord ("nan"))
        return std::numeric_limits<double>::quiet_NaN();

    // from_chars would take a second sign, and its own spellings of infinity and not-a-number.
    if (first == end || ! (juce::CharacterFunctions::isDigit (*first) || *first == '.'))
        return 0.0;

    double number = 0.0;
    const auto [last, error] = std::from_chars (first, end, number, std::chars_format::general);

    if (error == std::errc::invalid_argument)
        return 0.0;

    if (error != std::errc::result_out_of_range)
        return sign * number;

    // Out of range leaves `number` alone: the decimal order of the first significant digit plus
    // the exponent tells an overflow from an underflow.
    juce::int64 order = 0, exponent = 0;
    bool seenPoint = false, seenSignificant = false;
    const auto* c = first;

    for (; c != last && *c != 'e' && *c != 'E'; ++c)
    {
        if (*c == '.')
        {
            seenPoint = true;
        }
        else if (! seenSignificant)
        {
            order -= seenPoint ? 1 : 0;
            seenSignificant = *c != '0';
        }
        else if (! seenPoint)
        {
            ++order;
        }
    }

    if (c != last)
    {
        const bool isNegativeExponent = *++c == '-';

        if (*c == '-' || *c == '+')
            ++c;

        // Saturated far beyond any digit count a 1 MiB text can hold, so that the order of the
        // first significant digit (at most about a million either way) can never outweigh it.
        for (; c != last; ++c)
            exponent = juce::jmin ((juce::int64) 1000000000000, exponent * 10 + (*c - '0'));

        if (isNegativeExponent)
            exponent = -exponent;
    }

    return order + exponent > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

/** Reads a regular file of at most maxBytes into `contents`. Folders, devices, pipes and sockets
    are refused before they are opened, and no more than maxBytes + 1 bytes are ever read, so
    neither a blocking device nor an endless one can stall or exhaust the caller. */
bool readRegularFile (const juce::File& file, int maxBytes, juce::MemoryBlock& contents)
{
    std::error_code error;

    if (! std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toStdString()), error))
        return false;

    if (file.getSize() > maxBytes)
        return false;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return false;

    contents.reset();
    stream.readIntoMemoryBlock (contents, (ssize_t) maxBytes + 1);
    return (juce::int64) contents.getSize() <= maxBytes;
}

//==================================================================================================
// Both state forms come from outside (a project or a shared preset file), and the framework's
// XML parser recurses once per nesting level: a few hundred kilobytes of nested tags, or of tags
// hidden in an entity name, exhaust the stack long before the 1 MiB limit. Before parsing, the text
// is therefore walked once with the parser's own token boundaries, and anything that is not plain
// XML (no DTD, no unquoted or '<'-holding attributes, only simple references) or that nests deeper
// than maxXmlDepth is refused. Files this plug-in writes nest two levels.

constexpr int maxXmlDepth = 64;

using TextPointer = juce::String::CharPointerType;

bool startsWith (TextPointer text, const char* ascii)
{
    for (; *ascii != 0; ++ascii, ++text)
        if (*text != (juce::juce_wchar) (unsigned char) *ascii)
            return false;

    return true;
}

/** Moves from `opener`, where `text` stands, past the next `terminator` after it; false when there
    is none. The terminator is searched only after the opener, as the parser does: "<?>" and
    "<!-->" open markup that they do not close. */
bool skipMarkup (TextPointer& text, const char* opener, const char* terminator)
{
    text += (int) std::strlen (opener);
    const auto index = text.indexOf (juce::CharPointer_ASCII (terminator));

    if (index < 0)
        return false;

    text += index + (int) std::strlen (terminator);
    return true;
}

bool skipSpaces (TextPointer& text)
{
    bool skipped = false;

    for (auto c = *text; c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = *++text)
        skipped = true;

    return skipped;
}

bool isNameCharacter (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

/** A reference the parser consumes exactly up to its ';': &name; &#digits; &#xhex; */
bool skipReference (TextPointer& text)
{
    ++text; // '&'
    int count = 0;

    if (startsWith (text, "#x") || startsWith (text, "#X"))
    {
        for (text += 2; juce::CharacterFunctions::getHexDigitValue (*text) >= 0 && count < 8; ++text)
            ++count;
    }
    else if (*text == '#')
    {
        for (++text; *text >= '0' && *text <= '9' && count < 12; ++text)
            ++count;
    }
    else if (juce::CharacterFunctions::isLetter (*text))
    {
        for (; juce::CharacterFunctions::isLetterOrDigit (*text); ++text)
            ++count;
    }

    if (count == 0 || *text != ';')
        return false;

    ++text;
    return true;
}

/** Reads a start tag from its name to '>' or '/>'. */
bool skipStartTag (TextPointer& text, bool& isEmpty)
{
    if (! isNameCharacter (*text))
        return false;

    while (isNameCharacter (*text))
        ++text;

    for (;;)
    {
        const bool hadSpace = skipSpaces (text);

        if (startsWith (text, "/>"))
        {
            text += 2;
            isEmpty = true;
            return true;
        }

        if (*text == '>')
        {
            ++text;
            isEmpty = false;
            return true;
        }

        if (! hadSpace || ! isNameCharacter (*text))
            return false;

        while (isNameCharacter (*text))
            ++text;

        skipSpaces (text);

        if (*text != '=')
            return false;

        ++text;
        skipSpaces (text);
        const auto quote = *text;

        if (quote != '"' && quote != '\'')
            return false;

        for (++text;;)
        {
            const auto c = *text;

            if (c == 0 || c == '<')
                return false;

            if (c == quote)
            {
                ++text;
                break;
            }

            if (c == '&')
            {
                if (! skipReference (text))
                    return false;
            }
            else
            {
                ++text;
            }
        }
    }
}

/** True when `text` is a plain XML document whose elements nest at most maxXmlDepth levels. */
bool isPlainShallowXml (const juce::String& text)
{
    auto position = text.getCharPointer();

    for (;;)
    {
        skipSpaces (position);

        if (startsWith (position, "<?"))
        {
            if (! skipMarkup (position, "<?", "?>"))
                return false;
        }
        else if (startsWith (position, "<!--"))
        {
            if (! skipMarkup (position, "<!--", "-->"))
                return false;
        }
        else if (*position == '<')
        {
            ++position;
            break;
        }
        else
        {
            return false; // a DTD, stray text or nothing at all
        }
    }

    // Here `position` is just past the '<' of a start tag.
    //
    // Inside an element, the parser skips a processing instruction together with the blanks,
    // comments and further instructions after it; when text or a reference follows, it steps
    // back to read that as text, stops at the instruction's '<' and starts again, for ever. So
    // after an instruction only those may come before the next tag, CDATA section or end tag,
    // with blanks as the parser knows them.
    for (int depth = 0;;)
    {
        bool isEmpty = false;

        if (! skipStartTag (position, isEmpty))
            return false;

        if (! isEmpty && ++depth > maxXmlDepth)
            return false;

        for (bool isAfterInstruction = false;;)
        {
            if (depth == 0)
                return true;

            const auto c = *position;

            if (c == 0)
                return false;

            if (c == '&')
            {
                if (isAfterInstruction || ! skipReference (position))
                    return false;
            }
            else if (c != '<')
            {
                if (isAfterInstruction && ! juce::CharacterFunctions::isWhitespace (c))
                    return false;

                ++position;
            }
            else if (startsWith (position, "</"))
            {
                if (! skipMarkup (position, "</", ">"))
                    return false;

                --depth;
                isAfterInstruction = false;
            }
            else if (startsWith (position, "<!--"))
            {
                if (! skipMarkup (position, "<!--", "-->"))
                    return false;
            }
            else if (startsWith (position, "<![CDATA["))
            {
                if (! skipMarkup (position, "<![CDATA[", "]]>"))
                    return false;

                isAfterInstruction = false;
            }
            else if (startsWith (position, "<?"))
            {
                if (! skipMarkup (position, "<?", "?>"))
                    return false;

                isAfterInstruction = true;
            }
            else
            {
                ++position;
                break; // a child element
            }
        }
    }
}

/** The XML text of a host state blob as the framework's reader takes it (magic number, length,
    text); empty when the blob does not start with the magic number or its text is not UTF-8. */
juce::String stateBlobText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 blobMagic = 0x21324356;

    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != blobMagic)
        return {};

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = juce::jmin (sizeInBytes - 8, textLength);

    if (! orv::isWellFormedUtf8 (text, (size_t) length))
        return {};

    return juce::String::fromUTF8 (text, length);
}

/** The document element of outside text, or null when the text is not plain, shallow XML. */
std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text)
{
    if (! isPlainShallowXml (text))
        return {};

    // Parsed from memory: a parser that knows the file could let the document pull in others.
    return juce::XmlDocument (text).getDocumentElement();
}

} // namespace

//==================================================================================================
int OndrelProcessor::getNumPrograms()
{
    return (int) orv::factoryPresets().size();
}

int OndrelProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

const juce::String OndrelProcessor::getProgramName (int index)
{
    const auto& presets = orv::factoryPresets();

    if ((size_t) (unsigned) index >= presets.size())
        return {};

    return presets[(size_t) index].name;
}

void OndrelProcessor::setCurrentProgram (int index)
{
    const auto& presets = orv::factoryPresets();

    if ((size_t) (unsigned) index >= presets.size())
        return;

    // A host that selects a program through the VST3 program parameter calls here on its UI
    // thread. Where that is not the framework's message thread (a Linux host without an open
    // editor), the wrapper only reports each change in the output of the next processed block,
    // after that block has applied the changes the host had queued: a host that reset every
    // parameter just before would show the program while the audio kept the reset values. So
    // the changes are also reported to the host as they are made, which is what the wrapper does
    // on the message thread, and the host queues them after its own.
    const bool offMessageThread = ! juce::MessageManager::existsAndIsCurrentThread();
    const bool reportAtOnce = offMessageThread && hostEdits.reportsHere();

    auto apply = [this, reportAtOnce] (const char* id, float plainValue) {
        auto* parameter = parameters.getParameter (id);
        setPlainValue (parameter, plainValue);

        if (parameter != nullptr && reportAtOnce)
            hostEdits.performEdit (id, parameter->getValue());
    };

    // A program is a sound, not a song: the key, scale and note mask stay as the user set them.
    for (const auto& spec : orv::parameterSpecs)
        if (! isKeptByPrograms (spec.id))
            apply (spec.id, spec.defaultValue);

    for (const auto& setting : presets[(size_t) index].values)
        apply (setting.id, setting.value);

    currentProgram.store (index);

    if (offMessageThread)
        programReportsPending.store (true);
}

void OndrelProcessor::changeProgramName (int, const juce::String&) {}

//==================================================================================================
void OndrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = createStateTree (*this).createXml())
        copyXmlToBinary (*xml, destData);
}

void OndrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxStateBytes)
        return;

    // Read as getXmlFromBinary reads it, which cannot be handed the blob itself: it decodes
    // the text without checking it.
    if (auto xml = parseOutsideXml (stateBlobText (data, sizeInBytes)))
        restoreState (juce::ValueTree::fromXml (*xml));
}

void OndrelProcessor::restoreState (const juce::ValueTree& state)
{
    if (! state.isValid() || ! state.hasType (parameters.state.getType()))
        return;

    // Defaults first, so that a state written by another version never inherits leftovers.
    for (const auto& spec : orv::parameterSpecs)
        setPlainValue (parameters.getParameter (spec.id), spec.defaultValue);

    for (const auto& child : state)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr)
            continue;

        // Read as a float would be: beyond the float range counts as infinite and is skipped.
        const auto value = readNumber (child.getProperty (valueProperty));

        if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
            continue;

        const auto& range = parameter->getNormalisableRange();
        setPlainValue (parameter, (float) juce::jlimit ((double) range.start, (double) range.end, value));
    }

    const auto lastProgram = juce::jmax (0, (int) orv::factoryPresets().size() - 1);
    currentProgram.store (juce::jlimit (0, lastProgram, readInteger (state.getProperty (factoryProgramProperty, 0))));

    // The VST3 wrapper reports none of a restore's changes (the host reads the values back), but
    // the reports of a program applied off the message thread are still waiting for the next
    // block and would take the host, and through it this processor, back to the program.
    if (programReportsPending.exchange (false))
        restoredOverProgramReports.store (true);
}

void OndrelProcessor::reportValuesAfterRestore()
{
    if (! restoredOverProgramReports.exchange (false))
        return;

    // Off the message thread the wrapper keeps the latest report of each parameter for the next
    // block, so reporting every current value replaces the program's older ones. A host opening
    // a project activates the plug-in after restoring it and before processing (Ardour does);
    // a restore during playback that follows a program change within one block is not covered.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getValue());
}

bool OndrelProcessor::saveUserPreset (const juce::File& file)
{
    if (file == juce::File())
        return false;

    auto xml = createStateTree (*this).createXml();

    if (xml == nullptr)
        return false;

    juce::MemoryOutputStream text;
    xml->writeTo (text); // default format: declaration, 60-column wrapping, CR LF

    // Written to a temporary sibling that replaces the file only once complete. The framework's
    // buffered file stream does not report a short write (a full disk), so the written size is
    // checked before the swap: otherwise a cut-off preset would replace the old one.
    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (text.getData(), text.getDataSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    if (temporary.getFile().getSize() != (juce::int64) text.getDataSize())
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

bool OndrelProcessor::loadUserPreset (const juce::File& file)
{
    juce::MemoryBlock contents;

    if (! readRegularFile (file, maxStateBytes, contents))
        return false;

    // The framework's decoder looks at the byte after the text when nothing follows a byte order
    // mark, so the text is given a terminator that is not part of it.
    const auto size = (int) contents.getSize();
    contents.append ("", 1);
    const auto text = juce::String::createStringFromData (contents.getData(), size);

    auto xml = parseOutsideXml (text);

    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return false;

    restoreState (juce::ValueTree::fromXml (*xml));
    return true;
}

//==================================================================================================
void OndrelProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    hostEdits.reset (handler);
}

void OndrelProcessor::HostEdits::reset (Steinberg::FUnknown* unknown)
{
    handler = nullptr;
    thread = nullptr;

    void* found = nullptr;

    if (unknown == nullptr || unknown->queryInterface (Steinberg::Vst::IComponentHandler_iid, &found) != Steinberg::kResultOk
        || found == nullptr)
        return;

    // Not kept counted: the edit controller holds the handler until the host terminates it, and
    // no program is chosen through the controller after that. Some hosts delete their handler
    // without counting references, so a release at this processor's destruction could reach a
    // deleted object.
    handler = static_cast<Steinberg::Vst::IComponentHandler*> (found);
    handler->release();
    thread = juce::Thread::getCurrentThreadId();
}

bool OndrelProcessor::HostEdits::reportsHere() const
{
    return handler != nullptr && thread == juce::Thread::getCurrentThreadId();
}

void OndrelProcessor::HostEdits::performEdit (const char* parameterId, float normalisedValue) const
{
    // The wrapper's VST3 id of a parameter: the hash of its id text, top bit cleared.
    const auto vst3Id = (Steinberg::Vst::ParamID) juce::String (parameterId).hashCode() & 0x7fffffffu;
    handler->performEdit (vst3Id, normalisedValue);
}

juce::File OndrelProcessor::userPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Quorrel Co")
        .getChildFile ("Ondrel+ presets");
}
