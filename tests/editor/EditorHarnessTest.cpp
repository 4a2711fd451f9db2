/*
 * Checks hasTextAt against a caption that is painted either straight or through a double-size
 * cache, at two scales. The first test runs a table of near misses and exact matches through one
 * reused Caption, resetting every field before each snapshot. The second checks that an image with
 * no glyph record fails, and so does an area that holds no glyph origin, each with its own
 * message.
 */
#include "EditorHarness.h"
#include "EditorLook.h"

#include <optional>
#include <string>

using namespace orv::editor;

namespace
{
// Shared by two kinds of rows: one compares the hint with a copy that differs by one letter, and
// two compare it with itself, in full and cut short.
const char* const gateHint =
    "Quiet between phrases. Set Threshold above the room noise, then shape the opening and release.";

/** Paints one text with Graphics::drawText over the chassis colour, straight away or, as the
    editor's panels do, into a cached image at twice the size that goes to the screen through a
    ScreenCopy. */
struct Caption : juce::Component
{
    juce::String text;
    juce::Font font;
    juce::Colour colour;
    // Where draw puts the text, in the caption's own coordinates; rows with a shift move it away
    // from the area that hasTextAt checks.
    juce::Rectangle<int> area;
    juce::Justification justification = juce::Justification::centredLeft;
    bool cached = false;

    void paint (juce::Graphics& g) override
    {
        if (! cached)
        {
            draw (g);
            return;
        }
        // The image is twice the component's size, and the scale(2) transform below lets draw use
        // the same unscaled area on it, so the glyphs are recorded at double size.
        auto background = cacheImage (2 * getWidth(), 2 * getHeight());
        {
            juce::Graphics cache (background);
            cache.addTransform (juce::AffineTransform::scale (2.0f));
            draw (cache);
        }
        // Draws the cache back at the component's size, so hasTextAt must find glyphs that reached
        // the snapshot only through an intermediate image.
        ScreenCopy().draw (g, background, getWidth(), getHeight());
    }

    void draw (juce::Graphics& g) const
    {
        g.fillAll (chassis);
        g.setFont (font);
        g.setColour (colour);
        // The final true asks drawText for an ellipsis when the text is too wide; the last row,
        // 300 units wide, relies on it.
        g.drawText (text, area, justification, true);
    }
};
} // namespace

// Texts that differ by one digit, one letter, a moved glyph, a colour or a size are told apart;
// the same text in the same place, or one pixel off, matches.
TEST (EditorHarness, TellsOneGlyphFromAnother)
{
    const auto left = juce::Justification::centredLeft, centred = juce::Justification::centred,
               right = juce::Justification::centredRight;

    // hasTextAt is always called with `font`, muted and `area`, so paintedFont, paintedColour and
    // shift change only what is painted, and each makes a row a deliberate mismatch.
    struct Row
    {
        const char* painted;
        const char* expected;
        juce::Font font;
        juce::Rectangle<int> area;
        juce::Justification justification;
        bool matches;
        juce::Point<int> shift {}; // of the painted text from the expected area
        std::optional<juce::Font> paintedFont {};
        std::optional<juce::Colour> paintedColour {};
    };
    // Rows down to the blank line must fail: a changed digit, sign or letter, an extra glyph, a
    // 4-unit shift (the limit is 2), 9.5 against 9 (about 5.6 %, the limit is 2 %), bold, another
    // colour or another typeface. The rows after it must match, including 1-unit shifts.
    const Row rows[] {
        { "8.0 dB", "0.0 dB", measurementFace (11.0f), { 53, 12, 122, 29 }, left, false },
        { "-72.0 dB", "-12.0 dB", measurementFace (12.0f), { 20, 12, 90, 20 }, centred, false },
        { "-60 dBFS", "-90 dBFS", face (9.0f), { 23, 12, 100, 16 }, left, false },
        { "8 dBFS", "0 dBFS", face (9.0f), { 900, 12, 100, 16 }, right, false },
        { "7.5 s", "1.5 s", face (13.0f), { 40, 12, 80, 20 }, centred, false },
        { "50", "20", measurementFace (9.0f), { 60, 12, 36, 15 }, centred, false },
        { "-int dBFS", "-inf dBFS", measurementFace (11.0f), { 53, 12, 122, 29 }, left, false },
        { "Threshald", "Threshold", face (12.0f, true), { 10, 12, 150, 24 }, centred, false },
        { "Relaese", "Release", face (12.0f, true), { 10, 12, 150, 24 }, centred, false },
        { "OrvCamp", "OrvComp", face (19.0f, true), { 77, 8, 146, 29 }, left, false },
        { "DE-ESSIMG", "DE-ESSING", face (8.0f, true), { 48, 12, 175, 16 }, left, false },
        { "Quiet between phrases. Set Threshold above the roam noise, then shape the opening and release.", gateHint,
          face (12.0f), { 18, 8, 990, 28 }, left, false },
        { "-0.0 dB", "0.0 dB", measurementFace (11.0f), { 53, 12, 122, 29 }, left, false },
        { "0 dBFS", "0 dBFS", face (9.0f), { 900, 12, 100, 16 }, right, false, { -4, 0 } },
        { "-90 dBFS", "-90 dBFS", face (9.0f), { 23, 12, 100, 16 }, left, false, {}, face (9.5f) },
        { "-90 dBFS", "-90 dBFS", face (9.0f), { 23, 12, 100, 16 }, left, false, {}, face (9.0f, true) },
        { "-90 dBFS", "-90 dBFS", face (9.0f), { 23, 12, 100, 16 }, left, false, {}, {}, ink },
        { "20", "20", measurementFace (9.0f), { 60, 12, 36, 15 }, centred, false, {}, face (9.0f) },

        { "-90 dBFS", "-90 dBFS", face (9.0f), { 23, 12, 100, 16 }, left, true },
        { "0 dBFS", "0 dBFS", face (9.0f), { 900, 12, 100, 16 }, right, true },
        { "-inf dBFS", "-inf dBFS", measurementFace (11.0f), { 53, 12, 122, 29 }, left, true },
        { "OrvComp", "OrvComp", face (19.0f, true), { 77, 8, 146, 29 }, left, true },
        { "-12.0 dB", "-12.0 dB", measurementFace (12.0f), { 20, 12, 90, 20 }, centred, true, { 1, 0 } },
        { "DE-ESSING", "DE-ESSING", face (8.0f, true), { 48, 12, 175, 16 }, left, true, { 0, 1 } },
        { gateHint, gateHint, face (12.0f), { 18, 8, 990, 28 }, left, true },
        { gateHint, gateHint, face (12.0f), { 18, 8, 300, 28 }, left, true }, // shortened with an ellipsis
    };

    Caption caption;
    // 1040 wide so that the right-justified area at x 900 to 1000 and the 990-wide hint at x 18
    // both fit inside the caption.
    caption.setSize (1040, 44);
    // Each row runs four times: direct and cached, at scale 1 and 1.5, so non-integer scaling is
    // covered on both paths.
    for (const auto& row : rows)
        for (bool cached : { false, true })
            for (float scale : { 1.0f, 1.5f })
            {
                caption.text = row.painted;
                caption.font = row.paintedFont.value_or (row.font);
                caption.colour = row.paintedColour.value_or (muted);
                caption.area = row.area + row.shift;
                caption.justification = row.justification;
                caption.cached = cached;
                const auto result = harness::hasTextAt (harness::snapshot (caption, scale), row.area, row.expected,
                                                        row.font, muted, row.justification, scale);
                EXPECT_EQ ((bool) result, row.matches)
                    << "painted \"" << row.painted << "\", expected \"" << row.expected << "\" at scale " << scale
                    << (cached ? " through a cache" : "") << ": " << result.message();
            }
}

// An image from elsewhere carries no glyphs to compare, and a text whose glyphs all fall outside
// the area would compare nothing: both fail rather than pass unseen.
TEST (EditorHarness, RefusesWhatItCannotCompare)
{
    const auto left = juce::Justification::centredLeft;
    // Painted through a plain Graphics rather than snapshot, so the image carries no glyph record
    // even though it shows the text.
    juce::Image plain (juce::Image::RGB, 100, 20, true);
    {
        juce::Graphics g (plain);
        g.setFont (face (9.0f));
        g.setColour (muted);
        g.drawText ("0 dBFS", plain.getBounds(), left, true);
    }
    const auto unrecorded = harness::hasTextAt (plain, plain.getBounds(), "0 dBFS", face (9.0f), muted, left);
    EXPECT_FALSE (unrecorded);
    // The message is checked too, so the test fails if the result is false for some other reason.
    EXPECT_NE (std::string (unrecorded.message()).find ("carries no record"), std::string::npos) << unrecorded.message();

    Caption caption;
    caption.setSize (100, 20);
    caption.text = "0 dBFS";
    caption.font = face (9.0f);
    caption.colour = muted;
    caption.area = { 0, 0, 100, 20 };
    // A zero-height area cannot contain any glyph origin, so there would be nothing to compare.
    const auto outside = harness::hasTextAt (harness::snapshot (caption), { 0, 0, 100, 0 }, "0 dBFS", face (9.0f), muted,
                                             left);
    EXPECT_FALSE (outside);
    EXPECT_NE (std::string (outside.message()).find ("puts no glyph"), std::string::npos) << outside.message();
}
