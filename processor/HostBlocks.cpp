/*
 * Host blocks reach the engines through one shared path whether or not the host is bypassing the
 * plug-in: unused output channels are cleared, the parameter records are refreshed with the play
 * head available, and the block is cut at each note or all-notes/all-sound-off MIDI event. Each
 * cut is processed in sub-blocks of at most preparedBlockSize samples that alias the host buffer.
 * Audio before an event is processed with the note target that held until then, so a note change
 * lands on its own sample position.
 */
#include "PluginProcessor.h"

#include "ParameterRows.h"

void OndrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processHostBlock (buffer, midi, false);
}

void OndrelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processHostBlock (buffer, midi, true);
}

void OndrelProcessor::processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int totalSamples = buffer.getNumSamples();
    const auto* input = getBus (true, 0);
    const int mainChannels = juce::jmin (buffer.getNumChannels(),
                                         juce::jmin (2, input != nullptr ? input->getNumberOfChannels() : 0));

    // Output channels past the first two main ones are silenced, because processing only ever
    // writes to channels 0..mainChannels-1.
    const int channelsToClear = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
    if (! buffer.hasBeenCleared())
        for (int channel = mainChannels; channel < channelsToClear; ++channel)
            buffer.clear (channel, 0, totalSamples);

    // Until prepareToPlay has run, or with no main input, audio passes through untouched and the
    // MIDI is still dropped, since the plug-in produces none.
    if (! prepared || mainChannels == 0)
    {
        midi.clear();
        return;
    }

    // The flag is raised only around this refresh, so updateDSP reads the tempo from the play head
    // here and nowhere else.
    hostBypassed = bypassed;
    insideHostBlock = true;
    updateDSP();
    insideHostBlock = false;

    // The sidechain follows the main input channels in the host buffer; never take more
    // channels than the buffer really has.
    const auto* sidechainBus = getBus (true, 1);
    const int sidechainStart = getChannelIndexInProcessBlockBuffer (true, 1, 0);
    const int sidechainCount = (sidechainBus != nullptr && sidechainBus->isEnabled())
                                   ? juce::jlimit (0, juce::jmax (0, buffer.getNumChannels() - sidechainStart),
                                                   sidechainBus->getNumberOfChannels())
                                   : 0;
    numSidechainChannels = sidechainCount;

    // Splits [position, end) into pieces of at most preparedBlockSize; for example, with a block
    // size of 512, a span of 924 samples runs as 512 and then 412. Each chunk refers to the host's
    // own channel memory at the offset, and the sidechain pointers are advanced by the same
    // offset. Afterwards position equals end.
    auto processUpTo = [&] (int& position, int end) {
        while (position < end)
        {
            const int length = juce::jmin (preparedBlockSize, end - position);
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), mainChannels, position, length);

            sidechainChannels[0] = sidechainChannels[1] = nullptr;
            if (sidechainCount >= 1)
                sidechainChannels[0] = buffer.getReadPointer (sidechainStart) + position;
            if (sidechainCount >= 2)
                sidechainChannels[1] = buffer.getReadPointer (sidechainStart + 1) + position;

            processChunk (chunk, bypassed);
            position += length;
        }
    };

    int position = 0;
    for (const auto metadata : midi)
    {
        if (metadata.numBytes != 3)
            continue;
        const auto* data = metadata.data;
        const int status = data[0] & 0xf0;
        // Data bytes of 0x80 and above are not valid MIDI data; skipping them also keeps data[1] a
        // valid index into heldNotes.
        if (data[1] >= 0x80 || data[2] >= 0x80)
            continue;
        // Controllers 120 and 123 (all sound off, all notes off) release every held note.
        const bool isController = status == 0xb0 && (data[1] == 120 || data[1] == 123);
        if (status != 0x80 && status != 0x90 && ! isController)
            continue;

        // The event's position is clamped to the block and never moves backwards, so events that
        // are out of order or past the end are applied at the current position.
        processUpTo (position, juce::jmax (position, juce::jmin (metadata.samplePosition, totalSamples)));

        if (isController)
        {
            std::fill (std::begin (heldNotes), std::end (heldNotes), false);
            midiTargetNote = -1.0f;
        }
        else if (status == 0x90 && data[2] > 0)
        {
            heldNotes[data[1]] = true;
            midiTargetNote = (float) data[1];
        }
        else
        {
            heldNotes[data[1]] = false;
            midiTargetNote = -1.0f;
            for (int note = 127; note >= 0; --note)
                if (heldNotes[note])
                {
                    midiTargetNote = (float) note;
                    break;
                }
        }

        // The MIDI note steers the pitch engine only while tune.midi is on; otherwise the engine
        // is given -1.
        pitchParameters.targetNote = rawValues[ONDREL_ROW ("tune.midi")]->load() > 0.5f ? midiTargetNote : -1.0f;
        pitch.setParameters (pitchParameters);
    }

    processUpTo (position, totalSamples);
    midi.clear();
}
