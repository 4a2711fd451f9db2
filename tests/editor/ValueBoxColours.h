#pragma once

// The value box under a knob or an EQ fader as the user sees it: ink text on a chassis fill inside
// a shadow outline. The look paints the resting box in those colours itself; the slider's own
// value box colours reach the box and the text editor that opens in it when a value is typed, so
// both are checked.

#include "EditorHarness.h"

#include <gtest/gtest.h>

namespace valuebox
{

inline juce::Label* of (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

inline std::string argb (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

/** `slider` must be drawn by the editor's look inside `root`. */
inline void expectInkOnChassisInAShadowOutline (juce::Slider& slider, juce::Component& root)
{
    const juce::Colour ink { 0xffeceedd }, chassis { 0xff0b0d08 }, shadow { 0xff373c2c };
    const struct
    {
        const char* what;
        int sliderId, labelId, editorId;
        juce::Colour expected;
    } rows[] {
        { "text", juce::Slider::textBoxTextColourId, juce::Label::textColourId, juce::TextEditor::textColourId, ink },
        { "fill", juce::Slider::textBoxBackgroundColourId, juce::Label::backgroundColourId,
          juce::TextEditor::backgroundColourId, chassis },
        { "outline", juce::Slider::textBoxOutlineColourId, juce::Label::outlineColourId,
          juce::TextEditor::outlineColourId, shadow },
    };

    auto* box = of (slider);
    ASSERT_NE (box, nullptr);
    box->showEditor();
    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    for (const auto& row : rows)
    {
        EXPECT_EQ (argb (slider.findColour (row.sliderId)), argb (row.expected)) << row.what << " of the slider";
        EXPECT_EQ (argb (box->findColour (row.labelId)), argb (row.expected)) << row.what << " of the value box";
        // Typed text takes the framework's editing text colour, which neither the look nor the
        // slider sets.
        if (row.editorId != juce::TextEditor::textColourId)
        {
            EXPECT_EQ (argb (editor->findColour (row.editorId)), argb (row.expected)) << row.what << " of the value editor";
        }
    }
    box->hideEditor (true);

    // At twice the size the outline, 1 unit wide and 0.1 units in from the edge, covers a whole
    // row of pixels; the fill sample sits left of the centred text, below the rounded corners.
    const auto area = harness::designBoundsFloat (*box, root);
    const auto image = harness::snapshot (root, 2.0f);
    EXPECT_TRUE (harness::hasColourAt (image, { area.getCentreX(), area.getY() + 0.75f }, shadow, 2.0f)) << "outline";
    EXPECT_TRUE (harness::hasColourAt (image, { area.getX() + 2.5f, area.getCentreY() }, chassis, 2.0f)) << "fill";
    EXPECT_TRUE (harness::containsColour (image, area.reduced (2.0f), ink, 2.0f)) << "text";
}

} // namespace valuebox
