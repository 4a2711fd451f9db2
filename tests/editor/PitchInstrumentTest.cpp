/*
 * Tests PitchInstrument's static readout, which turns a detected note, target note and confidence
 * into texts, a needle x, lit segments and key indices, and its static keyBounds key geometry.
 * Other tests set the public detectedNote, targetNote and confidence fields on a sized component
 * and check the harness snapshots. Those checks find keys through the same readout and keyBounds,
 * so colour probes follow the layout and do not hard-code key positions. Snapshots are taken only
 * after setSize.
 */
#include "EditorHarness.h"
#include "EditorLook.h"
#include "PitchInstrument.h"

#include <cmath>
#include <limits>

using namespace orv::editor;

namespace
{
constexpr float width = 330.0f; // the size the surface gives the display
constexpr float height = 334.0f;
// Marks "no note", the same value a fresh component holds in detectedNote and targetNote.
constexpr float none = -1.0f;
// Exercises non-finite input, which the table expects to read as no voice, or as no target.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// The scale runs 27 px in from each edge: -100 ct maps to 27, 0 ct to 27 + 100 × 276 / 200 = 165
// (half of 330), and +100 ct to 303.
float needleAtCents (float cents) { return 27.0f + (cents + 100.0f) * (width - 54.0f) / 200.0f; }

struct PitchCase
{
    const char* name;
    float detected, target, confidence;
    const char* note;
    const char* cents;
    const char* hint;
    // segments counts the lit confidence bars, out of the ten probed below; firstKey is the
    // leftmost key of a 24-key window; litKey and markedKey are -1 when nothing is shown.
    int segments, firstKey, litKey, markedKey;
    float needleCents; // where the needle stands on the scale (ignored when not voiced)
};

juce::Point<float> centreOfKey (const PitchInstrument::Readout& r, int note, bool& black)
{
    // The key offset is counted from the window's first key; keyBounds reports through black
    // whether that offset is a black key.
    const auto key = PitchInstrument::keyBounds (r.firstKey, note - r.firstKey, width, black);
    // Clear of black keys, the C labels and the target dot.
    return black ? juce::Point<float> { key.getCentreX(), 290.0f } : juce::Point<float> { key.getX() + 2.5f, 305.0f };
}
} // namespace

TEST (PitchInstrument, ReadoutTable)
{
    // Worked rows: 61.8 against target 60 shows D4 and +180 ct, with the needle clamped at +100.
    // The note text rounds halves up (60.5 gives C#4), while the lit key rounds them to even (59.5
    // and 60.5 both light 60). Segments follow confidence × 10 rounded, so 0.949 gives 9 and 0.95
    // gives 10. Texts round cents, so +0.5 shows "0 ct" and +0.6 shows "+1 ct", but the needle
    // keeps the unrounded value.
    const PitchCase cases[] = {
        { "idle", none, none, 0.0f, "--", "AWAITING VOICE", "Sing or play a vocal", 0, 48, -1, -1, 0 },
        { "NaN is no voice", notANumber, none, 1.0f, "--", "AWAITING VOICE", "Sing or play a vocal", 0, 48, -1, -1, 0 },
        { "infinity is no voice", std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 1.0f,
          "--", "AWAITING VOICE", "Sing or play a vocal", 0, 48, -1, -1, 0 },
        { "NaN target is none", 60.0f, notANumber, 0.0f, "C4", "0 ct", "Sing or play a vocal", 0, 48, 60, -1, 0 },
        { "negative is no voice", -0.01f, none, 1.0f, "--", "AWAITING VOICE", "Sing or play a vocal", 0, 48, -1, -1, 0 },
        { "sharp C4", 60.3f, none, 0.05f, "C4", "+30 ct", "Sing or play a vocal", 1, 48, 60, -1, 30 },
        { "59.5 rounds up, key even", 59.5f, none, 0.0f, "C4", "-50 ct", "Sing or play a vocal", 0, 48, 60, -1, -50 },
        { "60.5 rounds up, key even", 60.5f, none, 0.0f, "C#4", "-50 ct", "Sing or play a vocal", 0, 48, 60, -1, -50 },
        { "far from target", 61.8f, 60.0f, 1.0f, "D4", "+180 ct", "Target  C4", 10, 48, 62, 60, 100 },
        { "flat of target", 63.75f, 64.0f, 0.949f, "E4", "-25 ct", "Target  E4", 9, 48, 64, 64, -25 },
        { "target without voice", none, 64.0f, 1.0f, "--", "AWAITING VOICE", "Sing or play a vocal", 0, 48, -1, -1, 0 },
        { "top of the range", 125.0f, none, 0.95f, "F9", "0 ct", "Sing or play a vocal", 10, 108, 125, -1, 0 },
        { "bottom of the range", 5.0f, none, 0.15f, "F-1", "0 ct", "Sing or play a vocal", 2, 0, 5, -1, 0 },
        { "centre from the higher target", 58.0f, 73.0f, 0.0f, "A#3", "-1500 ct", "Target  C#5", 0, 60, 58, 73, -100 },
        { "half a cent has no sign", 0.005f, 0.0f, 0.0f, "C-1", "0 ct", "Target  C-1", 0, 0, 0, 0, 0.5f },
        { "0.6 cent has one", 0.006f, 0.0f, 0.0f, "C-1", "+1 ct", "Target  C-1", 0, 0, 0, 0, 0.6f },
        { "small flat deviation", 59.996f, 60.0f, 0.0f, "C4", "0 ct", "Target  C4", 0, 48, 60, 60, -0.4f },
    };

    for (const auto& c : cases)
    {
        // Names the failing row, since all rows share one loop.
        SCOPED_TRACE (c.name);
        const auto r = PitchInstrument::readout (c.detected, c.target, c.confidence, width);
        EXPECT_EQ (r.noteText, c.note);
        EXPECT_EQ (r.centsText, c.cents);
        EXPECT_EQ (r.hintText, c.hint);
        EXPECT_EQ (r.litSegments, c.segments);
        EXPECT_EQ (r.firstKey, c.firstKey);
        EXPECT_EQ (r.litKey, c.litKey);
        EXPECT_EQ (r.markedKey, c.markedKey);
        // The needle is checked only when voiced; idle rows carry a needleCents of 0 that is never
        // compared.
        if (r.voiced)
        {
            EXPECT_NEAR (r.needleX, needleAtCents (c.needleCents), 0.01f);
        }
    }
}

TEST (PitchInstrument, NeedleAndKeysLandOnTheScale)
{
    // 60 against target 61 is -100 ct, the left end; against 58 it is +200 ct, clamped to the
    // right end at width - 27.
    EXPECT_NEAR (PitchInstrument::readout (60.0f, 61.0f, 0, width).needleX, 27.0f, 1e-4f);      // -100 ct
    EXPECT_NEAR (PitchInstrument::readout (60.0f, 60.0f, 0, width).needleX, width / 2, 1e-4f);  // centre
    EXPECT_NEAR (PitchInstrument::readout (60.0f, 58.0f, 0, width).needleX, width - 27, 1e-4f); // clamped

    // Fourteen white keys share the width less a 17 px margin on each side: (330 - 34) / 14 ≈
    // 21.14 px each.
    const float kw = (width - 34.0f) / 14.0f;
    bool black = false;
    auto c = PitchInstrument::keyBounds (48, 0, width, black);
    EXPECT_FALSE (black);
    // White keys fill 96% of their slot and are 39 px tall from y 280.
    EXPECT_EQ (c, juce::Rectangle<float> (17.0f, 280.0f, 0.96f * kw, 39.0f));
    auto cSharp = PitchInstrument::keyBounds (48, 1, width, black);
    EXPECT_TRUE (black);
    EXPECT_NEAR (cSharp.getX(), 17.0f + 0.7f * kw, 1e-4f);
    // A black key is 0.61 of the white key's 39 px height.
    EXPECT_NEAR (cSharp.getHeight(), 23.79f, 1e-4f);
    // Offset 23 is B, the fourteenth white key, so its left edge is 13 slots in and it must end
    // inside the right margin.
    auto lastB = PitchInstrument::keyBounds (48, 23, width, black);
    EXPECT_FALSE (black);
    EXPECT_NEAR (lastB.getX(), 17.0f + 13.0f * kw, 1e-4f);
    EXPECT_LE (lastB.getRight(), width - 17.0f);
}

TEST (PitchInstrument, StartsIdleAndCachesItsBackgroundAtTwiceItsSize)
{
    PitchInstrument display;
    EXPECT_EQ (display.detectedNote, -1.0f);
    EXPECT_EQ (display.targetNote, -1.0f);
    EXPECT_EQ (display.confidence, 0.0f);
    EXPECT_FALSE (display.background.isValid());

    // The cached background is invalid until sized, then built at 2× the component size: 660 × 668
    // RGB.
    display.setSize ((int) width, (int) height);
    EXPECT_EQ (display.background.getWidth(), 660);
    EXPECT_EQ (display.background.getHeight(), 668);
    EXPECT_EQ (display.background.getFormat(), juce::Image::RGB);
}

// The fixed texts, each where it belongs: the scale reads -100 on the left, 0 ct in the middle
// and +100 on the right; an idle display asks for a voice.
TEST (PitchInstrument, ScaleLabelsAndCaptionsSitWhereTheyBelong)
{
    PitchInstrument display;
    display.setSize ((int) width, (int) height);
    // Rendered at scale 2, so hasTextAt receives the same scale to map label areas to pixels.
    const auto image = harness::snapshot (display, 2.0f);
    const juce::Colour ink { 0xffeceedd }, muted { 0xffa6ab94 };

    struct Label
    {
        juce::Rectangle<int> area;
        const char* text;
        juce::Font font;
        juce::Colour colour;
        juce::Justification justification;
    };
    const int w = (int) width;
    const Label labels[] {
        { { 19, 15, 180, 22 }, "Live pitch", face (13.0f, true), ink, juce::Justification::centredLeft },
        { { 22, 215, 54, 16 }, "-100", measurementFace (10.0f), muted, juce::Justification::centredLeft },
        { { w / 2 - 27, 215, 54, 16 }, "0 ct", measurementFace (10.0f), muted, juce::Justification::centred },
        { { w - 76, 215, 54, 16 }, "+100", measurementFace (10.0f), muted, juce::Justification::centredRight },
        { { 19, 250, 110, 16 }, "TRACKING", face (9.0f, true), muted, juce::Justification::centredLeft },
        { { 20, 166, w - 40, 19 }, "Sing or play a vocal", face (11.0f), muted, juce::Justification::centred },
    };
    for (const auto& l : labels)
        EXPECT_TRUE (harness::hasTextAt (image, l.area, l.text, l.font, l.colour, l.justification, 2.0f));

    // The two ends differ only in their sign.
    EXPECT_FALSE (harness::hasTextAt (image, labels[1].area, "+100", measurementFace (10.0f), muted,
                                      juce::Justification::centredLeft, 2.0f));
    EXPECT_FALSE (harness::hasTextAt (image, labels[3].area, "-100", measurementFace (10.0f), muted,
                                      juce::Justification::centredRight, 2.0f));
}

TEST (PitchInstrument, PaintsLiveElements)
{
    PitchInstrument display;
    display.setSize ((int) width, (int) height);
    const auto whiteKey = juce::Colour (0xff626b73);
    // With the needle clamped to +100 ct it stands at x = 303; y 208 samples its foot.
    const juce::Point<float> needleFoot { width - 27.0f, 208.0f }; // below the last tick, inside the needle

    // Idle: no needle, every segment dark, nothing lit on keys 48..71.
    {
        auto image = harness::snapshot (display);
        EXPECT_FALSE (harness::containsColour (image, { 20.0f, 206.0f, width - 40.0f, 5.0f }, phosphor));
        // Ten segments sit 9 px apart, from width - 113 to width - 32, on the TRACKING row.
        for (int k = 0; k < 10; ++k)
            EXPECT_TRUE (harness::hasColourAt (image, { width - 113.0f + 9.0f * (float) k, 257.5f }, shadow)) << k;
        const auto r = PitchInstrument::readout (-1, -1, 0, width);
        bool black = false;
        EXPECT_TRUE (harness::hasColourAt (image, centreOfKey (r, 60, black), whiteKey));
        // Key 61 is black and is drawn in the chassis colour when unlit.
        EXPECT_TRUE (harness::hasColourAt (image, centreOfKey (r, 61, black), chassis));
    }

    // A sung D4 aiming at C4: needle at the right end, key 62 lit, key 60 marked, all segments lit.
    {
        display.detectedNote = 61.8f;
        display.targetNote = 60.0f;
        display.confidence = 1.0f;
        auto image = harness::snapshot (display);
        EXPECT_TRUE (harness::hasColourAt (image, needleFoot, phosphor));
        for (int k = 0; k < 10; ++k)
            EXPECT_TRUE (harness::hasColourAt (image, { width - 113.0f + 9.0f * (float) k, 257.5f }, phosphor)) << k;

        const auto r = PitchInstrument::readout (61.8f, 60.0f, 1.0f, width);
        bool black = false;
        EXPECT_TRUE (harness::hasColourAt (image, centreOfKey (r, 62, black), phosphor));
        EXPECT_TRUE (harness::hasColourAt (image, centreOfKey (r, 60, black), whiteKey));
        const auto marked = PitchInstrument::keyBounds (48, 12, width, black);
        EXPECT_TRUE (harness::hasColourAt (image, { marked.getCentreX(), 280.0f + 39.0f - 6.5f }, accent));
    }

    // Confidence 0.05 lights exactly the first segment.
    {
        display.detectedNote = 60.0f;
        display.targetNote = -1.0f;
        display.confidence = 0.05f;
        auto image = harness::snapshot (display);
        EXPECT_TRUE (harness::hasColourAt (image, { width - 113.0f, 257.5f }, phosphor));
        EXPECT_TRUE (harness::hasColourAt (image, { width - 104.0f, 257.5f }, shadow));
        // Note 60 with no target is 0 ct, so the needle sits at the centre and the right end stays
        // dark.
        EXPECT_FALSE (harness::hasColourAt (image, needleFoot, phosphor));
    }

    // Note 125: keys above 127 are dimmed, the keys below are not.
    {
        display.detectedNote = 125.0f;
        auto image = harness::snapshot (display);
        const auto r = PitchInstrument::readout (125.0f, -1, 0, width);
        bool black = false;
        // Keys above MIDI 127 get shadow at 70% alpha over the normal white key colour; with
        // firstKey 108, key 129 is inside the window.
        const auto dimmedWhite = whiteKey.overlaidWith (shadow.withAlpha (0.7f));
        EXPECT_TRUE (harness::hasColourAt (image, centreOfKey (r, 129, black), dimmedWhite));
        EXPECT_TRUE (harness::hasColourAt (image, centreOfKey (r, 127, black), whiteKey));
        EXPECT_TRUE (harness::hasColourAt (image, centreOfKey (r, 125, black), phosphor));
    }
}

TEST (PitchInstrument, Snapshots)
{
    PitchInstrument display;
    display.setSize ((int) width, (int) height);
    // The fields are reset at the start of each pass because the same component is reused across
    // both scales.
    for (float scale : { 1.0f, 1.5f })
    {
        display.detectedNote = -1.0f;
        display.targetNote = -1.0f;
        display.confidence = 0.0f;
        harness::snapshotAndSave (display, "pitch-idle", scale);

        display.detectedNote = 61.8f;
        display.targetNote = 62.0f;
        display.confidence = 0.72f;
        harness::snapshotAndSave (display, "pitch-sung", scale);

        display.detectedNote = 125.0f;
        display.targetNote = -1.0f;
        display.confidence = 0.95f;
        harness::snapshotAndSave (display, "pitch-top", scale);
    }
    // This test only saves images; SUCCEED records that reaching the end is the pass.
    SUCCEED();
}
