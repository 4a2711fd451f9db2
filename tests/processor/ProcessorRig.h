#pragma once

// A processor prepared as a host would prepare it, with helpers to set parameters by id in
// plain units and to run whole signals through processBlock in host blocks.

#include <vector>

#include "PluginProcessor.h"

namespace testkit
{

class ProcessorRig
{
public:
    explicit ProcessorRig (double sampleRate = 48000.0, int blockSize = 512, int numChannels = 2,
                           int sidechainChannels = 0);

    /** Sets a parameter to a plain value (dB, %, index, 0/1), as a host or the editor would. */
    void set (const char* id, float plainValue);
    float get (const char* id) const;

    /** Runs the channels through the processor in host blocks of hostBlockSize samples (the
        processor is prepared with the rig's block size, which may be smaller). */
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input, int hostBlockSize,
                                         bool bypassed = false);

    /** Same, with a sidechain signal after the main channels of the host buffer. */
    std::vector<std::vector<float>> runWithSidechain (const std::vector<std::vector<float>>& input,
                                                      const std::vector<std::vector<float>>& sidechain,
                                                      int hostBlockSize, bool bypassed = false);

    /** One host block with MIDI; returns the processed channels. */
    std::vector<std::vector<float>> block (const std::vector<std::vector<float>>& input, juce::MidiBuffer& midi,
                                           bool bypassed = false);

    OndrelProcessor processor;
    double sampleRate;
    int blockSize;
    int numChannels;
    int sidechainChannels;
};

/** The nine module switches, in table order. */
extern const char* const moduleSwitches[9];

/** Turns every module on with settings a vocal might use. */
void everyModuleOn (ProcessorRig& rig);

} // namespace testkit
