#include "PluginProcessor.h"

// Factory programs and host state. Until the factory programs exist there is one unnamed
// program and the state is not saved.

int OndrelProcessor::getNumPrograms() { return 1; }
int OndrelProcessor::getCurrentProgram() { return currentProgram.load(); }
void OndrelProcessor::setCurrentProgram (int) {}
const juce::String OndrelProcessor::getProgramName (int) { return "Default"; }
void OndrelProcessor::changeProgramName (int, const juce::String&) {}

void OndrelProcessor::getStateInformation (juce::MemoryBlock&) {}
void OndrelProcessor::setStateInformation (const void*, int) {}
