/*
 * Tests the editor's drawing helpers and the OrvLook look-and-feel by painting into transparent
 * off-screen ARGB images and reading pixels back. Most tests create an image with blank, draw one
 * widget or helper into it through a juce::Graphics, and compare sampled pixels with palette
 * colours. The comparisons use harness::hasColourAt, harness::containsColour or the local channel
 * distance. The Graphics is often opened in its own block, so it is gone before the pixels are
 * read. Pure helpers such as noteName and switchCaption are checked against tables of inputs and
 * expected strings.
 */
#include "EditorHarness.h"
#include "EditorLook.h"

#include <cmath>
#include <limits>

using namespace orv::editor;

namespace
{
// The last argument clears the image to transparent black, so any pixel with alpha above zero was
// drawn by the code under test.
juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

/** Channel distance, for "this pixel differs visibly from that one". */
int distance (juce::Colour a, juce::Colour b)
{
    // Sums the absolute differences of the four 8-bit channels, giving 0 to 1020. For example,
    // opaque black against opaque white gives 3 × 255 = 765, because the alpha channels match.
    return std::abs ((int) a.getRed() - (int) b.getRed()) + std::abs ((int) a.getGreen() - (int) b.getGreen())
           + std::abs ((int) a.getBlue() - (int) b.getBlue()) + std::abs ((int) a.getAlpha() - (int) b.getAlpha());
}
} // namespace

// Each row pairs a note number with the name noteName must return. Fractions round to the nearest
// note: 59.5 gives C4, 61.2 gives C#4 and 0.49 stays C-1. Anything above 127, up to float max,
// clamps to G9. Every negative value except -0.0, and NaN and both infinities, give "--".
TEST (Look, NoteNamesRoundClampAndRejectNonsense)
{
    const struct
    {
        float note;
        const char* name;
    } rows[] = {
        { 60.0f, "C4" },  { 59.5f, "C4" },  { 61.2f, "C#4" }, { 0.0f, "C-1" },
        { -0.0f, "C-1" }, { 127.0f, "G9" }, { 500.0f, "G9" }, { 69.0f, "A4" },
        { 0.49f, "C-1" }, { 11.5f, "C0" },  { -0.4f, "--" },  { -1.0f, "--" },
        { std::numeric_limits<float>::quiet_NaN(), "--" },
        { std::numeric_limits<float>::infinity(), "--" },
        { -std::numeric_limits<float>::infinity(), "--" },
        { std::numeric_limits<float>::max(), "G9" },
        { std::numeric_limits<float>::denorm_min(), "C-1" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (noteName (row.note), juce::String (row.name)) << "note " << row.note;
}

// Both weights of face must keep the requested height and have real glyph widths, and the strong
// weight must measure wider. measurementFace must be fixed-pitch and a different typeface from
// face.
TEST (Look, FacesResolveToRealFontsWithGlyphs)
{
    // A typeface made from the platform's placeholder name would have no glyphs: zero widths.
    for (auto strong : { false, true })
    {
        const auto font = face (14.0f, strong);
        // Twenty units is far more than a zero-width placeholder could give for eight letters at
        // height 14.
        EXPECT_GT (font.getStringWidthFloat ("Overview"), 20.0f);
        EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
        EXPECT_FALSE (font.getTypefaceName().startsWith ("<"));
    }
    EXPECT_GT (face (14.0f, true).getStringWidthFloat ("Overview"), face (14.0f).getStringWidthFloat ("Overview"));
    EXPECT_FLOAT_EQ (face (9.5f).getHeight(), 9.5f);

    const auto mono = measurementFace (12.0f);
    EXPECT_GT (mono.getStringWidthFloat ("0.0 dB"), 10.0f);
    // Narrow and wide letters only match within 0.01 in a face where every glyph takes the same
    // advance.
    EXPECT_NEAR (mono.getStringWidthFloat ("iiii"), mono.getStringWidthFloat ("MMMM"), 0.01f);
    EXPECT_NE (mono.getTypefaceName(), face (12.0f).getTypefaceName());
}

TEST (Look, SwitchCaptionNamesTheStateOfAnEnabledSwitch)
{
    // Only the exact, case-sensitive caption "Enabled" is replaced by a word for the state. Every
    // other caption comes back unchanged for both states, including the lower-case "enabled".
    EXPECT_EQ (switchCaption ("Enabled", true), "Active");
    EXPECT_EQ (switchCaption ("Enabled", false), "Bypassed");
    EXPECT_EQ (switchCaption ("Tempo sync", true), "Tempo sync");
    EXPECT_EQ (switchCaption ("Tempo sync", false), "Tempo sync");
    EXPECT_EQ (switchCaption ("enabled", true), "enabled");
}

// Draws a raised panel with a requested radius of 12 at four sizes. Corner marks appear only when
// the width exceeds 190 and the height exceeds 90: 191 × 91 is marked, but 190 × 200 and 300 × 90
// are not.
TEST (Look, PanelClampsItsRadiusAndMarksOnlyLargePanels)
{
    const struct
    {
        int w, h;
        bool marked;
    } rows[] = { { 190, 200, false }, { 300, 90, false }, { 191, 91, true }, { 400, 300, true } };

    for (const auto& row : rows)
    {
        auto image = blank (row.w, row.h);
        {
            juce::Graphics g (image);
            panel (g, image.getBounds().toFloat(), 12.0f, false);
        }
        // The marks run along column 1 from row 1 to row 11; mid-height of column 1 has none.
        const auto markPixel = image.getPixelAt (1, 6);
        // The mid-height pixel of the same column is the unmarked reference. A channel distance
        // above 10 counts as a visible mark.
        const auto plainPixel = image.getPixelAt (1, row.h / 2);
        EXPECT_EQ (distance (markPixel, plainPixel) > 10, row.marked) << row.w << " x " << row.h;
        // Bottom-right corner mark, top-right none.
        EXPECT_EQ (distance (image.getPixelAt (row.w - 2, row.h - 6), image.getPixelAt (row.w - 2, row.h / 2)) > 10,
                   row.marked);
        // The top-right corner stays within distance 10 of its reference at every size, so marks
        // appear only at the top-left and the bottom-right.
        EXPECT_LE (distance (image.getPixelAt (row.w - 2, 6), image.getPixelAt (row.w - 2, row.h / 2)), 10);
        // Radius 12 is drawn as 4: (3, 3) lies inside a 4-unit corner, outside a 12-unit one.
        EXPECT_TRUE (harness::hasColourAt (image, { 3, 3 }, panelFace));
        // The centre is always panel face, and the top edge at mid-width shows shadow under the
        // looser extra arguments.
        EXPECT_TRUE (harness::hasColourAt (image, { (float) row.w / 2, (float) row.h / 2 }, panelFace));
        EXPECT_TRUE (harness::hasColourAt (image, { (float) row.w / 2, 0 }, shadow, 1.0f, 40));
    }

    // With its last argument true the panel is drawn inset. The body becomes chassis instead of
    // panel face, and with radius 2 the pixel (2, 2) near the corner is already filled.
    auto inset = blank (100, 40);
    {
        juce::Graphics g (inset);
        panel (g, inset.getBounds().toFloat(), 2.0f, true);
    }
    EXPECT_TRUE (harness::hasColourAt (inset, { 50, 20 }, chassis));
    EXPECT_TRUE (harness::hasColourAt (inset, { 2, 2 }, chassis));
}

TEST (Look, IconsStrokeThinLinesAtAnySizeAndIgnoreUnknownNumbers)
{
    // There must be exactly numPages icon paths. Each one must be non-empty and fit inside the box
    // from (-4, -4) to (28, 28), which is the 24-unit grid with 4 units of margin on each side.
    ASSERT_EQ (orv_icons::paths().size(), (size_t) numPages);
    for (const auto& path : orv_icons::paths())
    {
        EXPECT_FALSE (path.isEmpty());
        EXPECT_TRUE (juce::Rectangle<float> (-4, -4, 32, 32).contains (path.getBounds()));
    }

    // Icon 5 has a horizontal line at y 12 from x 2 to 22, crossed by vertical lines at x 4, 9,
    // 14 and 19: column 11.5 meets only the horizontal line.
    for (auto size : { 24.0f, 96.0f })
    {
        auto image = blank ((int) size, (int) size);
        {
            juce::Graphics g (image);
            orv_icons::draw (g, 5, { 0, 0, size, size }, juce::Colours::white);
        }
        // Maps design column 11.5 of the 24-unit grid to an image column: 11 at size 24 and (int)
        // 46.0 = 46 at size 96.
        const auto column = (int) (11.5f * size / 24.0f);
        float covered = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            covered += image.getPixelAt (column, y).getFloatAlpha();
        // Summing alpha down the column measures the ink of the one horizontal stroke it crosses.
        // About 1.45 pixels at both sizes, within 0.3, shows the stroke keeps its pixel width
        // while the icon grows fourfold.
        EXPECT_NEAR (covered, 1.45f, 0.3f) << "icon size " << size;
    }

    // Out-of-range numbers, from -1 and 11 to INT_MIN, must draw nothing. Red is set before the
    // call and used after it, so the red corner proves draw left the context's colour unchanged.
    // The transparent centre proves nothing was stroked.
    for (auto icon : { -1, 11, 1000, std::numeric_limits<int>::min() })
    {
        auto image = blank (24, 24);
        juce::Graphics g (image);
        g.setColour (juce::Colours::red);
        orv_icons::draw (g, icon, { 0, 0, 24, 24 }, juce::Colours::blue);
        g.fillRect (0, 0, 1, 1);
        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::red) << "icon " << icon;
        EXPECT_EQ (image.getPixelAt (12, 12).getAlpha(), 0);
    }
}

// Each row sets the toggle, enabled, hover and pressed state and names the fill expected at the
// centre. Idle is light, hover is buttonHover and pressed is chassis. Toggled on wins over pressed
// with buttonOn. A disabled pressed button falls back to light at 40 % alpha.
TEST (Look, ButtonBackgroundFollowsStateAndDisabledButtonsAreTranslucent)
{
    OrvLook look;
    juce::TextButton button ("b");
    button.setSize (120, 40);

    const struct
    {
        bool on, highlighted, down, enabled;
        juce::Colour fill;
    } rows[] = {
        { false, false, false, true, light },
        { false, true, false, true, look_colours::buttonHover },
        { false, true, true, true, chassis },
        { true, true, true, true, look_colours::buttonOn },
        { false, true, true, false, light.withMultipliedAlpha (0.4f) },
    };

    for (const auto& row : rows)
    {
        button.setToggleState (row.on, juce::dontSendNotification);
        // The same button is reused, so each row must set both the toggle state and the enabled
        // state; otherwise the previous row's values would remain.
        button.setEnabled (row.enabled);
        auto image = blank (120, 40);
        {
            juce::Graphics g (image);
            look.drawButtonBackground (g, button, {}, row.highlighted, row.down);
        }
        EXPECT_TRUE (harness::hasColourAt (image, { 60, 20 }, row.fill))
            << "on " << row.on << " highlighted " << row.highlighted << " down " << row.down;
        // Outside the body (1 unit in from the edge) nothing is drawn.
        EXPECT_EQ (image.getPixelAt (0, 20).getAlpha(), 0);
    }
}

TEST (Look, TabButtonsHaveATighterBodyCorner)
{
    OrvLook look;
    juce::TextButton button ("tab");
    button.setSize (120, 40);

    // Changes only the moduleTab property between the two draws, so any difference at pixel (2, 2)
    // comes from the corner radius alone.
    auto cornerAlpha = [&] (bool tab)
    {
        button.getProperties().set ("moduleTab", tab);
        auto image = blank (120, 40);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, {}, false, false);
        return image.getPixelAt (2, 2).getAlpha();
    };
    // The smaller radius covers more of the corner pixel.
    EXPECT_GT (cornerAlpha (true), cornerAlpha (false));
}

// The effectIcon property makes drawButtonText place an icon in the 16 × 16 area at (8, 10).
// Numbers 0 and 10 put ink there; 11 and -1 leave it empty, matching the 0 to 10 range
// orv_icons::draw accepts above.
TEST (Look, EffectIconAppearsOnlyForAValidIconNumber)
{
    OrvLook look;
    juce::TextButton button;
    button.setSize (140, 36);

    auto iconInk = [&] (int icon)
    {
        button.getProperties().set ("effectIcon", icon);
        auto image = blank (140, 36);
        juce::Graphics g (image);
        look.drawButtonText (g, button, false, false);
        // Searches the whole icon area instead of one pixel, because thin strokes may miss any
        // given point.
        return harness::containsColour (image, { 8, 10, 16, 16 }, ink, 1.0f, 60);
    };
    EXPECT_TRUE (iconInk (0));
    EXPECT_TRUE (iconInk (10));
    EXPECT_FALSE (iconInk (11));
    EXPECT_FALSE (iconInk (-1));
}

// Covers all four on/enabled combinations. The thumb sits at x 28 when on and at x 12 when off, in
// phosphor or muted, and the track colour shows on the opposite side. Disabled drawing multiplies
// both colours by 0.4 alpha.
TEST (Look, SwitchDrawsTrackAndThumbByState)
{
    OrvLook look;
    juce::ToggleButton toggle ("Enabled");
    toggle.setSize (160, 36);
    const auto cy = 18.0f;

    for (auto on : { false, true })
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        for (auto enabled : { true, false })
        {
            toggle.setEnabled (enabled);
            auto image = blank (160, 36);
            {
                juce::Graphics g (image);
                look.drawToggleButton (g, toggle, false, false);
            }
            const auto alpha = enabled ? 1.0f : 0.4f;
            // The thumb's position swaps with the state: on puts it at 28 and leaves 12 as track,
            // and off does the reverse.
            const auto thumbX = on ? 28.0f : 12.0f, otherX = on ? 12.0f : 28.0f;
            EXPECT_TRUE (harness::hasColourAt (image, { thumbX, cy }, (on ? phosphor : muted).withMultipliedAlpha (alpha)))
                << "on " << on << " enabled " << enabled;
            EXPECT_TRUE (harness::hasColourAt (image, { otherX, cy },
                                               (on ? look_colours::switchOn : shadow).withMultipliedAlpha (alpha)));
            // No outline without hover or focus.
            EXPECT_EQ (image.getPixelAt (80, 0).getAlpha(), 0);
        }
    }

    toggle.setEnabled (true);
    auto hovered = blank (160, 36);
    {
        juce::Graphics g (hovered);
        look.drawToggleButton (g, toggle, true, false);
    }
    // Hover adds an accent outline along the top edge at mid-width. The same pixel stayed
    // transparent in every unhovered draw above.
    EXPECT_TRUE (harness::hasColourAt (hovered, { 80, 0 }, accent, 1.0f, 10));
}

// The combo box body is inset chassis and its top edge at mid-width stays transparent. A muted
// chevron sits in a 10 × 6 area starting 24 pixels in from the right edge.
TEST (Look, ComboBoxIsAnInsetPanelWithAChevron)
{
    OrvLook look;
    juce::ComboBox box;
    box.setSize (180, 35);

    auto image = blank (180, 35);
    {
        juce::Graphics g (image);
        look.drawComboBox (g, 180, 35, false, 0, 0, 180, 35, box);
    }
    EXPECT_TRUE (harness::hasColourAt (image, { 6, 17 }, chassis));
    EXPECT_TRUE (harness::hasColourAt (image, { 90, 0 }, juce::Colours::transparentBlack));
    EXPECT_TRUE (harness::containsColour (image, { 180 - 24, 15, 10, 6 }, muted, 1.0f, 30));

    juce::Label label;
    look.positionComboBoxText (box, label);
    // For a 180 × 35 box the text label starts 12 from the left and 1 from the top and bottom. Its
    // width is 180 − 12 − 32 = 136, which keeps it clear of the chevron, and its font height is
    // 12.5.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (12, 1, 136, 33));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 12.5f);

    box.setSize (20, 1);
    look.positionComboBoxText (box, label);
    // In a box too small for these insets (20 × 1), the width and height clamp to zero instead of
    // going negative, while the origin stays at (12, 1).
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (12, 1, 0, 0));
}

// A free-standing label keeps its own 21-high font and its red background. The value box that a
// slider creates under this look gets a 13-high font and a chassis fill.
TEST (Look, LabelsOutsideSlidersKeepTheirOwnFontAndDrawing)
{
    OrvLook look;
    juce::Label caption ("c", "Caption");
    caption.setFont (juce::Font (21.0f));
    caption.setColour (juce::Label::backgroundColourId, juce::Colours::red);
    caption.setSize (100, 30);

    EXPECT_FLOAT_EQ (look.getLabelFont (caption).getHeight(), 21.0f);
    auto image = blank (100, 30);
    {
        juce::Graphics g (image);
        look.drawLabel (g, caption);
    }
    EXPECT_TRUE (harness::hasColourAt (image, { 2, 2 }, juce::Colours::red));

    juce::Slider slider;
    slider.setLookAndFeel (&look);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 23);
    slider.setSize (110, 120);
    // Relies on the slider's value Label being its first child once TextBoxBelow is set; the
    // ASSERT stops the test before a null dereference if it is not.
    auto* valueBox = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
    ASSERT_NE (valueBox, nullptr);
    // The slider must carry this look for getLabelFont to treat the label as a slider's value box.
    EXPECT_FLOAT_EQ (look.getLabelFont (*valueBox).getHeight(), 13.0f);

    auto boxImage = blank (valueBox->getWidth(), valueBox->getHeight());
    {
        juce::Graphics g (boxImage);
        look.drawLabel (g, *valueBox);
    }
    // Samples 3 pixels in from the left at mid-height, inside the inset body.
    EXPECT_TRUE (harness::hasColourAt (boxImage, { 3, (float) valueBox->getHeight() / 2 }, chassis));
    slider.setLookAndFeel (nullptr);
}

// With the eqGain property the fader draws a level bar between the centre line at y 100 and the
// thumb. Thumbs at 40 and 160 test the bar going up and going down.
TEST (Look, EqFaderDrawsALevelBarFromTheCentreLine)
{
    OrvLook look;
    juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    fader.getProperties().set ("eqGain", true);
    fader.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    fader.setSize (40, 200);

    // Expected bar colour: the thumb colour red at 55 % alpha laid over the shadow groove.
    const auto bar = shadow.overlaidWith (juce::Colours::red.withAlpha (0.55f));
    for (auto p : { 40.0f, 160.0f })
    {
        auto image = blank (40, 200);
        {
            juce::Graphics g (image);
            look.drawLinearSlider (g, 0, 0, 40, 200, p, 0, 200, juce::Slider::LinearVertical, fader);
        }
        // Halfway between the thumb and the centre line the bar covers the groove.
        EXPECT_TRUE (harness::hasColourAt (image, { 20, (p + 100.0f) / 2 }, bar, 1.0f, 4)) << "thumb at " << p;
        // On the far side of the centre only the groove shows.
        EXPECT_TRUE (harness::hasColourAt (image, { 20, 200.0f - (p + 100.0f) / 2 }, shadow)) << "thumb at " << p;
        // The point 7 left of the centre line, at the thumb's own y, shows light.
        EXPECT_TRUE (harness::hasColourAt (image, { 20 - 7, p }, light));
    }

    // Without the property the framework draws the slider: no groove in the palette's shadow.
    juce::Slider plain (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    plain.setSize (40, 200);
    auto image = blank (40, 200);
    {
        juce::Graphics g (image);
        look.drawLinearSlider (g, 0, 0, 40, 200, 40, 0, 200, juce::Slider::LinearVertical, plain);
    }
    EXPECT_FALSE (harness::containsColour (image, { 0, 0, 40, 200 }, shadow, 1.0f, 2));
}

// Draws the knob at both ends of a sweep from 1.2π to 2.8π, which passes through 2π at the top. At
// position 0 the arc's top shows only the shadow track; at 1 it shows the accent value arc.
TEST (Look, KnobShowsItsValueArcBodyAndTrack)
{
    OrvLook look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setSize (100, 100);
    const auto start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
    // d = 76, r = 38, centre (50, 50), arc radius 43: the top of the arc is (50, 7).
    for (auto position : { 0.0f, 1.0f })
    {
        auto image = blank (100, 100);
        {
            juce::Graphics g (image);
            look.drawRotarySlider (g, 0, 0, 100, 100, position, start, end, knob);
        }
        EXPECT_TRUE (harness::hasColourAt (image, { 50, 7 }, position > 0 ? accent : shadow, 1.0f, 30));
        EXPECT_TRUE (harness::hasColourAt (image, { 50, 50 }, light));
        // The top row stays transparent, so nothing reaches above the arc at radius 43.
        EXPECT_TRUE (harness::hasColourAt (image, { 50, 0 }, juce::Colours::transparentBlack));
    }
}

// Sizes 0, 1, 3 and 9 are smaller than the widgets' insets. Each drawing call must still complete,
// and the combo label must get non-negative bounds; no pixels are checked.
TEST (Look, WidgetsTooSmallForTheirInsetsStillDraw)
{
    OrvLook look;
    juce::TextButton button ("Caption");
    button.getProperties().set ("effectIcon", 4);
    juce::ToggleButton toggle ("Enabled");
    juce::ComboBox box;
    juce::Label label ("l", "text");
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    fader.getProperties().set ("eqGain", true);

    // Every widget is resized each pass, so each call sees the current size and not one left from
    // a previous iteration.
    for (auto size : { 0, 1, 3, 9 })
    {
        for (auto* c : std::initializer_list<juce::Component*> { &button, &toggle, &box, &label, &knob, &fader })
            c->setSize (size, size);

        auto image = blank (12, 12);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, {}, true, true);
        look.drawButtonText (g, button, false, false);
        look.drawToggleButton (g, toggle, true, false);
        look.drawComboBox (g, size, size, true, 0, 0, size, size, box);
        look.positionComboBoxText (box, label);
        EXPECT_GE (label.getWidth(), 0);
        EXPECT_GE (label.getHeight(), 0);
        look.drawLabel (g, label);
        look.drawRotarySlider (g, 0, 0, size, size, 0.5f, 3.77f, 8.8f, knob);
        look.drawLinearSlider (g, 0, 0, size, size, (float) size / 2, 0, (float) size, juce::Slider::LinearVertical, fader);
        panel (g, { 0, 0, (float) size, (float) size }, 4, true);
        measurement (g, "-12.0 dB", { 0, 0, size, size }, 12, ink, juce::Justification::centred);
        orv_icons::draw (g, 3, { 0, 0, (float) size, (float) size }, ink);
    }
}

// A copy for the screen of a size in pixels that is not whole (101 units at 1.5) only partly
// covers its last column and row; they may be darker at the edge, never memory left in the copy.
TEST (Look, ScreenCopyShowsNothingButWhatItCopies)
{
    // Paints through a ScreenCopy member, so harness::snapshot exercises the copy at each scale.
    struct Panel : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            // cacheImage is asked for twice the component's size and filled with chassis. It is
            // then handed to copy.draw with the component's width and height.
            auto twiceSize = cacheImage (2 * getWidth(), 2 * getHeight());
            twiceSize.clear (twiceSize.getBounds(), chassis);
            copy.draw (g, twiceSize, getWidth(), getHeight());
        }

        ScreenCopy copy;
    } panel;
    panel.setSize (101, 51);

    for (float scale : { 1.0f, 1.5f })
    {
        const auto image = harness::snapshot (panel, scale);
        int brightest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // brightest records how far any channel rises above fixed per-channel reference
                // values.
                brightest = juce::jmax (brightest, (int) c.getRed() - 0x0b, (int) c.getGreen() - 0x0d,
                                        (int) c.getBlue() - 0x08);
            }
        // A pixel more than 2 above those references at either scale would be content the copy was
        // never given.
        EXPECT_LE (brightest, 2) << "scale " << scale;
    }
}
