// Page building, the basic/Advanced disclosure, the band controls and the surface's layout and
// background, page by page.

#include "EQInstrument.h"
#include "GatePage.h"
#include "SurfaceFixture.h"
#include "WrenlyPage.h"

using namespace surface_test;
using Interface = OndrelEditor::Interface;

namespace
{
struct Disclosure
{
    int page;
    bool advanced;
    const char* shownIds;  // every one visible
    const char* hiddenIds; // every one hidden
};

// Controls per page, the basic sets, band boxes, switches, "Open controls" and the footer knobs.
const Disclosure disclosures[] {
    { 0, false, "inputGain outputGain mix tune.enabled gate.enabled Open_controls", "advanced.controls tune.key C" },
    { 1, false, "tune.key tune.scale tune.speed tune.amount tune.humanize tune.transpose C B tune.enabled "
                "advanced.controls inputGain",
      "tune.tracking tune.vibrato tune.vibratoRate tune.midi comp.enabled Open_controls" },
    { 1, true, "tune.tracking tune.vibrato tune.vibratoRate tune.midi tune.humanize", "" },
    { 2, false, "comp.threshold comp.ratio comp.attack comp.release comp.makeup comp.mix comp.enabled",
      "comp.knee comp.type comp.thrust comp.link" },
    { 2, true, "comp.knee comp.type comp.thrust comp.link comp.mix", "" },
    { 3, false, "deess.frequency deess.threshold deess.range deess.mode",
      "deess.filter deess.listen deess.ratio deess.attack deess.release" },
    { 3, true, "deess.filter deess.listen deess.ratio deess.attack deess.release", "" },
    { 4, false, "sat.bands sat.drive sat.mix", "sat.cross1 sat.cross5 sat.b1.drive sat.b1.style" },
    { 4, true, "sat.cross1 sat.cross5 sat.b1.drive sat.b1.mix sat.b1.level sat.b1.style", "" },
    { 5, false, "verb.size verb.decay verb.predelay verb.mix", "verb.damping verb.lowcut verb.width verb.duck" },
    { 5, true, "verb.damping verb.lowcut verb.width verb.duck", "" },
    { 6, false, "delay.time delay.feedback delay.mix delay.mode delay.division delay.sync",
      "delay.lowcut delay.highcut delay.duck" },
    { 6, true, "delay.lowcut delay.highcut delay.duck delay.sync", "" },
    { 7, false, "drive.amount drive.tone drive.output drive.mix drive.style", "drive.bias" },
    { 7, true, "drive.bias drive.style", "" },
    { 8, false, "eq.b1.freq eq.b1.gain eq.b1.q eq.b1.type eq.enabled mix", "advanced.controls sat.b1.drive" },
    { 9, false, "gate.enabled advanced.controls outputGain", "eq.b1.freq tune.key" },
    { 10, false, "inputGain", "advanced.controls gate.enabled tune.enabled" },
};
} // namespace

TEST_F (EditorTest, VisibilityPerPageInBasicAndAdvancedModes)
{
    for (const auto& d : disclosures)
    {
        ui().selectTab (d.page);
        if (ui().advanced[(size_t) d.page] != d.advanced)
            ui().toggleAdvanced();
        const auto where = "page " + juce::String (d.page) + (d.advanced ? " advanced" : " basic");

        for (auto id : juce::StringArray::fromTokens (d.shownIds, " ", ""))
            EXPECT_TRUE (shown (id.replaceCharacter ('_', ' '))) << where << ": " << id;
        for (auto id : juce::StringArray::fromTokens (d.hiddenIds, " ", ""))
            EXPECT_FALSE (shown (id.replaceCharacter ('_', ' '))) << where << ": " << id;
    }

    // The satBand and EQ band boxes by page and mode.
    ui().selectTab (4);
    EXPECT_TRUE (ui().satBandBox.isVisible());
    EXPECT_FALSE (ui().eqBandBox.isVisible());
    ui().toggleAdvanced();
    EXPECT_FALSE (ui().satBandBox.isVisible());
    ui().selectTab (8);
    EXPECT_TRUE (ui().eqBandBox.isVisible());
    EXPECT_FALSE (ui().satBandBox.isVisible());
}

TEST_F (EditorTest, PagesAreBuiltOnceAndAdvancedIsPerPage)
{
    ui().selectTab (3);
    auto* first = ui().pages[3][0].get();
    ui().selectTab (0);
    ui().selectTab (3);
    EXPECT_EQ (ui().pages[3].size(), 9u);
    EXPECT_EQ (ui().pages[3][0].get(), first);
    EXPECT_EQ (ui().pages[5].size(), 0u);

    ui().selectTab (5);
    ui().toggleAdvanced();
    EXPECT_TRUE (ui().advancedButton.getToggleState());
    ui().selectTab (6);
    EXPECT_FALSE (ui().advanced[6]);
    EXPECT_FALSE (ui().advancedButton.getToggleState());
    EXPECT_FALSE (shown ("delay.lowcut"));
    ui().selectTab (5);
    EXPECT_TRUE (ui().advancedButton.getToggleState());
    EXPECT_TRUE (shown ("verb.duck"));

    // The gate page takes the flag itself.
    ui().selectTab (9);
    ASSERT_NE (ui().gatePage, nullptr);
    EXPECT_FALSE (ui().gatePage->advanced);
    ui().toggleAdvanced();
    EXPECT_TRUE (ui().gatePage->advanced);
}

TEST_F (EditorTest, ModuleRectangles)
{
    struct Place
    {
        int page;
        bool advanced;
        const char* id;
        juce::Rectangle<int> bounds;
    };
    const Place places[] {
        // Basic rows: d = 1016 / c.
        { 7, false, "drive.amount", { 52, 280, 187, 174 } },
        { 7, false, "drive.output", { 52 + 2 * 203, 280, 187, 174 } },
        { 7, false, "drive.style", { 52 + 4 * 203, 280, 187, 174 } },
        { 2, false, "comp.threshold", { 52, 280, 153, 174 } },
        { 2, false, "comp.makeup", { 52 + 4 * 169, 280, 153, 174 } },
        { 2, false, "comp.mix", { 52 + 5 * 169, 280, 153, 174 } },
        { 6, false, "delay.sync", { 52 + 5 * 169, 280, 153, 174 } },
        { 4, false, "sat.mix", { 52 + 2 * 338, 280, 322, 174 } },
        // Advanced grids.
        { 7, true, "drive.bias", { 50 + 2 * 339, 236, 318, 137 } },
        { 7, true, "drive.style", { 50 + 2 * 339, 236 + 152, 318, 137 } },
        { 5, true, "verb.damping", { 50, 236 + 152, 232, 137 } },
        { 2, true, "comp.link", { 50 + 4 * 207, 236 + 152, 186, 137 } },
        { 4, true, "sat.cross5", { 49 + 128 * 7, 230, 119, 131 } },
        { 4, true, "sat.b1.style", { 271 + 198 * 3, 390, 174, 139 } },
        // The tune page's two panels.
        { 1, false, "tune.humanize", { 764, 274, 142, 156 } },
        { 1, false, "tune.transpose", { 923, 274, 142, 156 } },
        { 1, false, "tune.speed", { 49, 297, 153, 141 } },
        { 1, true, "tune.humanize", { 746, 218, 150, 128 } },
        { 1, true, "tune.transpose", { 48, 438, 153, 97 } },
        { 1, true, "tune.midi", { 211, 447, 168, 87 } },
        // The EQ page.
        { 8, false, "eq.b1.type", { 233 + 210 * 3, 448, 195, 115 } },
    };

    for (const auto& p : places)
    {
        ui().selectTab (p.page);
        if (ui().advanced[(size_t) p.page] != p.advanced)
            ui().toggleAdvanced();
        auto* c = find (p.id);
        ASSERT_NE (c, nullptr) << p.id;
        EXPECT_EQ (harness::designBounds (*c, ui()), p.bounds) << p.id << (p.advanced ? " advanced" : " basic");
    }

    ui().selectTab (8);
    EXPECT_EQ (harness::designBounds (*ui().eqInstrument, ui()), juce::Rectangle<int> (27, 203, 790, 235));
    EXPECT_EQ (harness::designBounds (ui().eqBandBox, ui()), juce::Rectangle<int> (52, 482, 151, 35));
    ui().selectTab (9);
    EXPECT_EQ (harness::designBounds (*ui().gatePage, ui()), juce::Rectangle<int> (30, 203, 1060, 374));
    ui().selectTab (10);
    EXPECT_EQ (harness::designBounds (*ui().wrenlyPage, ui()), juce::Rectangle<int> (30, 203, 1060, 374));
    ui().selectTab (4);
    EXPECT_EQ (harness::designBounds (ui().satBandBox, ui()), juce::Rectangle<int> (61, 420, 152, 35));
}

TEST_F (EditorTest, EQBandBoxAndGraphFollowEachOther)
{
    ui().selectTab (8);
    ui().eqBandBox.setSelectedId (5, juce::sendNotificationSync);
    const char* ids[] { "eq.b5.freq", "eq.b5.gain", "eq.b5.q", "eq.b5.type" };
    ASSERT_EQ (ui().eqBandControls.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (ui().eqBandControls[i]->getComponentID(), ids[i]);
    EXPECT_EQ (ui().eqInstrument->selectedBand, 4);
    EXPECT_EQ (ui().eqBandControls[0]->getDecimalPlaces(), 0);
    EXPECT_EQ (ui().eqBandControls[2]->getDecimalPlaces(), 2);

    // Choosing in the graph rebinds once: the surface's children change as often as for one
    // rebind from the box.
    struct ChildChanges : juce::ComponentListener
    {
        void componentChildrenChanged (juce::Component&) override { ++count; }
        int count = 0;
    } changes;
    ui().addComponentListener (&changes);
    ui().eqBandBox.setSelectedId (6, juce::sendNotificationSync);
    const auto perRebind = changes.count;
    EXPECT_GT (perRebind, 0);
    changes.count = 0;
    ui().eqInstrument->selectBand (2);
    ui().removeComponentListener (&changes);
    EXPECT_EQ (changes.count, perRebind);
    EXPECT_EQ (ui().eqBandBox.getSelectedId(), 3);
    EXPECT_EQ (ui().eqBandControls[1]->getComponentID(), "eq.b3.gain");
}

TEST_F (EditorTest, BandControlDestroyedMidDragEndsItsGesture)
{
    ui().selectTab (8);
    GestureCount gain (&parameter ("eq.b1.gain"));
    auto& slider = ui().eqBandControls[1]->slider;
    ASSERT_EQ (ui().eqBandControls[1]->getComponentID(), "eq.b1.gain");
    slider.mouseDown (harness::mouseEvent (slider, slider.getLocalBounds().getCentre().toFloat()));
    EXPECT_EQ (gain.begun, 1);

    ui().eqBandBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (gain.ended, 1);

    // The same on the saturation page, when host automation of the band count drops the band.
    ui().selectTab (4);
    ui().toggleAdvanced();
    setPlain ("sat.bands", 5.0f);
    ui().timerCallback();
    ui().satBandBox.setSelectedId (3, juce::sendNotificationSync);
    GestureCount drive (&parameter ("sat.b3.drive"));
    auto& knob = ui().satBandControls[0]->slider;
    knob.mouseDown (harness::mouseEvent (knob, knob.getLocalBounds().getCentre().toFloat()));
    EXPECT_EQ (drive.begun, 1);
    setPlain ("sat.bands", 1.0f);
    ui().timerCallback();
    harness::pumpUntil ([&] { return ui().satBandControls[0]->getComponentID() == "sat.b1.drive" && drive.ended == 1; });
    EXPECT_EQ (ui().satBandControls[0]->getComponentID(), "sat.b1.drive");
    EXPECT_EQ (drive.ended, 1);
}

TEST_F (EditorTest, AssistantContinueOfflineReturnsToTheOverview)
{
    ASSERT_NE (ui().wrenlyPage, nullptr);
    ASSERT_TRUE (ui().wrenlyPage->onContinueOffline);
    ui().wrenlyPage->onContinueOffline();
    EXPECT_EQ (ui().page, 0);
    EXPECT_FALSE (ui().wrenlyPage->isVisible());
}

TEST_F (EditorTest, BackgroundFillsAndTheSharedOverview)
{
    ui().selectTab (0);
    auto image = harness::snapshot (ui());
    EXPECT_TRUE (harness::hasColourAt (image, { 5.0f, 5.0f }, orv::editor::chassis));
    // Inside the first card, between category label and divider line: raised panel face.
    EXPECT_TRUE (harness::hasColourAt (image, { 60.0f, 285.0f }, orv::editor::panelFace));
    // Inside the footer frame, an inset panel.
    EXPECT_TRUE (harness::hasColourAt (image, { 620.0f, 600.0f }, orv::editor::chassis));

    // A second editor renders the overview from the image the first one made.
    const auto first = ui().surface;
    OndrelProcessor other;
    std::unique_ptr<OndrelEditor> second (dynamic_cast<OndrelEditor*> (other.createEditor()));
    second->content->selectTab (0);
    EXPECT_EQ (second->content->surface.getPixelData(), first.getPixelData());
    second.reset();

    ui().selectTab (3);
    EXPECT_NE (ui().surface.getPixelData(), first.getPixelData());
    image = harness::snapshot (ui());
    EXPECT_TRUE (harness::hasColourAt (image, { 40.0f, 400.0f }, orv::editor::panelFace));
    EXPECT_EQ (ui().surface.getWidth(), 2240);
    EXPECT_EQ (ui().surface.getHeight(), 1480);
}

// Renders every page, basic and Advanced, at 1.0 and 1.5 times, into ONDREL_EDITOR_SNAPSHOTS
// when it is set, and checks the ground colour at a corner of each.
TEST_F (EditorTest, RendersEveryPage)
{
    for (const float scale : { 1.0f, 1.5f })
    {
        editor->setSize (juce::roundToInt (1120 * scale), juce::roundToInt (740 * scale));
        for (int p = 0; p < Interface::numPages; ++p)
            for (const bool adv : { false, true })
            {
                ui().selectTab (p);
                if (ui().advanced[(size_t) p] != adv)
                    ui().toggleAdvanced();
                const auto name = "page" + juce::String (p).paddedLeft ('0', 2) + (adv ? "-advanced" : "-basic")
                                  + "@" + juce::String (scale, 1) + "x";
                const auto image = harness::snapshot (*editor);
                harness::saveSnapshot (image, name);
                EXPECT_TRUE (harness::hasColourAt (image, { 3.0f, 3.0f }, orv::editor::chassis)) << name;
            }
    }
}
