#pragma once

// The editor's one parameter widget and the help texts of the parameters. Internal to the editor:
// nothing outside editor/ (apart from its tests) includes this header. Message thread only, except
// parameterHelp, which is a pure function.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace orv::editor
{

/** The help text of a parameter id, or an empty string. Band ids are folded first: "eq.b3.q" is
    looked up as "eq.band.q", "sat.b6.style" as "sat.band.style", "sat.cross2" as "sat.crossover".
    Pure; callable from any thread. */
juce::String parameterHelp (juce::String id);

/** The hint every knob's tooltip ends with (it begins with a blank). */
inline constexpr const char* sliderHint = " Drag to adjust; double-click to reset; Shift for fine adjustment.";

//==================================================================================================
/** A slider whose drags move at `fineDragFraction` of their plain rate while Shift is held, the
    fine adjustment that the editor's tooltips promise (the framework's slider has no Shift mode).
    Pressing or releasing Shift in the middle of a drag changes the rate from there on, without a
    jump. */
class FineSlider : public juce::Slider
{
public:
    static constexpr float fineDragFraction = 0.1f;

    using juce::Slider::Slider;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

private:
    /** Where the pointer would be had every Shift-held movement been scaled down. */
    juce::Point<float> virtualPosition, lastPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FineSlider)
};

//==================================================================================================
/** One parameter shown as a rotary knob, a choice box or an on/off switch, bound to the parameter
    tree by the framework's attachments, with a caption above it and the parameter's help text as
    its tooltip. The Control and its widget carry the parameter id as component id and the caption
    as name. The constructor leaves the Control unsized and without a parent. */
class Control : public juce::Component, public juce::SettableTooltipClient
{
public:
    enum class Kind : std::int32_t
    {
        Slider = 0,
        Choice = 1,
        Toggle = 2
    };

    /** `suffix` is appended to a knob's value text (" dB", " %", ":1"); the other kinds ignore it.
        `fallbackHelp` is the tooltip when the help table has no text for `id`. */
    Control (juce::AudioProcessorValueTreeState& state, juce::String id, juce::String label, Kind kind,
             juce::String suffix, juce::String fallbackHelp = {});
    ~Control() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Number of decimals in the knob's value text (1 unless changed); 0 shows whole numbers. */
    void setDecimalPlaces (int places);
    int getDecimalPlaces() const noexcept { return decimalPlaces; }

    /** The text a knob's value box shows for a plain value, suffix included. */
    juce::String valueText (double plainValue) const;

    juce::String label;
    Kind kind;
    FineSlider slider;
    juce::ComboBox box;
    juce::ToggleButton toggle;
    // Declared after the widgets so that they are destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> boxAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> toggleAttachment;

private:
    juce::String formatValue (double plainValue) const;

    int decimalPlaces = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Control)
};

} // namespace orv::editor
