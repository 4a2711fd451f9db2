/*
 * Builds a row of seven vertical band gain faders, each bound to its gain parameter through a
 * slider attachment, and keeps them in step with the bands' filter types. The constructor wires up
 * the faders and attachments but does not read any type. tick polls each band's raw type value.
 * Only when that value changed does it enable or grey out the fader and rewrite its tooltip.
 * resized lays the faders out in equal columns and renders the title, range text and numbered band
 * dots once into a double-resolution cached image, which paint only copies.
 */
#include "EQGainBank.h"

#include "Controls.h"
#include "EditorLook.h"

#include <cmath>

namespace orv::editor
{

namespace
{
// Opacity of a fader whose band's filter type index is 3 or above.
constexpr float disabledAlpha = 0.32f;

// One decimal, no unit; a value that rounds to zero reads 0.0 rather than -0.0.
juce::String gainText (double value)
{
    // Rounding to tenths before the zero test also catches small negatives: -0.04 gives
    // round(-0.4), a negative zero that equals 0.0, so the text reads 0.0.
    const auto tenths = std::round (value * 10.0);
    return juce::String (tenths == 0.0 ? 0.0 : tenths / 10.0, 1);
}
} // namespace

EQGainBank::EQGainBank (juce::AudioProcessorValueTreeState& state)
{
    setName ("Equalizer band gain faders");
    // -1 marks each band as not yet shown; tick refreshes a band whenever the type it reads
    // differs from this record.
    shownTypes.fill (-1);

    for (int i = 0; i < numBands; ++i)
    {
        const auto prefix = "eq.b" + juce::String (i + 1) + ".";
        auto& fader = faders[(size_t) i];

        // A raw pointer into the tree that may be null; tick then skips the band.
        typeValues[(size_t) i] = state.getRawParameterValue (prefix + "type");

        fader.setName ("EQ band " + juce::String (i + 1) + " gain");
        fader.getProperties().set ("eqGain", true);
        fader.setSliderStyle (juce::Slider::LinearVertical);
        fader.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 34, 20);
        fader.setColour (juce::Slider::thumbColourId, eqBandColours[(size_t) i]);
        fader.setColour (juce::Slider::textBoxTextColourId, ink);
        fader.setColour (juce::Slider::textBoxBackgroundColourId, chassis);
        fader.setColour (juce::Slider::textBoxOutlineColourId, shadow);
        fader.setWantsKeyboardFocus (true);
        fader.setPopupMenuEnabled (true);
        fader.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
        // Drags move the gain from where it is, so that a click on the track (the first half of
        // a double-click, or the start of a fine Shift-drag) does not make it jump.
        fader.setSliderSnapsToMousePosition (false);
        addAndMakeVisible (fader);

        attachments[(size_t) i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            state, prefix + "gain", fader);

        // The attachment installs the parameter's own text function (with its unit), which
        // the narrow value box has no room for.
        fader.setNumDecimalPlacesToDisplay (1);
        fader.textFromValueFunction = [] (double value) { return gainText (value); };
        // The attachment has already shown the value with the function just replaced, so the box
        // is redrawn at once with the unit-free text.
        fader.updateText();
    }
}

EQGainBank::~EQGainBank() = default;

void EQGainBank::tick()
{
    for (int i = 0; i < numBands; ++i)
    {
        const auto* raw = typeValues[(size_t) i];
        if (raw == nullptr)
            continue;

        const float rawType = raw->load (std::memory_order_relaxed);
        // A non-finite type reads as 0; a finite one is truncated to an int.
        const int type = std::isfinite (rawType) ? (int) rawType : 0;
        // Unchanged bands are skipped, so enabled state, alpha and tooltips are rewritten only
        // when a type actually changes.
        if (type == shownTypes[(size_t) i])
            continue;
        shownTypes[(size_t) i] = type;

        // Type indices below 3 take gain; at 3 and above the fader is disabled and faded to 0.32
        // opacity.
        const bool enabled = type < 3;
        auto& fader = faders[(size_t) i];
        fader.setEnabled (enabled);
        fader.setAlpha (enabled ? 1.0f : disabledAlpha);

        // Every band looks its help up under band 1's id, which the lookup folds to the shared
        // band gain entry; the band number is prefixed.
        const auto tip = "Band " + juce::String (i + 1) + ". " + parameterHelp ("eq.b1.gain")
                       + (enabled ? " Double-click to reset; Shift for fine adjustment."
                                  : " This fader is unavailable for the current filter type.");
        fader.setTooltip (tip);
        // The value box is a Label child of the slider and holds a TextEditor while being edited;
        // both get the same tooltip as the fader.
        for (auto* child : fader.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
            {
                label->setTooltip (tip);
                if (auto* editor = label->getCurrentTextEditor())
                    editor->setTooltip (tip);
            }
        }
    }
}

void EQGainBank::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Seven equal columns inside a 7-unit margin on each side: a 294-wide bank gives 40-unit
    // columns, so faders start at x 7, 47, 87 and so on, 48 units down and 58 shorter than the
    // bank.
    const float column = (float) (w - 14) / (float) numBands;

    for (int i = 0; i < numBands; ++i)
    {
        const float x = 7.0f + (float) i * column;
        faders[(size_t) i].setBounds (juce::roundToInt (x), 48, juce::roundToInt (column), juce::jmax (0, h - 58));
    }

    // Faders are placed even at zero size; only the cached image is dropped.
    if (w <= 0 || h <= 0)
    {
        background = {};
        return;
    }

    // The image is twice the component size and drawn through a scale of 2, so it holds two pixels
    // per unit.
    background = cacheImage (2 * w, 2 * h);
    juce::Graphics g (background);
    g.addTransform (juce::AffineTransform::scale (2.0f));

    g.fillAll (chassis);
    panel (g, getLocalBounds().toFloat(), 11.0f, false);

    g.setColour (ink);
    g.setFont (face (11.0f, true));
    g.drawText ("Band gain", juce::Rectangle<int> (11, 6, 110, 17), juce::Justification::centredLeft, true);

    measurement (g, "+24 / -24 dB", { 117, 6, w - 128, 17 }, 9.0f, muted, juce::Justification::centredRight);

    g.setFont (face (10.0f, true));
    for (int i = 0; i < numBands; ++i)
    {
        const float x = 7.0f + (float) i * column;
        const float mid = x + column / 2.0f;
        g.setColour (eqBandColours[(size_t) i]);
        // Each band's number sits on a 16-unit dot in its colour, centred on its fader's column.
        g.fillEllipse (mid - 8.0f, 29.0f, 16.0f, 16.0f);
        g.setColour (chassis);
        g.drawText (juce::String (i + 1), juce::Rectangle<int> ((int) mid - 8, 28, 16, 18), juce::Justification::centred,
                    true);
    }
}

void EQGainBank::paint (juce::Graphics& g)
{
    // Only the cached image is drawn here; the faders paint themselves as children.
    backgroundCopy.draw (g, background, getWidth(), getHeight());
}

} // namespace orv::editor
