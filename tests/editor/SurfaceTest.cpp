// The editor window's scaling, the surface's construction, page switching, timer and teardown.

#include "EQInstrument.h"
#include "SurfaceFixture.h"
#include "WrenlyPage.h"

#include <cmath>

using namespace surface_test;
using Interface = OndrelEditor::Interface;

namespace
{
// Gives failure messages a readable word for the sync state being checked.
juce::String on (bool b)
{
    return b ? "on" : "off";
}
} // namespace

TEST_F (EditorTest, WindowLimitsAndFixedAspect)
{
    // The limits are the 1120x740 design size scaled by 0.8 (896x592) and by 1.5 (1680x1110).
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 896);
    EXPECT_EQ (constrainer->getMinimumHeight(), 592);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1680);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1110);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1120.0 / 740.0);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (editor->getWidth(), 1120);
    EXPECT_EQ (editor->getHeight(), 740);

    // A drag of the corner far too small or too large ends at the limits, at the design aspect.
    for (const auto& wanted : { juce::Rectangle<int> (0, 0, 300, 200), juce::Rectangle<int> (0, 0, 4000, 2000) })
    {
        auto bounds = wanted;
        // The four flags mark a drag of the bottom and right edges, a corner drag; the primary
        // display's area is the outer limit.
        constrainer->checkBounds (bounds, editor->getBounds(), juce::Desktop::getInstance().getDisplays()
                                                                   .getPrimaryDisplay()->totalArea, false, false, true, true);
        EXPECT_GE (bounds.getWidth(), 896);
        EXPECT_LE (bounds.getWidth(), 1680);
        // Height is not checked directly; the ratio within 0.01 ties it to the width.
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1120.0 / 740.0, 0.01);
    }
}

TEST_F (EditorTest, SurfaceScalesUniformlyAndStaysCentred)
{
    struct Case
    {
        int w, h;
        float scale;
    };
    // The expected scale is the smaller of w/1120 and h/740: 1301x740 gives min(1.16, 1.0) = 1.0
    // with the spare 181 px split as margins, and 1000x901 gives min(0.893, 1.218), so the width
    // decides. The last case leaves 1121/1120 in place for the empty-window check below.
    const Case cases[] { { 1680, 1110, 1.5f }, { 896, 592, 0.8f }, { 1120, 740, 1.0f },
                         { 1301, 740, 1.0f },  { 1000, 901, 1000.0f / 1120.0f }, { 1121, 999, 1121.0f / 1120.0f } };

    for (const auto& c : cases)
    {
        editor->setSize (c.w, c.h);
        const auto t = ui().getTransform();
        EXPECT_FLOAT_EQ (t.mat00, c.scale) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ (t.mat11, c.scale) << c.w << "x" << c.h;
        // The interface keeps its design size at every window size; only its transform changes.
        EXPECT_EQ (ui().getWidth(), 1120);
        EXPECT_EQ (ui().getHeight(), 740);

        // Where the surface lands in the window: centred, margins equal within a pixel.
        const auto placed = editor->getLocalArea (&ui(), ui().getLocalBounds().toFloat());
        // Margins may differ by up to a pixel, allowing for integer placement of the scaled
        // surface.
        EXPECT_NEAR (placed.getX(), (float) c.w - placed.getRight(), 1.01f) << c.w << "x" << c.h;
        EXPECT_NEAR (placed.getY(), (float) c.h - placed.getBottom(), 1.01f) << c.w << "x" << c.h;
        EXPECT_NEAR (placed.getWidth(), 1120.0f * c.scale, 0.01f);
    }

    // An empty window leaves the last scale in place rather than a transform with no inverse.
    editor->setSize (0, 0);
    // The expected value is the scale of the last case in the table, so this check depends on that
    // order.
    EXPECT_FLOAT_EQ (ui().getTransform().mat00, 1121.0f / 1120.0f);
}

TEST_F (EditorTest, OpensOnTheAssistantPageWithItsHeader)
{
    // Page 10 is the last tab; the analyser stays off because the EQ page, index 8, is not
    // showing.
    EXPECT_EQ (ui().page, 10);
    EXPECT_TRUE (processor->editorOpen.load());
    EXPECT_FALSE (processor->eqAnalyserEnabled.load());
    ASSERT_NE (ui().wrenlyPage, nullptr);
    EXPECT_TRUE (ui().wrenlyPage->isVisible());

    // Tab j selects page j, so these names also fix the page numbers used by the other tests.
    const char* tabNames[] { "Overview", "OrvTune", "OrvComp", "OrvDeEss", "OrvSat", "OrvVerb",
                             "OrvDelay", "OrvDrive", "OrvEQ",   "OrvGate",  "Wrenly" };
    for (int j = 0; j < Interface::numPages; ++j)
    {
        auto* tab = dynamic_cast<juce::TextButton*> (find (tabNames[j]));
        ASSERT_NE (tab, nullptr) << j;
        EXPECT_EQ (tab, &ui().tabs[(size_t) j]);
        EXPECT_EQ (tab->getButtonText(), tabNames[j]);
        EXPECT_EQ (tab->getToggleState(), j == 10) << j;
        EXPECT_EQ (harness::tooltipOf (*tab), "Show " + juce::String (tabNames[j]) + " controls");
        EXPECT_EQ ((int) tab->getProperties()["effectIcon"], j);
        EXPECT_TRUE ((bool) tab->getProperties()["moduleTab"]);
        // Tabs are 95 wide on a 96 pitch, a 1 px gap: tab 10 spans x 992 to 1087.
        EXPECT_EQ (harness::designBounds (*tab, ui()), juce::Rectangle<int> (32 + 96 * j, 108, 95, 36));
    }

    struct Header
    {
        const char* id;
        juce::Rectangle<int> bounds;
    };
    for (const auto& h : { Header { "Load", { 822, 34, 116, 39 } }, Header { "Save", { 952, 34, 116, 39 } },
                           Header { "Reload", { 738, 36, 70, 35 } } })
    {
        auto* b = dynamic_cast<juce::TextButton*> (find (h.id));
        ASSERT_NE (b, nullptr) << h.id;
        EXPECT_EQ (b->getButtonText(), h.id);
        EXPECT_EQ (b->getName(), h.id);
        EXPECT_TRUE (b->isVisible());
        EXPECT_EQ (harness::designBounds (*b, ui()), h.bounds) << h.id;
    }
    EXPECT_EQ (harness::tooltipOf (*find ("Reload")),
               "Restore the currently named factory preset, replacing manual edits. Selecting a different preset "
               "applies it immediately.");

    auto* advanced = find ("advanced.controls");
    ASSERT_NE (advanced, nullptr);
    EXPECT_EQ (advanced->getName(), "Advanced");
    EXPECT_FALSE (advanced->isVisible());

    EXPECT_EQ (ui().presetBox.getName(), "Factory preset");
    const char* programs[] { "Init / Blank Canvas",    "Natural / Silk",        "Vexley / Air & Edge",
                             "Ozzan Rook / Haze",      "Qeb / Soul Circuit",    "Zeph / Chrome",
                             "Lem Harrow / Overdrive", "3brisk / Glass",        "Hard Lock / Zero",
                             "Orrin / Night Flight",   "OrvGate / Vocal Clean", "OrvGate / Hard Stop" };
    // Item IDs are the 0-based program index plus one, since a combo box uses ID 0 for no
    // selection.
    ASSERT_EQ (ui().presetBox.getNumItems(), 12);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (ui().presetBox.getItemId (i), i + 1);
        EXPECT_EQ (ui().presetBox.getItemText (i), programs[i]);
    }
    // The box reflects the processor's current program through the same plus-one mapping.
    EXPECT_EQ (ui().presetBox.getSelectedId(), processor->currentProgram.load() + 1);
    EXPECT_EQ (harness::designBounds (ui().presetBox, ui()), juce::Rectangle<int> (436, 36, 294, 35));

    EXPECT_EQ (ui().chainOrderBox.getName(), "Signal chain order");
    EXPECT_GT (ui().chainOrderBox.getNumItems(), 1);
    EXPECT_EQ (ui().satBandBox.getNumItems(), 6);
    EXPECT_EQ (ui().eqBandBox.getNumItems(), 7);
    EXPECT_EQ (ui().eqBandBox.getItemText (6), "Band 7");

    // The footer knobs show on every page.
    const char* footer[] { "inputGain", "outputGain", "mix" };
    const char* names[] { "Input", "Output", "Parallel mix" };
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (shown (footer[i])) << footer[i];
        EXPECT_EQ (find (footer[i])->getName(), names[i]);
        // Footer knobs sit on a 140 pitch: x 650, 790 and 930.
        EXPECT_EQ (harness::designBounds (*find (footer[i]), ui()), juce::Rectangle<int> (650 + 140 * i, 588, 124, 112));
    }

    EXPECT_EQ (ui().footerText(), "Ondrel+  1.1.0");
}

TEST_F (EditorTest, SelectTabClampsAndLightsExactlyOneTab)
{
    // Out-of-range requests clamp to the first or last page: -3 gives 0 and 42 gives 10.
    for (const auto& [asked, expected] : { std::pair { -3, 0 }, { 42, 10 }, { 5, 5 }, { 0, 0 }, { 10, 10 } })
    {
        ui().selectTab (asked);
        EXPECT_EQ (ui().page, expected) << asked;
        // Exactly one tab may be lit after any selection, including a repeat of the current page.
        int lit = 0;
        for (auto& tab : ui().tabs)
            lit += tab.getToggleState() ? 1 : 0;
        EXPECT_EQ (lit, 1);
        EXPECT_TRUE (ui().tabs[(size_t) expected].getToggleState());
    }

    // The tabs and "Open controls" buttons switch pages when clicked.
    ui().selectTab (0);
    // Open button k leads to page k + 1, since page 0 is the overview; clicks are delivered
    // through the message loop, hence the pump before checking.
    ui().openButtons[4].triggerClick();
    harness::pumpUntil ([&] { return ui().page == 5; });
    EXPECT_EQ (ui().page, 5);
    ui().tabs[2].triggerClick();
    harness::pumpUntil ([&] { return ui().page == 2; });
    EXPECT_EQ (ui().page, 2);
}

TEST_F (EditorTest, ModuleSwitchesAndOverviewChildren)
{
    // Card slot of each module (tune, comp, deess, sat, verb, delay, drive, eq, gate): the first
    // row reads gate, tune, EQ, compressor, de-esser.
    const int slots[] { 1, 3, 4, 5, 6, 7, 8, 2, 0 };
    const char* switchIds[] { "tune.enabled",  "comp.enabled",  "deess.enabled", "sat.enabled", "verb.enabled",
                              "delay.enabled", "drive.enabled", "eq.enabled",    "gate.enabled" };
    ui().selectTab (0);
    for (int k = 0; k < Interface::numModules; ++k)
    {
        // Toggle order follows switchIds, not the on-screen card order.
        auto& toggle = *ui().enableToggles[(size_t) k];
        EXPECT_EQ (toggle.getComponentID(), switchIds[k]);
        EXPECT_TRUE (toggle.isVisible()) << k;
        EXPECT_TRUE (ui().openButtons[(size_t) k].isVisible()) << k;
        const auto slot = slots[k];
        EXPECT_EQ (harness::designBounds (toggle, ui()),
                   juce::Rectangle<int> (117 + 213 * (slot % 5), 269 + 161 * (slot / 5), 115, 36));
        EXPECT_EQ (harness::designBounds (ui().openButtons[(size_t) k], ui()),
                   juce::Rectangle<int> (42 + 213 * (slot % 5), 314 + 161 * (slot / 5), 182, 32));
    }
    EXPECT_TRUE (ui().chainOrderBox.isVisible());

    // Each card's "Open controls" opens its own module.
    for (int k = 0; k < Interface::numModules; ++k)
    {
        ui().selectTab (0);
        ui().openButtons[(size_t) k].triggerClick();
        harness::pumpUntil ([&] { return ui().page == k + 1; });
        EXPECT_EQ (ui().page, k + 1) << switchIds[k];
    }

    // On a module's own page only that module's switch shows, moved to the page header at its own
    // bounds; the open buttons and chain order box are hidden.
    ui().selectTab (5);
    for (int k = 0; k < Interface::numModules; ++k)
    {
        EXPECT_EQ (ui().enableToggles[(size_t) k]->isVisible(), k == 4) << k;
        EXPECT_FALSE (ui().openButtons[(size_t) k].isVisible());
    }
    EXPECT_EQ (harness::designBounds (*ui().enableToggles[4], ui()), juce::Rectangle<int> (932, 153, 144, 61));
    EXPECT_FALSE (ui().chainOrderBox.isVisible());

    ui().selectTab (10);
    for (int k = 0; k < Interface::numModules; ++k)
        EXPECT_FALSE (ui().enableToggles[(size_t) k]->isVisible());
}

TEST_F (EditorTest, CustomScaleNotesFollowTheMaskAndToggleOneBitPerGesture)
{
    ui().selectTab (1);
    // The counter must be attached before the click so the click's gesture pair is caught.
    GestureCount gestures (&parameter ("tune.customMask"));

    // 4095 sets all twelve low bits, one per pitch class, so every note button lights.
    setPlain ("tune.customMask", 4095.0f);
    for (auto& b : ui().noteButtons)
        EXPECT_TRUE (b.getToggleState());

    // Clicking C clears bit 0, 4095 to 4094, inside exactly one begin and end pair.
    ui().noteButtons[0].triggerClick();
    harness::pumpUntil ([&] { return gestures.ended == 1; });
    EXPECT_EQ ((int) plain ("tune.customMask"), 4094);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_FALSE (ui().noteButtons[0].getToggleState());

    // 5 is bits 0 and 2, so only C and D stay lit; the buttons follow the parameter through the
    // message loop, so the check waits for them.
    setPlain ("tune.customMask", 5.0f);
    auto litNotes = [&]
    {
        juce::String lit;
        for (auto& b : ui().noteButtons)
            if (b.getToggleState())
                lit << b.getButtonText() << " ";
        return lit;
    };
    harness::pumpUntil ([&] { return litNotes() == "C D "; });
    EXPECT_EQ (litNotes(), "C D ");

    EXPECT_EQ (ui().noteButtons[1].getName(), "Custom scale C#");
    EXPECT_EQ (harness::tooltipOf (ui().noteButtons[1]), "Include C# in the Custom scale (absolute pitch class)");
    // Note buttons are 65 wide on a 72 pitch, so button 11 starts at 197 + 792 = 989.
    EXPECT_EQ (harness::designBounds (ui().noteButtons[11], ui()), juce::Rectangle<int> (197 + 72 * 11, 546, 65, 29));
}

TEST_F (EditorTest, SaturationBandCountGreysCrossoversAndFallsBackToBandOne)
{
    ui().selectTab (4);
    // Advanced mode shows the per-band controls checked below; the basic-mode case later toggles
    // it back.
    ui().toggleAdvanced();
    setPlain ("sat.bands", 5.0f);
    ui().timerCallback();
    // Across the three counts checked, 5 enables all of controls 3 to 7, 1 enables only control 3
    // and 0 enables none.
    for (size_t i = 3; i < 8; ++i)
    {
        EXPECT_TRUE (ui().pages[4][i]->isEnabled()) << i;
        EXPECT_FLOAT_EQ (ui().pages[4][i]->getAlpha(), 1.0f);
    }

    // Picking band 4 retargets the shared band controls to that band's parameters rather than
    // showing new components.
    ui().satBandBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (ui().satBandControls[0]->getComponentID(), "sat.b4.drive");

    // With no bands only item 1 stays selectable, and the selection falls back to band 1 through
    // the message loop.
    setPlain ("sat.bands", 0.0f);
    ui().timerCallback();
    for (size_t i = 3; i < 8; ++i)
    {
        EXPECT_FALSE (ui().pages[4][i]->isEnabled()) << i;
        EXPECT_NEAR (ui().pages[4][i]->getAlpha(), 0.36f, 0.005f);
    }
    EXPECT_TRUE (ui().satBandBox.isItemEnabled (1));
    EXPECT_FALSE (ui().satBandBox.isItemEnabled (2));
    harness::pumpUntil ([&] { return ui().satBandControls[0]->getComponentID() == "sat.b1.drive"; });
    EXPECT_EQ (ui().satBandBox.getSelectedId(), 1);
    EXPECT_EQ (ui().satBandControls[0]->getComponentID(), "sat.b1.drive");
    EXPECT_TRUE (ui().satBandControls[0]->isVisible());

    // In basic mode the same fall-back leaves the band controls hidden under the basic row.
    ui().toggleAdvanced();
    setPlain ("sat.bands", 5.0f);
    ui().timerCallback();
    // Band 6 is chosen silently so no retargeting happens yet; dropping the count to 1 then leaves
    // the selection out of range.
    ui().satBandBox.setSelectedId (6, juce::dontSendNotification);
    setPlain ("sat.bands", 1.0f);
    ui().timerCallback();
    harness::pumpUntil ([&] { return ui().satBandControls[0]->getComponentID() == "sat.b1.drive"; });
    EXPECT_EQ (ui().satBandControls[0]->getComponentID(), "sat.b1.drive");
    // The fallback still retargets the controls, but basic mode keeps them and the band box
    // hidden.
    for (auto& c : ui().satBandControls)
        EXPECT_FALSE (c->isVisible());
    EXPECT_FALSE (ui().satBandBox.isVisible());
    EXPECT_TRUE (ui().pages[4][3]->isEnabled());
    EXPECT_FALSE (ui().pages[4][4]->isEnabled());
}

TEST_F (EditorTest, DelaySyncSwapsTimeAndDivisionWithinOneTick)
{
    ui().selectTab (6);
    // The sequence on, off, on checks both transitions, each within a single timer tick.
    for (const bool sync : { true, false, true })
    {
        setPlain ("delay.sync", sync ? 1.0f : 0.0f);
        ui().timerCallback();
        // Time is control 0 and division control 4 on the delay page; whichever is inactive is
        // disabled and dimmed to 0.4.
        auto& time = *ui().pages[6][0];
        auto& division = *ui().pages[6][4];
        EXPECT_EQ (time.getComponentID(), "delay.time");
        EXPECT_EQ (time.isEnabled(), ! sync) << on (sync);
        EXPECT_FLOAT_EQ (time.getAlpha(), sync ? 0.4f : 1.0f);
        EXPECT_EQ (division.isEnabled(), sync);
        EXPECT_FLOAT_EQ (division.getAlpha(), sync ? 1.0f : 0.4f);
    }
}

TEST_F (EditorTest, PresetBoxFollowsTheHostWithoutApplyingAndDropsAPickInTheSameTick)
{
    // A program set through the processor shows as ID 3, one above the index.
    processor->setCurrentProgram (2);
    ui().timerCallback();
    EXPECT_EQ (ui().presetBox.getSelectedId(), 3);

    // A program index set elsewhere (as a state restore does) shows without being applied.
    setPlain ("comp.threshold", -7.0f);
    // Writing the index directly applies no preset, so the edited threshold must survive while the
    // box still shows 6.
    processor->currentProgram = 5;
    ui().timerCallback();
    EXPECT_EQ (ui().presetBox.getSelectedId(), 6);
    EXPECT_FLOAT_EQ (plain ("comp.threshold"), -7.0f);

    // The host changes the program, and the user's pick arrives before the timer has looked.
    processor->currentProgram = 1;
    ui().presetBox.setSelectedId (9, juce::sendNotificationSync);
    EXPECT_EQ (ui().presetBox.getSelectedId(), 2);
    EXPECT_EQ (processor->currentProgram.load(), 1);
    EXPECT_FLOAT_EQ (plain ("comp.threshold"), -7.0f);

    // A plain pick applies the program.
    ui().presetBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (processor->currentProgram.load(), 3);
    EXPECT_EQ (ui().shownProgram, 3);
}

TEST_F (EditorTest, FlagsFollowThePageAndTheEditorsLife)
{
    ui().selectTab (8);
    EXPECT_TRUE (processor->eqAnalyserEnabled.load());
    ASSERT_NE (ui().eqInstrument, nullptr);
    EXPECT_TRUE (ui().eqInstrument->isTimerRunning());

    // A node drag left open on the graph is closed when the page changes.
    GestureCount freq (&parameter ("eq.b1.freq")), gain (&parameter ("eq.b1.gain"));
    parameter ("eq.b1.freq").beginChangeGesture();
    parameter ("eq.b1.gain").beginChangeGesture();
    ui().eqInstrument->dragging = true;

    ui().selectTab (3);
    EXPECT_FALSE (processor->eqAnalyserEnabled.load());
    EXPECT_FALSE (ui().eqInstrument->isTimerRunning());
    EXPECT_FALSE (ui().eqInstrument->dragging);
    EXPECT_EQ (freq.ended, 1);
    EXPECT_EQ (gain.ended, 1);

    ui().selectTab (8);
    EXPECT_TRUE (processor->eqAnalyserEnabled.load());
    // Destroying the editor clears both flags even while the EQ page was showing.
    editor.reset();
    EXPECT_FALSE (processor->editorOpen.load());
    EXPECT_FALSE (processor->eqAnalyserEnabled.load());
}

TEST_F (EditorTest, MetersQuantiseAndFormat)
{
    struct Case
    {
        float in, stored;
    };
    // Readings are clamped to 0..1000 and kept to four decimals: NaN and negatives give 0,
    // 0.000049 rounds to 0, 0.12344 to 0.1234 and 5000 clamps to 1000.
    for (const auto& c : { Case { std::nanf (""), 0.0f }, Case { -0.5f, 0.0f }, Case { 0.000049f, 0.0f },
                           Case { 2.0f, 2.0f }, Case { 5000.0f, 1000.0f }, Case { 0.12344f, 0.1234f } })
        EXPECT_FLOAT_EQ (Interface::quantiseMeter (c.in), c.stored) << c.in;

    // Levels print as 20 log10 with one decimal: 0.5 gives -6.02, shown -6.0; 0.99999 gives about
    // -0.0001, shown as 0.0; zero shows -inf.
    EXPECT_EQ (Interface::levelText (1.0f), "0.0 dBFS");
    EXPECT_EQ (Interface::levelText (0.99999f), "0.0 dBFS");
    EXPECT_EQ (Interface::levelText (0.5f), "-6.0 dBFS");
    EXPECT_EQ (Interface::levelText (0.001f), "-60.0 dBFS");
    EXPECT_EQ (Interface::levelText (0.0f), "-inf dBFS");
    EXPECT_EQ (Interface::reductionText (30.0f), "30.0 dB");
    EXPECT_EQ (Interface::reductionText (0.0f), "0.0 dB");

    // Full and empty bars, read from the rendered surface (the bar is 10 high at y 647).
    processor->inputLevel = 1.0f;
    processor->outputLevel = 0.001f;
    processor->compReductionDb = 30.0f;
    processor->deEssReductionDb = 0.0f;
    ui().timerCallback();
    EXPECT_FLOAT_EQ (ui().meters[0], 1.0f);
    const auto image = harness::snapshot (ui());
    harness::saveSnapshot (image, "meters-full-empty-full-empty");
    EXPECT_TRUE (harness::hasColourAt (image, { 170.0f, 652.0f }, orv::editor::phosphor));
    EXPECT_TRUE (harness::hasColourAt (image, { 313.0f, 652.0f }, orv::editor::shadow));
    EXPECT_TRUE (harness::hasColourAt (image, { 456.0f, 652.0f }, orv::editor::accent));
    EXPECT_TRUE (harness::hasColourAt (image, { 490.0f, 652.0f }, orv::editor::shadow));
}

TEST_F (EditorTest, PitchDisplayQuantisesAndDescribes)
{
    ui().selectTab (1);
    auto& pitch = ui().pitchInstrument;
    EXPECT_TRUE (pitch.isVisible());
    EXPECT_EQ (harness::designBounds (pitch, ui()), juce::Rectangle<int> (395, 202, 330, 334));

    // 60.004 is kept to hundredths, 60.00, and note 60 is named C4.
    processor->detectedNote = 60.004f;
    processor->targetNote = 60.0f;
    processor->pitchConfidence = 0.9f;
    ui().timerCallback();
    EXPECT_FLOAT_EQ (pitch.detectedNote, 60.0f);
    EXPECT_EQ (pitch.getDescription(), "Detected C4, target C4");

    // Rounds to the same hundredth: no change, even in the description.
    pitch.setDescription ("unchanged");
    processor->detectedNote = 59.996f;
    ui().timerCallback();
    EXPECT_EQ (pitch.getDescription(), "unchanged");

    // Both a note too high and NaN reset the display to -1 with the no-voice text.
    for (const auto bad : { 130.0f, std::nanf ("") })
    {
        processor->detectedNote = bad;
        ui().timerCallback();
        EXPECT_FLOAT_EQ (pitch.detectedNote, -1.0f);
        EXPECT_EQ (pitch.getDescription(), "No voiced input");
    }

    // NaN confidence reads as 0 and a negative target as -1, printed as "--"; note 61 is C#4.
    processor->pitchConfidence = std::nanf ("");
    processor->targetNote = -5.0f;
    processor->detectedNote = 61.0f;
    ui().timerCallback();
    EXPECT_FLOAT_EQ (pitch.confidence, 0.0f);
    EXPECT_FLOAT_EQ (pitch.targetNote, -1.0f);
    EXPECT_EQ (pitch.getDescription(), "Detected C#4, target --");
}

TEST_F (EditorTest, OpeningAndClosingRepeatedlyLeavesTheFlagsRight)
{
    // Twelve cycles with i % 11 visit every page once and page 0 again; only page 8 turns the
    // analyser on, and the pump lets queued messages run between editors.
    for (int i = 0; i < 12; ++i)
    {
        editor.reset();
        EXPECT_FALSE (processor->editorOpen.load());
        EXPECT_FALSE (processor->eqAnalyserEnabled.load());
        open();
        EXPECT_TRUE (processor->editorOpen.load());
        EXPECT_EQ (ui().page, 10);
        ui().selectTab (i % 11);
        EXPECT_EQ (processor->eqAnalyserEnabled.load(), i % 11 == 8);
        harness::pumpMessages (5);
    }
}
