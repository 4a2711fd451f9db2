// The surface's fixed layout in design units, its cached background and its live footer.

#include <cmath>

#include "EQGainBank.h"
#include "EQInstrument.h"
#include "EditorSurface.h"
#include "GatePage.h"
#include "PluginProcessor.h"
#include "WrenlyPage.h"

using namespace orv::editor;

namespace
{
using R = juce::Rectangle<int>;

// Default justification for the text helper below: vertically centred and flush left.
const juce::Justification left = juce::Justification::centredLeft;

// Sets the editor face at the given size and weight, then draws in one line; the final true lets
// drawText cut an overlong string short with an ellipsis instead of spilling outside the area.
void text (juce::Graphics& g, const juce::String& s, R area, float size, bool strong, juce::Colour colour,
           juce::Justification justification = left)
{
    g.setFont (face (size, strong));
    g.setColour (colour);
    g.drawText (s, area, justification, true);
}

// A 1-unit horizontal rule at height y from x0 to x1, used as a separator under headers and cards.
void hline (juce::Graphics& g, float y, float x0, float x1, juce::Colour colour)
{
    g.setColour (colour);
    g.drawLine (x0, y, x1, y, 1.0f);
}

// Some page components are held by pointer and may not exist, so a null pointer is skipped instead
// of being positioned.
void setBoundsIf (juce::Component* c, R bounds)
{
    if (c != nullptr)
        c->setBounds (bounds);
}

// Overview slot s shows this page.
constexpr int slotPages[9] { 9, 1, 8, 2, 3, 4, 5, 6, 7 };
} // namespace

// Maps a module index to its card slot on the overview grid; the index is clamped first, so an
// out-of-range module reuses the first or last entry. For the nine listed entries this is the
// inverse of slotPages shifted by one: module 0 gets slot 1, which slotPages shows as page 1, and
// module 8 gets slot 0, which shows page 9.
int OndrelEditor::Interface::cardSlot (int module)
{
    static constexpr int slots[numModules] { 1, 3, 4, 5, 6, 7, 8, 2, 0 };
    return slots[juce::jlimit (0, numModules - 1, module)];
}

//==================================================================================================
void OndrelEditor::Interface::resized()
{
    // All bounds are fixed design units; nothing here reads getWidth or getHeight, so the same
    // coordinates hold at every window size.
    presetBox.setBounds (436, 36, 294, 35);
    reloadButton.setBounds (738, 36, 70, 35);
    loadButton.setBounds (822, 34, 116, 39);
    saveButton.setBounds (952, 34, 116, 39);
    advancedButton.setBounds (788, 160, 126, 34);
    // Tabs sit 96 apart and are 95 wide, leaving a 1-unit gap between neighbours.
    for (int i = 0; i < numPages; ++i)
        tabs[(size_t) i].setBounds (32 + 96 * i, 108, 95, 36);
    chainOrderBox.setBounds (154, 544, 916, 30);
    // Twelve note buttons 72 apart: the last starts at 197 + 72 * 11 = 989 and ends at 1054,
    // inside the 916-wide chain-order row that begins at 154.
    for (int j = 0; j < 12; ++j)
        noteButtons[(size_t) j].setBounds (197 + 72 * j, 546, 65, 29);

    // Every module's enable toggle and open button is placed on each call, whatever the page. On
    // the overview a toggle sits on its card; on a module page every toggle gets the same spot
    // beside the page title.
    for (int k = 0; k < numModules; ++k)
    {
        const auto slot = cardSlot (k);
        // Five cards per row: slot 6 gives col 1, row 1, so its toggle lands at (117 + 213, 269 +
        // 161) = (330, 430) and its open button at (255, 475).
        const auto col = slot % 5, row = slot / 5;
        enableToggles[(size_t) k]->setBounds (page == 0 ? R (117 + 213 * col, 269 + 161 * row, 115, 36)
                                                        : R (932, 153, 144, 61));
        openButtons[(size_t) k].setBounds (42 + 213 * col, 314 + 161 * row, 182, 32);
    }

    // The footer controls are kept in pages[0] and placed on every call, since the footer shows on
    // all pages; at most three are laid out, 140 apart.
    auto& footer = pages[0];
    for (size_t i = 0; i < footer.size() && i < 3; ++i)
        footer[i]->setBounds (650 + 140 * (int) i, 588, 124, 112);

    // The current page's control list; place ignores indices past its end, so a page with fewer
    // controls than fixed slots leaves the extra slots unused.
    auto& list = pages[(size_t) page];
    const auto place = [&list] (size_t i, R bounds)
    {
        if (i < list.size())
            list[i]->setBounds (bounds);
    };

    switch (page)
    {
        // The pitch page uses ten hand-placed rectangles around the central pitch instrument.
        case 1:
        {
            static const R tune[10] { { 46, 208, 148, 75 },   { 205, 208, 170, 75 },  { 49, 297, 153, 141 },
                                      { 217, 297, 153, 141 }, { 746, 218, 150, 128 }, { 48, 438, 153, 97 },
                                      { 915, 218, 150, 128 }, { 746, 359, 150, 128 }, { 915, 359, 150, 128 },
                                      { 211, 447, 168, 87 } };
            for (size_t i = 0; i < 10; ++i)
                place (i, tune[i]);
            pitchInstrument.setBounds (395, 202, 330, 334);
            break;
        }
        // These pages use a plain grid that differs only in column count and step; each cell is
        // step - 21 wide and 137 tall, with rows 152 apart. On page 5 (4 columns, step 253),
        // control 5 lands in column 1, row 1, at (303, 388) and is 232 wide.
        case 2: case 3: case 5: case 6: case 7:
        {
            const auto columns = page == 5 ? 4 : page == 7 ? 3 : 5;
            const auto step = page == 5 ? 253 : page == 7 ? 339 : 207;
            for (size_t i = 0; i < list.size(); ++i)
            {
                const auto n = (int) i;
                list[i]->setBounds (50 + step * (n % columns), 236 + 152 * (n / columns), step - 21, 137);
            }
            break;
        }
        // Page 4 puts its controls in a single row 128 apart; the band selector and per-band
        // controls sit in a second row below them.
        case 4:
            for (size_t i = 0; i < list.size(); ++i)
                list[i]->setBounds (49 + 128 * (int) i, 230, 119, 131);
            satBandBox.setBounds (61, 420, 152, 35);
            for (size_t i = 0; i < satBandControls.size(); ++i)
                satBandControls[i]->setBounds (271 + 198 * (int) i, 390, 174, 139);
            break;
        // The EQ instrument and gain bank may not exist, hence setBoundsIf; the band box and band
        // controls are ordinary members.
        case 8:
            setBoundsIf (eqInstrument.get(), { 27, 203, 790, 235 });
            setBoundsIf (gainBank.get(), { 833, 203, 260, 235 });
            eqBandBox.setBounds (52, 482, 151, 35);
            for (size_t i = 0; i < eqBandControls.size(); ++i)
                eqBandControls[i]->setBounds (233 + 210 * (int) i, 448, 195, 115);
            break;
        // The gate and Wrenly pages each fill the whole content area with one component.
        case 9:
            setBoundsIf (gatePage.get(), { 30, 203, 1060, 374 });
            break;
        case 10:
            setBoundsIf (wrenlyPage.get(), { 30, 203, 1060, 374 });
            break;
        default:
            break;
    }

    // Basic mode on pages 1 to 7 overrides some of the bounds set above. On page 1 controls 4 and
    // 5 move into the right-hand panel. On the other pages the basicSet controls are spread evenly
    // over 1016 units, and controls outside that set keep their grid bounds.
    if (page >= 1 && page <= 7 && ! advanced[(size_t) page])
    {
        if (page == 1)
        {
            place (4, { 764, 274, 142, 156 });
            place (5, { 923, 274, 142, 156 });
        }
        else
        {
            std::vector<size_t> shown;
            for (auto i : basicSet (page))
                if ((size_t) i < list.size())
                    shown.push_back ((size_t) i);
            // jmax keeps the division defined when no basic control exists. With four shown, d =
            // 254 and the controls start at 52, 306, 560 and 814, each 238 wide.
            const auto d = 1016 / juce::jmax (1, (int) shown.size());
            for (size_t k = 0; k < shown.size(); ++k)
                list[shown[k]]->setBounds (52 + (int) k * d, 280, d - 16, 174);
        }
    }

    // Focus order follows on-screen position, so it is recomputed after every layout, once all
    // bounds are final.
    orderFocus();
}

//==================================================================================================
juce::String OndrelEditor::Interface::footerText() const
{
    // A non-empty status message replaces the default footer of name and version.
    return status.isNotEmpty() ? status : juce::String ("Ondrel+  ") + JucePlugin_VersionString;
}

// Painting order: the cached background first, then the live meters over it, then the footer text
// on top.
void OndrelEditor::Interface::paint (juce::Graphics& g)
{
    surfaceCopy.draw (g, surface, getWidth(), getHeight());
    paintRack (g);
    text (g, footerText(), { 32, 716, 1058, 15 }, 9.5f, false, muted);
}

// Redraws the page's background into an image at twice the design size. The overview image is kept
// in a function-local static, so it is built once and then shared by every later call and every
// instance, while module pages are redrawn on each call.
void OndrelEditor::Interface::rebuildSurface()
{
    static juce::Image overviewSurface;
    static const juce::String descriptors[numPages] { "Nine stages / One vocal",
                                                      "Pitch & expression",
                                                      "Weight & movement",
                                                      "Sibilance & clarity",
                                                      "Harmonics & texture",
                                                      "Space & depth",
                                                      "Rhythm & repeats",
                                                      "Colour & character",
                                                      "Seven-band parametric equalizer",
                                                      "Dynamics & noise control",
                                                      "Describe a sound. Shape your chain." };

    // Returns early only when the overview cache exists; the first overview build falls through
    // and fills the cache at the end.
    if (page == 0 && overviewSurface.isValid())
    {
        surface = overviewSurface;
        return;
    }

    auto image = cacheImage (2 * OndrelEditor::designWidth, 2 * OndrelEditor::designHeight);
    {
        juce::Graphics g (image);
        g.fillAll (chassis);
        // The scale is added after fillAll so that the fill covers every pixel of the double-size
        // image, while all later drawing uses design coordinates.
        g.addTransform (juce::AffineTransform::scale (2.0f));

        orv_icons::draw (g, 0, { 33.0f, 26.0f, 28.0f, 28.0f }, accent);
        text (g, "Ondrel+", { 73, 19, 310, 42 }, 30.0f, true, ink);
        text (g, "Quorrel Co: Project Ambrel Vosk", { 33, 62, 365, 19 }, 13.0f, false, muted);
        text (g, "Factory preset", { 439, 15, 230, 17 }, 11.0f, false, muted);
        hline (g, 94.0f, 32.0f, 1088.0f, shadow);

        orv_icons::draw (g, page, { 33.0f, 165.0f, 24.0f, 24.0f }, accent);
        // The overview has its own heading; module pages take their title from pageNames.
        text (g, page == 0 ? juce::String ("Vocal stages") : pageNames[(size_t) page], { 69, 161, 300, 31 }, 25.0f,
              true, ink);
        // On the overview the descriptor sits flush right across a wider area; on module pages it
        // sits left, beside the title.
        if (page == 0)
            text (g, descriptors[page], { 380, 169, 696, 18 }, 12.0f, false, muted, juce::Justification::centredRight);
        else
            text (g, descriptors[page], { 380, 169, 390, 18 }, 12.0f, false, muted);

        if (page == 0)
            paintOverview (g);
        else
            paintModule (g);

        // The inset footer panel is part of every page's background; only the meters and footer
        // text on top of it are painted live.
        panel (g, { 30.0f, 590.0f, 1060.0f, 112.0f }, 18.0f, true);
        text (g, "Signal & output", { 52, 602, 450, 19 }, 12.0f, true, ink);
        g.setColour (shadow.withAlpha (0.6f));
        g.drawLine (628.0f, 608.0f, 628.0f, 685.0f, 1.0f);
    }
    surface = image;

    if (page == 0)
        overviewSurface = surface;
}

// Draws the nine overview cards: five in the first row and four in the second, 213 apart. Card
// slot s shows page slotPages[s], and the label arrays are indexed by page, so their first and
// last entries are never drawn here.
void OndrelEditor::Interface::paintOverview (juce::Graphics& g)
{
    static const char* const categories[numPages] { "",         "PITCH",     "COMPRESSION",   "DE-ESSING",
                                                    "MULTIBAND", "REVERB",   "DELAY",         "DISTORTION",
                                                    "PARAMETRIC EQ", "NOISE GATE", "" };
    static const char* const taglines[numPages] { "",
                                                  "Lock the melody.",
                                                  "Hold every word.",
                                                  "Tame the edge.",
                                                  "Shape harmonics.",
                                                  "Give it space.",
                                                  "Find the rhythm.",
                                                  "Make a mark.",
                                                  "Find your balance.",
                                                  "Quiet between phrases.",
                                                  "" };

    for (int s = 0; s < 9; ++s)
    {
        const auto p = slotPages[s];
        // For slot 6: x0 = 213 and y0 = 161, so that card's panel starts at (247, 369).
        const auto x0 = 213 * (s % 5);
        const auto y0 = s < 5 ? 0 : 161;

        panel (g, R (34 + x0, 208 + y0, 200, 147).toFloat(), 12.0f, false);
        hline (g, (float) (312 + y0), (float) (47 + x0), (float) (221 + x0), shadow);
        orv_icons::draw (g, p, R (46 + x0, 224 + y0, 22, 22).toFloat(), accent);
        text (g, pageNames[(size_t) p], { 77 + x0, 219 + y0, 146, 29 }, 19.0f, true, ink);
        text (g, categories[p], { 48 + x0, 254 + y0, 175, 16 }, 8.0f, true, muted);
        text (g, taglines[p], { 47 + x0, 299 + y0, 176, 16 }, 10.0f, false, muted);
    }
    text (g, "DYNAMICS ORDER", { 35, 548, 115, 20 }, 9.0f, true, muted);
}

// The guidance text is indexed by page and is read only for pages 2 to 7, inside its eight
// entries; pages 1 and 8 draw their own panels and captions.
void OndrelEditor::Interface::paintModule (juce::Graphics& g)
{
    static const juce::String guidance[8] {
        {},
        {},
        "Start with Threshold and Ratio. Use Makeup to match the output level.",
        "Find the harsh consonants, then lower Threshold until they settle.",
        "Add harmonic weight. Advanced unlocks separate bands and crossover controls.",
        "Set the space, tail and wet balance. Advanced shapes the reverb tone.",
        "Choose a repeat and feedback amount. Advanced shapes tone and vocal ducking.",
        "Choose the character, add drive, then match the output level.",
    };

    // Whether this page is in advanced mode changes which hints are drawn: basic mode shows
    // guidance, advanced mode shows dividers and notes.
    const auto adv = advanced[(size_t) page];

    if (page == 1)
    {
        panel (g, { 35.0f, 207.0f, 345.0f, 324.0f }, 21.0f, false);
        panel (g, { 739.0f, 207.0f, 345.0f, 324.0f }, 21.0f, false);
        if (! adv)
            text (g, "Keep the melody. Shape the character.", { 765, 228, 297, 24 }, 12.0f, false, muted);
        text (g, "CUSTOM SCALE", { 40, 550, 146, 20 }, 9.0f, true, muted);
    }
    else if (page == 8)
    {
        panel (g, { 30.0f, 449.0f, 1060.0f, 112.0f }, 18.0f, false);
        text (g, "Selected band", { 52, 454, 151, 19 }, 11.0f, true, ink);
        text (g, "Drag bands. Scroll Q.", { 52, 536, 168, 17 }, 9.0f, false, muted);
    }
    else if (page >= 2 && page <= 7)
    {
        panel (g, { 30.0f, 216.0f, 1060.0f, 345.0f }, 21.0f, false);
        if (! adv)
        {
            text (g, guidance[page], { 54, 236, 1000, 23 }, 12.0f, false, muted);
            text (g, "More shaping controls in Advanced.", { 54, 515, 1000, 22 }, 11.0f, false, muted);
        }
        else if (page == 4)
        {
            hline (g, 374.0f, 53.0f, 1066.0f, shadow.withAlpha (0.7f));
            text (g, "EDIT BAND", { 62, 396, 154, 17 }, 9.0f, true, muted);
            g.setFont (face (10.0f, false));
            g.setColour (muted);
            g.drawFittedText ("Band count activates lower bands and crossovers.", { 62, 477, 182, 48 },
                              juce::Justification::topLeft, 3, 0.0f);
        }
        else
        {
            hline (g, 382.0f, 56.0f, 1064.0f, shadow.withAlpha (0.5f));
            if (page == 6)
                text (g, "Host sync follows the session tempo. Time is used when sync is off.", { 52, 539, 970, 16 },
                      9.0f, false, muted);
            else if (page == 7)
                text (g, "Blend character in parallel. Trim output to match perceived loudness.",
                      { 52, 539, 970, 16 }, 9.0f, false, muted);
        }
    }
}

//==================================================================================================
juce::String OndrelEditor::Interface::levelText (float linear)
{
    // Written as a negated comparison so NaN also reads "-inf", along with zero, negative and
    // near-silent levels. Otherwise, for example, 0.5 gives -6.02 dB, shown as "-6.0 dBFS"; the
    // result never drops below -100.
    if (! (linear > 0.00001f))
        return "-inf dBFS";
    const auto db = juce::jmax (20.0 * std::log10 ((double) linear), -100.0);
    // Adding 0 turns a rounded -0 into 0, so a full-scale level never reads "-0.0".
    return juce::String (std::round (db * 10.0) / 10.0 + 0.0, 1) + " dBFS";
}

// Rounds to one decimal the same way levelText does, including the + 0.0 that keeps a rounded -0
// from printing as "-0.0".
juce::String OndrelEditor::Interface::reductionText (float db)
{
    return juce::String (std::round ((double) db * 10.0) / 10.0 + 0.0, 1) + " dB";
}

// Level meters map linear gain onto a 0 to 60 scale, where -60 dBFS or below reads 0 and full
// scale reads 60; a level of 0.1 (-20 dB) gives 40, two thirds of the bar. Reduction meters take
// their dB values directly against a 24 dB full scale.
void OndrelEditor::Interface::paintRack (juce::Graphics& g)
{
    const auto levelValue = [] (float l)
    { return l <= 0.0f ? 0.0f : juce::jmax (20.0f * std::log10 (l), -60.0f) + 60.0f; };

    meter (g, { 53, 627, 122, 59 }, "INPUT", levelValue (meters[0]), 60.0f, phosphor, levelText (meters[0]));
    meter (g, { 196, 627, 122, 59 }, "OUTPUT", levelValue (meters[1]), 60.0f, phosphor, levelText (meters[1]));
    meter (g, { 339, 627, 122, 59 }, "COMP REDUCTION", meters[2], 24.0f, accent, reductionText (meters[2]));
    meter (g, { 482, 627, 122, 59 }, "DE-ESS REDUCTION", meters[3], 24.0f, accent, reductionText (meters[3]));
}

// Stacks a 20-unit label row, a 10-unit bar and the value text, which is shifted down 4. Each
// removeFromTop is capped at the remaining height, so a short area never yields a negative size; a
// 59-tall area leaves 29 units for the text.
void OndrelEditor::Interface::meter (juce::Graphics& g, juce::Rectangle<int> area, juce::String label, float value,
                                     float maximum, juce::Colour colour, juce::String valueText)
{
    const auto labelRow = area.removeFromTop (juce::jmin (20, area.getHeight()));
    text (g, label, labelRow, 10.0f, true, muted);

    const auto bar = area.removeFromTop (juce::jmin (10, area.getHeight())).toFloat();
    g.setColour (shadow);
    g.fillRoundedRectangle (bar, 3.0f);
    // The fill fraction is clamped to 0..1, and a zero or negative maximum draws an empty bar
    // instead of dividing by it.
    const auto f = maximum > 0.0f ? juce::jlimit (0.0f, 1.0f, value / maximum) : 0.0f;
    const auto width = juce::jmax (0.0f, bar.getWidth() * f);
    if (width > 0.0f)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (bar.withWidth (width), 5.0f);
    }

    measurement (g, valueText, area.translated (0, 4), 11.0f, ink, left);
}
