// Page building, the basic/Advanced disclosure, the band controls and the surface's layout and
// background, page by page.

#include "EQInstrument.h"
#include "GatePage.h"
#include "SurfaceFixture.h"
#include "WrenlyPage.h"

#include <map>
#include <tuple>

using namespace surface_test;
using Interface = OndrelEditor::Interface;

namespace
{
// One row of the visibility table: on the given page and mode, each space-separated id in shownIds
// must be shown and each in hiddenIds hidden. An underscore stands for a space, so Open_controls
// means "Open controls".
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

// Rows are applied in order on one fixture, and the Advanced flag is kept per page, so a row
// leaves its page in that mode for any later row or check.
TEST_F (EditorTest, VisibilityPerPageInBasicAndAdvancedModes)
{
    for (const auto& d : disclosures)
    {
        ui().selectTab (d.page);
        // toggleAdvanced is called only when the page's stored flag differs, so the same loop can
        // put a page in either mode.
        if (ui().advanced[(size_t) d.page] != d.advanced)
            ui().toggleAdvanced();
        // Adds the page and mode to every failure message.
        const auto where = "page " + juce::String (d.page) + (d.advanced ? " advanced" : " basic");

        for (auto id : juce::StringArray::fromTokens (d.shownIds, " ", ""))
            EXPECT_TRUE (shown (id.replaceCharacter ('_', ' '))) << where << ": " << id;
        for (auto id : juce::StringArray::fromTokens (d.hiddenIds, " ", ""))
            EXPECT_FALSE (shown (id.replaceCharacter ('_', ' '))) << where << ": " << id;
    }

    // The satBand and EQ band boxes by page and mode.
    ui().selectTab (4);
    // Page 4 is still in Advanced from its table row, so the saturation band box is visible here
    // and the EQ box is not.
    EXPECT_TRUE (ui().satBandBox.isVisible());
    EXPECT_FALSE (ui().eqBandBox.isVisible());
    // Toggling page 4 back to basic hides the saturation band box.
    ui().toggleAdvanced();
    EXPECT_FALSE (ui().satBandBox.isVisible());
    ui().selectTab (8);
    // Page 8 has no Advanced row and is in basic mode. It shows its EQ band box, and the
    // saturation box stays hidden off its own page.
    EXPECT_TRUE (ui().eqBandBox.isVisible());
    EXPECT_FALSE (ui().satBandBox.isVisible());
}

// A page's controls are built on its first visit and then kept. Revisiting page 3 keeps the same
// first control and 9 controls, while page 5, not yet selected, has none.
TEST_F (EditorTest, PagesAreBuiltOnceAndAdvancedIsPerPage)
{
    ui().selectTab (3);
    auto* first = ui().pages[3][0].get();
    ui().selectTab (0);
    ui().selectTab (3);
    // Nine matches the de-esser rows listed in the captions test, which include the Advanced
    // controls.
    EXPECT_EQ (ui().pages[3].size(), 9u);
    EXPECT_EQ (ui().pages[3][0].get(), first);
    EXPECT_EQ (ui().pages[5].size(), 0u);

    // Enabling Advanced on page 5 sets advancedButton. Page 6 keeps its own false flag, so the
    // button turns off and delay.lowcut stays hidden.
    ui().selectTab (5);
    ui().toggleAdvanced();
    EXPECT_TRUE (ui().advancedButton.getToggleState());
    ui().selectTab (6);
    EXPECT_FALSE (ui().advanced[6]);
    EXPECT_FALSE (ui().advancedButton.getToggleState());
    EXPECT_FALSE (shown ("delay.lowcut"));
    // Returning to page 5 restores both the button and the Advanced controls from that page's
    // stored flag.
    ui().selectTab (5);
    EXPECT_TRUE (ui().advancedButton.getToggleState());
    EXPECT_TRUE (shown ("verb.duck"));

    // The gate page takes the flag itself.
    ui().selectTab (9);
    // Page 9 must create gatePage when it is selected; the ASSERT stops the test before the
    // pointer is dereferenced.
    ASSERT_NE (ui().gatePage, nullptr);
    EXPECT_FALSE (ui().gatePage->advanced);
    ui().toggleAdvanced();
    EXPECT_TRUE (ui().gatePage->advanced);
}

// Checks each control's rectangle, as harness::designBounds reports it relative to ui(), on the
// given page and mode.
TEST_F (EditorTest, ModuleRectangles)
{
    struct Place
    {
        int page;
        bool advanced;
        const char* id;
        juce::Rectangle<int> bounds;
    };
    // In the basic rows the drive columns step by 203 and are 187 wide, leaving 16 between them.
    // The compressor and delay columns step by 169 with width 153, and the saturation row steps by
    // 338.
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

    // Uses the same select-then-toggle pattern, so rows for one page can move it between modes in
    // any order.
    for (const auto& p : places)
    {
        ui().selectTab (p.page);
        if (ui().advanced[(size_t) p.page] != p.advanced)
            ui().toggleAdvanced();
        auto* c = find (p.id);
        // A missing id ends this test here, since the next line dereferences c.
        ASSERT_NE (c, nullptr) << p.id;
        EXPECT_EQ (harness::designBounds (*c, ui()), p.bounds) << p.id << (p.advanced ? " advanced" : " basic");
    }

    ui().selectTab (8);
    // The EQ graph and the band box on page 8 are placed as whole components, outside the Control
    // lists.
    EXPECT_EQ (harness::designBounds (*ui().eqInstrument, ui()), juce::Rectangle<int> (27, 203, 790, 235));
    EXPECT_EQ (harness::designBounds (ui().eqBandBox, ui()), juce::Rectangle<int> (52, 482, 151, 35));
    ui().selectTab (9);
    // The gate page and the page on tab 10 take the same 1060 × 374 rectangle at (30, 203).
    EXPECT_EQ (harness::designBounds (*ui().gatePage, ui()), juce::Rectangle<int> (30, 203, 1060, 374));
    ui().selectTab (10);
    EXPECT_EQ (harness::designBounds (*ui().wrenlyPage, ui()), juce::Rectangle<int> (30, 203, 1060, 374));
    ui().selectTab (4);
    EXPECT_EQ (harness::designBounds (ui().satBandBox, ui()), juce::Rectangle<int> (61, 420, 152, 35));
}

// Band box ids are 1-based. Choosing 5 rebinds the four band controls to eq.b5 and sets the
// graph's selectedBand to 4, its 0-based index.
TEST_F (EditorTest, EQBandBoxAndGraphFollowEachOther)
{
    ui().selectTab (8);
    ui().eqBandBox.setSelectedId (5, juce::sendNotificationSync);
    const char* ids[] { "eq.b5.freq", "eq.b5.gain", "eq.b5.q", "eq.b5.type" };
    ASSERT_EQ (ui().eqBandControls.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (ui().eqBandControls[i]->getComponentID(), ids[i]);
    EXPECT_EQ (ui().eqInstrument->selectedBand, 4);
    // The frequency control shows no decimals and the Q control shows two.
    EXPECT_EQ (ui().eqBandControls[0]->getDecimalPlaces(), 0);
    EXPECT_EQ (ui().eqBandControls[2]->getDecimalPlaces(), 2);

    // Choosing in the graph rebinds once: the surface's children change as often as for one
    // rebind from the box.
    struct ChildChanges : juce::ComponentListener
    {
        // Counts each child added to or removed from the surface, which measures how much
        // rebuilding one band change causes.
        void componentChildrenChanged (juce::Component&) override { ++count; }
        int count = 0;
    } changes;
    ui().addComponentListener (&changes);
    ui().eqBandBox.setSelectedId (6, juce::sendNotificationSync);
    // perRebind is the count for one rebind started from the box. A graph selection that also
    // updated the box and rebound a second time would double it.
    const auto perRebind = changes.count;
    EXPECT_GT (perRebind, 0);
    changes.count = 0;
    // selectBand takes a 0-based index, so 2 selects box id 3 and binds eq.b3.
    ui().eqInstrument->selectBand (2);
    // The listener is removed before changes leaves scope at the end of the test, while ui() lives
    // on in the fixture.
    ui().removeComponentListener (&changes);
    EXPECT_EQ (changes.count, perRebind);
    EXPECT_EQ (ui().eqBandBox.getSelectedId(), 3);
    EXPECT_EQ (ui().eqBandControls[1]->getComponentID(), "eq.b3.gain");
}

// A drag begun on a band control must end its parameter gesture when a rebind destroys that
// control, so the begun and ended counts stay paired.
TEST_F (EditorTest, BandControlDestroyedMidDragEndsItsGesture)
{
    ui().selectTab (8);
    GestureCount gain (&parameter ("eq.b1.gain"));
    auto& slider = ui().eqBandControls[1]->slider;
    ASSERT_EQ (ui().eqBandControls[1]->getComponentID(), "eq.b1.gain");
    // Pressing the slider's centre starts one gesture on eq.b1.gain, which gain counts.
    slider.mouseDown (harness::mouseEvent (slider, slider.getLocalBounds().getCentre().toFloat()));
    EXPECT_EQ (gain.begun, 1);

    // Switching to band 2 replaces the eq.b1 controls while the mouse is still down.
    ui().eqBandBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (gain.ended, 1);

    // The same on the saturation page, when host automation of the band count drops the band.
    ui().selectTab (4);
    ui().toggleAdvanced();
    // Raises sat.bands and runs the timer by hand, so the editor picks up the value before band 3
    // is chosen in Advanced mode.
    setPlain ("sat.bands", 5.0f);
    ui().timerCallback();
    ui().satBandBox.setSelectedId (3, juce::sendNotificationSync);
    GestureCount drive (&parameter ("sat.b3.drive"));
    auto& knob = ui().satBandControls[0]->slider;
    knob.mouseDown (harness::mouseEvent (knob, knob.getLocalBounds().getCentre().toFloat()));
    EXPECT_EQ (drive.begun, 1);
    // Dropping sat.bands to 1 removes band 3 while its knob is held.
    setPlain ("sat.bands", 1.0f);
    ui().timerCallback();
    // The rebind may finish only after pending messages run, so the test pumps until the control
    // is sat.b1.drive and the gesture has ended once.
    harness::pumpUntil ([&] { return ui().satBandControls[0]->getComponentID() == "sat.b1.drive" && drive.ended == 1; });
    EXPECT_EQ (ui().satBandControls[0]->getComponentID(), "sat.b1.drive");
    EXPECT_EQ (drive.ended, 1);
}

// onContinueOffline must be set. Calling it selects page 0 and hides the page it belongs to.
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
    // (5, 5) lies outside every panel, on the bare chassis.
    EXPECT_TRUE (harness::hasColourAt (image, { 5.0f, 5.0f }, orv::editor::chassis));
    // Inside the first card, between category label and divider line: raised panel face.
    EXPECT_TRUE (harness::hasColourAt (image, { 60.0f, 285.0f }, orv::editor::panelFace));
    // Inside the footer frame, an inset panel.
    EXPECT_TRUE (harness::hasColourAt (image, { 620.0f, 600.0f }, orv::editor::chassis));

    // A second editor renders the overview from the image the first one made.
    const auto first = ui().surface;
    // A second processor and editor reuse the rendered overview. getPixelData compares the shared
    // image data itself, so equal pointers mean the same image, not merely equal pixels.
    OndrelProcessor other;
    std::unique_ptr<OndrelEditor> second (dynamic_cast<OndrelEditor*> (other.createEditor()));
    second->content->selectTab (0);
    EXPECT_EQ (second->content->surface.getPixelData(), first.getPixelData());
    second.reset();

    // Selecting another page gives the surface a different image. It measures 2240 × 1480, twice
    // the 1120 × 740 editor size used at scale 1.0 below.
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
        // Resizes the editor to 1120 × 740 times the scale, rounded: 1680 × 1110 at 1.5.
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
                // The pixel (3, 3) must be chassis on every page, in both modes and at both
                // scales.
                EXPECT_TRUE (harness::hasColourAt (image, { 3.0f, 3.0f }, orv::editor::chassis)) << name;
            }
    }
}

// Every card, panel and static text of the background, by where a user sees it. Fills are read
// from the rendered surface with its children; texts from the surface's own painting, each
// compared glyph by glyph with the expected words drawn in the same face into the same rectangle.
TEST_F (EditorTest, EveryPaintedCardPanelAndLabelSitsInItsRectangle)
{
    // Literal ARGB values that the rendered pixels are compared with; none of them is taken from
    // the orv::editor palette.
    const juce::Colour chassis { 0xff0b0d08 }, face { 0xff14170f }, ink { 0xffeceedd }, muted { 0xffa6ab94 };
    const auto centredLeft = juce::Justification::centredLeft;
    const auto centredRight = juce::Justification::centredRight;

    // Each entry names one static text: the page and mode it shows in, its rectangle, words, face
    // size and weight, colour and justification. A size of 0 selects measurementFace at 11 instead
    // of face.
    struct Label
    {
        int page;
        bool advanced;
        juce::Rectangle<int> area;
        juce::String text;
        float size;
        bool bold;
        juce::Colour colour;
        juce::Justification justification;
    };
    std::vector<Label> labels {
        { 3, false, { 73, 19, 310, 42 }, "Ondrel+", 30.0f, true, ink, centredLeft },
        { 3, false, { 33, 62, 365, 19 }, "Quorrel Co: Project Ambrel Vosk", 13.0f, false, muted, centredLeft },
        { 3, false, { 439, 15, 230, 17 }, "Factory preset", 11.0f, false, muted, centredLeft },
        { 5, false, { 52, 602, 450, 19 }, "Signal & output", 12.0f, true, ink, centredLeft },
        { 5, false, { 32, 716, 1058, 15 }, "Ondrel+  1.1.0", 9.5f, false, muted, centredLeft },
        { 0, false, { 35, 548, 115, 20 }, "DYNAMICS ORDER", 9.0f, true, muted, centredLeft },
        { 1, false, { 765, 228, 297, 24 }, "Keep the melody. Shape the character.", 12.0f, false, muted, centredLeft },
        { 1, true, { 40, 550, 146, 20 }, "CUSTOM SCALE", 9.0f, true, muted, centredLeft },
        { 8, false, { 52, 454, 151, 19 }, "Selected band", 11.0f, true, ink, centredLeft },
        { 8, false, { 52, 536, 168, 17 }, "Drag bands. Scroll Q.", 9.0f, false, muted, centredLeft },
        { 4, true, { 62, 396, 154, 17 }, "EDIT BAND", 9.0f, true, muted, centredLeft },
        { 6, true, { 52, 539, 970, 16 }, "Host sync follows the session tempo. Time is used when sync is off.", 9.0f, false,
          muted, centredLeft },
        { 7, true, { 52, 539, 970, 16 }, "Blend character in parallel. Trim output to match perceived loudness.", 9.0f,
          false, muted, centredLeft },
    };

    // Page titles and sub-titles: the overview's sub-title is right-aligned in a wide box.
    const char* titles[] { "Vocal stages", "OrvTune", "OrvComp", "OrvDeEss", "OrvSat", "OrvVerb",
                           "OrvDelay",     "OrvDrive", "OrvEQ", "OrvGate",  "Wrenly" };
    const char* subtitles[] { "Nine stages / One vocal", "Pitch & expression",  "Weight & movement",
                              "Sibilance & clarity",     "Harmonics & texture", "Space & depth",
                              "Rhythm & repeats",        "Colour & character",  "Seven-band parametric equalizer",
                              "Dynamics & noise control", "Describe a sound. Shape your chain." };
    // Every one of the 11 pages gets a bold 25-high title at (69, 161) and a subtitle starting at
    // x 380.
    for (int p = 0; p < 11; ++p)
    {
        labels.push_back ({ p, false, { 69, 161, 300, 31 }, titles[p], 25.0f, true, ink, centredLeft });
        // Only page 0's subtitle box widens to 696 and right-aligns its text; every other page
        // uses a 390-wide box aligned left.
        labels.push_back ({ p, false, p == 0 ? juce::Rectangle<int> (380, 169, 696, 18) : juce::Rectangle<int> (380, 169, 390, 18),
                            subtitles[p], 12.0f, false, muted, p == 0 ? centredRight : centredLeft });
    }

    // Basic-mode hints of pages 2 to 7.
    const char* guidance[] { "Start with Threshold and Ratio. Use Makeup to match the output level.",
                             "Find the harsh consonants, then lower Threshold until they settle.",
                             "Add harmonic weight. Advanced unlocks separate bands and crossover controls.",
                             "Set the space, tail and wet balance. Advanced shapes the reverb tone.",
                             "Choose a repeat and feedback amount. Advanced shapes tone and vocal ducking.",
                             "Choose the character, add drive, then match the output level." };
    // Pages 2 to 7 each show, in basic mode, a hint at y 236 and a pointer to Advanced at y 515.
    // guidance[p - 2] maps page 2 to the first hint.
    for (int p = 2; p <= 7; ++p)
    {
        labels.push_back ({ p, false, { 54, 236, 1000, 23 }, guidance[p - 2], 12.0f, false, muted, centredLeft });
        labels.push_back ({ p, false, { 54, 515, 1000, 22 }, "More shaping controls in Advanced.", 11.0f, false, muted,
                            centredLeft });
    }

    // The overview's cards, slot by slot: gate, tune, EQ, compressor, de-esser; then saturation,
    // reverb, delay, distortion.
    struct Card
    {
        const char *name, *category, *tagline;
    };
    const Card cards[] {
        { "OrvGate", "NOISE GATE", "Quiet between phrases." }, { "OrvTune", "PITCH", "Lock the melody." },
        { "OrvEQ", "PARAMETRIC EQ", "Find your balance." },    { "OrvComp", "COMPRESSION", "Hold every word." },
        { "OrvDeEss", "DE-ESSING", "Tame the edge." },         { "OrvSat", "MULTIBAND", "Shape harmonics." },
        { "OrvVerb", "REVERB", "Give it space." },             { "OrvDelay", "DELAY", "Find the rhythm." },
        { "OrvDrive", "DISTORTION", "Make a mark." },
    };
    // Cards sit in two rows: five across with a 213 step, then four more 161 lower. Slot 6, for
    // example, has x0 = 213 and y0 = 161, which puts its name at (290, 380).
    for (int s = 0; s < 9; ++s)
    {
        const auto x0 = 213 * (s % 5), y0 = s < 5 ? 0 : 161;
        labels.push_back ({ 0, false, { 77 + x0, 219 + y0, 146, 29 }, cards[s].name, 19.0f, true, ink, centredLeft });
        labels.push_back ({ 0, false, { 48 + x0, 254 + y0, 175, 16 }, cards[s].category, 8.0f, true, muted, centredLeft });
        labels.push_back ({ 0, false, { 47 + x0, 299 + y0, 176, 16 }, cards[s].tagline, 10.0f, false, muted, centredLeft });
    }

    // The footer meters' captions and, with nothing measured, their readouts.
    const char* meterLabels[] { "INPUT", "OUTPUT", "COMP REDUCTION", "DE-ESS REDUCTION" };
    // The readouts are what the meters show with no signal yet. Their size of 0 selects
    // measurementFace.
    const char* readouts[] { "-inf dBFS", "-inf dBFS", "0.0 dB", "0.0 dB" };
    for (int m = 0; m < 4; ++m)
    {
        const auto x = 53 + 143 * m;
        labels.push_back ({ 2, false, { x, 627, 122, 20 }, meterLabels[m], 10.0f, true, muted, centredLeft });
        labels.push_back ({ 2, false, { x, 661, 122, 29 }, readouts[m], 0.0f, false, ink, centredLeft });
    }

    // One rendering per page and mode, of the surface alone or with its children.
    std::map<std::tuple<int, bool, bool>, juce::Image> renderings;
    // Renders each page, mode and children flag at most once, on first request. std::map keeps its
    // elements in place on insertion, so the returned references stay valid.
    const auto rendered = [&] (int page, bool advanced, bool withChildren) -> const juce::Image&
    {
        auto& image = renderings[{ page, advanced, withChildren }];
        if (! image.isValid())
        {
            ui().selectTab (page);
            if (ui().advanced[(size_t) page] != advanced)
                ui().toggleAdvanced();
            // Images without children come from paintOnly at scale 2, which holds the surface's
            // own painting; images with children come from snapshot.
            image = withChildren ? harness::snapshot (ui()) : harness::paintOnly (ui(), 2.0f);
        }
        return image;
    };

    for (const auto& l : labels)
    {
        // Each expected text is drawn in the same face the editor should use and compared glyph by
        // glyph inside l.area.
        const auto font = l.size > 0.0f ? orv::editor::face (l.size, l.bold) : orv::editor::measurementFace (11.0f);
        EXPECT_TRUE (harness::hasTextAt (rendered (l.page, l.advanced, false), l.area, l.text, font, l.colour,
                                         l.justification, 2.0f))
            << "page " << l.page << (l.advanced ? " advanced" : " basic");
    }

    // Fills, with the children drawn over them: raised panels inside, the chassis between.
    struct Fill
    {
        int page;
        juce::Point<float> at;
        juce::Colour colour;
    };
    // Paired points straddle panel edges. On page 1, x 375 must be face and x 387 chassis, so the
    // panel ends between the two.
    std::vector<Fill> fills {
        { 1, { 40, 520 }, face },      { 1, { 375, 300 }, face },     { 1, { 387, 300 }, chassis },
        { 1, { 745, 520 }, face },     { 1, { 1080, 300 }, face },    { 1, { 560, 540 }, chassis },
        { 8, { 36, 500 }, face },      { 8, { 1084, 500 }, face },    { 8, { 560, 444 }, chassis },
        { 8, { 560, 566 }, chassis },
    };
    // Pages 2 to 7 are checked at the same five points: both side edges, y 556 inside the lower
    // panel, and y 566 and y 211 on the chassis.
    for (int p = 2; p <= 7; ++p)
        for (const auto& f : { Fill { p, { 36, 400 }, face }, Fill { p, { 1084, 400 }, face },
                               Fill { p, { 560, 556 }, face }, Fill { p, { 560, 566 }, chassis },
                               Fill { p, { 560, 211 }, chassis } })
            fills.push_back (f);
    // For each card slot there are three points inside it (left, middle and x0 + 228) and three
    // outside it: x0 + 240 to the right, y 203 above and y 362 below. Each is offset like the
    // card's labels.
    for (int s = 0; s < 9; ++s)
    {
        const auto x0 = 213.0f * (float) (s % 5), y0 = s < 5 ? 0.0f : 161.0f;
        fills.push_back ({ 0, { 40 + x0, 290 + y0 }, face });
        fills.push_back ({ 0, { 100 + x0, 290 + y0 }, face });
        fills.push_back ({ 0, { 228 + x0, 350 + y0 }, face });
        fills.push_back ({ 0, { 240 + x0, 290 + y0 }, chassis });
        fills.push_back ({ 0, { 130 + x0, 203 + y0 }, chassis });
        fills.push_back ({ 0, { 130 + x0, 362 + y0 }, chassis });
    }

    // Fills are read in basic mode with the children drawn, so a control that covered one of these
    // points would fail the check.
    for (const auto& f : fills)
        EXPECT_TRUE (harness::hasColourAt (rendered (f.page, false, true), f.at, f.colour))
            << "page " << f.page << " at " << f.at.toString();
}

// The captions, kinds and units a user reads on each module page, in page order.
TEST_F (EditorTest, EveryPageShowsItsCaptionsKindsAndUnitsInOrder)
{
    using Kind = Interface::Control::Kind;
    const auto S = Kind::Slider, C = Kind::Choice, T = Kind::Toggle;
    struct Row
    {
        const char *id, *caption;
        Kind kind;
        const char* suffix;
    };
    // pages[p] lists every control of page p in creation order, including controls that are hidden
    // in basic mode, such as tune.tracking and tune.midi.
    const std::vector<std::vector<Row>> pages {
        { { "inputGain", "Input", S, " dB" }, { "outputGain", "Output", S, " dB" }, { "mix", "Parallel mix", S, " %" } },
        { { "tune.key", "Key", C, "" }, { "tune.scale", "Scale", C, "" }, { "tune.speed", "Retune speed", S, " ms" },
          { "tune.amount", "Correction", S, " %" }, { "tune.humanize", "Humanize", S, " %" },
          { "tune.transpose", "Transpose", S, " st" }, { "tune.tracking", "Tracking", S, " %" },
          { "tune.vibrato", "Vibrato depth", S, " ct" }, { "tune.vibratoRate", "Vibrato rate", S, " Hz" },
          { "tune.midi", "MIDI target", T, "" } },
        { { "comp.threshold", "Threshold", S, " dB" }, { "comp.ratio", "Ratio", C, "" }, { "comp.attack", "Attack", C, "" },
          { "comp.release", "Release", S, " ms" }, { "comp.knee", "Knee", C, "" }, { "comp.makeup", "Makeup", S, " dB" },
          { "comp.mix", "Parallel mix", S, " %" }, { "comp.type", "Detector", C, "" }, { "comp.thrust", "Thrust", C, "" },
          { "comp.link", "Stereo link", S, " %" } },
        { { "deess.frequency", "Frequency", S, " Hz" }, { "deess.threshold", "Threshold", S, " dB" },
          { "deess.range", "Max reduction", S, " dB" }, { "deess.mode", "Processing", C, "" },
          { "deess.filter", "Detector filter", C, "" }, { "deess.listen", "Listen", T, "" }, { "deess.ratio", "Ratio", S, ":1" },
          { "deess.attack", "Attack", S, " ms" }, { "deess.release", "Release", S, " ms" } },
        { { "sat.bands", "Band count", C, "" }, { "sat.drive", "Global drive", S, " dB" }, { "sat.mix", "Parallel mix", S, " %" },
          { "sat.cross1", "Split 1", S, " Hz" }, { "sat.cross2", "Split 2", S, " Hz" }, { "sat.cross3", "Split 3", S, " Hz" },
          { "sat.cross4", "Split 4", S, " Hz" }, { "sat.cross5", "Split 5", S, " Hz" } },
        { { "verb.size", "Room size", S, " %" }, { "verb.decay", "Decay", S, " s" }, { "verb.predelay", "Pre-delay", S, " ms" },
          { "verb.mix", "Wet mix", S, " %" }, { "verb.damping", "Damping", S, " Hz" }, { "verb.lowcut", "Low cut", S, " Hz" },
          { "verb.width", "Stereo width", S, " %" }, { "verb.duck", "Vocal ducking", S, " %" } },
        { { "delay.time", "Delay time", S, " ms" }, { "delay.feedback", "Feedback", S, " %" }, { "delay.mix", "Wet mix", S, " %" },
          { "delay.mode", "Character", C, "" }, { "delay.division", "Beat division", C, "" },
          { "delay.lowcut", "Low cut", S, " Hz" }, { "delay.highcut", "High cut", S, " Hz" },
          { "delay.duck", "Vocal ducking", S, " %" }, { "delay.sync", "Host sync", T, "" } },
        { { "drive.amount", "Drive", S, " dB" }, { "drive.tone", "Tone", S, " Hz" }, { "drive.bias", "Asymmetry", S, "" },
          { "drive.output", "Output trim", S, " dB" }, { "drive.mix", "Parallel mix", S, " %" },
          { "drive.style", "Character", C, "" } },
    };
    // The controls of the chosen band: saturation band 3, EQ band 5.
    const std::vector<Row> satBand { { "sat.b3.drive", "Band drive", S, " dB" }, { "sat.b3.mix", "Band mix", S, " %" },
                                     { "sat.b3.level", "Band level", S, " dB" }, { "sat.b3.style", "Colour", C, "" } };
    const std::vector<Row> eqBand { { "eq.b5.freq", "Frequency", S, " Hz" }, { "eq.b5.gain", "Gain", S, " dB" },
                                    { "eq.b5.q", "Q / resonance", S, "" }, { "eq.b5.type", "Filter type", C, "" } };

    // Compares controls with rows one to one: the count, the component id, the label and component
    // name (both equal to the caption), the kind, and for sliders the text suffix.
    const auto expectRows = [] (const std::vector<std::unique_ptr<Interface::Control>>& controls,
                                const std::vector<Row>& rows, const juce::String& where)
    {
        // A fatal assertion inside the lambda returns only from the lambda, so a count mismatch
        // skips that page's rows and the loop goes on.
        ASSERT_EQ (controls.size(), rows.size()) << where;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& c = *controls[i];
            EXPECT_EQ (c.getComponentID(), rows[i].id) << where << " #" << i;
            EXPECT_EQ (c.label, rows[i].caption) << rows[i].id;
            EXPECT_EQ (c.getName(), rows[i].caption) << rows[i].id;
            EXPECT_EQ (c.kind, rows[i].kind) << rows[i].id;
            if (rows[i].kind == Kind::Slider)
                EXPECT_EQ (c.slider.getTextValueSuffix(), rows[i].suffix) << rows[i].id;
        }
    };

    // Each page is selected first, because its controls are only built on its first visit.
    for (size_t p = 0; p < pages.size(); ++p)
    {
        ui().selectTab ((int) p);
        expectRows (ui().pages[p], pages[p], "page " + juce::String ((int) p));
    }

    // Choosing saturation band 3 needs Advanced mode on this fresh fixture and at least that many
    // bands, so sat.bands is raised and the timer is run first.
    ui().selectTab (4);
    ui().toggleAdvanced();
    setPlain ("sat.bands", 5.0f);
    ui().timerCallback();
    ui().satBandBox.setSelectedId (3, juce::sendNotificationSync);
    expectRows (ui().satBandControls, satBand, "saturation band");
    ui().selectTab (8);
    ui().eqBandBox.setSelectedId (5, juce::sendNotificationSync);
    expectRows (ui().eqBandControls, eqBand, "EQ band");

    // The band boxes' items and the module switches' captions.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (ui().eqBandBox.getItemText (i), "Band " + juce::String (i + 1));
    // The EQ box lists seven bands and the saturation box six, named from Band 1 at index 0.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (ui().satBandBox.getItemText (i), "Band " + juce::String (i + 1));
    // Every module switch carries the exact caption "Enabled", which switchCaption turns into
    // Active or Bypassed.
    for (auto& toggle : ui().enableToggles)
        EXPECT_EQ (toggle->label, "Enabled");
}
