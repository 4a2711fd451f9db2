/*
 * Builds the gate page: a header painted from the processor's live gate readings (status,
 * reduction, noise floor, threshold and a key-level bar) above a viewport that scrolls a sheet
 * holding one Control per gate parameter found in the tree. gateRows fixes the order, and each
 * control keeps its row index in controlRows, so setAdvanced can place it in the sectioned
 * Advanced grid or, for rows listed in gateBasicRows, in the single basic row. refreshHeader
 * compares quantised readings and repaints only the header band when one changes, while paint
 * loads the readings again and formats them through the same headerTexts.
 */
#include "GatePage.h"

#include "Controls.h"
#include "EditorLook.h"
#include "PluginProcessor.h"

#include <cmath>

namespace orv::editor
{

namespace
{
// Control::Kind values as the plain ints that GateRow::kind holds; the constructor casts them
// back.
constexpr int slider = (int) Control::Kind::Slider;
constexpr int choice = (int) Control::Kind::Choice;
constexpr int toggle = (int) Control::Kind::Toggle;

// Advanced grid: row i sits in column i % 6 of section i / 6, sections 148 units apart and columns
// 171 apart, so the 162-wide controls leave 9 units between them.
constexpr int rowsPerSection = 6;
constexpr int sectionHeight = 148;
constexpr int columnPitch = 171;

const char* const basicHint =
    "Quiet between phrases. Set Threshold above the room noise, then shape the opening and release.";

// Row 7 (Hold) gives column 3; row 1 (Hysteresis) gives -1, meaning hidden in basic mode.
int basicColumnOf (int row) noexcept
{
    for (size_t k = 0; k < gateBasicRows.size(); ++k)
        if (gateBasicRows[k] == row)
            return (int) k;
    return -1;
}

// Non-finite readings become -90, the left end of the bar scale, so no NaN reaches a text or a
// coordinate.
float cleanReading (float db) noexcept { return std::isfinite (db) ? db : -90.0f; }

// One decimal; a reading that rounds to zero prints as 0.0, never -0.0.
juce::String oneDecimal (float value)
{
    // Rounding is done in double; 12.34 gives 123 tenths, printed as 12.3.
    const auto tenths = std::round ((double) value * 10.0);
    return juce::String (tenths == 0.0 ? 0.0 : tenths / 10.0, 1);
}
} // namespace

// The index of each row fixes its section and grid slot, and gateBasicRows refers to these
// indices, so inserting a row moves every later control and changes the basic selection; 22 rows
// fill three sections of six and four slots of the fourth.
const std::array<GateRow, 22> gateRows { {
    { "threshold", "Threshold", slider, " dB" },
    { "hysteresis", "Hysteresis", slider, " dB" },
    { "range", "Floor / range", slider, " dB" },
    { "ratio", "Expansion ratio", slider, ":1" },
    { "knee", "Soft knee", slider, " dB" },
    { "adaptive", "Adaptive", toggle, "" },
    { "attack", "Attack", slider, " ms" },
    { "hold", "Hold", slider, " ms" },
    { "release", "Release", slider, " ms" },
    { "lookahead", "Lookahead", slider, " ms" },
    { "margin", "Noise margin", slider, " dB" },
    { "learn", "Learn noise", toggle, "" },
    { "highpass", "Detector low cut", slider, " Hz" },
    { "lowpass", "Detector high cut", slider, " Hz" },
    { "detector", "Detector", choice, "" },
    { "link", "Stereo link", slider, " %" },
    { "keyGain", "Key gain", slider, " dB" },
    { "external", "External sidechain", toggle, "" },
    { "listen", "Listen to key", toggle, "" },
    { "mix", "Parallel mix", slider, " %" },
    { "output", "Output trim", slider, " dB" },
    { "enabled", "Gate active", toggle, "" },
} };

// One title per block of six rows; 22 rows need four.
const std::array<const char*, 4> gateSectionTitles { "DETECTION & EXPANSION", "ENVELOPE & ADAPTIVE FLOOR",
                                                     "SIDECHAIN & STEREO", "MONITOR & OUTPUT" };

//==================================================================================================
PageSheet::PageSheet() = default;
PageSheet::~PageSheet() = default;

juce::Rectangle<int> PageSheet::advancedBounds (int row)
{
    // Row 13 lands in column 1 of section 2: x = 8 + 171 = 179, y = 30 + 296 = 326.
    return { 8 + columnPitch * (row % rowsPerSection), 30 + sectionHeight * (row / rowsPerSection), 162, 111 };
}

juce::Rectangle<int> PageSheet::basicBounds (int column)
{
    // The basic row sits below the hint, taller than an Advanced cell (145 against 111); column 5
    // starts at x 863.
    return { 8 + columnPitch * column, 42, 162, 145 };
}

void PageSheet::paint (juce::Graphics& g)
{
    // Each title is drawn at its section's start y, with a rule 24 units lower.
    if (advanced)
    {
        for (const auto& [title, y] : sections)
        {
            g.setColour (muted);
            g.setFont (face (10.0f, true));
            g.drawText (title, juce::Rectangle<int> (18, y, 990, 20), juce::Justification::centredLeft, true);
            g.setColour (shadow.withAlpha (0.55f));
            g.drawHorizontalLine (y + 24, 18.0f, 1008.0f);
        }
    }
    else
    {
        g.setColour (muted);
        g.setFont (face (12.0f, false));
        g.drawText (basicHint, juce::Rectangle<int> (18, 5, 990, 28), juce::Justification::centredLeft, true);
    }
}

//==================================================================================================
ExtendedGatePage::ExtendedGatePage (OndrelProcessor& p) : processor (p)
{
    // False, because the sheet is a member of this page and must not be deleted by the viewport.
    viewport.setViewedComponent (&sheet, false);
    viewport.setScrollBarsShown (true, false, false, false);
    // The viewport would be a Tab stop of its own that shows no focus; its keys still reach it
    // from the focused control inside.
    viewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (viewport);
    // The sheet starts in the Advanced layout, matching PageSheet::advanced being true, until
    // setAdvanced is called.
    sheet.setSize (PageSheet::width, PageSheet::advancedHeight);

    auto& tree = processor.parameters;
    for (int i = 0; i < (int) gateRows.size(); ++i)
    {
        const auto& row = gateRows[(size_t) i];
        // Titles are added before the parameter check, so a section keeps its title even when its
        // parameters are absent; section 3 starts at y 444.
        if (i % rowsPerSection == 0)
            sheet.sections.emplace_back (gateSectionTitles[(size_t) (i / rowsPerSection)],
                                         sectionHeight * (i / rowsPerSection));

        const auto id = juce::String ("gate.") + row.idSuffix;
        // A row whose parameter is not in the tree gets no control, and controlRows keeps each
        // surviving control tied to its own row.
        if (tree.getParameter (id) == nullptr)
            continue;

        auto control = std::make_unique<Control> (tree, id, row.label, (Control::Kind) row.kind, row.suffix,
                                                  juce::String());
        control->setBounds (PageSheet::advancedBounds (i));
        sheet.addAndMakeVisible (*control);
        sheet.controls.push_back (std::move (control));
        sheet.controlRows.push_back (i);
    }
}

ExtendedGatePage::~ExtendedGatePage() = default;

void ExtendedGatePage::resized()
{
    // jmax keeps the viewport height at zero rather than negative when the page is shorter than
    // the 94-unit header.
    viewport.setBounds (0, headerHeight, getWidth(), juce::jmax (0, getHeight() - headerHeight));
}

void ExtendedGatePage::setAdvanced (bool adv)
{
    advanced = adv;

    // A control is placed by the row it was built for, so a row missing from the tree cannot
    // shift the others out of their places.
    for (size_t j = 0; j < sheet.controls.size(); ++j)
    {
        auto& control = *sheet.controls[j];
        const int row = sheet.controlRows[j];
        const int column = basicColumnOf (row);
        // In basic mode only rows with a basic column stay visible; hidden controls keep their
        // last bounds.
        control.setVisible (adv || column >= 0);
        if (adv)
            control.setBounds (PageSheet::advancedBounds (row));
        else if (column >= 0)
            control.setBounds (PageSheet::basicBounds (column));
    }

    // The sheet height sets the scroll range: 610 holds all four sections, 230 only the hint and
    // basic row.
    sheet.setSize (PageSheet::width, adv ? PageSheet::advancedHeight : PageSheet::basicHeight);
    // Resetting to the top keeps an old scroll position from pointing past the shorter basic
    // sheet.
    viewport.setViewPosition (0, 0);
    // The sheet's own flag switches its paint between section titles and the basic hint.
    sheet.advanced = advanced;
    repaint();
}

float ExtendedGatePage::quantiseReading (float db) noexcept
{
    // -23.47 becomes -23.5, so changes smaller than a twentieth of a dB between ticks never force
    // a repaint.
    return std::isfinite (db) ? std::round (db * 10.0f) / 10.0f : -90.0f;
}

float ExtendedGatePage::barFraction (float db) noexcept
{
    // -90 maps to 0, -45 to 0.5 and 0 to 1; readings above 0 dBFS clamp to a full bar.
    return juce::jlimit (0.0f, 1.0f, (cleanReading (db) + 90.0f) / 90.0f);
}

bool ExtendedGatePage::refreshHeader()
{
    const float keyLevel = quantiseReading (processor.gateKeyLevelDb.load());
    const float threshold = quantiseReading (processor.gateThresholdDb.load());
    const float floor = quantiseReading (processor.gateNoiseFloorDb.load());
    const float reduction = quantiseReading (processor.gateReductionDb.load());
    const float open = processor.gateOpen.load() ? 1.0f : 0.0f;

    // Exact float comparison works because both sides went through the same quantisation;
    // shownOpen starts at -999 and open is always 0 or 1, so the first call always repaints.
    if (keyLevel == shownKeyLevelDb && threshold == shownThresholdDb && floor == shownNoiseFloorDb
        && reduction == shownReductionDb && open == shownOpen)
        return false;

    shownKeyLevelDb = keyLevel;
    shownThresholdDb = threshold;
    shownNoiseFloorDb = floor;
    shownReductionDb = reduction;
    shownOpen = open;
    // Only the top 91 units are invalidated, leaving the viewport below untouched.
    repaint (0, 0, getWidth(), headerRepaintHeight);
    return true;
}

ExtendedGatePage::HeaderTexts ExtendedGatePage::headerTexts() const
{
    return headerTexts (processor.gateOpen.load(), cleanReading (processor.gateReductionDb.load()),
                        cleanReading (processor.gateNoiseFloorDb.load()),
                        cleanReading (processor.gateThresholdDb.load()));
}

ExtendedGatePage::HeaderTexts ExtendedGatePage::headerTexts (bool open, float reduction, float floor, float threshold)
{
    // Open, -12.34, -70 and -40 give "OPEN", "REDUCTION -12.3 dB", "NOISE -70.0 dBFS" and
    // "THRESHOLD -40.0 dBFS".
    return { open ? "OPEN" : "CLOSED", "REDUCTION " + oneDecimal (reduction) + " dB",
             "NOISE " + oneDecimal (floor) + " dBFS", "THRESHOLD " + oneDecimal (threshold) + " dBFS" };
}

void ExtendedGatePage::paint (juce::Graphics& g)
{
    const int w = getWidth();
    panel (g, getLocalBounds().toFloat().reduced (2.0f), 16.0f, true);

    // Live readings, each loaded once; a non-finite one paints as -90 like the refresh counts it.
    const float keyLevel = cleanReading (processor.gateKeyLevelDb.load());
    const float threshold = cleanReading (processor.gateThresholdDb.load());
    const float floor = cleanReading (processor.gateNoiseFloorDb.load());
    const float reduction = cleanReading (processor.gateReductionDb.load());
    const bool open = processor.gateOpen.load();

    const auto texts = headerTexts (open, reduction, floor, threshold);

    g.setColour (open ? phosphor : muted);
    g.setFont (face (20.0f, true));
    g.drawText (texts.status, juce::Rectangle<int> (20, 9, 130, 28), juce::Justification::centredLeft, true);

    measurement (g, texts.reduction, { 180, 11, 270, 22 }, 11.0f, ink, juce::Justification::centredLeft);
    measurement (g, texts.noise, { 510, 11, 235, 22 }, 11.0f, muted, juce::Justification::centredLeft);
    measurement (g, texts.threshold, { 775, 11, 260, 22 }, 11.0f, muted, juce::Justification::centredLeft);

    // The bar runs from x 22 to w - 22; on a 1030-wide page it is 986 long, and a key level of -45
    // fills 493 of it.
    const float bar = (float) (w - 44);
    g.setColour (shadow);
    g.fillRoundedRectangle (22.0f, 45.0f, bar, 15.0f, 7.0f);

    const float level = barFraction (keyLevel) * bar;
    // At or below -90 the fill would have no width, so it is skipped.
    if (level > 0.0f)
    {
        g.setColour (phosphor.withAlpha (open ? 0.8f : 0.35f));
        g.fillRoundedRectangle (22.0f, 45.0f, level, 15.0f, 7.0f);
    }

    g.setColour (ink);
    // The threshold marker overshoots the bar (41 to 65) while the noise-floor marker stays inside
    // it (45 to 60), so the two remain distinguishable where they meet.
    g.drawVerticalLine ((int) (22.0f + barFraction (threshold) * bar), 41.0f, 65.0f);
    g.setColour (muted);
    g.drawVerticalLine ((int) (22.0f + barFraction (floor) * bar), 45.0f, 60.0f);

    g.setColour (muted);
    g.setFont (face (9.0f, false));
    g.drawText ("-90 dBFS", juce::Rectangle<int> (23, 65, 100, 16), juce::Justification::centredLeft, true);
    g.drawText ("Detector level / threshold marker", juce::Rectangle<int> (330, 65, 400, 16),
                juce::Justification::centred, true);
    g.drawText ("0 dBFS", juce::Rectangle<int> (w - 126, 65, 100, 16), juce::Justification::centredRight, true);
}

} // namespace orv::editor
