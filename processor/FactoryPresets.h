#pragma once

// The factory programs a host lists and the editor's preset box offers. Plain data without
// framework types, built once per process and shared by every processor instance.

#include <vector>

namespace orv
{

/** One setting of a preset: a parameter id of orv::parameterSpecs and its plain value (label
    index for choices, 0 or 1 for switches). */
struct PresetValue
{
    const char* id;
    float value;
};

/** A factory program: applied on top of the table defaults, values in order. */
struct FactoryPreset
{
    const char* name;        // program name shown by hosts and the editor
    const char* description; // one line kept with the preset, not shown by the program functions
    std::vector<PresetValue> values;
};

/** The twelve factory programs in program order. Built on first use (thread-safe), never changed
    afterwards; no preset sets "tune.key", "tune.scale" or "tune.customMask". */
const std::vector<FactoryPreset>& factoryPresets();

} // namespace orv
