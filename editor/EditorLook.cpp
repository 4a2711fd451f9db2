/*
 * Shared drawing helpers and the look-and-feel for the editor surface. Fonts, the default
 * cached-image type and the icon paths are each built once in function-local statics and reused on
 * every later call. The panel, focus ring and measurement helpers are free functions, so layout
 * code and OrvLook draw panels and outlines the same way. ScreenCopy keeps a resampled copy of a
 * double-size background at the display's physical pixel scale and rebuilds it only when the scale
 * or the source image changes. OrvLook sets the colour scheme and redraws buttons, toggles, combo
 * boxes, labels and sliders; the component properties "moduleTab", "effectIcon" and "eqGain" pick
 * variants.
 */
#include "EditorLook.h"

#include <cmath>

namespace orv::editor
{

namespace
{
/** The typeface of the platform's default font in a style. The placeholder names that the
    framework's default font names stand for are looked up literally by the system typeface
    factory on some platforms, which yields a typeface without glyphs; the default-typeface hook
    resolves them to installed fonts. */
juce::Typeface::Ptr resolveTypeface (const juce::String& placeholderName, int styleFlags)
{
    // The 14-point size is a placeholder: only the resolved typeface is kept, and fontFrom applies
    // the real height.
    return juce::Font::getDefaultTypefaceForFont (juce::Font (placeholderName, 14.0f, styleFlags));
}

// A typeface carries no size, so the height is applied here on each call.
juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float size)
{
    return juce::Font (typeface).withHeight (size);
}

// Clamps width and height at zero so that narrow components do not produce negative rectangles: w
// = 20 with a 32-unit margin gives width 0.
juce::Rectangle<int> nonNegative (int x, int y, int w, int h)
{
    return { x, y, juce::jmax (0, w), juce::jmax (0, h) };
}
} // namespace

//==================================================================================================
juce::Font face (float size, bool strong)
{
    // Both are built on the first call, whichever is asked for.
    struct Faces
    {
        juce::Typeface::Ptr regular = resolveTypeface (juce::Font::getDefaultSansSerifFontName(), juce::Font::plain);
        juce::Typeface::Ptr strong = resolveTypeface (juce::Font::getDefaultSansSerifFontName(), juce::Font::bold);
    };
    // Function-local static, so both typefaces are resolved once, by the first caller of either
    // weight, and kept for the process lifetime.
    static const Faces faces;
    return fontFrom (strong ? faces.strong : faces.regular, size);
}

// A monospaced face for numeric readouts, so a changing value keeps the same width; it is resolved
// once, like the regular faces.
juce::Font measurementFace (float size)
{
    static const juce::Typeface::Ptr mono = resolveTypeface (juce::Font::getDefaultMonospacedFontName(), juce::Font::plain);
    return fontFrom (mono, size);
}

void measurement (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float size,
                  juce::Colour colour, juce::Justification justification)
{
    g.setFont (measurementFace (size));
    g.setColour (colour);
    g.drawText (text, area, justification, true);
}

void panel (juce::Graphics& g, juce::Rectangle<float> area, float radius, bool inset)
{
    // The corner radius is capped at 4 whatever the caller asks: a request of 21 still draws
    // 4-unit corners.
    const auto cornerRadius = juce::jmin (radius, 4.0f);
    g.setColour (inset ? chassis : panelFace);
    g.fillRoundedRectangle (area, cornerRadius);
    g.setColour (shadow);
    // The outline is inset by half a unit so that the 1-unit stroke stays inside the filled area.
    g.drawRoundedRectangle (area.reduced (0.5f), cornerRadius, 1.0f);

    // Only panels larger than 190 by 90 get accent ticks: two 10-unit strokes at the top-left
    // corner and two at the bottom-right.
    if (area.getWidth() > 190.0f && area.getHeight() > 90.0f)
    {
        const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        g.setColour (accent.withAlpha (0.28f));
        g.drawLine (x + 1, y + 11, x + 1, y + 1, 1.0f);
        g.drawLine (x + 1, y + 1, x + 11, y + 1, 1.0f);
        g.drawLine (x + w - 11, y + h - 1, x + w - 1, y + h - 1, 1.0f);
        g.drawLine (x + w - 1, y + h - 1, x + w - 1, y + h - 11, 1.0f);
    }
}

// The shared keyboard-focus outline; buttons and combo boxes call it so focus looks the same
// everywhere.
void focusRing (juce::Graphics& g, juce::Rectangle<float> outline, float cornerRadius)
{
    g.setColour (phosphor);
    g.drawRoundedRectangle (outline, cornerRadius, 1.4f);
}

namespace
{
// Held in a function-local static so it can be replaced through setCacheImageType; it defaults to
// the platform's native image type.
std::unique_ptr<juce::ImageType>& cacheImageType()
{
    static std::unique_ptr<juce::ImageType> type = std::make_unique<juce::NativeImageType>();
    return type;
}
} // namespace

juce::Image cacheImage (int width, int height)
{
    // RGB with no alpha channel, and cleared on creation by the true argument.
    return juce::Image (juce::Image::RGB, width, height, true, *cacheImageType());
}

// A null type is ignored, with an assertion in debug builds; the new type applies only to images
// created after this call.
void setCacheImageType (std::unique_ptr<juce::ImageType> type)
{
    jassert (type != nullptr);
    if (type != nullptr)
        cacheImageType() = std::move (type);
}

// Draws a background prepared at twice the design size onto a design-size area. It keeps a copy
// resampled once to the physical pixel size and reuses it on later paints until the scale or the
// source image's pixel data changes.
void ScreenCopy::draw (juce::Graphics& g, const juce::Image& twiceSize, int width, int height)
{
    if (! twiceSize.isValid() || width <= 0 || height <= 0)
        return;

    const auto area = juce::Rectangle<float> ((float) width, (float) height);
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // A scale outside (0, 4], including NaN, skips the cached copy and stretches the source
    // directly on every paint.
    if (! (pixelScale > 0.0f && pixelScale <= 4.0f))
    {
        g.drawImage (twiceSize, area, juce::RectanglePlacement::stretchToFit);
        return;
    }

    if (! image.isValid() || scale != pixelScale || source != twiceSize.getPixelData())
    {
        // Cleared: where the size in pixels is not whole, the drawing below only partly covers
        // the last column and row, and what shows through there must not be leftover memory.
        image = cacheImage ((int) std::ceil ((float) width * pixelScale), (int) std::ceil ((float) height * pixelScale));
        juce::Graphics copy (image);
        copy.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        copy.drawImage (twiceSize, area * pixelScale, juce::RectanglePlacement::stretchToFit);
        scale = pixelScale;
        source = twiceSize.getPixelData();
    }
    // Scaling by 1 / pixelScale maps each pixel of the copy onto one physical pixel, so no further
    // resampling happens at paint time.
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / pixelScale));
}

// Note numbers follow the octave-minus-one naming: 60 gives C4 and 61.4 rounds to 61, C#4. Values
// above 127 show as 127, G9; negative and non-finite values give "--".
juce::String noteName (float note)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    if (! std::isfinite (note) || note < 0.0f)
        return "--";

    // Clamped before rounding so that huge values cannot overflow the conversion.
    const auto n = juce::jlimit (0, 127, (int) std::lround (juce::jmin (note, 127.0f)));
    return juce::String (names[n % 12]) + juce::String (n / 12 - 1);
}

juce::String switchCaption (const juce::String& buttonText, bool isOn)
{
    // Only a button labelled "Enabled" gets its caption replaced, by "Active" or "Bypassed"
    // depending on its state; any other caption is shown unchanged.
    if (buttonText == "Enabled")
        return isOn ? "Active" : "Bypassed";
    return buttonText;
}

//==================================================================================================
namespace orv_icons
{
const std::array<juce::Path, numIcons>& paths()
{
    // Built once on first use by an immediately invoked lambda. Each path is drawn in a 24 by 24
    // unit box, which draw scales to its target area.
    static const std::array<juce::Path, numIcons> icons = []
    {
        std::array<juce::Path, numIcons> p;
        auto line = [] (juce::Path& path, float x1, float y1, float x2, float y2)
        {
            path.startNewSubPath (x1, y1);
            path.lineTo (x2, y2);
        };

        // 0 Overview: a grid of six pages.
        for (auto y : { 5.0f, 14.0f })
            for (auto x : { 3.0f, 10.0f, 17.0f })
                p[0].addRectangle (x, y, 4.0f, 5.0f);

        // 1 tune: a wavering pitch over a baseline.
        p[1].startNewSubPath (2, 15);
        p[1].cubicTo (5, 3, 8, 21, 11, 9);
        p[1].cubicTo (14, -3, 17, 21, 22, 8);
        line (p[1], 3, 21, 21, 21);

        // 2 comp: a transfer curve bending over at its knee.
        line (p[2], 3, 21, 3, 3);
        line (p[2], 3, 21, 22, 21);
        line (p[2], 5, 19, 12, 12);
        line (p[2], 12, 12, 21, 8);
        line (p[2], 12, 3, 12, 7);

        // 3 de-esser: bars under a ceiling.
        line (p[3], 3, 10, 3, 16);
        line (p[3], 6, 9, 6, 18);
        line (p[3], 9, 8, 9, 15);
        line (p[3], 12, 7, 12, 17);
        line (p[3], 15, 10, 15, 19);
        line (p[3], 18, 9, 18, 16);
        line (p[3], 21, 8, 21, 18);
        line (p[3], 3, 4, 21, 4);

        // 4 saturation: a softened square wave between two limits.
        p[4].startNewSubPath (2, 17);
        p[4].cubicTo (6, 17, 6, 7, 10, 7);
        p[4].lineTo (15, 7);
        p[4].cubicTo (18, 7, 18, 17, 22, 17);
        line (p[4], 8, 3, 8, 21);
        line (p[4], 16, 3, 16, 21);

        // 5 reverb: decaying reflections.
        line (p[5], 4, 4, 4, 20);
        line (p[5], 9, 6, 9, 18);
        line (p[5], 14, 8, 14, 16);
        line (p[5], 19, 10, 19, 14);
        line (p[5], 2, 12, 22, 12);

        // 6 delay: three repeats, each lower.
        line (p[6], 3, 18, 3, 6);
        line (p[6], 3, 6, 7, 6);
        line (p[6], 7, 6, 7, 18);
        line (p[6], 11, 18, 11, 9);
        line (p[6], 11, 9, 15, 9);
        line (p[6], 15, 9, 15, 18);
        line (p[6], 19, 18, 19, 12);
        line (p[6], 19, 12, 23, 12);
        line (p[6], 23, 12, 23, 18);

        // 7 distortion: a clipped wave.
        p[7].startNewSubPath (2, 16);
        for (auto pt : { juce::Point<float> (6, 16), { 6, 6 }, { 12, 6 }, { 12, 18 }, { 18, 18 }, { 18, 8 }, { 22, 8 } })
            p[7].lineTo (pt);

        // 8 EQ: three faders.
        line (p[8], 5, 3, 5, 21);
        p[8].addRectangle (2, 6, 6, 4);
        line (p[8], 12, 3, 12, 21);
        p[8].addRectangle (9, 14, 6, 4);
        line (p[8], 19, 3, 19, 21);
        p[8].addRectangle (16, 6, 6, 4);

        // 9 gate: an opening between two walls.
        line (p[9], 3, 4, 3, 20);
        line (p[9], 21, 4, 21, 20);
        line (p[9], 3, 12, 8, 12);
        line (p[9], 8, 12, 8, 5);
        line (p[9], 8, 5, 16, 5);
        line (p[9], 16, 5, 16, 12);
        line (p[9], 16, 12, 21, 12);

        // 10 assistant: a quill.
        p[10].startNewSubPath (4, 20);
        p[10].cubicTo (1, 8, 7, 2, 21, 2);
        p[10].cubicTo (23, 16, 15, 23, 4, 20);
        // Closing the outline joins the quill's two curves into one closed shape before the
        // separate strokes are added.
        p[10].closeSubPath();
        line (p[10], 2, 23, 17, 7);
        line (p[10], 8, 16, 8, 10);
        line (p[10], 11, 13, 17, 13);

        return p;
    }();
    return icons;
}

void draw (juce::Graphics& g, int icon, juce::Rectangle<float> area, juce::Colour colour)
{
    // The unsigned cast makes a negative index very large, so one comparison rejects both negative
    // and too-large icons.
    if ((unsigned int) icon >= (unsigned int) numIcons)
        return;

    g.setColour (colour);
    // Scale first, then translate: the icon centre (12, 12) drawn into the area (33, 165, 24, 24)
    // lands at (45, 177).
    const auto transform = juce::AffineTransform::scale (area.getWidth() / 24.0f, area.getHeight() / 24.0f)
                               .translated (area.getX(), area.getY());
    // The path is transformed before it is stroked, so the line width stays 1.45 at any size.
    g.strokePath (paths()[(size_t) icon],
                  juce::PathStrokeType (1.45f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                  transform);
}
} // namespace orv_icons

//==================================================================================================
OrvLook::OrvLook()
{
    // Sets the default colours for the standard widgets, so widgets the editor does not draw
    // itself still use the editor's palette.
    setColour (juce::Slider::textBoxTextColourId, ink);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, shadow);
    setColour (juce::ComboBox::backgroundColourId, panelFace);
    setColour (juce::ComboBox::textColourId, ink);
    setColour (juce::ComboBox::outlineColourId, shadow);
    setColour (juce::ComboBox::arrowColourId, accent);
    setColour (juce::PopupMenu::backgroundColourId, panelFace);
    setColour (juce::PopupMenu::textColourId, ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, look_colours::buttonOn);
    setColour (juce::PopupMenu::highlightedTextColourId, ink);
    setColour (juce::TextEditor::backgroundColourId, chassis);
    setColour (juce::TextEditor::textColourId, ink);
    setColour (juce::TextEditor::highlightColourId, accent.withAlpha (0.22f));
    setColour (juce::TextEditor::highlightedTextColourId, ink);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);
    setColour (juce::TooltipWindow::backgroundColourId, panelFace);
    setColour (juce::TooltipWindow::textColourId, ink);
    setColour (juce::TooltipWindow::outlineColourId, shadow);
    setColour (juce::ScrollBar::backgroundColourId, chassis);
    setColour (juce::ScrollBar::thumbColourId, shadow.brighter (0.3f));
}

// Ignores the framework-supplied background colour. The fill is chosen in priority order: on, then
// pressed, then hover, then the plain light face. A disabled button is drawn inside a 40%
// transparency layer with hover and press ignored.
void OrvLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                    bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const bool enabled = button.isEnabled();
    if (! enabled)
    {
        g.beginTransparencyLayer (0.4f);
        shouldDrawButtonAsHighlighted = shouldDrawButtonAsDown = false;
    }

    const bool on = button.getToggleState();
    // A button without the "moduleTab" property reads as false, so it gets the 7-unit corner
    // radius.
    const bool tab = (bool) button.getProperties()["moduleTab"];

    const auto fill = on                              ? look_colours::buttonOn
                      : shouldDrawButtonAsDown        ? chassis
                      : shouldDrawButtonAsHighlighted ? look_colours::buttonHover
                                                      : light;
    const auto body = button.getLocalBounds().toFloat().reduced (1.0f);
    const auto radius = tab ? 6.0f : 7.0f;

    g.setColour (fill);
    g.fillRoundedRectangle (body, radius);
    g.setColour (on ? accent.withAlpha (0.75f) : shadow);
    g.drawRoundedRectangle (body.reduced (0.5f), radius, 1.0f);

    if (button.hasKeyboardFocus (true))
        focusRing (g, body.reduced (0.5f), 7.0f);

    // Closes the transparency layer opened above; it opens and closes under the same condition.
    if (! enabled)
        g.endTransparencyLayer();
}

juce::Font OrvLook::getTextButtonFont (juce::TextButton&, int)
{
    // Text buttons use the bold face at 13; drawButtonText below sets its own fonts when it draws
    // the caption.
    return face (13.0f, true);
}

// A disabled button's text is muted at half alpha, a toggled-on button's is accent and any other
// is ink. With an "effectIcon" property, a 16-unit icon is drawn at the left and the caption
// starts 29 units in; otherwise the caption is centred within 8-unit margins.
void OrvLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colour = button.isEnabled() ? (button.getToggleState() ? accent : ink) : muted.withAlpha (0.5f);
    const auto x = 0, y = 0, w = button.getWidth(), h = button.getHeight();
    const auto& properties = button.getProperties();

    if (properties.contains ("effectIcon"))
    {
        orv_icons::draw (g, (int) properties["effectIcon"], { 8.0f, 10.0f, 16.0f, 16.0f }, colour);
        g.setColour (colour);
        g.setFont (face (11.5f, true));
        g.drawText (button.getButtonText(), nonNegative (x + 29, y, w - 32, h), juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (colour);
        g.setFont (face (12.5f, true));
        g.drawText (button.getButtonText(), nonNegative (x + 8, y, w - 16, h), juce::Justification::centred, true);
    }
}

// Draws a 34 by 18 track with a 12-unit knob; the caption starts 46 units in and goes through
// switchCaption. Disabled toggles use the same 40% transparency layer as buttons.
void OrvLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                bool)
{
    const bool enabled = button.isEnabled();
    if (! enabled)
    {
        g.beginTransparencyLayer (0.4f);
        shouldDrawButtonAsHighlighted = false;
    }

    const bool on = button.getToggleState();
    const auto x = 0, y = 0, w = button.getWidth(), h = button.getHeight();
    const auto cy = y + h / 2;

    g.setColour (on ? look_colours::switchOn : shadow);
    g.fillRoundedRectangle ((float) x + 3.0f, (float) cy - 9.0f, 34.0f, 18.0f, 9.0f);

    g.setColour (on ? phosphor : muted);
    // The knob spans 6 to 18 when off and 22 to 34 when on, inside the track's 3 to 37.
    g.fillEllipse ((float) (on ? x + 22 : x + 6), (float) cy - 6.0f, 12.0f, 12.0f);

    g.setColour (on ? ink : muted);
    g.setFont (face (11.5f, true));
    g.drawText (switchCaption (button.getButtonText(), on), nonNegative (x + 46, y, w - 46, h), juce::Justification::centredLeft, true);

    // Hover and keyboard focus share one accent outline around the whole toggle.
    if (shouldDrawButtonAsHighlighted || button.hasKeyboardFocus (true))
    {
        g.setColour (accent);
        g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (0.5f), 6.0f, 1.0f);
    }

    if (! enabled)
        g.endTransparencyLayer();
}

juce::Font OrvLook::getPopupMenuFont()
{
    // Popup menu items use the regular face at 14.
    return face (14.0f);
}

// The box body is an inset panel; pressing adds a faint accent tint. The chevron sits at a fixed
// distance from the right edge, from w - 23 to w - 15, and its height scales with the box.
void OrvLook::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                            juce::ComboBox& box)
{
    const auto w = (float) width, h = (float) height;
    // Clamped so that a box smaller than its margins yields an empty rectangle, not a negative
    // one.
    const juce::Rectangle<float> body { 1.0f, 2.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 4.0f) };
    panel (g, body, 9.0f, true);

    if (isButtonDown)
    {
        g.setColour (accent.withAlpha (0.08f));
        g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 9.0f);
    }

    // On the panel's own outline and corner radius (the panel draws at most 4). The arrow keys
    // change a focused box's choice at once, so the focus must never be invisible here.
    if (box.hasKeyboardFocus (true))
        focusRing (g, body.reduced (0.5f), 4.0f);

    juce::Path chevron;
    chevron.startNewSubPath (w - 23.0f, 0.46f * h);
    chevron.lineTo (w - 19.0f, 0.57f * h);
    chevron.lineTo (w - 15.0f, 0.46f * h);
    g.setColour (muted);
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font OrvLook::getComboBoxFont (juce::ComboBox&)
{
    // The combo box font is the bold face at 13, the same as text buttons.
    return face (13.0f, true);
}

void OrvLook::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A focused, enabled, read-only editor gets a 2-unit outline in the focused-outline colour;
    // every other case falls back to the standard outline.
    if (editor.isReadOnly() && editor.isEnabled() && editor.hasKeyboardFocus (true))
    {
        g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRect (0, 0, width, height, 2);
        return;
    }
    juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
}

void OrvLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label starts 12 in and stops 32 short of the right edge, clear of the chevron drawn from
    // w - 23.
    label.setBounds (nonNegative (12, 1, box.getWidth() - 44, box.getHeight() - 2));
    label.setFont (face (12.5f, true));
}

// Only labels inside a slider, its value box, are drawn here; any other label is passed to the
// framework's drawing. While the value is being edited only the box is drawn, because the editor
// draws its own text. Fader boxes ("eqGain") use a smaller measurement font and narrower margins.
void OrvLook::drawLabel (juce::Graphics& g, juce::Label& label)
{
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());
    if (slider == nullptr)
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    const bool fader = (bool) slider->getProperties()["eqGain"];
    const auto box = label.getLocalBounds().toFloat().reduced (0.6f);
    g.setColour (chassis);
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (shadow);
    g.drawRoundedRectangle (box, 5.0f, 1.0f);

    if (label.isBeingEdited())
        return;

    const auto x = 0, y = 0, w = label.getWidth(), h = label.getHeight();
    if (fader)
        measurement (g, label.getText(), nonNegative (x + 1, y, w - 2, h), 9.5f, ink, juce::Justification::centred);
    else
        measurement (g, label.getText(), nonNegative (x + 4, y, w - 8, h), 12.0f, ink, juce::Justification::centred);
}

juce::Font OrvLook::getLabelFont (juce::Label& label)
{
    // The framework draws every label with this font: only slider value boxes take the editor's
    // face, so that fonts set on other labels (combo box text, page titles) stay in effect.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr)
        return face (13.0f);
    return label.getFont();
}

// Only sliders marked "eqGain" are drawn as a centred vertical fader; all others use the standard
// drawing. The slider position is used as a y coordinate, measured against the vertical centre.
void OrvLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                juce::Slider& slider)
{
    if (! (bool) slider.getProperties()["eqGain"])
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                style, slider);
        return;
    }

    const auto c = slider.findColour (juce::Slider::thumbColourId);
    const auto cx = (float) x + 0.5f * (float) width;
    const auto cy = (float) y + 0.5f * (float) height;
    const auto p = sliderPos;

    g.setColour (shadow);
    g.fillRoundedRectangle (cx - 2.0f, (float) y, 4.0f, (float) height, 2.0f);

    // The level bar runs from the centre line (0 dB) to the thumb.
    g.setColour (c.withAlpha (0.55f));
    // The + 1 keeps the bar visible as a single line when the thumb sits exactly on the centre.
    g.fillRoundedRectangle (cx - 2.0f, juce::jmin (cy, p), 4.0f, std::abs (p - cy) + 1.0f, 2.0f);

    g.setColour (muted.withAlpha (0.6f));
    // Rounded to a whole row, so the 1-unit zero line and the cap line fall on whole rows.
    const auto zeroRow = (float) juce::roundToInt (cy);
    g.drawLine (cx - 8.0f, zeroRow, cx + 8.0f, zeroRow, 1.0f);

    g.setColour (light);
    g.fillRoundedRectangle (cx - 9.0f, p - 4.0f, 18.0f, 8.0f, 2.0f);
    g.setColour (c);
    g.drawRoundedRectangle (cx - 8.5f, p - 3.5f, 17.0f, 7.0f, 2.0f, 1.0f);
    const auto capRow = (float) juce::roundToInt (p);
    g.drawLine (cx - 5.0f, capRow, cx + 5.0f, capRow, 1.0f);

    // The focus outline surrounds the thumb, not the track, so it moves with the value.
    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (phosphor);
        g.drawRoundedRectangle (cx - 11.0f, p - 6.0f, 22.0f, 12.0f, 3.0f, 1.0f);
    }
}

// The knob diameter is the shorter side minus 24, leaving room for the value arc at r + 5 and the
// focus ring at r + 10. For 100 by 80 it gives d = 56, an arc radius of 33 and a ring radius of
// 38; a side under 24 gives d = 0.
void OrvLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto d = juce::jmax (0.0f, (float) juce::jmin (width, height) - 24.0f);
    const auto r = d / 2.0f;
    const auto kx = (float) x + ((float) width - d) / 2.0f;
    const auto ky = (float) y + ((float) height - d) / 2.0f;
    const auto cx = kx + r, cy = ky + r;
    const auto arcRadius = r + 5.0f;

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (shadow);
    g.strokePath (track, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The value angle is interpolated linearly between the rotary start and end angles by the
    // slider's proportional position.
    const auto a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, a, true);
    g.setColour (accent);
    g.strokePath (value, juce::PathStrokeType (2.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (light);
    g.fillEllipse (kx, ky, d, d);
    g.setColour (shadow.brighter (0.15f));
    g.drawEllipse (kx + 0.5f, ky + 0.5f, juce::jmax (0.0f, d - 1.0f), juce::jmax (0.0f, d - 1.0f), 1.0f);

    // Angles run clockwise from twelve o'clock: x uses sin and y uses -cos. The pointer runs from
    // 43% of the radius out to 8 units short of the rim.
    const auto sinA = std::sin (a), cosA = std::cos (a);
    g.setColour (ink);
    g.drawLine (cx + 0.43f * r * sinA, cy - 0.43f * r * cosA, cx + (r - 8.0f) * sinA, cy - (r - 8.0f) * cosA, 2.2f);

    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (phosphor);
        g.drawEllipse (kx - 10.0f, ky - 10.0f, d + 20.0f, d + 20.0f, 1.2f);
    }
}

juce::Label* OrvLook::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // The tooltip is copied once when the box is created; the callback below copies it again to
    // the text editor each time editing starts.
    box->setTooltip (slider.getTooltip());
    // The box belongs to the slider, so both outlive the callback.
    box->onEditorShow = [box, &slider]
    {
        if (auto* editor = box->getCurrentTextEditor())
            editor->setTooltip (slider.getTooltip());
    };
    return box;
}

} // namespace orv::editor
