/*
 * Builds a processor the way a host prepares one and feeds it signals. The constructor applies the
 * bus layout, then the rate and block size, then calls prepareToPlay, so every later call works on
 * a prepared processor. set and get reach parameters by id in plain units; run and
 * runWithSidechain cut a whole signal into host blocks and copy the processed main channels back,
 * while block passes one buffer together with MIDI the caller owns.
 */
#include "ProcessorRig.h"

namespace testkit
{
namespace
{
// Any count above 1 becomes stereo, so a rig built with 3 channels still gets a stereo bus.
juce::AudioChannelSet channelSet (int n)
{
    return n == 0 ? juce::AudioChannelSet::disabled()
                  : (n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
}
} // namespace

ProcessorRig::ProcessorRig (double rate, int block, int channels, int sidechain)
    : sampleRate (rate), blockSize (block), numChannels (channels), sidechainChannels (sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet (channels));
    // The sidechain is always added as a second input bus, disabled when sidechain is 0.
    layout.inputBuses.add (channelSet (sidechain));
    layout.outputBuses.add (channelSet (channels));
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
}

void ProcessorRig::set (const char* id, float plainValue)
{
    // id must name a parameter of the processor's tree.
    auto* parameter = processor.parameters.getParameter (id);
    // The plain value is mapped through the parameter's own range to 0..1 and set by the path host
    // automation takes, so get reads back the plain value.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float ProcessorRig::get (const char* id) const
{
    return processor.parameters.getRawParameterValue (id)->load();
}

std::vector<std::vector<float>> ProcessorRig::run (const std::vector<std::vector<float>>& input, int hostBlockSize,
                                                   bool bypassed)
{
    return runWithSidechain (input, {}, hostBlockSize, bypassed);
}

std::vector<std::vector<float>> ProcessorRig::runWithSidechain (const std::vector<std::vector<float>>& input,
                                                                const std::vector<std::vector<float>>& sidechain,
                                                                int hostBlockSize, bool bypassed)
{
    // The length comes from the first input channel, so input needs at least one channel and every
    // channel at least that many samples.
    const int total = (int) input[0].size();
    const int bufferChannels = numChannels + sidechainChannels;
    std::vector<std::vector<float>> output ((size_t) numChannels, std::vector<float> ((size_t) total));
    // Allocated once at the full host block; setSize below keeps that allocation when the last
    // block is shorter. For 1000 samples in blocks of 512, the loop runs blocks of 512 and 488.
    juce::AudioBuffer<float> buffer (bufferChannels, hostBlockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += hostBlockSize)
    {
        const int n = juce::jmin (hostBlockSize, total - start);
        buffer.setSize (bufferChannels, n, false, false, true);
        // A channel index past the input's last channel reuses the last one, so a mono input feeds
        // both channels of a stereo rig.
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) juce::jmin (c, (int) input.size() - 1)].data() + start, n);
        for (int c = 0; c < sidechainChannels; ++c)
        {
            // Sidechain channels sit after the main ones; with no sidechain signal they are
            // zeroed, otherwise they are picked the same way as the main channels.
            if (sidechain.empty())
                buffer.clear (numChannels + c, 0, n);
            else
                buffer.copyFrom (numChannels + c, 0,
                                 sidechain[(size_t) juce::jmin (c, (int) sidechain.size() - 1)].data() + start, n);
        }

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        // Only the main channels are copied out.
        for (int c = 0; c < numChannels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].data() + start);
    }
    return output;
}

std::vector<std::vector<float>> ProcessorRig::block (const std::vector<std::vector<float>>& input,
                                                     juce::MidiBuffer& midi, bool bypassed)
{
    const int n = (int) input[0].size();
    juce::AudioBuffer<float> buffer (numChannels + sidechainChannels, n);
    // Cleared first so the sidechain channels, which this method never fills, are silent.
    buffer.clear();
    for (int c = 0; c < numChannels; ++c)
        buffer.copyFrom (c, 0, input[(size_t) juce::jmin (c, (int) input.size() - 1)].data(), n);

    // midi goes in by reference, so whatever the processor leaves in it stays visible to the
    // caller.
    if (bypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);

    std::vector<std::vector<float>> output ((size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
        output[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
    return output;
}

const char* const moduleSwitches[9] { "tune.enabled", "comp.enabled", "deess.enabled", "sat.enabled", "verb.enabled",
                                      "delay.enabled", "drive.enabled", "eq.enabled", "gate.enabled" };

void everyModuleOn (ProcessorRig& rig)
{
    for (const char* id : moduleSwitches)
        rig.set (id, 1.0f);
    rig.set ("tune.scale", 1.0f);
    rig.set ("comp.threshold", -24.0f);
    rig.set ("sat.b2.drive", 12.0f);
    rig.set ("eq.b3.gain", 4.0f);
    rig.set ("eq.b6.gain", -3.0f);
    rig.set ("drive.amount", 18.0f);
}

} // namespace testkit
