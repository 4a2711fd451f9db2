/*
 * Builds the host parameter tree from the parameter table, one parameter per row in table order. A
 * single listener is registered for every id, so any change raises one dirty flag. The constructor
 * also caches each row's raw value pointer so that the audio thread never has to search the tree
 * by id. Bus layouts are limited to mono or stereo main buses, with an optional mono or stereo
 * sidechain.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

juce::AudioProcessorValueTreeState::ParameterLayout OndrelProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : orv::parameterSpecs)
    {
        // Every parameter ID carries version 1, which hosts use to tell parameter versions apart.
        const juce::ParameterID id { spec.id, 1 };

        switch (spec.kind)
        {
            case orv::ParameterKind::Float:
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, spec.name,
                    juce::NormalisableRange<float> (spec.minimum, spec.maximum, spec.interval, spec.skew, false),
                    spec.defaultValue, juce::AudioParameterFloatAttributes().withLabel (spec.unit)));
                break;

            case orv::ParameterKind::Bool:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue > 0.5f));
                break;

            case orv::ParameterKind::Choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    id, spec.name, juce::StringArray::fromTokens (spec.choices, "|", ""), (int) spec.defaultValue));
                break;

            case orv::ParameterKind::Int:
                layout.add (std::make_unique<juce::AudioParameterInt> (id, spec.name, (int) spec.minimum,
                                                                       (int) spec.maximum, (int) spec.defaultValue));
                break;
        }
    }

    return layout;
}

OndrelProcessor::ParameterChanges::~ParameterChanges()
{
    // Removes the listener registration for each id that the constructor added.
    for (const auto& spec : orv::parameterSpecs)
        tree->removeParameterListener (spec.id, this);
}

void OndrelProcessor::ParameterChanges::parameterChanged (const juce::String&, float)
{
    dirty.store (true);
}

//==================================================================================================
OndrelProcessor::OndrelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, "OndrelState", createLayout())
{
    for (const auto& spec : orv::parameterSpecs)
        parameters.addParameterListener (spec.id, &parameterChanges);

    // The table's order matches the tree, so rawValues[i] is row i's value; ONDREL_ROW indices
    // read from this array directly.
    for (int i = 0; i < orv::numParameters; ++i)
        rawValues[(size_t) i] = parameters.getRawParameterValue (orv::parameterSpecs[i].id);

    orv::factoryPresets(); // exists before a host can ask for a program from another thread
}

OndrelProcessor::~OndrelProcessor() = default;

bool OndrelProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const auto output = layout.getMainOutputChannelSet();
    if (output != mono && output != stereo)
        return false;

    // The main input must have the same channel set as the output, so mono runs mono in and mono
    // out, and stereo runs stereo in and stereo out.
    if (layout.getMainInputChannelSet() != output)
        return false;

    if (layout.inputBuses.size() > 1)
    {
        const auto& sidechain = layout.inputBuses.getReference (1);
        // A disabled sidechain is accepted whatever its channel set; an enabled one must be mono
        // or stereo.
        if (! sidechain.isDisabled() && sidechain != mono && sidechain != stereo)
            return false;
    }

    return true;
}

//==================================================================================================
juce::AudioProcessorEditor* OndrelProcessor::createEditor()
{
    return new OndrelEditor (*this);
}

//==================================================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OndrelProcessor();
}
