/*
 * Draws the tune page's pitch display from three fields the surface writes: detected note, target
 * note and confidence. readout turns them into every text, needle position, segment count and key
 * index, and paint calls it afresh on each repaint before drawing over a cached background.
 * resized renders the static parts (panel, scan lines, cents scale and labels) into an image at
 * twice the component size, which paint copies through backgroundCopy. keyBounds lays out the
 * two-octave keyboard starting from readout's firstKey.
 */
#include "PitchInstrument.h"

#include "EditorLook.h"

#include <cmath>

namespace orv::editor
{

namespace
{
// Two octaves starting on a multiple of 12 hold 14 white keys, the divisor in keyBounds.
constexpr int numKeys = 24;
constexpr int numSegments = 10;
constexpr float keyTop = 280.0f;
constexpr float whiteKeyHeight = 39.0f;
constexpr float blackKeyHeight = 23.79f;
const juce::Colour whiteKeyColour { 0xff626b73 };

bool isBlackKey (int note) noexcept
{
    // The double modulo maps negative notes into 0..11 too, so -11 counts as black like 1.
    switch (((note % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

// The readout names notes with halves away from zero, the keyboard with ties to even: a sung
// 59.5 is called C4 against a reference of 60, and lights key 60 too.
// Both clamp first, so that no reading can overflow the conversion to int.
int nearestAwayFromZero (float v) noexcept { return (int) std::lround (juce::jlimit (-1.0e6f, 1.0e6f, v)); }
int nearestTiesToEven (float v) noexcept { return (int) std::nearbyint (juce::jlimit (-1.0e6f, 1.0e6f, v)); }
} // namespace

PitchInstrument::PitchInstrument() = default;
PitchInstrument::~PitchInstrument() = default;

PitchInstrument::Readout PitchInstrument::readout (float detected, float target, float confidenceValue, float width)
{
    Readout r;
    // NaN and infinities count as no reading, like negative values.
    r.voiced = std::isfinite (detected) && detected >= 0.0f;
    const bool hasTarget = std::isfinite (target) && target >= 0.0f;

    if (r.voiced)
    {
        // Without a target the reference is the nearest note, so the cents show deviation from it:
        // detected 60.3 gives reference 60 and about +30 cents.
        const float reference = hasTarget ? target : (float) nearestAwayFromZero (detected);
        r.cents = (detected - reference) * 100.0f;
        r.noteText = noteName (detected);
        // Ties to even, so that a deviation of exactly half a cent, which carries no plus sign,
        // reads "0 ct" rather than an unsigned "1 ct".
        r.centsText = juce::String (r.cents > 0.5f ? "+" : "") + juce::String (nearestTiesToEven (r.cents)) + " ct";
        // Cents clamp to ±100 and map linearly from x 27 to width - 27; on a 400-wide display 0 ct
        // lands at 200 and +100 at 373.
        r.needleX = 27.0f + (juce::jlimit (-100.0f, 100.0f, r.cents) + 100.0f) * (width - 54.0f) / 200.0f;

        // Thresholds 0.05, 0.15, ..., 0.95 as the nearest floats, so that a confidence of
        // 0.95f lights the tenth segment.
        for (int k = 0; k < numSegments; ++k)
            if (confidenceValue >= (float) ((2 * k + 1) / 20.0))
                r.litSegments = k + 1;
    }
    else
    {
        // The unvoiced case leaves cents and litSegments at 0; the centred needle is not drawn,
        // since paint draws it only when voiced.
        r.noteText = "--";
        r.centsText = "AWAITING VOICE";
        r.needleX = width * 0.5f;
    }

    r.hintText = r.voiced && hasTarget ? "Target  " + noteName (target) : juce::String ("Sing or play a vocal");

    // The keyboard follows the higher of detected and target, so both stay in view when they share
    // or neighbour an octave.
    bool hasCentre = true;
    float centre = 0.0f;
    if (r.voiced)
        centre = hasTarget ? juce::jmax (detected, target) : detected;
    else if (hasTarget)
        centre = target;
    else
        hasCentre = false;

    if (! hasCentre)
    {
        r.firstKey = 48;
    }
    else
    {
        const int rounded = nearestTiesToEven (centre);
        // The window starts one octave below the centre's octave: centre 74 gives 74 / 12 = 6, so
        // firstKey is 60 and keys 60..83 show; centre 130 gives firstKey 108, whose keys above 127
        // paint dims.
        r.firstKey = rounded < 12 ? 0 : 12 * (juce::jmin (rounded / 12, 10) - 1);
    }

    // Ties to even: detected 60.5 lights key 60.
    r.litKey = r.voiced ? nearestTiesToEven (detected) : -1;
    r.markedKey = r.voiced && hasTarget ? nearestTiesToEven (target) : -1;
    return r;
}

juce::Rectangle<float> PitchInstrument::keyBounds (int firstKey, int index, float width, bool& isBlack)
{
    // 14 white keys share the width minus 17 units of margin on each side; a 400-wide display
    // gives keys about 26.1 wide.
    const float kw = (width - 34.0f) / 14.0f;
    int whitesBefore = 0;
    for (int i = 0; i < index; ++i)
        if (! isBlackKey (firstKey + i))
            ++whitesBefore;

    isBlack = isBlackKey (firstKey + index);
    if (isBlack)
        return { 17.0f + ((float) whitesBefore - 0.3f) * kw, keyTop, 0.6f * kw, blackKeyHeight };
    return { 17.0f + (float) whitesBefore * kw, keyTop, 0.96f * kw, whiteKeyHeight };
}

void PitchInstrument::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // A zero-sized component drops the image rather than allocating an empty one.
    if (w <= 0 || h <= 0)
    {
        background = {};
        return;
    }

    background = cacheImage (2 * w, 2 * h);
    juce::Graphics g (background);
    // Scaling by 2 lets everything below be drawn in component units onto the double-size image.
    g.addTransform (juce::AffineTransform::scale (2.0f));
    const auto wf = (float) w;

    g.fillAll (chassis);
    panel (g, { 2.0f, 2.0f, wf - 4.0f, (float) h - 4.0f }, 12.0f, true);

    g.setColour (phosphor.withAlpha (0.025f));
    for (int y = 12; y <= 236; y += 4)
        g.fillRect (12.0f, (float) y, wf - 24.0f, 1.0f);

    g.setColour (ink);
    g.setFont (face (13.0f, true));
    g.drawText ("Live pitch", juce::Rectangle<int> (19, 15, 180, 22), juce::Justification::centredLeft, true);

    // Ticks sit at tenths of the same 27..w-27 span the needle uses; the centre tick is skipped
    // here and drawn taller in phosphor below.
    const int s = w - 54;
    for (int k = 0; k <= 10; ++k)
    {
        const int x = 27 + (k * s) / 10;
        if (k == 5)
            continue;
        g.setColour (shadow);
        g.drawVerticalLine (x, 196.0f, 204.0f);
    }
    g.setColour (phosphor.withAlpha (0.7f));
    g.drawVerticalLine (27 + s / 2, 196.0f, 212.0f);

    measurement (g, "-100", { 22, 215, 54, 16 }, 10.0f, muted, juce::Justification::centredLeft);
    measurement (g, "0 ct", { w / 2 - 27, 215, 54, 16 }, 10.0f, muted, juce::Justification::centred);
    measurement (g, "+100", { w - 76, 215, 54, 16 }, 10.0f, muted, juce::Justification::centredRight);

    g.setColour (shadow);
    g.drawHorizontalLine (243, 19.0f, wf - 19.0f);

    g.setColour (muted);
    g.setFont (face (9.0f, true));
    g.drawText ("TRACKING", juce::Rectangle<int> (19, 250, 110, 16), juce::Justification::centredLeft, true);
}

void PitchInstrument::paint (juce::Graphics& g)
{
    backgroundCopy.draw (g, background, getWidth(), getHeight());

    const int w = getWidth();
    const auto wf = (float) w;
    // Recomputed from the current fields on every paint, so the display and readout's tests cannot
    // disagree.
    const auto r = readout (detectedNote, targetNote, confidence, wf);
    const auto lineColour = r.voiced ? phosphor : muted;

    measurement (g, r.noteText, { 20, 47, w - 40, 81 }, 72.0f, lineColour, juce::Justification::centred);
    measurement (g, r.centsText, { 20, 132, w - 40, 24 }, r.voiced ? 20.0f : 12.0f, lineColour,
                 juce::Justification::centred);

    g.setColour (muted);
    g.setFont (face (11.0f, false));
    g.drawText (r.hintText, juce::Rectangle<int> (20, 166, w - 40, 19), juce::Justification::centred, true);

    if (r.voiced)
    {
        g.setColour (phosphor);
        g.fillRoundedRectangle (r.needleX - 2.0f, 192.0f, 4.0f, 19.0f, 2.0f);
    }

    for (int k = 0; k < numSegments; ++k)
    {
        g.setColour (k < r.litSegments ? phosphor : shadow);
        // Segments are right-aligned: the first starts at wf - 116 and the tenth ends at wf - 29.
        g.fillRoundedRectangle (wf - 116.0f + 9.0f * (float) k, 255.0f, 6.0f, 5.0f, 1.0f);
    }

    panel (g, { 14.0f, 277.0f, wf - 28.0f, 45.0f }, 5.0f, true);

    // Whites first, then the blacks over them.
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool blackPass = pass == 1;
        for (int i = 0; i < numKeys; ++i)
        {
            const int note = r.firstKey + i;
            bool black = false;
            const auto key = keyBounds (r.firstKey, i, wf, black);
            if (black != blackPass)
                continue;

            const bool lit = note == r.litKey;
            g.setColour (lit ? phosphor : (black ? chassis : whiteKeyColour));
            g.fillRoundedRectangle (key, 2.0f);

            // Notes above 127 lie outside the MIDI range and get a dark overlay.
            if (note > 127)
            {
                g.setColour (shadow.withAlpha (0.7f));
                g.fillRoundedRectangle (key, 2.0f);
            }

            g.setColour (ink.withAlpha (0.16f));
            g.drawRoundedRectangle (key, 2.0f, 0.6f);

            if (note == r.markedKey)
            {
                // On a lit key the target dot turns chassis-coloured, so it stays visible against
                // phosphor.
                g.setColour (lit ? chassis : accent);
                g.fillEllipse (key.getCentreX() - 2.5f, keyTop + key.getHeight() - 9.0f, 5.0f, 5.0f);
            }

            // Each C white key is labelled; notes here are never negative, so the plain modulo
            // suffices.
            if (! black && note % 12 == 0)
            {
                g.setColour (lit ? chassis : ink);
                g.setFont (face (8.0f, false));
                g.drawText (noteName ((float) note),
                            juce::Rectangle<int> (juce::roundToInt (key.getX()), 303, juce::roundToInt (key.getWidth()), 16),
                            juce::Justification::centred, true);
            }
        }
    }
}

} // namespace orv::editor
