#pragma once

// The editor's visual vocabulary: palette, page titles, fonts, the shared drawing helpers, the
// stroked page icons and the look-and-feel that draws every framework widget of the editor.
// Internal to the editor: nothing outside editor/ (apart from its tests) includes this header.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace orv::editor
{

//==================================================================================================
// Palette (ARGB).

/** Darkest ground: inset panels, pressed buttons, slider value boxes, text editor and scroll bar
    backgrounds. */
inline const juce::Colour chassis { 0xff0b0d08 };
/** Resting button fill, knob body, EQ fader cap. */
inline const juce::Colour light { 0xff1c2114 };
/** Outlines, background arcs and grooves, switch track when off. */
inline const juce::Colour shadow { 0xff373c2c };
/** Primary text, knob pointer. */
inline const juce::Colour ink { 0xffeceedd };
/** Secondary text, combo box chevron, switch thumb when off. */
inline const juce::Colour muted { 0xffa6ab94 };
/** Value arcs, caption of a button that is on, hover outline of switches, panel corner marks. */
inline const juce::Colour accent { 0xffd4e400 };
/** Keyboard focus rings and live readouts: the accent under its own name. */
inline const juce::Colour phosphor { 0xffd4e400 };
/** Raised panel fill; combo box, popup menu and tooltip backgrounds. */
inline const juce::Colour panelFace { 0xff14170f };

/** EQ bands 1 to 7, in band order. */
inline const std::array<juce::Colour, 7> eqBandColours { juce::Colour (0xffdc526e), juce::Colour (0xffe58c51),
                                                         juce::Colour (0xffd0b35f), juce::Colour (0xff75b582),
                                                         juce::Colour (0xff55b4c4), juce::Colour (0xff7889dc),
                                                         juce::Colour (0xffb47bcc) };

/** The three colours only the look-and-feel uses. */
namespace look_colours
{
inline const juce::Colour buttonOn { 0xff30371b };    // button whose toggle state is on; popup menu's highlighted row
inline const juce::Colour buttonHover { 0xff252c19 }; // hovered button
inline const juce::Colour switchOn { 0xff424d18 };    // switch track when on
} // namespace look_colours

//==================================================================================================
/** Number of editor pages: the overview, the nine modules in parameter-table order, the assistant. */
constexpr int numPages = 11;

/** Page titles indexed by page number: 0 overview, 1..9 the modules, 10 the assistant. */
inline const std::array<juce::String, numPages> pageNames { "Overview", "OrvTune",  "OrvComp", "OrvDeEss",
                                                            "OrvSat",   "OrvVerb",  "OrvDelay", "OrvDrive",
                                                            "OrvEQ",    "OrvGate",  "Wrenly" };

//==================================================================================================
/** The editor's text face at `size` units: bold when `strong`. Typefaces are resolved once, so no
    font lookup happens while painting. */
juce::Font face (float size, bool strong = false);

/** The monospaced face of every numeric readout, at `size` units. */
juce::Font measurementFace (float size);

/** Draws a numeric readout: `text` in the monospaced face at `size`, in `colour`, into `area` with
    the justification, shortened with an ellipsis when it does not fit. */
void measurement (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float size,
                  juce::Colour colour, juce::Justification justification);

/** A rounded panel: `chassis` when `inset`, else `panelFace`; `shadow` outline; the corner radius is
    at most 4. Panels wider than 190 and taller than 90 get accent marks on two corners. */
void panel (juce::Graphics& g, juce::Rectangle<float> area, float radius, bool inset);

/** The look's keyboard focus ring: a `phosphor` stroke 1.4 units thick on `outline`, the rectangle
    on which the widget strokes its own outline, with that outline's corner radius. Buttons, tabs,
    choice boxes and links show the focus this way. */
void focusRing (juce::Graphics& g, juce::Rectangle<float> outline, float cornerRadius);

/** The name and octave of a MIDI note number ("C4" for 60); "--" for negative or non-finite
    numbers. Values are rounded to the nearest note and clamped to 0..127. */
juce::String noteName (float note);

/** The static background of a panel, rendered at twice the panel's size, goes to the screen
    through a copy resampled to the screen's pixel scale: resampling the 2x image on every live
    repaint costs more than all the live drawing, so it happens once per image and scale and each
    repaint is a plain copy. */
class ScreenCopy
{
public:
    /** Draws `twiceSize` over the component area (0, 0, width, height) in component units. */
    void draw (juce::Graphics& g, const juce::Image& twiceSize, int width, int height);

private:
    juce::Image image;
    float scale = 0.0f;
    juce::ImagePixelData::Ptr source;
};

/** A new image for one of the editor's cached backgrounds and screen copies: RGB, `width` x
    `height` pixels, cleared to black. Its type is the framework's native one
    unless setCacheImageType replaced it: the editor's tests install a type that also records the
    text drawn into the image, which they cannot read back from its pixels. */
juce::Image cacheImage (int width, int height);

/** Replaces the image type of cacheImage. Only the editor's tests call it, once at start-up,
    before any editor exists (the overview's background is kept while the program runs). */
void setCacheImageType (std::unique_ptr<juce::ImageType> type);

/** The caption a switch shows: a switch labelled "Enabled" reads "Active" while on and
    "Bypassed" while off; any other text is shown as it is. */
juce::String switchCaption (const juce::String& buttonText, bool isOn);

//==================================================================================================
/** Stroked page icons on a 24 x 24 grid: icon i belongs to page i of pageNames. */
namespace orv_icons
{
constexpr int numIcons = numPages;

/** Strokes icon `icon` (0..10) scaled into `area` in `colour`, lines 1.45 units wide at any size.
    Any other number draws nothing and leaves the colour alone. */
void draw (juce::Graphics& g, int icon, juce::Rectangle<float> area, juce::Colour colour);

/** The eleven icon paths, built once on first use. */
const std::array<juce::Path, numIcons>& paths();
} // namespace orv_icons

//==================================================================================================
/** The editor's look-and-feel: holds nothing but the colour table its constructor sets.

    Component properties steer it: "moduleTab" (bool, buttons: body corner radius 6),
    "effectIcon" (int, text buttons: that icon before a left-aligned caption) and "eqGain"
    (bool, sliders: the EQ gain fader drawing and a smaller value text). */
class OrvLook : public juce::LookAndFeel_V4
{
public:
    OrvLook();
    ~OrvLook() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    /** The framework's outline, and its focused outline also for a read-only box, which takes the
        focus as well (to select, copy and scroll its text). */
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    /** face(13) for a slider's value box; every other label keeps its own font. */
    juce::Font getLabelFont (juce::Label& label) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                           juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvLook)
};

} // namespace orv::editor
