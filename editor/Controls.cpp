#include "Controls.h"

#include "EditorLook.h"

namespace orv::editor
{

juce::String parameterHelp (juce::String id)
{
    struct Entry
    {
        const char* id;
        const char* text;
    };

    static const Entry entries[] = {
        { "chainOrder", "Reorders compression, de-essing and saturation. Gate, pitch correction and EQ stay before them; Drive, Delay and Reverb follow." },
        { "tune.enabled", "Enables OrvTune pitch correction, transposition and added vibrato. Bypass preserves the live pitch display without applying the effect." },
        { "tune.humanize", "Reduces correction when input is within 35 cents of its target. Higher values retain more small pitch variations; larger errors still receive correction." },
        { "comp.enabled", "Enables OrvComp dynamic compression. Bypass removes its gain reduction, makeup gain and parallel blend from the chain." },
        { "comp.ratio", "Sets compression strength above threshold. Higher ratios allow less level increase; Limit uses a strong 100:1 ratio." },
        { "sat.crossover", "Sets an active boundary between saturation bands. Raising it assigns more low-frequency content below that boundary; active crossovers are sorted by frequency." },
        { "sat.band.style", "Chooses the selected band's nonlinear shaping curve. Tape, Tube, Transformer, Soft Clip, Fold, Bitcrush and Rectify create different harmonic textures." },
        { "delay.sync", "Uses host tempo and Beat division for repeat spacing. Turn off to use Delay time in milliseconds; unavailable host tempo falls back to 120 BPM." },
        { "eq.band.gain", "Boosts with positive dB and cuts with negative dB. Applies to Bell, Low Shelf and High Shelf; pass, Notch and Off types ignore gain. Range is +/-24 dB." },
        { "eq.band.type", "Chooses Bell, Low Shelf, High Shelf, High-pass, Low-pass, Notch or Off. Pass and Notch use frequency and Q; gain applies only to Bell and shelves." },
        { "gate.lookahead", "Lets detection lead the delayed audio by up to 20 ms, helping preserve onsets. Higher values anticipate more; reported gate latency remains fixed." },
        { "gate.detector", "Peak follows brief level peaks; RMS averages energy over about 10 ms. Peak catches onsets readily; RMS is smoother on sustained sound." },
        { "gate.external", "Uses the host's external sidechain as the gate detector. If no usable sidechain is supplied, the detector falls back to the vocal input." },
    };

    auto foldBand = [&id] (const char* prefix)
    {
        const auto lastDot = id.lastIndexOfChar ('.');
        id = juce::String (prefix) + (lastDot >= 0 ? id.substring (lastDot + 1) : id);
    };

    if (id.startsWith ("eq.b"))
        foldBand ("eq.band.");
    if (id.startsWith ("sat.b") && id != "sat.bands")
        foldBand ("sat.band.");
    if (id.startsWith ("sat.cross"))
        id = "sat.crossover";

    for (const auto& entry : entries)
        if (id == entry.id)
            return entry.text;

    return {};
}

//==================================================================================================
void FineSlider::mouseDown (const juce::MouseEvent& e)
{
    virtualPosition = lastPosition = e.position;
    juce::Slider::mouseDown (e);
}

void FineSlider::mouseDrag (const juce::MouseEvent& e)
{
    const auto movement = e.position - lastPosition;
    lastPosition = e.position;
    virtualPosition += e.mods.isShiftDown() ? movement * fineDragFraction : movement;
    juce::Slider::mouseDrag (e.withNewPosition (virtualPosition));
}

//==================================================================================================
Control::Control (juce::AudioProcessorValueTreeState& state, juce::String id, juce::String labelText, Kind kindToShow,
                  juce::String suffix, juce::String fallbackHelp)
    : label (std::move (labelText)), kind (kindToShow)
{
    setName (label);
    setComponentID (id);

    const auto help = parameterHelp (id);
    const auto tooltip = help.isNotEmpty() ? help : fallbackHelp;
    setTooltip (tooltip);

    auto* parameter = state.getParameter (id);

    switch (kind)
    {
        case Kind::Choice:
        {
            addAndMakeVisible (box);
            box.setName (label);
            box.setComponentID (id);
            box.setTooltip (tooltip);
            box.setWantsKeyboardFocus (true);
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
                box.addItemList (choice->choices, 1);
            // Created after the items exist, so that it selects the current choice.
            boxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, id, box);
            break;
        }

        case Kind::Toggle:
        {
            addAndMakeVisible (toggle);
            toggle.setButtonText (label);
            toggle.setName (label);
            toggle.setComponentID (id);
            toggle.setTooltip (tooltip);
            toggle.setWantsKeyboardFocus (true);
            toggleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, id, toggle);
            break;
        }

        case Kind::Slider:
        {
            addAndMakeVisible (slider);
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setColour (juce::Slider::textBoxTextColourId, ink);
            slider.setColour (juce::Slider::textBoxBackgroundColourId, chassis);
            slider.setColour (juce::Slider::textBoxOutlineColourId, shadow);
            slider.setColour (juce::Slider::textBoxHighlightColourId, accent.withAlpha (0.3f));
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 23);
            slider.setTextValueSuffix (suffix);
            slider.setNumDecimalPlacesToDisplay (decimalPlaces);
            slider.setPopupMenuEnabled (true);
            slider.setWantsKeyboardFocus (true);
            slider.setName (label);
            slider.setComponentID (id);

            const auto sliderTooltip = tooltip + sliderHint;
            slider.setTooltip (sliderTooltip);
            for (auto* child : slider.getChildren())
                if (auto* valueBox = dynamic_cast<juce::Label*> (child))
                {
                    valueBox->setTooltip (sliderTooltip);
                    if (auto* editor = valueBox->getCurrentTextEditor())
                        editor->setTooltip (sliderTooltip);
                }

            if (parameter != nullptr)
                slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                                  juce::ModifierKeys::altModifier);

            sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id, slider);

            // The attachment installs the parameter's own text function, which would ignore the
            // decimals chosen here.
            slider.textFromValueFunction = [this] (double value) { return formatValue (value); };
            slider.updateText();
            break;
        }
    }
}

Control::~Control() = default;

juce::String Control::formatValue (double plainValue) const
{
    if (decimalPlaces <= 0)
        return juce::String (juce::roundToInt (plainValue));
    return juce::String (plainValue, decimalPlaces);
}

juce::String Control::valueText (double plainValue) const
{
    return formatValue (plainValue) + slider.getTextValueSuffix();
}

void Control::setDecimalPlaces (int places)
{
    decimalPlaces = juce::jmax (0, places);
    slider.setNumDecimalPlacesToDisplay (decimalPlaces);
    slider.updateText();
}

void Control::paint (juce::Graphics& g)
{
    if (kind == Kind::Toggle)
        return;

    g.setColour (muted);
    g.setFont (face (12.0f, true));
    g.drawText (label, juce::Rectangle<int> (0, 0, getWidth(), 24), juce::Justification::centred, true);
}

void Control::resized()
{
    const auto w = getWidth(), h = getHeight();
    switch (kind)
    {
        case Kind::Slider: slider.setBounds (0, 25, w, juce::jmax (0, h - 25)); break;
        case Kind::Choice: box.setBounds (12, 39, juce::jmax (0, w - 24), 35); break;
        case Kind::Toggle: toggle.setBounds (7, (h - 36) / 2, juce::jmax (0, w - 14), 36); break;
    }
}

} // namespace orv::editor
