// A headless VST3 host for integration tests. It loads a .vst3 bundle through JUCE's VST3
// hosting, as a DAW would, and runs a sequence of commands given on the command line, printing
// one tab-separated record per line so that tests can parse the results.
//
//   ondrel_testhost <bundle.vst3> [options] <command> [args] <command> [args] ...
//
// Options (before the first command):
//   --rate <Hz>          sample rate (default 48000)
//   --block <n>          host block size (default 512)
//   --layout <in>/<out>/<sidechain>  channel counts, sidechain 0 = disabled (default 2/2/0)
//
// Commands:
//   info                 name, latency, tail, buses and programs
//   params               one line per parameter: index, id, name, label, automatable, discrete,
//                        steps, default (normalised), text at 0, text at 1, text at default
//   values               one line per parameter: index, name, normalised value, text
//   layouts              tries a fixed table of bus layouts and prints accepted/refused for each
//   set <param>=<text>   sets a parameter (index or exact name) from its text, as typed by a user
//   setn <param>=<v>     sets a parameter to a normalised value
//   program <index>      selects a program
//   midi <pos>:<hex>     queues a MIDI message (e.g. 100:903C64) at a sample position of the
//                        next process command
//   bypass on|off        host bypass for the following process commands
//   sidechain <source>   the sidechain signal for the following process commands
//   process <source> <out.wav>
//                        runs the plug-in over the source and writes a 32-bit float WAV; the
//                        source is a WAV file or a generator: sine:<Hz>:<amp>:<seconds>,
//                        impulse:<seconds>[:<position>], silence:<seconds>, noise:<amp>:<seconds>
//   save-state <file>    writes the host's state blob (JUCE's host wraps the plug-in's own)
//   save-plugin-state <file>  writes the plug-in's own state blob, unwrapped
//   load-state <file>    restores a state blob
//   prepare              prepares again (rate, block and layout as given)
//   editor <times> <ms>  opens the plug-in's editor in a desktop window, keeps it open for <ms>
//                        while messages run, closes it; <times> times in a row. Prints the time
//                        each opening took and the window's size. Needs an X display.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../HeadlessDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>

namespace
{

struct Options
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int inputChannels = 2;
    int outputChannels = 2;
    int sidechainChannels = 0;
};

[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "error\t" << message << std::endl;
    std::exit (1);
}

void emit (const juce::StringArray& fields)
{
    std::cout << fields.joinIntoString ("\t") << "\n";
}

juce::AudioChannelSet channelSet (int channels)
{
    switch (channels)
    {
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        default: return juce::AudioChannelSet::discreteChannels (channels);
    }
}

juce::AudioProcessor::BusesLayout makeLayout (int in, int out, int sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet (in));
    layout.inputBuses.add (channelSet (sidechain));
    layout.outputBuses.add (channelSet (out));
    return layout;
}

/** Renders a signal source for `channels` channels. */
juce::AudioBuffer<float> renderSource (const juce::String& source, int channels, double sampleRate)
{
    const auto parts = juce::StringArray::fromTokens (source, ":", "");
    const auto kind = parts[0];
    auto samplesFor = [sampleRate] (const juce::String& seconds) {
        return juce::jmax (0, (int) std::lround (seconds.getDoubleValue() * sampleRate));
    };

    if (kind == "sine" && parts.size() == 4)
    {
        const double frequency = parts[1].getDoubleValue();
        const float amplitude = parts[2].getFloatValue();
        juce::AudioBuffer<float> buffer (channels, samplesFor (parts[3]));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
        return buffer;
    }

    if (kind == "impulse" && (parts.size() == 2 || parts.size() == 3))
    {
        juce::AudioBuffer<float> buffer (channels, samplesFor (parts[1]));
        buffer.clear();
        const int position = parts.size() == 3 ? parts[2].getIntValue() : 0;
        if (position >= 0 && position < buffer.getNumSamples())
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, position, 1.0f);
        return buffer;
    }

    if (kind == "silence" && parts.size() == 2)
    {
        juce::AudioBuffer<float> buffer (channels, samplesFor (parts[1]));
        buffer.clear();
        return buffer;
    }

    if (kind == "noise" && parts.size() == 3)
    {
        const float amplitude = parts[1].getFloatValue();
        juce::AudioBuffer<float> buffer (channels, samplesFor (parts[2]));
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, dist (rng));
        return buffer;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (source));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        fail ("cannot read source " + source);

    juce::AudioBuffer<float> fileBuffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&fileBuffer, 0, (int) reader->lengthInSamples, 0, true, true);
    juce::AudioBuffer<float> buffer (channels, fileBuffer.getNumSamples());
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, fileBuffer, juce::jmin (c, fileBuffer.getNumChannels() - 1), 0, fileBuffer.getNumSamples());
    return buffer;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        fail ("cannot write " + file.getFullPathName());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot create a WAV writer");
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

class Host
{
public:
    Host (const juce::String& bundlePath, const Options& optionsToUse) : options (optionsToUse)
    {
        formatManager.addFormat (new juce::VST3PluginFormat());

        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (found, bundlePath);
        if (found.isEmpty())
            fail ("no VST3 plug-in found in " + bundlePath);

        juce::String error;
        instance = formatManager.createPluginInstance (*found[0], options.sampleRate, options.blockSize, error);
        if (instance == nullptr)
            fail ("cannot load the plug-in: " + error);

        description = *found[0];
        prepare();
    }

    ~Host()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    void prepare()
    {
        instance->releaseResources();
        if (! instance->setBusesLayout (makeLayout (options.inputChannels, options.outputChannels, options.sidechainChannels)))
            fail ("the plug-in refused the layout");
        instance->setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
        instance->prepareToPlay (options.sampleRate, options.blockSize);

        // The plug-in reports its new latency from its own message thread to the host's, which can
        // take seconds on a loaded machine: wait for it with a generous deadline (every
        // configuration of this plug-in has latency; one without would cost the whole deadline).
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        do
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        while (instance->getLatencySamples() == 0 && juce::Time::getMillisecondCounter() < deadline);
    }

    void run (const juce::StringArray& args, int start)
    {
        for (int i = start; i < args.size(); ++i)
        {
            const auto command = args[i];
            auto argument = [&] {
                if (i + 1 >= args.size())
                    fail ("missing argument for " + command);
                return args[++i];
            };

            if (command == "info") info();
            else if (command == "params") params();
            else if (command == "values") values();
            else if (command == "layouts") layouts();
            else if (command == "set") set (argument(), false);
            else if (command == "setn") set (argument(), true);
            else if (command == "program") program (argument().getIntValue());
            else if (command == "midi") queueMidi (argument());
            else if (command == "bypass") bypassed = argument() == "on";
            else if (command == "sidechain") sidechainSource = argument();
            else if (command == "process") { const auto source = argument(); process (source, argument()); }
            else if (command == "save-state") saveState (argument());
            else if (command == "save-plugin-state") savePluginState (argument());
            else if (command == "load-state") loadState (argument());
            else if (command == "prepare") prepare();
            else if (command == "editor") { const auto times = argument().getIntValue(); editor (times, argument().getIntValue()); }
            else fail ("unknown command " + command);

            // The plug-in reports program and state changes to the host asynchronously, on the
            // message thread, as it would inside a DAW.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            std::cout.flush();
        }
    }

private:
    void editor (int times, int milliseconds)
    {
        if (! instance->hasEditor())
            fail ("the plug-in has no editor");

        for (int i = 0; i < times; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            std::unique_ptr<juce::AudioProcessorEditor> view (instance->createEditorIfNeeded());
            if (view == nullptr)
                fail ("the plug-in made no editor");
            view->setVisible (true);
            view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const auto opened = juce::Time::getMillisecondCounterHiRes() - start;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmax (1, milliseconds));
            emit ({ "editor", juce::String (i), juce::String (opened, 1),
                    juce::String (view->getWidth()) + "x" + juce::String (view->getHeight()) });
            view.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    void info()
    {
        emit ({ "name", instance->getName() });
        emit ({ "descriptiveName", description.descriptiveName });
        emit ({ "manufacturer", description.manufacturerName });
        emit ({ "version", description.version });
        emit ({ "category", description.category });
        emit ({ "latency", juce::String (instance->getLatencySamples()) });
        emit ({ "tail", juce::String (instance->getTailLengthSeconds(), 6) });
        emit ({ "acceptsMidi", instance->acceptsMidi() ? "1" : "0" });
        emit ({ "producesMidi", instance->producesMidi() ? "1" : "0" });
        emit ({ "hasEditor", instance->hasEditor() ? "1" : "0" });
        for (const bool isInput : { true, false })
            for (int b = 0; b < instance->getBusCount (isInput); ++b)
                if (auto* bus = instance->getBus (isInput, b))
                    emit ({ "bus", isInput ? "input" : "output", juce::String (b), bus->getName(),
                            juce::String (bus->getLastEnabledLayout().size()), bus->isEnabled() ? "enabled" : "disabled" });

        int automatable = 0;
        for (auto* p : instance->getParameters())
            automatable += p->isAutomatable() ? 1 : 0;
        emit ({ "parameters", juce::String (instance->getParameters().size()) });
        emit ({ "automatable", juce::String (automatable) });
        emit ({ "bypassParameter", instance->getBypassParameter() != nullptr ? "1" : "0" });
        emit ({ "programs", juce::String (instance->getNumPrograms()) });
        emit ({ "currentProgram", juce::String (instance->getCurrentProgram()) });
        for (int p = 0; p < instance->getNumPrograms(); ++p)
            emit ({ "program", juce::String (p), instance->getProgramName (p) });
    }

    void params()
    {
        const auto& all = instance->getParameters();
        for (int i = 0; i < all.size(); ++i)
        {
            auto* p = all[i];
            auto* hosted = instance->getHostedParameter (i);
            emit ({ juce::String (i), hosted != nullptr ? hosted->getParameterID() : juce::String(), p->getName (1024),
                    p->getLabel(), p->isAutomatable() ? "1" : "0", p->isDiscrete() ? "1" : "0",
                    juce::String (p->getNumSteps()), juce::String (p->getDefaultValue(), 9), p->getText (0.0f, 1024),
                    p->getText (1.0f, 1024), p->getText (p->getDefaultValue(), 1024) });
        }
    }

    void values()
    {
        const auto& all = instance->getParameters();
        for (int i = 0; i < all.size(); ++i)
            emit ({ juce::String (i), all[i]->getName (1024), juce::String (all[i]->getValue(), 9),
                    all[i]->getCurrentValueAsText() });
    }

    void layouts()
    {
        // A VST3 host cannot ask for a disabled main bus (it deactivates the bus instead), so
        // only layouts with both main buses present are tried here.
        struct Case { const char* name; int in, out, sidechain; };
        const Case cases[] = {
            { "stereo/stereo/none", 2, 2, 0 }, { "stereo/stereo/mono", 2, 2, 1 },
            { "stereo/stereo/stereo", 2, 2, 2 }, { "stereo/stereo/3", 2, 2, 3 },
            { "mono/mono/none", 1, 1, 0 }, { "mono/mono/mono", 1, 1, 1 },
            { "mono/mono/stereo", 1, 1, 2 }, { "mono/stereo/none", 1, 2, 0 },
            { "stereo/mono/none", 2, 1, 0 }, { "3/3/none", 3, 3, 0 },
        };

        instance->releaseResources();
        for (const auto& c : cases)
            emit ({ "layout", c.name,
                    instance->checkBusesLayoutSupported (makeLayout (c.in, c.out, c.sidechain)) ? "accepted" : "refused" });
        prepare();
    }

    juce::AudioProcessorParameter* findParameter (const juce::String& key)
    {
        const auto& all = instance->getParameters();
        if (key.containsOnly ("0123456789"))
        {
            const int index = key.getIntValue();
            if (index >= 0 && index < all.size())
                return all[index];
        }
        for (auto* p : all)
            if (p->getName (1024) == key)
                return p;
        fail ("unknown parameter " + key);
    }

    void set (const juce::String& assignment, bool normalised)
    {
        auto* p = findParameter (assignment.upToFirstOccurrenceOf ("=", false, false));
        const auto text = assignment.fromFirstOccurrenceOf ("=", false, false);
        const float value = normalised ? text.getFloatValue() : p->getValueForText (text);
        p->setValueNotifyingHost (value);
        emit ({ "set", p->getName (1024), juce::String (value, 9), p->getText (value, 1024) });
    }

    void program (int index)
    {
        instance->setCurrentProgram (index);
        emit ({ "currentProgram", juce::String (instance->getCurrentProgram()) });
    }

    void queueMidi (const juce::String& spec)
    {
        const int position = spec.upToFirstOccurrenceOf (":", false, false).getIntValue();
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (spec.fromFirstOccurrenceOf (":", false, false));
        pendingMidi.addEvent (bytes.getData(), (int) bytes.getSize(), position);
    }

    void process (const juce::String& source, const juce::String& outputPath)
    {
        const int inChannels = options.inputChannels;
        const int outChannels = options.outputChannels;
        auto input = renderSource (source, inChannels, options.sampleRate);
        const int total = input.getNumSamples();
        juce::AudioBuffer<float> sidechain;
        if (options.sidechainChannels > 0)
        {
            sidechain = sidechainSource.isEmpty() ? juce::AudioBuffer<float> (options.sidechainChannels, total)
                                                  : renderSource (sidechainSource, options.sidechainChannels, options.sampleRate);
            if (sidechainSource.isEmpty())
                sidechain.clear();
            sidechain.setSize (options.sidechainChannels, total, true, true);
        }

        const int bufferChannels = juce::jmax (inChannels + options.sidechainChannels, outChannels);
        juce::AudioBuffer<float> output (outChannels, total);
        juce::AudioBuffer<float> block (bufferChannels, options.blockSize);

        for (int start = 0; start < total; start += options.blockSize)
        {
            const int n = juce::jmin (options.blockSize, total - start);
            block.setSize (bufferChannels, n, false, false, true);
            block.clear();
            for (int c = 0; c < inChannels; ++c)
                block.copyFrom (c, 0, input, c, start, n);
            for (int c = 0; c < options.sidechainChannels; ++c)
                block.copyFrom (inChannels + c, 0, sidechain, c, start, n);

            juce::MidiBuffer midi;
            for (const auto metadata : pendingMidi)
                if (metadata.samplePosition >= start && metadata.samplePosition < start + n)
                    midi.addEvent (metadata.getMessage(), metadata.samplePosition - start);

            if (bypassed)
                instance->processBlockBypassed (block, midi);
            else
                instance->processBlock (block, midi);

            for (int c = 0; c < outChannels; ++c)
                output.copyFrom (c, start, block, c, 0, n);
        }

        pendingMidi.clear();
        writeWav (juce::File::getCurrentWorkingDirectory().getChildFile (outputPath), output, options.sampleRate);
        emit ({ "processed", juce::String (total), "latency", juce::String (instance->getLatencySamples()) });
    }

    void saveState (const juce::String& path)
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        if (! file.replaceWithData (state.getData(), state.getSize()))
            fail ("cannot write " + path);
        emit ({ "savedState", juce::String ((juce::int64) state.getSize()) });
    }

    /** The plug-in's own blob, as its VST3 component wrote it: JUCE's host wraps it in XML. */
    void savePluginState (const juce::String& path)
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        const auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock pluginState;
        if (component == nullptr || ! pluginState.fromBase64Encoding (component->getAllSubText()))
            fail ("no component state in the host's state");
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
        if (! file.replaceWithData (pluginState.getData(), pluginState.getSize()))
            fail ("cannot write " + path);
        emit ({ "savedPluginState", juce::String ((juce::int64) pluginState.getSize()) });
    }

    void loadState (const juce::String& path)
    {
        juce::MemoryBlock state;
        if (! juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsData (state))
            fail ("cannot read " + path);
        instance->setStateInformation (state.getData(), (int) state.getSize());
        emit ({ "loadedState", juce::String ((juce::int64) state.getSize()) });
    }

    Options options;
    juce::AudioPluginFormatManager formatManager;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer pendingMidi;
    juce::String sidechainSource;
    bool bypassed = false;
};

} // namespace

int main (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]) == "editor")
            ondrel::installXErrorHandler();

    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    if (args.size() < 1)
        fail ("usage: ondrel_testhost <bundle.vst3> [--rate Hz] [--block n] [--layout in/out/sidechain] commands...");

    Options options;
    int next = 1;
    while (next + 1 < args.size() && args[next].startsWith ("--"))
    {
        const auto name = args[next];
        const auto value = args[next + 1];
        if (name == "--rate") options.sampleRate = value.getDoubleValue();
        else if (name == "--block") options.blockSize = value.getIntValue();
        else if (name == "--layout")
        {
            const auto counts = juce::StringArray::fromTokens (value, "/", "");
            if (counts.size() != 3)
                fail ("--layout wants in/out/sidechain");
            options.inputChannels = counts[0].getIntValue();
            options.outputChannels = counts[1].getIntValue();
            options.sidechainChannels = counts[2].getIntValue();
        }
        else fail ("unknown option " + name);
        next += 2;
    }

    {
        Host host (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]).getFullPathName(), options);
        host.run (args, next);
    }

    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
