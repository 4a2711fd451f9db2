#pragma once

// Shared by the program, state and preset-file tests: a processor inside an initialised
// framework, plus helpers to read, scramble and compare all parameter values.

#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace statetest
{

/** Every parameter's plain value in table order, as the tree holds it. */
inline std::vector<float> allValues (const OndrelProcessor& processor)
{
    std::vector<float> values;

    for (const auto* raw : processor.rawValues)
        values.push_back (raw->load());

    return values;
}

inline float valueOf (const OndrelProcessor& processor, const char* id)
{
    return processor.rawValues[(size_t) orv::parameterIndex (id)]->load();
}

/** Sets a parameter the way a host would, in plain units. */
inline void setValue (OndrelProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Moves every parameter to a random legal value away from its default. */
inline void scramble (OndrelProcessor& processor, juce::Random& random)
{
    for (const auto& spec : orv::parameterSpecs)
    {
        auto* parameter = processor.parameters.getParameter (spec.id);
        const auto defaultNormalised = parameter->convertTo0to1 (spec.defaultValue);

        for (int attempt = 0; attempt < 8; ++attempt)
        {
            parameter->setValueNotifyingHost (random.nextFloat());

            if (std::abs (parameter->getValue() - defaultNormalised) > 1.0e-4f)
                break;
        }
    }
}

/** What the tree holds after `plainValue` was set through the host path: the framework snaps it
    to the row's step (the EQ Q default 0.7071 reads 0.707 once it has been set). */
inline float asSet (const OndrelProcessor& processor, const char* id, float plainValue)
{
    const auto* parameter = processor.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->convertTo0to1 (plainValue));
}

/** Every parameter at its table default, as a program or a restore sets it. */
inline std::vector<float> appliedDefaults (const OndrelProcessor& processor)
{
    std::vector<float> values;

    for (const auto& spec : orv::parameterSpecs)
        values.push_back (asSet (processor, spec.id, spec.defaultValue));

    return values;
}

/** Compares two value lists row by row and names the first rows that differ. */
inline ::testing::AssertionResult sameValues (const std::vector<float>& expected, const std::vector<float>& actual,
                                              float tolerance = 0.0f)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();

    auto failure = ::testing::AssertionFailure();
    int differences = 0;

    for (size_t i = 0; i < expected.size(); ++i)
    {
        if (std::abs (expected[i] - actual[i]) > tolerance * std::max (1.0f, std::abs (expected[i])))
        {
            if (++differences <= 5)
                failure << orv::parameterSpecs[i].id << ": expected " << expected[i] << ", got " << actual[i] << "; ";
        }
    }

    if (differences == 0)
        return ::testing::AssertionSuccess();

    return failure << differences << " parameter(s) differ";
}

/** Wraps text, which need not be valid UTF-8, the way the framework's binary state writer does:
    magic number, length, the bytes and a terminating zero. */
inline juce::MemoryBlock blobFromBytes (const void* text, size_t size)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    out.flush();
    return blob;
}

inline juce::MemoryBlock blobFromText (const juce::String& text)
{
    return blobFromBytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

class ProcessorTest : public ::testing::Test
{
protected:
    std::unique_ptr<OndrelProcessor> makeProcessor() const { return std::make_unique<OndrelProcessor>(); }

    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<OndrelProcessor> processor = makeProcessor();
};

} // namespace statetest
