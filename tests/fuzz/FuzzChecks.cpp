#include "FuzzChecks.h"

#include "PluginProcessor.h"
#include "Wrenly.h"
#include "Utf8.h"
#include "WrenlyInternal.h"
#include "WrenlyTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace fuzzcheck
{

namespace
{

/** Collects broken promises, one line each. */
class Report
{
public:
    // Streams any mix of strings and numbers into one line with a fold expression.
    template <typename... Parts>
    void add (const Parts&... parts)
    {
        std::ostringstream line;
        (line << ... << parts);
        // One finding is always exactly one line, and text stays empty while nothing was reported.
        text += line.str() + "\n";
    }

    Findings text;
};

/** A text as a finding shows it on a terminal: cut when long, control characters escaped. */
std::string shown (const juce::String& text)
{
    std::string out;
    // The limit counts output bytes, not characters: an escaped control character takes four
    // bytes, so fewer than 200 characters may appear.
    for (auto p = text.getCharPointer(); ! p.isEmpty() && out.size() < 200;)
    {
        const auto c = p.getAndAdvance();
        // Control characters and DEL become \xNN so a finding never breaks a terminal line; a
        // newline, for instance, shows as \x0a.
        if (c < 0x20 || c == 0x7f)
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\x%02x", (unsigned) c);
            out += escape;
        }
        else
            out += juce::String::charToString (c).toStdString();
    }
    // The ellipsis depends only on the text having over 200 characters, not on where the loop
    // stopped.
    return text.length() > 200 ? out + "..." : out;
}

/** The bytes as text, or nothing when they are not well-formed UTF-8: the transport refuses such
    a reply and no text field can hold such a text. */
bool asText (const std::uint8_t* data, std::size_t size, juce::String& text)
{
    // fromUTF8 takes an int length, so anything longer cannot be decoded and counts as not text.
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return false;
    const auto* bytes = reinterpret_cast<const char*> (data);
    // Checked before decoding, so only well-formed bytes ever become a String here.
    if (! orv::isWellFormedUtf8 (bytes, size))
        return false;
    text = juce::String::fromUTF8 (bytes, (int) size);
    return true;
}

/** Text the framework can copy safely: what it decodes is what it holds. */
bool isWellFormed (const juce::String& text)
{
    // Re-encodes the String as UTF-8 and checks those bytes, so text that would not come out as
    // well-formed UTF-8 counts as broken.
    return orv::isWellFormedUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==================================================================================================
// Numbers as the state promises to read them. Only texts in plain decimal form are predicted
// (their meaning is beyond doubt); anything else is checked only for the promises that hold
// whatever the text.

enum class Prediction
{
    value,   // the parameter holds `value`, clamped to its range
    kept,    // the child is skipped: the parameter keeps what it had
    unclear  // not predicted
};

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** True when text is [sign] digits [. digits] [e [sign] digits] with at least one digit before
    the exponent and nothing else around it. */
bool isPlainDecimal (const std::string& text)
{
    // An optional sign comes first; "-1.5e3", ".5" and "1." all pass, while "e5", "1e", " 1" and
    // "1.5x" fail.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;

    // Digits on both sides of the point are counted together, which is how ".5" passes and "."
    // alone does not.
    std::size_t digits = 0;
    for (; i < text.size() && isDigit (text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit (text[i]); ++i)
            ++digits;
    if (digits == 0)
        return false;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        const auto exponentStart = i;
        for (; i < text.size() && isDigit (text[i]); ++i) {}
        // An exponent marker needs at least one digit after its optional sign, so "1e+" fails.
        if (i == exponentStart)
            return false;
    }
    // Anything left over, trailing spaces included, makes the text something other than a plain
    // decimal.
    return i == text.size();
}

Prediction predictFloat (const juce::var& property, double& value)
{
    // The property is read through its text form, so a number stored as a number and one stored as
    // text are predicted alike.
    const auto text = property.toString().toStdString();
    if (! isPlainDecimal (text))
        return Prediction::unclear;

    // A plain decimal is consumed whole by strtod, so no end pointer is needed.
    value = std::strtod (text.c_str(), nullptr);
    // A plain decimal too large for a double, such as "1e400", reads as infinity; non-finite
    // values are skipped, so the parameter keeps what it had.
    if (! std::isfinite (value))
        return Prediction::kept;

    // Read as a float: beyond the float range the value is infinite and skipped. Right at the
    // edge the float rounding and a double comparison may disagree, which no one can tell apart.
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    // Example: "4e38" lies far above the float maximum of about 3.4028e38, so the parameter is
    // predicted to keep its value; a text within one millionth above the maximum is left
    // unpredicted.
    if (std::abs (value) > largest)
        return std::abs (value) < largest * (1.0 + 1.0e-6) ? Prediction::unclear : Prediction::kept;
    return Prediction::value;
}

/** A plain integer text, saturated far beyond the program range. */
Prediction predictInteger (const juce::var& property, long long& value)
{
    const auto text = property.toString().toStdString();
    std::size_t i = 0;
    // The sign is noted before it is skipped; a leading '+' counts as positive.
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    // An empty text or a lone sign is not a number at all, so no program is predicted.
    if (i == text.size())
        return Prediction::unclear;

    long long magnitude = 0;
    for (; i < text.size(); ++i)
    {
        if (! isDigit (text[i]))
            return Prediction::unclear;
        // Saturating at 1e9 keeps the accumulator from overflowing for any digit count;
        // "99999999999" reads as 1e9 and is later clamped to the last program.
        magnitude = std::min (1000000000LL, magnitude * 10 + (text[i] - '0'));
    }
    value = negative ? -magnitude : magnitude;
    return Prediction::value;
}

//==================================================================================================
/** A prepared processor holding a fixed state in which every parameter is away from its default
    and a program other than 0 is current, so that any restore, partial or whole, shows. */
class ProcessorBench
{
public:
    ProcessorBench()
    {
        // A stereo main input, a disabled second input and a stereo output.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        // The rate and block size are recorded before prepareToPlay is called with the same
        // numbers.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);

        // The program is set before the parameter loop, so the parameter values set below come
        // after whatever the program change did.
        processor.setCurrentProgram (baselineProgram);

        for (int row = 0; row < orv::numParameters; ++row)
        {
            auto* parameter = parameterAt (row);
            // The default is snapped through the parameter's own range so it compares equal with
            // what a parameter holding it would report.
            const auto defaultValue = parameter->convertFrom0to1 (parameter->convertTo0to1 (orv::parameterSpecs[row].defaultValue));
            // Steps of the golden ratio spread the rows over 0..1: row 0 gets 0.31, row 1 gets
            // 0.928034, row 2 gets 0.546068.
            auto normalised = std::fmod (0.31f + 0.618034f * (float) row, 1.0f);
            parameter->setValueNotifyingHost (normalised);

            // When snapping lands on the default, as it can for a parameter with few steps, the
            // value moves half the range away.
            if (processor.rawValues[(size_t) row]->load() == defaultValue)
                parameter->setValueNotifyingHost (std::fmod (normalised + 0.5f, 1.0f));

            // The snapped normalised value is kept so returnToBaseline can set exactly the same
            // state again.
            baselineNormalised[(size_t) row] = parameter->getValue();
        }

        baseline = values();
        // One temporary file serves every preset input; the destructor deletes it.
        presetFile = juce::File::createTempFile (".ondrel");
    }

    ~ProcessorBench() { presetFile.deleteFile(); }

    Findings setState (const std::uint8_t* data, std::size_t size)
    {
        Report report;
        // A size that does not fit the int the processor takes is dropped without a finding.
        if (size > (std::size_t) std::numeric_limits<int>::max())
            return {};

        // Resetting first keeps one input's restore from showing up as a change made by the next.
        returnToBaseline (report);
        processor.setStateInformation (data, (int) size);
        // Measured before checkLegalState, which only reads the values.
        const bool changed = changedSinceBaseline();
        checkLegalState (report);
        // Records whether the state changed and the mix value, for lastRestore.
        last = { changed, processor.rawValues[(size_t) orv::parameterIndex ("mix")]->load() };

        // An unchanged state needs no further checks, but findings about illegal values are still
        // returned.
        if (! changed)
            return report.text;

        // An empty blob or one over 1 MiB must never change the state.
        if (size < 1 || size > maxStateBytes)
            report.add ("a blob of ", size, " bytes changed the state");

        // The text of the blob as the framework's reader takes it: magic number, length field,
        // then at most that many bytes of UTF-8.
        constexpr juce::uint32 magic = 0x21324356;
        // Eight bytes or fewer hold no text after the header, so such a blob changing the state is
        // a finding.
        if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        {
            report.add ("a blob without the framework's magic number changed the state");
            return report.text;
        }

        // The unsigned field is read as an int, so a field with its top bit set comes out negative
        // and counts as no length.
        const auto declared = (int) juce::ByteOrder::littleEndianInt (data + 4);
        juce::String text;
        if (declared <= 0)
            report.add ("a blob whose length field is ", declared, " changed the state");
        else if (asText (data + 8, (std::size_t) std::min ((int) size - 8, declared), text))
            checkRestoredFrom (text, report);
        // Text that is not UTF-8 means nothing definite; the promises above still hold for it.

        checkOutput (report);
        return report.text;
    }

    Findings loadPreset (const std::uint8_t* data, std::size_t size)
    {
        Report report;
        {
            // The stream lives only in this block, so the file is closed and complete before the
            // processor reads it.
            std::ofstream out (presetFile.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
            out.write (reinterpret_cast<const char*> (data), (std::streamsize) size);
            if (! out)
            {
                report.add ("the preset file could not be written");
                return report.text;
            }
        }

        returnToBaseline (report);
        // Changes are judged against the baseline whatever the return value says.
        const bool loaded = processor.loadUserPreset (presetFile);
        const bool changed = changedSinceBaseline();
        checkLegalState (report);
        last = { changed, processor.rawValues[(size_t) orv::parameterIndex ("mix")]->load() };

        // A failed load must leave the baseline untouched.
        if (! loaded)
        {
            if (changed)
                report.add ("loadUserPreset returned false but changed the state");
            return report.text;
        }

        if (size > maxStateBytes)
            report.add ("a preset file of ", size, " bytes was loaded");

        // Decoded as the framework decodes a text file: byte order marks, UTF-16, UTF-8.
        checkRestoredFrom (juce::String::createStringFromData (data, (int) size), report);
        checkOutput (report);
        return report.text;
    }

    LastRestore last;

private:
    // 1 << 20 is 1 MiB, the largest state or preset this bench lets change anything.
    static constexpr std::size_t maxStateBytes = 1 << 20;
    // A program other than 0, so that a restore resetting the program to 0 shows as a change.
    static constexpr int baselineProgram = 5;

    juce::RangedAudioParameter* parameterAt (int row) const
    {
        // Looks the parameter up by the id of spec row `row`, so rows, specs and parameters share
        // one order.
        return processor.parameters.getParameter (orv::parameterSpecs[row].id);
    }

    std::vector<float> values() const
    {
        std::vector<float> result;
        // Raw values in the processor's own order, which the checks index by spec row.
        for (const auto* raw : processor.rawValues)
            result.push_back (raw->load());
        return result;
    }

    bool changedSinceBaseline() const
    {
        // Both the values and the current program have to match for the state to count as the
        // baseline.
        return values() != baseline || processor.currentProgram.load() != baselineProgram;
    }

    void returnToBaseline (Report& report)
    {
        // An unchanged state is left alone, which spares a full round of host notifications.
        if (! changedSinceBaseline())
            return;

        for (int row = 0; row < orv::numParameters; ++row)
            parameterAt (row)->setValueNotifyingHost (baselineNormalised[(size_t) row]);
        // The program index is written straight into the atomic rather than through
        // setCurrentProgram.
        processor.currentProgram.store (baselineProgram);

        // A baseline that cannot be set again would make every later comparison meaningless, so it
        // is reported.
        if (changedSinceBaseline())
            report.add ("the fixed starting state could not be set again");
    }

    /** What holds after any input: every value finite, in range and on an integer where the
        parameter is discrete, and a program of the list current. */
    void checkLegalState (Report& report)
    {
        for (int row = 0; row < orv::numParameters; ++row)
        {
            const auto& spec = orv::parameterSpecs[row];
            const auto value = processor.rawValues[(size_t) row]->load();

            // NaN fails the isfinite test first and is reported as outside the range.
            if (! std::isfinite (value) || value < spec.minimum || value > spec.maximum)
                report.add (spec.id, " = ", value, ", outside ", spec.minimum, "..", spec.maximum);
            else if (spec.kind != orv::ParameterKind::Float && value != std::round (value))
                report.add (spec.id, " = ", value, ", not an integer");
        }

        const auto program = processor.getCurrentProgram();
        if (program < 0 || program >= processor.getNumPrograms())
            report.add ("current program ", program, " is not one of the ", processor.getNumPrograms());
    }

    /** The state must be the one the text describes: defaults everywhere, then every child that
        names a parameter, in order, with its value clamped, non-finite values skipped. */
    void checkRestoredFrom (const juce::String& text, Report& report)
    {
        const auto xml = juce::XmlDocument (text).getDocumentElement();
        // Any text that changed the state must parse as a document with this root.
        if (xml == nullptr || xml->getTagName() != "OndrelState")
        {
            report.add ("the state changed, but its text is not a document with the root OndrelState");
            return;
        }

        const auto tree = juce::ValueTree::fromXml (*xml);

        // Every row starts out predicted, since a row no child names simply returns to its
        // default.
        std::vector<Prediction> predictions ((size_t) orv::numParameters, Prediction::value);
        std::vector<double> expected ((size_t) orv::numParameters);
        for (int row = 0; row < orv::numParameters; ++row)
            expected[(size_t) row] = orv::parameterSpecs[row].defaultValue;

        for (const auto& child : tree)
        {
            // A child whose id names no parameter gets a negative row and is ignored, like any
            // other unknown child.
            const auto row = orv::parameterIndex (child.getProperty ("id").toString().toStdString());
            if (row < 0)
                continue;

            double value = 0.0; // a missing value reads as 0
            const auto prediction = child.hasProperty ("value") ? predictFloat (child.getProperty ("value"), value)
                                                                : Prediction::value;
            // A skipped child leaves whatever the row already held, its default or an earlier
            // child's value and prediction.
            if (prediction == Prediction::kept)
                continue;

            const auto& spec = orv::parameterSpecs[row];
            // Later children override earlier ones, so the last readable child for a parameter
            // decides its prediction.
            predictions[(size_t) row] = prediction;
            // Clamped to the spec range; for example 150 on a 0..100 parameter predicts 100.
            expected[(size_t) row] = juce::jlimit ((double) spec.minimum, (double) spec.maximum, value);
        }

        for (int row = 0; row < orv::numParameters; ++row)
        {
            if (predictions[(size_t) row] != Prediction::value)
                continue;

            // The reader may round the last of 17 digits differently; a neighbouring float snaps
            // to the same step or the next one.
            const auto* parameter = parameterAt (row);
            const auto actual = processor.rawValues[(size_t) row]->load();
            const auto target = (float) expected[(size_t) row];
            // One millionth of the range: a 0..100 parameter tolerates 1e-4.
            const auto tolerance = 1.0e-6f * (orv::parameterSpecs[row].maximum - orv::parameterSpecs[row].minimum);
            bool matches = false;

            for (const auto candidate : { target, std::nextafter (target, -HUGE_VALF), std::nextafter (target, HUGE_VALF) })
                matches = matches || std::abs (parameter->convertFrom0to1 (parameter->convertTo0to1 (candidate)) - actual) <= tolerance;

            if (! matches)
                report.add (orv::parameterSpecs[row].id, " = ", actual, ", but the state gives ", expected[(size_t) row]);
        }

        // A missing property predicts program 0; a text that is not a plain integer, such as
        // "3.0", skips the program check.
        long long program = 0; // absent reads as 0
        if (! tree.hasProperty ("factoryProgram")
            || predictInteger (tree.getProperty ("factoryProgram"), program) == Prediction::value)
        {
            // Clamped into the program list: -7 gives 0, and a saturated 1e9 gives the last
            // program.
            const auto expectedProgram = (int) juce::jlimit (0LL, (long long) processor.getNumPrograms() - 1, program);
            if (processor.getCurrentProgram() != expectedProgram)
                report.add ("current program ", processor.getCurrentProgram(), ", but the state gives ", expectedProgram);
        }
    }

    /** A block after the restore: whatever the restored values, the output is finite and within
        -32..32 for an ordinary input. */
    void checkOutput (Report& report)
    {
        // A 0.5 sine at 0.0576 radians per sample, about 440 Hz at 48 kHz, with the second channel
        // one sample ahead.
        constexpr int samples = 64;
        juce::AudioBuffer<float> buffer (2, samples);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (channel, i, 0.5f * std::sin (0.0576f * (float) (i + channel)));

        juce::MidiBuffer midi;
        // Reset before the block, so state left by earlier blocks does not carry into this check.
        processor.reset();
        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < samples; ++i)
                if (const auto y = buffer.getSample (channel, i); ! std::isfinite (y) || std::abs (y) > 32.0f)
                {
                    report.add ("output sample ", i, " of channel ", channel, " is ", y, " after the restore");
                    // Only the first bad sample is reported, keeping one broken block to one
                    // finding.
                    return;
                }
    }

    // Declared first, so the framework is initialised before the processor is constructed and torn
    // down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI framework;
    OndrelProcessor processor;
    std::array<float, orv::numParameters> baselineNormalised {};
    std::vector<float> baseline;
    juce::File presetFile;
};

ProcessorBench& processorBench()
{
    // Built on the first call and shared by every later input, so its baseline and temporary file
    // persist across the run.
    static ProcessorBench bench;
    return bench;
}

//==================================================================================================
// Plans.

const char* const parseFailures[] {
    "Wrenly response exceeded 1 MB.",
    "Wrenly returned invalid JSON.",
    "The AI service rejected this request. Check the key, model and account availability.",
    "Wrenly returned an incomplete response. No changes applied.",
    "Invalid AI response envelope.",
    "Wrenly did not return a complete settings plan.",
    "Invalid chat completion envelope.",
    "The AI response was incomplete or refused. No changes applied.",
    "Wrenly did not return a complete JSON settings plan.",
    "Invalid Gemini response envelope.",
    "Gemini response was incomplete or blocked. No changes applied.",
    "Gemini did not return a complete JSON settings plan.",
    "Wrenly plan has invalid fields.",
    "Wrenly returned too many changes.",
    "Wrenly returned an invalid parameter edit.",
};

// Exact sentences, unlike the prefixes below, which are followed by the offending name or value.
const char* const validationSentences[] { "Wrenly returned an oversized plan.", "Parameter explanation too long." };

const char* const validationPrefixes[] { "Unknown or retired parameter: ", "Duplicate parameter: ",
                                          "Out-of-range value: ", "Invalid discrete value: " };

// Only exact matches count; a parse sentence with anything appended is unknown.
bool isParseFailure (const juce::String& error)
{
    for (const auto* sentence : parseFailures)
        if (error == sentence)
            return true;
    return false;
}

bool isValidationFailure (const juce::String& error)
{
    for (const auto* sentence : validationSentences)
        if (error == sentence)
            return true;
    for (const auto* prefix : validationPrefixes)
        if (error.startsWith (prefix))
            return true;
    return false;
}

/** True when the parser got as far as reading the plan's fields. */
bool readsAsPlan (const juce::String& error)
{
    // An empty error or any error raised once the fields were being read means the parser reached
    // the plan itself.
    return error.isEmpty() || isValidationFailure (error) || error == "Wrenly plan has invalid fields."
        || error == "Wrenly returned too many changes." || error == "Wrenly returned an invalid parameter edit.";
}

enum class Legality
{
    legal,
    illegal,
    unclear // a discrete value right at the tolerance, where float and double rounding differ
};

/** Whether the plan keeps every limit of plan validation, judged independently of it. */
Legality legalityOf (const orv::WrenlyPlan& plan, std::string& why)
{
    // Limits: summary 4000 characters, question 1500, at most 147 changes.
    if (plan.summary.length() > 4000 || plan.question.length() > 1500 || plan.changes.size() > 147)
    {
        why = "oversized";
        return Legality::illegal;
    }

    std::set<juce::String> seen;
    auto result = Legality::legal;

    for (const auto& change : plan.changes)
    {
        const auto row = orv::parameterIndex (change.id.toStdString());
        // Ids with the midi. prefix, unknown ids and rows at or past the live count are all
        // outside what a plan may change.
        if (change.id.startsWith ("midi.") || row < 0 || row >= orv::numLiveParameters)
        {
            why = "names " + change.id.toStdString() + ", not a live parameter";
            return Legality::illegal;
        }
        // The set holds the ids seen so far; a second insert of the same id fails.
        if (! seen.insert (change.id).second)
        {
            why = "names " + change.id.toStdString() + " twice";
            return Legality::illegal;
        }

        const auto& spec = orv::parameterSpecs[row];
        if (! std::isfinite (change.value) || change.value < spec.minimum || change.value > spec.maximum)
        {
            why = change.id.toStdString() + " out of range";
            return Legality::illegal;
        }
        if (change.reason.length() > 500)
        {
            why = "a reason over 500 characters";
            return Legality::illegal;
        }

        // Discrete parameters, and float ones stepping by whole units, must lie within 1e-4 of an
        // integer: 2.0002 is illegal, while 2.0001 sits at the edge and is unclear.
        if (spec.kind != orv::ParameterKind::Float || spec.interval >= 1.0f)
        {
            const auto distance = std::abs ((double) change.value - std::round ((double) change.value));
            // An unclear change does not stop the loop, so a later illegal change still makes the
            // whole plan illegal.
            if (std::abs (distance - 1.0e-4) < 1.0e-8)
                result = Legality::unclear;
            else if (distance > 1.0e-4)
            {
                why = change.id.toStdString() + " not on an integer";
                return Legality::illegal;
            }
        }
    }
    return result;
}

bool sameFloat (float a, float b)
{
    // Compares bits, so a NaN equals the same NaN while 0.0 and -0.0 differ.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

bool samePlan (const orv::WrenlyPlan& a, const orv::WrenlyPlan& b)
{
    if (a.summary != b.summary || a.question != b.question || a.error != b.error || a.researched != b.researched
        || a.changes.size() != b.changes.size() || a.sources.size() != b.sources.size())
        return false;
    for (std::size_t i = 0; i < a.changes.size(); ++i)
        if (a.changes[i].id != b.changes[i].id || ! sameFloat (a.changes[i].value, b.changes[i].value)
            || a.changes[i].reason != b.changes[i].reason)
            return false;
    for (std::size_t i = 0; i < a.sources.size(); ++i)
        if (a.sources[i].url != b.sources[i].url || a.sources[i].title != b.sources[i].title)
            return false;
    return true;
}

/** Summary, question and sources: what a refusal by validation must leave as it was. */
bool sameSaidParts (const orv::WrenlyPlan& a, const orv::WrenlyPlan& b)
{
    // Copies with changes, error and research flag cleared, so samePlan compares only summary,
    // question and sources.
    auto x = a, y = b;
    x.changes.clear();
    y.changes.clear();
    x.error = y.error = {};
    x.researched = y.researched = false;
    return samePlan (x, y);
}

void checkSources (const orv::WrenlyPlan& plan, Report& report)
{
    // At most 12 sources are allowed.
    if (plan.sources.size() > 12)
        report.add (plan.sources.size(), " sources");

    std::set<juce::String> urls;
    for (const auto& source : plan.sources)
    {
        if (! source.url.startsWith ("https://"))
            report.add ("source ", shown (source.url), " is not https");
        if (source.url.length() > 2048 || source.title.length() > 300 || source.title.isEmpty())
            report.add ("source ", shown (source.url), " has a ", source.url.length(), "-character url and a ",
                        source.title.length(), "-character title");
        // The set holds each url seen; a repeated url is a finding.
        if (! urls.insert (source.url).second)
            report.add ("source ", shown (source.url), " twice");
    }

    // A researched plan must carry sources and no error.
    if (plan.researched && (plan.sources.empty() || plan.error.isNotEmpty()))
        report.add ("researched with ", plan.sources.size(), " sources and error \"", shown (plan.error), "\"");
}

/** The promises of every plan that comes out of the reply parser. */
void checkParsedPlan (const orv::WrenlyPlan& plan, Report& report)
{
    checkSources (plan, report);

    // Every text the plan holds, in every change and source too, must be well-formed UTF-8.
    std::vector<juce::String> texts { plan.summary, plan.question, plan.error };
    for (const auto& change : plan.changes)
        texts.insert (texts.end(), { change.id, change.reason });
    for (const auto& source : plan.sources)
        texts.insert (texts.end(), { source.url, source.title });
    for (const auto& text : texts)
        if (! isWellFormed (text))
            report.add ("the plan holds text that is not well-formed UTF-8: ", shown (text));

    // A failed plan must carry no changes and not be marked researched.
    if (plan.error.isNotEmpty())
    {
        if (! plan.changes.empty() || plan.researched)
            report.add ("failed plan (", shown (plan.error), ") with ", plan.changes.size(), " changes, researched ", plan.researched);

        // An unreadable reply must also say nothing: no summary, question or sources survive it.
        if (isParseFailure (plan.error))
        {
            if (plan.summary.isNotEmpty() || plan.question.isNotEmpty() || ! plan.sources.empty())
                report.add ("unreadable reply (", shown (plan.error), ") still carries a summary, question or sources");
        }
        else if (! isValidationFailure (plan.error))
        {
            report.add ("unknown error sentence \"", shown (plan.error), "\"");
        }
        // A failed plan has nothing left to judge for legality.
        return;
    }

    std::string why;
    if (legalityOf (plan, why) == Legality::illegal)
        report.add ("accepted plan is illegal: ", why);

    // Validation works on a copy, so an accepted plan must pass it and come back bit for bit
    // unchanged.
    auto copy = plan;
    if (! orv::validateWrenlyPlan (copy) || ! samePlan (copy, plan))
        report.add ("accepted plan does not pass validation unchanged: ", shown (copy.error));
}

/** A plan given straight to validation, one field per line (see the header). */
orv::WrenlyPlan planFromLines (const juce::String& text)
{
    orv::WrenlyPlan plan;
    const auto lines = juce::StringArray::fromTokens (text, "\n", "");

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        // The first three lines are summary, question and error, whatever they contain; later
        // lines are flags, sources or changes.
        if (i == 0)
            plan.summary = line;
        else if (i == 1)
            plan.question = line;
        else if (i == 2)
            plan.error = line;
        else if (line == "!")
            plan.researched = true;
        else if (line.startsWith ("@"))
            plan.sources.push_back ({ line.fromFirstOccurrenceOf ("\t", false, false), line.substring (1).upToFirstOccurrenceOf ("\t", false, false) });
        else
        {
            // A line without tabs has no value or reason; the missing fields come back as empty
            // strings, and strtod reads an empty value as 0.
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            const auto number = std::strtod (fields[1].toRawUTF8(), nullptr);
            constexpr auto largest = (double) std::numeric_limits<float>::max();
            // Converting a double outside the float range to float is undefined, so such values
            // become signed infinities first: "1e39" gives +infinity.
            const auto value = std::isnan (number) ? std::numeric_limits<float>::quiet_NaN()
                             : number > largest    ? HUGE_VALF
                             : number < -largest   ? -HUGE_VALF
                                                   : (float) number;
            plan.changes.push_back ({ fields[0], value, fields[2] });
        }
    }
    return plan;
}

void checkValidation (orv::WrenlyPlan plan, Report& report)
{
    // The plan as given, kept for comparing after validation alters its copy.
    const auto before = plan;
    const bool passed = orv::validateWrenlyPlan (plan);

    // A refusal must set an error, clear the changes and the research flag, and leave summary,
    // question and sources as they were.
    if (! passed && (plan.error.isEmpty() || ! plan.changes.empty() || plan.researched || ! sameSaidParts (plan, before)))
        report.add ("refused plan: error \"", shown (plan.error), "\", ", plan.changes.size(), " changes, researched ",
                    plan.researched, ", summary, question and sources kept ", sameSaidParts (plan, before));

    // A plan that already carried an error must fail and keep exactly that error.
    if (before.error.isNotEmpty())
    {
        if (passed || plan.error != before.error)
            report.add ("a plan that carried an error passed or lost its error");
        return;
    }

    if (passed && ! samePlan (plan, before))
        report.add ("validation passed but changed the plan");
    if (! passed && ! isValidationFailure (plan.error))
        report.add ("validation refused with \"", shown (plan.error), "\"");

    std::string why;
    const auto legality = legalityOf (before, why);
    // An unclear plan is judged neither way; only a clear verdict can contradict validation.
    if (passed && legality == Legality::illegal)
        report.add ("validation passed an illegal plan: ", why);
    if (! passed && legality == Legality::legal)
        report.add ("validation refused a legal plan with \"", shown (plan.error), "\"");
}

/** A text as a JSON string literal. */
std::string quoted (const juce::String& text)
{
    std::string out = "\"";
    for (const auto c : text.toStdString())
    {
        if (c == '"' || c == '\\')
            out += std::string ("\\") + c;
        else if ((unsigned char) c < 0x20)
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\u%04x", (unsigned) c);
            out += escape;
        }
        else
            out += c;
    }
    return out + "\"";
}

juce::String wrapped (int style, const juce::String& modelText)
{
    const auto text = quoted (modelText);
    std::string reply;
    // Style 1 is an output list with a completed web search call and one url citation, style 2 a
    // choices list, and any other style a candidates list.
    if (style == 1)
        reply = R"({"status": "completed", "output": [{"type": "web_search_call", "status": "completed"}, )"
                R"({"type": "message", "content": [{"type": "output_text", "text": )" + text
              + R"(, "annotations": [{"type": "url_citation", "url": "https://example.com/a", "title": "A"}]}]}]})";
    else if (style == 2)
        reply = R"({"choices": [{"message": {"role": "assistant", "content": )" + text + R"(}, "finish_reason": "stop"}]})";
    else
        reply = R"({"candidates": [{"content": {"parts": [{"text": )" + text + R"(}]}, "finishReason": "STOP"}]})";
    // The model text is embedded as a JSON string, so the envelope is well-formed whatever the
    // text holds.
    return juce::String::fromUTF8 (reply.data(), (int) reply.size());
}

/** Whether a text is read as a plan object by itself: it parses as an object with none of the
    members that make a reply an envelope or a service error. */
bool isBarePlanObject (const juce::String& text)
{
    juce::var parsed;
    // Parsed with the same JSON reader the parser uses, so both sides agree on what is an object.
    if (! orv::detail::parseJson (text, parsed) || parsed.getDynamicObject() == nullptr)
        return false;
    // A reply with any of these members is read as an envelope or an error, never as a plan by
    // itself.
    for (const auto* member : { "error", "output", "choices", "candidates" })
        if (parsed.getDynamicObject()->hasProperty (member))
            return false;
    return true;
}

//==================================================================================================
// Provider configurations.

const char* const configSentences[] {
    "Choose a supported provider.",
    "Enter a valid model ID (up to 100 characters).",
    "Use a full HTTPS endpoint with no credentials, key, query or fragment.",
    "Use the official provider endpoint, or choose Custom for another service.",
};

bool breaksModelRules (const juce::String& trimmedModel, orv::WrenlyProvider provider)
{
    // Empty or over 100 characters, white space and URL-special characters, "..", and for the
    // Gemini provider also '/' and ':'.
    return trimmedModel.isEmpty() || trimmedModel.length() > 100 || trimmedModel.containsAnyOf ("\r\n\t ?#%\\")
        || trimmedModel.contains ("..") || (provider == orv::WrenlyProvider::Gemini && trimmedModel.containsAnyOf ("/:"));
}

/** An accepted endpoint as libcurl's own URL parser reads it, the parser the transport hands it
    to: https, a host, and no user, password, query or fragment. */
void checkURLParts (const juce::String& endpoint, Report& report)
{
    // The handle is freed with curl_url_cleanup on every return path.
    std::unique_ptr<CURLU, decltype (&curl_url_cleanup)> url (curl_url(), curl_url_cleanup);
    if (url == nullptr)
        return;

    // A URL libcurl refuses (a port above 65535, say) is never connected to.
    if (curl_url_set (url.get(), CURLUPART_URL, endpoint.toRawUTF8(), 0) != CURLUE_OK)
        return;

    // Returns false when libcurl holds no such part; any string it hands out is copied and
    // released with curl_free.
    auto part = [&url] (CURLUPart which, std::string& text)
    {
        char* value = nullptr;
        if (curl_url_get (url.get(), which, &value, 0) != CURLUE_OK || value == nullptr)
            return false;
        text = value;
        curl_free (value);
        return true;
    };

    std::string text;
    if (! part (CURLUPART_SCHEME, text) || text != "https")
        report.add ("accepted endpoint ", shown (endpoint), " has the scheme ", text);
    if (! part (CURLUPART_HOST, text) || text.empty())
        report.add ("accepted endpoint ", shown (endpoint), " has no host");
    // Each of these parts, present at all, is a finding.
    for (const auto& [which, name] : { std::pair { CURLUPART_USER, "a user" }, { CURLUPART_PASSWORD, "a password" },
                                      { CURLUPART_OPTIONS, "login options" }, { CURLUPART_QUERY, "a query" },
                                      { CURLUPART_FRAGMENT, "a fragment" } })
        if (part (which, text))
            report.add ("accepted endpoint ", shown (endpoint), " has ", name, ": ", text);
}

void checkAcceptedEndpoint (const orv::WrenlyProviderConfig& config, Report& report)
{
    // The endpoint as it will be used, not as typed.
    const auto endpoint = orv::wrenlyResolvedEndpoint (config);
    const auto model = config.model.trim();

    if (breaksModelRules (model, config.provider))
        report.add ("accepted model id \"", shown (model), "\"");

    if (endpoint.length() > 2048 || ! endpoint.startsWith ("https://"))
        report.add ("accepted endpoint ", shown (endpoint), " of ", endpoint.length(), " characters");

    // Stops at the first offending code point; space, anything from DEL up and the listed
    // characters all count.
    for (auto p = endpoint.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c <= 0x20 || c >= 0x7f || juce::String ("\"<>[]\\^`{|}?#%").containsChar (c))
        {
            report.add ("accepted endpoint ", shown (endpoint), " holds the character ", (int) c);
            break;
        }
    }

    if (endpoint.contains ("/../"))
        report.add ("accepted endpoint ", shown (endpoint), " climbs out of its path");
    // Matched without regard to case, so "KEY=" counts too.
    for (const auto* word : { "key=", "token=", "secret=" })
        if (endpoint.containsIgnoreCase (word))
            report.add ("accepted endpoint ", shown (endpoint), " holds ", word);
    // Matched with case, the way these prefixes are written.
    for (const auto* prefix : { "sk-", "gsk_", "AIza" })
        if (endpoint.contains (prefix))
            report.add ("accepted endpoint ", shown (endpoint), " holds what looks like a key (", prefix, ")");

    // Every provider but Custom must resolve to its default endpoint with {model} replaced by the
    // trimmed model.
    if (config.provider != orv::WrenlyProvider::Custom
        && endpoint != orv::wrenlyDefaultEndpoint (config.provider).replace ("{model}", model))
        report.add ("accepted endpoint ", shown (endpoint), " is not the official one of provider ", (int) config.provider);

    checkURLParts (endpoint, report);
}

/** A request service whose exchanges, should one ever start, go to a closed local port. */
orv::WrenlyService& requestService()
{
    static orv::WrenlyService service;
    // The lambda runs once, on the first call, so the transport options are set before the service
    // is first returned.
    static const bool routed = []
    {
        orv::setWrenlyTransportTestOptions ({ {}, "::127.0.0.1:9" });
        return true;
    }();
    // The flag exists only to run the lambda once.
    juce::ignoreUnused (routed);
    return service;
}

} // namespace

//==================================================================================================
Findings checkHostState (const std::uint8_t* data, std::size_t size)
{
    return processorBench().setState (data, size);
}

Findings checkPresetFile (const std::uint8_t* data, std::size_t size)
{
    return processorBench().loadPreset (data, size);
}

LastRestore lastRestore()
{
    // The record of the latest restore, whichever of the two entry points made it.
    return processorBench().last;
}

Findings checkProviderReply (const std::uint8_t* data, std::size_t size)
{
    juce::String text;
    // The first byte chooses the style; the rest must be well-formed UTF-8 or the input is
    // dropped.
    if (size < 1 || ! asText (data + 1, size - 1, text))
        return {};

    Report report;
    // '0' to '4' give 0 to 4, and adding 500 keeps the remainder non-negative for any byte: 'A'
    // gives 517 % 5 = 2.
    const auto style = ((int) data[0] - '0' + 500) % 5;

    if (style == 4)
    {
        checkValidation (planFromLines (text), report);
        return report.text;
    }

    // Style 0 is the bare text; styles 1 to 3 put it inside an envelope.
    const auto plan = orv::parseWrenlyResponse (style == 0 ? text : wrapped (style, text));
    checkParsedPlan (plan, report);

    // A plan object reads the same bare and in any envelope, apart from the Responses sources.
    if (style != 0)
    {
        const auto bare = orv::parseWrenlyResponse (text);
        // Compared only where the bare text reads as a plan and is a plain object without envelope
        // members.
        if (readsAsPlan (bare.error) && isBarePlanObject (text))
        {
            auto a = bare, b = plan;
            // Sources and the research flag are cleared, since only the style 1 envelope carries a
            // citation.
            a.sources.clear();
            b.sources.clear();
            a.researched = b.researched = false;
            if (! samePlan (a, b))
                report.add ("the plan reads as \"", shown (bare.error), "\" with ", bare.changes.size(), " changes bare, but as \"",
                            shown (plan.error), "\" with ", plan.changes.size(), " changes in envelope ", style);
        }
    }
    return report.text;
}

Findings checkProviderConfig (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return {};

    juce::String fields[3];
    std::size_t start = 1;
    // Fields end at zero bytes; when the input runs out early, the later fields stay empty: "1abc"
    // fills field 0 with "abc" and leaves 1 and 2 empty.
    for (int field = 0; field < 3 && start <= size; ++field)
    {
        auto end = start;
        while (end < size && data[end] != 0)
            ++end;
        if (field == 2)
            end = size; // the key takes the rest; a zero byte in it ends the text as it would in a field
        if (! asText (data + start, end - start, fields[field]))
            return {};
        // Skips the zero byte that ended the field.
        start = end + 1;
    }

    Report report;
    // Bytes below '0' go negative through the signed char: '/' gives -1 and 0xFF gives -49, while
    // '9' gives 9.
    const auto providerNumber = (int) (signed char) (data[0] - '0');
    // Fields 0 and 1 fill the configuration after the provider; field 2 is kept apart as the key.
    const orv::WrenlyProviderConfig config { (orv::WrenlyProvider) providerNumber, fields[0], fields[1] };
    const auto& key = fields[2];

    juce::String error;
    const bool accepted = orv::validateWrenlyConfig (config, error);

    // Accepted exactly when no error was set.
    if (accepted != error.isEmpty())
        report.add ("the check returned ", accepted, " with the error \"", shown (error), "\"");
    if (! accepted && std::none_of (std::begin (configSentences), std::end (configSentences),
                                    [&error] (const char* sentence) { return error == sentence; }))
        report.add ("unknown error sentence \"", shown (error), "\"");

    // Providers 0 to 4 are supported; any other number must be refused with the first sentence and
    // have empty table entries.
    const bool supported = providerNumber >= 0 && providerNumber <= 4;
    if (! supported)
    {
        if (accepted || error != configSentences[0])
            report.add ("provider ", providerNumber, " gave \"", shown (error), "\"");
        if (orv::wrenlyProviderName (config.provider).isNotEmpty() || orv::wrenlyDefaultModel (config.provider).isNotEmpty()
            || orv::wrenlyDefaultEndpoint (config.provider).isNotEmpty() || orv::wrenlyKeyURL (config.provider).isNotEmpty()
            || orv::wrenlySupportsResearch (config.provider))
            report.add ("provider ", providerNumber, " has table entries");
    }
    else if (breaksModelRules (config.model.trim(), config.provider) && error != configSentences[1])
    {
        report.add ("model id \"", shown (config.model), "\" gave \"", shown (error), "\"");
    }

    if (accepted)
        checkAcceptedEndpoint (config, report);

    // The transport repeats the check before it connects; with the request cancelled it never
    // connects at all.
    std::atomic<bool> cancelled { true };
    juce::String transportError;
    const auto reply = orv::wrenlyHTTPS ("{}", key, config, cancelled, transportError);
    // Already cancelled, the transport must answer "Request cancelled." for an accepted
    // configuration and the check's own sentence for a refused one, with no reply.
    if (reply.isNotEmpty() || transportError != (accepted ? juce::String ("Request cancelled.") : error))
        report.add ("the transport answered \"", shown (transportError), "\" to a configuration checked as \"", shown (error), "\"");

    // A request starts only with an accepted configuration and a key that fits in one header line.
    const bool keyRefused = key.trim().isEmpty() || key.length() > 500 || key.containsAnyOf ("\r\n\t");
    if (! accepted || keyRefused)
    {
        auto& service = requestService();
        // A request must not start here; should one start, it is cancelled at once before the
        // finding is added.
        if (service.startRequest (R"({"input": "x"})", key, config))
        {
            service.cancel();
            report.add ("a request started with the configuration checked as \"", shown (error), "\" and a key of ",
                        key.length(), " characters");
        }
        // After a refusal the service must be idle and have no worker thread.
        if (service.busy.load() || service.isThreadRunning())
            report.add ("the request service is busy after a refusal");
    }

    // A body is built for every accepted configuration whose model, white space included, fits
    // in 100 characters (the configuration check measures it trimmed, the body as typed), and it
    // carries the trimmed model for every provider that names it in the body.
    const auto body = orv::wrenlyRequest ("Warmer, less harsh.", {}, juce::var (new juce::DynamicObject()), true, config);
    // The body's length test uses the model as typed: a 98-character model with 5 surrounding
    // spaces passes the check, yet must get no body.
    if (body.isEmpty() == (accepted && config.model.length() <= 100))
        report.add ("request body of ", body.length(), " characters for a configuration checked as \"", shown (error), "\"");
    if (accepted && body.isNotEmpty())
    {
        juce::var parsed;
        if (! orv::detail::parseJson (body, parsed) || parsed.getDynamicObject() == nullptr)
            report.add ("the request body is not a JSON object");
        else if (config.provider != orv::WrenlyProvider::Gemini && parsed["model"].toString() != config.model.trim())
            report.add ("the request body names the model \"", shown (parsed["model"].toString()), "\" for \"", shown (config.model.trim()), "\"");
        else if (parsed.getDynamicObject()->hasProperty ("tools") != (config.provider == orv::WrenlyProvider::OpenAI))
            report.add ("web research requested from provider ", providerNumber);
    }

    return report.text;
}

} // namespace fuzzcheck
