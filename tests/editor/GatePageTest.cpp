/*
 * Tests the extended gate page on its own. A fixture builds a processor, a look and the page, and
 * places the page where the surface puts it. The tests check the sheet's twenty-two controls,
 * their grid in basic and Advanced mode, and how the viewport scrolls. Readings are written
 * straight into the processor's gate telemetry by setReadings. They are then read back through
 * headerTexts, through refreshHeader's quantised copies, or as colours and text in painted
 * snapshots, with non-finite values included to exercise the -90 floor.
 */
#include "Controls.h"
#include "EditorHarness.h"
#include "EditorLook.h"
#include "GatePage.h"
#include "PluginProcessor.h"

#include <iterator>
#include <limits>

using namespace orv::editor;

namespace
{
// Bad telemetry readings; every case below expects them to fall to -90, +infinity included.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// Members are built in declaration order, so the processor exists before the page that takes it in
// its constructor.
struct GatePageFixture : ::testing::Test
{
    OndrelProcessor processor;
    OrvLook look;
    ExtendedGatePage page { processor };

    GatePageFixture()
    {
        // The destructor clears this again, so the page no longer refers to the look when the
        // members go.
        page.setLookAndFeel (&look);
        // 374 high: the page gives its header 94 and the viewport the remaining 280, as the first
        // test checks.
        page.setBounds (30, 203, 1060, 374); // as the surface places it
    }
    ~GatePageFixture() override { page.setLookAndFeel (nullptr); }

    // Throws instead of returning null, so a mistyped id fails the test with its name rather than
    // dereferencing null; gtest reports the exception as a failure.
    Control& control (const juce::String& id)
    {
        auto* c = harness::findAs<Control> (page.sheet, id);
        if (c == nullptr)
            throw std::runtime_error (("no control " + id).toStdString());
        return *c;
    }

    // Sets all five readings together, so one reading left over from an earlier row cannot leak
    // into the next.
    void setReadings (float keyLevel, float threshold, float noiseFloor, float reduction, bool open)
    {
        processor.gateKeyLevelDb = keyLevel;
        processor.gateThresholdDb = threshold;
        processor.gateNoiseFloorDb = noiseFloor;
        processor.gateReductionDb = reduction;
        processor.gateOpen = open;
    }
};

// Captions of the six basic-mode controls, left to right: index k is the column used for the
// expected bounds.
const char* const basicLabels[] = { "Threshold", "Floor / range", "Attack", "Hold", "Release", "Parallel mix" };
} // namespace

// The rows must follow the order of sheet.controls, since each is matched by index.
TEST_F (GatePageFixture, BuildsAllTwentyTwoControlsInFourSections)
{
    using Kind = Control::Kind;
    const auto S = Kind::Slider, C = Kind::Choice, T = Kind::Toggle;
    const struct
    {
        const char *id, *caption;
        Kind kind;
        const char* suffix;
    } rows[] {
        { "gate.threshold", "Threshold", S, " dB" },        { "gate.hysteresis", "Hysteresis", S, " dB" },
        { "gate.range", "Floor / range", S, " dB" },        { "gate.ratio", "Expansion ratio", S, ":1" },
        { "gate.knee", "Soft knee", S, " dB" },             { "gate.adaptive", "Adaptive", T, "" },
        { "gate.attack", "Attack", S, " ms" },              { "gate.hold", "Hold", S, " ms" },
        { "gate.release", "Release", S, " ms" },            { "gate.lookahead", "Lookahead", S, " ms" },
        { "gate.margin", "Noise margin", S, " dB" },        { "gate.learn", "Learn noise", T, "" },
        { "gate.highpass", "Detector low cut", S, " Hz" },  { "gate.lowpass", "Detector high cut", S, " Hz" },
        { "gate.detector", "Detector", C, "" },             { "gate.link", "Stereo link", S, " %" },
        { "gate.keyGain", "Key gain", S, " dB" },           { "gate.external", "External sidechain", T, "" },
        { "gate.listen", "Listen to key", T, "" },          { "gate.mix", "Parallel mix", S, " %" },
        { "gate.output", "Output trim", S, " dB" },         { "gate.enabled", "Gate active", T, "" },
    };
    // An ASSERT, so a size mismatch stops the test before the loop indexes past either array.
    ASSERT_EQ (page.sheet.controls.size(), std::size (rows));
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& c = *page.sheet.controls[i];
        EXPECT_EQ (c.getComponentID(), rows[i].id) << i;
        EXPECT_EQ (c.label, rows[i].caption) << rows[i].id;
        EXPECT_EQ (c.getName(), rows[i].caption) << rows[i].id;
        EXPECT_EQ (c.kind, rows[i].kind) << rows[i].id;
        // Only sliders carry a value suffix; choices and toggles have none.
        if (rows[i].kind == S)
            EXPECT_EQ (c.slider.getTextValueSuffix(), rows[i].suffix) << rows[i].id;
        EXPECT_EQ (c.getParentComponent(), &page.sheet);
    }
    EXPECT_EQ (control ("gate.detector").kind, Control::Kind::Choice);
    // One decimal with the suffix appended directly: 4.0 becomes "4.0:1", and 50.0 becomes "50.0
    // %" because that suffix starts with a space.
    EXPECT_EQ (control ("gate.ratio").slider.getTextFromValue (4.0), "4.0:1");
    EXPECT_EQ (control ("gate.link").slider.getTextFromValue (50.0), "50.0 %");

    // Section tops step by 148, the same pitch as the Advanced grid's rows, whose controls start
    // 30 below each title.
    const std::vector<std::pair<juce::String, int>> sections { { "DETECTION & EXPANSION", 0 },
                                                               { "ENVELOPE & ADAPTIVE FLOOR", 148 },
                                                               { "SIDECHAIN & STEREO", 296 },
                                                               { "MONITOR & OUTPUT", 444 } };
    EXPECT_EQ (page.sheet.sections, sections);

    // Before the first disclosure: the Advanced grid on a 610-high sheet, below a 94-high header.
    EXPECT_TRUE (page.sheet.advanced);
    EXPECT_FALSE (page.advanced);
    // 610 against a 280-high viewport, so the sheet scrolls by up to 330.
    EXPECT_EQ (page.sheet.getHeight(), 610);
    EXPECT_EQ (page.viewport.getBounds(), juce::Rectangle<int> (0, 94, 1060, 280));
    EXPECT_EQ (page.viewport.getViewedComponent(), &page.sheet);
    EXPECT_FALSE (page.viewport.isHorizontalScrollBarShown());
}

TEST_F (GatePageFixture, BasicModeShowsSixControlsInOneRow)
{
    page.setAdvanced (false);
    EXPECT_FALSE (page.sheet.advanced);
    EXPECT_EQ (page.sheet.getBounds().getHeight(), 230);
    EXPECT_EQ (page.sheet.getWidth(), 1030);

    int shown = 0;
    for (auto& c : page.sheet.controls)
        if (c->isVisible())
            ++shown;
    EXPECT_EQ (shown, 6);

    for (int k = 0; k < 6; ++k)
    {
        auto* c = harness::findByName (page.sheet, basicLabels[k]);
        ASSERT_NE (c, nullptr) << basicLabels[k];
        EXPECT_TRUE (c->isVisible()) << basicLabels[k];
        // Columns are 171 apart with 162-wide controls, leaving 9 between them: k = 5 spans 863 to
        // 1025, inside the 1030-wide sheet.
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (8 + 171 * k, 42, 162, 145)) << basicLabels[k];
    }
    EXPECT_FALSE (control ("gate.enabled").isVisible());
    EXPECT_FALSE (control ("gate.hysteresis").isVisible());
}

TEST_F (GatePageFixture, AdvancedModeShowsEveryControlInTheGrid)
{
    page.setAdvanced (false);
    page.setAdvanced (true);
    EXPECT_TRUE (page.sheet.advanced);
    EXPECT_EQ (page.sheet.getHeight(), 610);
    for (size_t i = 0; i < page.sheet.controls.size(); ++i)
    {
        const auto& c = *page.sheet.controls[i];
        EXPECT_TRUE (c.isVisible()) << i;
        // Six controls per row: index 21 (gate.enabled) is column 3, row 3, giving x = 8 + 513 =
        // 521 and y = 30 + 444 = 474, as checked next.
        EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (8 + 171 * (int) (i % 6), 30 + 148 * (int) (i / 6), 162, 111)) << i;
    }
    EXPECT_EQ (control ("gate.enabled").getBounds(), juce::Rectangle<int> (521, 474, 162, 111));

    // The sheet is taller than the viewport: it scrolls, and a mode switch scrolls back to the top.
    EXPECT_TRUE (page.viewport.isVerticalScrollBarShown());
    // 250 lies within the 330 of scroll the 610-high sheet allows, so the position sticks before
    // the mode switch resets it.
    page.viewport.setViewPosition (0, 250);
    EXPECT_EQ (page.viewport.getViewPositionY(), 250);
    page.setAdvanced (false);
    EXPECT_EQ (page.viewport.getViewPosition(), juce::Point<int> (0, 0));
    page.setAdvanced (true);
    page.viewport.setViewPosition (0, 100);
    // Setting Advanced again while already Advanced still scrolls back to the top.
    page.setAdvanced (true);
    EXPECT_EQ (page.viewport.getViewPositionY(), 0);
}

TEST_F (GatePageFixture, HeaderTextsAtDefaultsAndForBadReadings)
{
    // The processor's gate telemetry at construction.
    const auto defaults = page.headerTexts();
    EXPECT_EQ (defaults.status, "CLOSED");
    EXPECT_EQ (defaults.reduction, "REDUCTION 0.0 dB");
    EXPECT_EQ (defaults.noise, "NOISE -70.0 dBFS");
    EXPECT_EQ (defaults.threshold, "THRESHOLD -40.0 dBFS");

    // Shown to one decimal: -7.96 becomes -8.0 and -38.26 becomes -38.3.
    setReadings (-12.34f, -38.26f, -61.05f, -7.96f, true);
    const auto live = page.headerTexts();
    EXPECT_EQ (live.status, "OPEN");
    EXPECT_EQ (live.reduction, "REDUCTION -8.0 dB");
    EXPECT_EQ (live.threshold, "THRESHOLD -38.3 dBFS");

    setReadings (notANumber, infinity, -infinity, notANumber, false);
    const auto bad = page.headerTexts();
    EXPECT_EQ (bad.reduction, "REDUCTION -90.0 dB");
    EXPECT_EQ (bad.noise, "NOISE -90.0 dBFS");
    EXPECT_EQ (bad.threshold, "THRESHOLD -90.0 dBFS");
    // A reduction of -0.04 rounds to 0.0 and is shown without a minus sign.
    EXPECT_EQ (ExtendedGatePage::headerTexts (false, -0.04f, 0, 0).reduction, "REDUCTION 0.0 dB");
}

TEST (ExtendedGatePage, LevelBarScale)
{
    // -90 dB maps to 0 and 0 dB to 1, linearly and clamped: -45 gives 0.5, -40 gives 50/90, -120
    // gives 0 and +3 gives 1; every non-finite value gives 0, even +infinity.
    const std::pair<float, float> rows[] = { { -45.0f, 0.5f }, { -90.0f, 0.0f }, { -120.0f, 0.0f }, { 0.0f, 1.0f },
                                             { 3.0f, 1.0f },   { -40.0f, 50.0f / 90.0f },           { notANumber, 0.0f },
                                             { infinity, 0.0f },    { -infinity, 0.0f } };
    for (const auto& [db, fraction] : rows)
        EXPECT_FLOAT_EQ (ExtendedGatePage::barFraction (db), fraction) << db;
}

TEST_F (GatePageFixture, RefreshRepaintsOnlyWhenAQuantisedReadingChanges)
{
    setReadings (-4.01f, -40.0f, -70.0f, 0.0f, false);
    // The shown values are rounded to tenths: -4.01 is held as -4.0, and the open flag is held as
    // 0 or 1.
    EXPECT_TRUE (page.refreshHeader()); // the -999 start values always differ
    EXPECT_FLOAT_EQ (page.shownKeyLevelDb, -4.0f);
    EXPECT_EQ (page.shownOpen, 0.0f);

    processor.gateKeyLevelDb = -4.04f;
    // -4.04 still rounds to -4.0, so nothing changed; -4.06 rounds to -4.1 and does.
    EXPECT_FALSE (page.refreshHeader());
    processor.gateKeyLevelDb = -4.06f;
    EXPECT_TRUE (page.refreshHeader());
    EXPECT_FLOAT_EQ (page.shownKeyLevelDb, -4.1f);
    EXPECT_FALSE (page.refreshHeader());

    processor.gateOpen = true;
    EXPECT_TRUE (page.refreshHeader());
    EXPECT_EQ (page.shownOpen, 1.0f);

    // A 0.2 step always changes the tenth, so each of the other three readings forces a repaint on
    // its own.
    for (auto* reading : { &processor.gateThresholdDb, &processor.gateNoiseFloorDb, &processor.gateReductionDb })
    {
        reading->store (reading->load() + 0.2f);
        EXPECT_TRUE (page.refreshHeader());
    }

    // Non-finite readings count as -90, and stay there.
    setReadings (notANumber, infinity, -infinity, notANumber, true);
    EXPECT_TRUE (page.refreshHeader());
    EXPECT_EQ (page.shownKeyLevelDb, -90.0f);
    EXPECT_EQ (page.shownThresholdDb, -90.0f);
    EXPECT_EQ (page.shownNoiseFloorDb, -90.0f);
    EXPECT_EQ (page.shownReductionDb, -90.0f);
    // The stored -90s already equal the clamped readings, so a second refresh finds nothing new.
    EXPECT_FALSE (page.refreshHeader());
}

TEST_F (GatePageFixture, LevelBarFillsByTheDetectorLevel)
{
    // The bar runs from x = 22 and is 1016 wide, with 22 left at each end; y = 52.5 is a pixel row
    // inside it.
    const float bar = 1060.0f - 44.0f;
    const float y = 52.5f;
    // Phosphor over shadow: faint while the gate is closed, strong while it is open.
    const auto closedFill = shadow.overlaidWith (phosphor.withAlpha (0.35f));
    const auto openFill = shadow.overlaidWith (phosphor.withAlpha (0.8f));

    struct Row
    {
        float level;
        bool open;
        float filledTo; // fraction of the bar
    };
    const Row rows[] = { { -45.0f, false, 0.5f }, { -45.0f, true, 0.5f }, { -120.0f, false, 0.0f },
                         { 3.0f, true, 1.0f },    { notANumber, true, 0.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.level);
        // Markers out of the way at the left end.
        setReadings (row.level, -90.0f, -90.0f, 0.0f, row.open);
        auto image = harness::snapshot (page);
        const auto fill = row.open ? openFill : closedFill;
        // 0.45 and 0.55 straddle the -45 dB fill end at 0.5, so a fill that is off by a few pixels
        // still passes but a wrong scale does not.
        for (float f : { 0.05f, 0.25f, 0.45f, 0.55f, 0.75f, 0.95f })
        {
            const juce::Point<float> at { 22.0f + f * bar, y };
            EXPECT_TRUE (harness::hasColourAt (image, at, f < row.filledTo ? fill : shadow)) << f;
        }
    }

    // The threshold marker at 22 + (50/90) B, truncated.
    setReadings (-120.0f, -40.0f, -90.0f, 0.0f, false);
    auto image = harness::snapshot (page);
    // -40 dBFS sits at 22 + 564.4 = 586.4, truncated to 586; the level of -120 leaves the bar
    // empty, so the marker is checked against shadow, and 3 px to the right is shadow again.
    const int x = (int) (22.0f + (50.0f / 90.0f) * bar);
    EXPECT_TRUE (harness::hasColourAt (image, { (float) x + 0.5f, 52.5f }, ink));
    EXPECT_TRUE (harness::hasColourAt (image, { (float) x + 0.5f, 63.0f }, ink)); // below the bar
    EXPECT_TRUE (harness::hasColourAt (image, { (float) x + 3.5f, 52.5f }, shadow));
}

// The level bar's scale reads -90 dBFS at its left end and 0 dBFS at its right; the sheet shows
// its section titles in Advanced mode and the one-line hint in basic mode.
TEST_F (GatePageFixture, ScaleCaptionsSectionTitlesAndHintSitWhereTheyBelong)
{
    const juce::Colour ground { 0xff0b0d08 }, muted { 0xffa6ab94 };
    const auto left = juce::Justification::centredLeft;

    // Painted at scale 2; the text rectangles below are in page units.
    const auto header = harness::paintOnly (page, 2.0f);
    EXPECT_TRUE (harness::hasTextAt (header, { 23, 65, 100, 16 }, "-90 dBFS", face (9.0f), muted, left, 2.0f));
    EXPECT_TRUE (harness::hasTextAt (header, { 330, 65, 400, 16 }, "Detector level / threshold marker", face (9.0f),
                                     muted, juce::Justification::centred, 2.0f));
    // This box ends at x = 1034, and the text is right-aligned within it.
    EXPECT_TRUE (harness::hasTextAt (header, { 1060 - 126, 65, 100, 16 }, "0 dBFS", face (9.0f), muted,
                                     juce::Justification::centredRight, 2.0f));

    page.setAdvanced (false);
    // The sheet alone is painted over the ground colour, since it does not fill its own
    // background.
    EXPECT_TRUE (harness::hasTextAt (harness::paintOnly (page.sheet, 2.0f, ground), { 18, 5, 990, 28 },
                                     "Quiet between phrases. Set Threshold above the room noise, then shape the "
                                     "opening and release.",
                                     face (12.0f), muted, left, 2.0f));

    page.setAdvanced (true);
    const auto sheet = harness::paintOnly (page.sheet, 2.0f, ground);
    const std::pair<const char*, int> titles[] { { "DETECTION & EXPANSION", 0 }, { "ENVELOPE & ADAPTIVE FLOOR", 148 },
                                                 { "SIDECHAIN & STEREO", 296 }, { "MONITOR & OUTPUT", 444 } };
    // Titles sit at the same y values the sections list holds.
    for (const auto& [title, y] : titles)
        EXPECT_TRUE (harness::hasTextAt (sheet, { 18, y, 990, 20 }, title, face (10.0f, true), muted, left, 2.0f));
}

// Writes images for a person to look at and checks no pixels; SUCCEED marks the test as passed
// once every snapshot is written.
TEST_F (GatePageFixture, Snapshots)
{
    setReadings (-31.4f, -42.0f, -63.5f, -6.2f, true);
    page.refreshHeader();
    for (bool adv : { false, true })
    {
        page.setAdvanced (adv);
        for (float scale : { 1.0f, 1.5f })
            harness::snapshotAndSave (page, adv ? "gate-page-advanced" : "gate-page-basic", scale);
    }
    // 330 is the full scroll of the Advanced sheet, 610 - 280, so this shows its bottom rows.
    page.viewport.setViewPosition (0, 330);
    harness::snapshotAndSave (page, "gate-page-advanced-scrolled", 1.0f);

    setReadings (-75.0f, -40.0f, -70.0f, -20.0f, false);
    page.setAdvanced (false);
    harness::snapshotAndSave (page, "gate-page-closed", 1.0f);
    SUCCEED();
}
