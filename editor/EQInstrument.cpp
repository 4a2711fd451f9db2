/*
 * Draws and edits the EQ page's graph. readResponse polls each band's raw frequency, gain, Q and
 * type values. When one of them, the EQ switch or the sample rate changed, it refreshes a local
 * settings copy and rebuilds the summed and per-band curve paths through the engine's magnitudeAt.
 * Mouse, wheel and keyboard edits write plain values through the parameter objects inside change
 * gestures, then call readResponse and repaint at once rather than waiting for the timer. Drag
 * gestures are tied to selectedBand, so endDrag has to run before the selection changes or another
 * gesture opens.
 */
#include "EQInstrument.h"

#include "EditorLook.h"
#include "PluginProcessor.h"
#include "SpectrumAnalyser.h"

#include <cmath>
#include <limits>

namespace orv::editor
{

namespace
{
// The plot spans the width between this margin on the left and the same margin on the right,
// logarithmic in frequency.
constexpr float plotLeft = 28.0f;   // also the right margin
constexpr float plotTop = 17.0f;
constexpr float plotBottomMargin = 24.0f;
// Natural log of 1000, the ratio of 20 kHz to 20 Hz that the plot spans.
constexpr float ln1000 = 6.9077554f;
// The plot's vertical span runs from -18 to +18 dB.
constexpr float gainRangeDb = 18.0f;
// Distance in component units within which a press, hover or wheel hits a node.
constexpr float hitRadius = 20.0f;
constexpr float cornerRadius = 11.0f;
// 512 curve points of three floats each, and some spare, so rebuilding never allocates.
constexpr int pathCoordinates = 1552;

enum Field { freqField = 0, gainField, qField, typeField };

// Parameter id suffixes in Field order, so band 3's Q is eq.b3.q.
const char* const fieldWords[4] = { "freq", "gain", "q", "type" };

/** The one way the graph writes a parameter: plain value in, clamped normalised value out. */
void writePlain (juce::RangedAudioParameter* parameter, double plainValue)
{
    if (parameter == nullptr)
        return;

    // convertTo0to1 follows the parameter's own range; the clamp holds a plain value outside that
    // range at the nearer end.
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 ((float) plainValue)));
}

float levelDb (float magnitude)
{
    if (! std::isfinite (magnitude))
        return 0.0f;

    // Magnitudes are floored at 1e-8 (-160 dB) before the log and the result at -100 dB; 0.5 gives
    // about -6.02 dB, and a non-finite magnitude reads as 0 dB.
    return std::max (20.0f * std::log10 (std::max (magnitude, 1.0e-8f)), -100.0f);
}
} // namespace

//==================================================================================================
EQInstrument::EQInstrument (OndrelProcessor& processorToUse) : processor (processorToUse)
{
    // Spectra start at the analyser floor, so no bars show before the first block.
    std::fill (std::begin (inputSpectrum), std::end (inputSpectrum), spectrum::floorDb);
    std::fill (std::begin (outputSpectrum), std::end (outputSpectrum), spectrum::floorDb);
    // NaN in every slot makes the first readResponse count each value as changed.
    std::fill (std::begin (lastBandValues), std::end (lastBandValues), std::numeric_limits<float>::quiet_NaN());

    auto& tree = processor.parameters;

    for (int b = 0; b < numBands; ++b)
    {
        for (int k = 0; k < 4; ++k)
        {
            // For band 0 and k 0 the id is eq.b1.freq; a missing parameter leaves null pointers,
            // which the readers and writers skip.
            const auto id = "eq.b" + juce::String (b + 1) + "." + fieldWords[k];
            bandValues[b][k] = tree.getRawParameterValue (id);
            bandParameters[b][k] = tree.getParameter (id);
        }
    }

    enabledValue = tree.getRawParameterValue ("eq.enabled");

    responsePath.preallocateSpace (pathCoordinates);
    inputPath.preallocateSpace (pathCoordinates);
    outputPath.preallocateSpace (pathCoordinates);

    for (auto& path : bandPaths)
        path.preallocateSpace (pathCoordinates);

    setName ("Equalizer response and live spectrum");
    setDescription ("Seven equalizer bands. Drag a node to adjust frequency and gain; scroll for Q. "
                    "Number keys select bands; arrows adjust the selected band.");
    setTooltip ("Drag frequency and gain. Scroll to adjust Q. Shift makes fine adjustments. "
                "Number keys select bands; arrow keys adjust frequency and gain.");
    setWantsKeyboardFocus (true);
    // Only a click on a node takes the focus (mouseDown); empty plot space leaves it where it is.
    setMouseClickGrabsKeyboardFocus (false);
    // The RGB background covers every pixel, so the surface behind need not repaint on each tick.
    setOpaque (true);

    spectrumGain = spectrum::windowGain (window, fftSize);
}

EQInstrument::~EQInstrument()
{
    // Stopping the timer first keeps a tick from reading or repainting during teardown; endDrag
    // then closes any gesture still open.
    stopTimer();
    endDrag();
}

//==================================================================================================
float EQInstrument::frequencyToX (double freqHz, float w)
{
    // Frequencies are clamped to 20 Hz..20 kHz. For a 456-wide graph the plot is 400 wide, and 632
    // Hz, 20 times the square root of 1000, lands at t = 0.5, x = 228.
    const auto f = juce::jlimit (20.0, 20000.0, freqHz);
    return plotLeft + (w - 2.0f * plotLeft) * (float) std::log (f / 20.0) / ln1000;
}

float EQInstrument::gainToY (double gainDb, float h, bool unclamped)
{
    const auto g = unclamped ? gainDb : juce::jlimit ((double) -gainRangeDb, (double) gainRangeDb, gainDb);
    // +18 dB maps to the plot top and -18 dB to its bottom: for h = 241 the plot is 200 high, 0 dB
    // sits at y = 117 and +9 dB at 67. Unclamped values may land outside the plot, where paint's
    // clip cuts them.
    return plotTop + (h - plotTop - plotBottomMargin) * (float) (0.5 - g / (2.0 * gainRangeDb));
}

float EQInstrument::xToFrequency (float x, float w)
{
    // A graph narrower than its margins has no plot: every x maps to one end.
    const auto width = w - 2.0f * plotLeft;
    const auto t = width > 0.0f ? juce::jlimit (0.0f, 1.0f, (x - plotLeft) / width) : 0.0f;
    // Inverse of frequencyToX: with w = 456, x = 228 gives t = 0.5 and 20 * 1000^0.5, about 632
    // Hz.
    return 20.0f * std::pow (1000.0f, t);
}

float EQInstrument::yToGain (float y, float h)
{
    const auto height = h - plotTop - plotBottomMargin;

    if (height <= 0.0f)
        return 0.0f;

    // Inverse of gainToY, clamped to +-18 dB: with h = 241, y = 67 gives (117 - 67) * 36 / 200 = 9
    // dB. A plot of no height reads 0 dB.
    return juce::jlimit (-gainRangeDb, gainRangeDb, (plotTop + height * 0.5f - y) * (2.0f * gainRangeDb) / height);
}

juce::Point<float> EQInstrument::nodePosition (int b) const
{
    // b is clamped into 0..6, so any index yields a node position.
    const auto& band = settings.bands[juce::jlimit (0, numBands - 1, b)];
    return { frequencyToX (band.freqHz, (float) getWidth()), gainToY (band.gainDb, (float) getHeight()) };
}

//==================================================================================================
bool EQInstrument::readResponse()
{
    bool anyDiffered = false;

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = settings.bands[b];
        // Pointers to the three float fields; the type, an integer, is handled apart as k = 3.
        float* const fields[3] = { &band.freqHz, &band.gainDb, &band.q };

        for (int k = 0; k < 4; ++k)
        {
            const float current = k < 3 ? *fields[k] : (float) band.type;
            // A missing parameter supplies the band's current setting, so the band keeps it
            // unchanged.
            const float value = bandValues[b][k] != nullptr ? bandValues[b][k]->load (std::memory_order_relaxed)
                                                            : current;
            auto& last = lastBandValues[b * 4 + k];

            // NaN never compares equal, so a forced refresh (NaN stored) always counts as a change.
            if (! (value == last))
                anyDiffered = true;

            last = value;

            // Frequency, gain and Q are copied as they stand; for the type, a stored 2.7 becomes
            // 2, 9 becomes 6, and a non-finite value turns the band off.
            if (k < 3)
                *fields[k] = value;
            else
                // Truncated like the engine's record; clamped first so that no value can overflow the cast.
                band.type = std::isfinite (value) ? (std::int32_t) juce::jlimit (0.0f, 6.0f, value) : orv::OrvEQ::off;
        }
    }

    const bool enabled = enabledValue != nullptr && enabledValue->load (std::memory_order_relaxed) > 0.5f;
    auto rate = processor.getSampleRate();

    // A rate not above 100 Hz, zero or NaN included, falls back to 48 kHz.
    if (! (rate > 100.0))
        rate = 48000.0;

    // A rebuild follows when the switch flipped, the rate changed or any band value differed; each
    // branch records the new state for the next comparison, otherwise the paths stay as they are.
    if (enabled != lastEnabled)
    {
        lastEnabled = enabled;
        sampleRate = rate;
    }
    else if (rate != sampleRate)
    {
        sampleRate = rate;
    }
    else if (! anyDiffered)
    {
        return false;
    }

    settings.enabled = true;
    responsePath.clear();

    for (auto& path : bandPaths)
        path.clear();

    // Seven one-band copies, each with every other band off, so each curve traces one band alone.
    orv::EqParameters single[numBands];

    for (int b = 0; b < numBands; ++b)
    {
        single[b] = settings;

        for (int other = 0; other < numBands; ++other)
            if (other != b)
                single[b].bands[other].type = orv::OrvEQ::off;
    }

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    for (int i = 0; i < numCurvePoints; ++i)
    {
        // 512 points spaced logarithmically from 20 Hz at i = 0 to 20 kHz at i = 511; each step
        // multiplies the frequency by 1000^(1/511), about 1.36 %.
        const double f = 20.0 * std::pow (1000.0, i / (double) (numCurvePoints - 1));

        // Points at or above Nyquist are dropped: at a 32 kHz rate the curves stop just below 16
        // kHz, and paint shades the rest.
        if (f >= 0.5 * sampleRate)
            break;

        const auto x = frequencyToX (f, w);

        auto extend = [i, x, h] (juce::Path& path, float magnitude)
        {
            // Gain is unclamped here, so a boost beyond 18 dB runs off the plot instead of
            // flattening at its edge.
            const auto y = gainToY (levelDb (magnitude), h, true);

            // The first point starts the subpath; every path was cleared above, so each curve is a
            // single subpath.
            if (i == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        };

        extend (responsePath, orv::OrvEQ::magnitudeAt (settings, sampleRate, f));

        for (int b = 0; b < numBands; ++b)
            extend (bandPaths[b], orv::OrvEQ::magnitudeAt (single[b], sampleRate, f));
    }

    return true;
}

int EQInstrument::bandAt (juce::Point<float> point) const
{
    // Starting at the hit radius lets only nodes strictly closer than 20 units win; the strict
    // comparison keeps the lower band on a tie.
    float best = hitRadius;
    int result = -1;

    for (int b = 0; b < numBands; ++b)
    {
        const auto d = point.getDistanceFrom (nodePosition (b));

        if (d < best)
        {
            best = d;
            result = b;
        }
    }

    return result;
}

void EQInstrument::endDrag()
{
    if (! dragging)
        return;

    // Gestures are closed on selectedBand, the band they were opened on, so the selection must not
    // change during a drag without this running first.
    if (auto* frequency = bandParameters[selectedBand][freqField])
        frequency->endChangeGesture();

    if (auto* gain = bandParameters[selectedBand][gainField])
        gain->endChangeGesture();

    dragging = false;
}

void EQInstrument::selectBand (int b)
{
    // Out-of-range or repeated selections are ignored; a repeat neither ends a drag nor calls
    // onBandSelected.
    if (b == selectedBand || b < 0 || b >= numBands)
        return;

    // The drag is closed before selectedBand changes, while endDrag still addresses the band whose
    // gestures are open.
    endDrag();
    selectedBand = b;
    repaint();

    if (onBandSelected)
        onBandSelected (b);
}

//==================================================================================================
void EQInstrument::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (bandAt (e.position) >= 0 ? juce::MouseCursor::DraggingHandCursor
                                             : juce::MouseCursor::NormalCursor);
}

void EQInstrument::mouseDown (const juce::MouseEvent& e)
{
    const auto b = bandAt (e.position);

    // A press on empty plot space neither selects a band nor takes the focus.
    if (b < 0)
        return;

    grabKeyboardFocus();
    selectBand (b);

    // A drag on this same band may still be open (a mouse-up that never arrived): close it so
    // every begin has its end.
    endDrag();

    // The press and node positions are kept for mouseDrag's Shift path.
    dragging = true;
    dragStart = e.position;
    dragNodeStart = nodePosition (b);

    // Frequency and gain gestures open together and stay open until endDrag, so each drag is one
    // gesture per parameter.
    if (auto* frequency = bandParameters[b][freqField])
        frequency->beginChangeGesture();

    if (auto* gain = bandParameters[b][gainField])
        gain->beginChangeGesture();
}

void EQInstrument::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    auto p = e.position;

    // With Shift the node moves by 0.15 of the pointer's travel since the press, so 100 units
    // right moves it 15; without Shift the node goes to the pointer's position.
    if (e.mods.isShiftDown())
        p = dragNodeStart + (e.position - dragStart) * 0.15f;

    writePlain (bandParameters[selectedBand][freqField], xToFrequency (p.x, (float) getWidth()));
    writePlain (bandParameters[selectedBand][gainField], yToGain (p.y, (float) getHeight()));
    // Re-reading at once moves the node and curves with the pointer instead of at the next tick.
    readResponse();
    repaint();
}

void EQInstrument::mouseUp (const juce::MouseEvent&)
{
    endDrag();
}

void EQInstrument::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto b = bandAt (e.position);

    // The wheel over a node selects that band; elsewhere in the plot it changes the band already
    // selected.
    if (b >= 0)
        selectBand (b);

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto p = e.position;
    const bool insidePlot = p.x >= plotLeft && p.x < w - plotLeft && p.y >= plotTop && p.y < h - plotBottomMargin;

    // Outside the plot rectangle, or with no vertical movement, the wheel changes nothing more.
    if (! insidePlot || wheel.deltaY == 0.0f)
        return;

    auto* q = bandParameters[selectedBand][qField];
    auto* qValue = bandValues[selectedBand][qField];

    if (q == nullptr || qValue == nullptr)
        return;

    const auto k = e.mods.isShiftDown() ? 0.35 : 2.0;
    const auto q0 = (double) qValue->load (std::memory_order_relaxed);

    q->beginChangeGesture();
    // Q is scaled by 2^(k * deltaY): deltaY 0.25 without Shift gives 2^0.5, so Q 1.0 becomes about
    // 1.41, or about 1.06 with Shift; the result stays within 0.1..18, and each wheel event is a
    // complete gesture.
    writePlain (q, juce::jlimit (0.1, 18.0, q0 * std::pow (2.0, k * wheel.deltaY)));
    q->endChangeGesture();
    readResponse();
    repaint();
}

bool EQInstrument::keyPressed (const juce::KeyPress& key)
{
    const auto character = key.getTextCharacter();

    if (character >= '1' && character <= '7')
    {
        // Keys 1..7 select bands 0..6 and are consumed even when that band is already selected.
        selectBand ((int) (character - '1'));
        return true;
    }

    const bool fine = key.getModifiers().isShiftDown();
    const auto& band = settings.bands[selectedBand];
    int field = -1;
    double value = 0.0;

    if (key.isKeyCode (juce::KeyPress::leftKey) || key.isKeyCode (juce::KeyPress::rightKey))
    {
        // Frequency steps by a twelfth of an octave, or a 120th with Shift: 1000 Hz goes to about
        // 1059.5 Hz, or 1005.8 Hz.
        const double s = key.isKeyCode (juce::KeyPress::rightKey) ? 1.0 : -1.0;
        field = freqField;
        value = band.freqHz * std::pow (2.0, s / (fine ? 120.0 : 12.0));
    }
    else if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
    {
        const double s = key.isKeyCode (juce::KeyPress::upKey) ? 1.0 : -1.0;
        field = gainField;
        // Gain steps by 0.5 dB, or 0.1 dB with Shift, from the band's last read value; writePlain
        // clamps the result to the parameter's range.
        value = band.gainDb + s * (fine ? 0.1 : 0.5);
    }
    else
    {
        // Other keys are not consumed, so they pass on to other components.
        return false;
    }

    auto* parameter = bandParameters[selectedBand][field];

    if (parameter == nullptr)
        return false;

    // An open node drag is closed first, so no two gestures overlap on the same parameter.
    endDrag();
    parameter->beginChangeGesture();
    writePlain (parameter, value);
    parameter->endChangeGesture();
    readResponse();
    repaint();
    return true;
}

void EQInstrument::focusGained (FocusChangeType)
{
    repaint();
}

void EQInstrument::focusLost (FocusChangeType)
{
    // Losing focus during a drag closes its gestures; both focus handlers repaint to show or hide
    // the focus ring.
    endDrag();
    repaint();
}

void EQInstrument::timerCallback()
{
    // Parameters are read before the analyser step, so its repaint already draws the new curves.
    const bool changed = readResponse();

    // The analyser repaints the whole graph when its bars moved, which covers the curves too.
    if (analyserStep())
        return;

    if (changed)
        repaint();
}

//==================================================================================================
void EQInstrument::resized()
{
    renderBackground();

    // Curve paths are in component units, so the new size forces a rebuild by making every stored
    // value count as changed.
    std::fill (std::begin (lastBandValues), std::end (lastBandValues), std::numeric_limits<float>::quiet_NaN());
    readResponse();
    buildSpectrumPaths();
}

void EQInstrument::renderBackground()
{
    const int wi = getWidth();
    const int hi = getHeight();

    if (wi <= 0 || hi <= 0)
    {
        background = {};
        return;
    }

    // Rendered at twice the size through a scale of 2, so the cached grid holds two pixels per
    // unit.
    background = cacheImage (2 * wi, 2 * hi);
    juce::Graphics g (background);
    g.addTransform (juce::AffineTransform::scale (2.0f));

    const auto w = (float) wi;
    const auto h = (float) hi;
    const auto bounds = juce::Rectangle<float> (w, h);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff13171a), 0.0f, 0.0f, juce::Colour (0xff101316), w, h, false));
    g.fillRoundedRectangle (bounds, cornerRadius);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (bounds.reduced (0.5f), cornerRadius, 1.0f);

    const auto gridColour = juce::Colours::white.withAlpha (0.065f);
    const float bottom = h - plotBottomMargin;

    static const double gridFrequencies[] = { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };

    for (const auto f : gridFrequencies)
    {
        // Lines are snapped to whole units; labels read 20, 50, 100, 200, 500, 1k, 2k, 5k, 10k and
        // 20k.
        const auto x = (float) juce::roundToInt (frequencyToX (f, w));
        g.setColour (gridColour);
        g.drawLine (x, plotTop, x, bottom);

        const auto label = f >= 1000.0 ? juce::String ((int) (f / 1000.0)) + "k" : juce::String ((int) f);
        measurement (g, label, { (int) x - 18, juce::roundToInt (bottom) + 5, 36, 15 }, 9.0f, muted,
                     juce::Justification::centred);
    }

    // Gain lines every 6 dB from -18 to +18, the 0 dB line brighter than the rest.
    for (int gainDb = -18; gainDb <= 18; gainDb += 6)
    {
        const auto y = (float) juce::roundToInt (gainToY (gainDb, h));
        g.setColour (gainDb == 0 ? juce::Colours::white.withAlpha (0.2f) : gridColour);
        g.drawLine (plotLeft, y, w - plotLeft, y);

        const auto label = gainDb > 0 ? "+" + juce::String (gainDb) : juce::String (gainDb);
        measurement (g, label, { 1, (int) y - 7, 25, 14 }, 8.0f, muted, juce::Justification::centred);
    }

    static const char* const spectrumLabels[] = { "0", "-30", "-60", "-90" };

    for (int k = 0; k < 4; ++k)
    {
        // Four spectrum level labels down the right margin, at 0, 1/3, 2/3 and the full plot
        // height.
        const auto y = juce::roundToInt (plotTop + (float) k * (h - plotTop - plotBottomMargin) / 3.0f);
        measurement (g, spectrumLabels[k], { wi - 26, y - 7, 25, 14 }, 8.0f, muted, juce::Justification::centred);
    }

    g.setFont (face (8.0f, true));
    g.setColour (muted);
    g.drawText ("EQ dB", juce::Rectangle<int> (34, 2, 65, 13), juce::Justification::centredLeft, true);
    g.setColour (accent);
    g.drawText ("INPUT", juce::Rectangle<int> (118, 2, 47, 13), juce::Justification::centredLeft, true);
    g.setColour (phosphor);
    g.drawText ("OUTPUT", juce::Rectangle<int> (177, 2, 58, 13), juce::Justification::centredLeft, true);
    g.setColour (muted);
    g.drawText ("dBFS", juce::Rectangle<int> (wi - 66, 2, 40, 13), juce::Justification::centredRight, true);
}

void EQInstrument::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    backgroundCopy.draw (g, background, getWidth(), getHeight());

    {
        juce::Graphics::ScopedSaveState clipped (g);
        // Spectrum, curves and the Nyquist shade are clipped to the plot rectangle; nodes are
        // drawn after the clip is restored, so nodes near an edge stay whole.
        g.reduceClipRegion (juce::Rectangle<int> ((int) plotLeft, (int) plotTop, juce::roundToInt (w - 2.0f * plotLeft),
                                                  juce::roundToInt (h - plotTop - plotBottomMargin)));

        paintSpectrum (g);

        for (int b = 0; b < numBands; ++b)
        {
            // Bands that are off draw no curve.
            if (settings.bands[b].type == orv::OrvEQ::off)
                continue;

            const bool selected = b == selectedBand;
            // The selected curve at 0.85 opacity and the others at 0.48, all at 0.18 while the EQ
            // is switched off.
            const auto alpha = lastEnabled ? (selected ? 0.85f : 0.48f) : 0.18f;
            g.setColour (eqBandColours[(size_t) b].withAlpha (alpha));
            g.strokePath (bandPaths[b], juce::PathStrokeType (selected ? 1.4f : 1.0f, juce::PathStrokeType::mitered,
                                                              juce::PathStrokeType::butt));
        }

        g.setColour (juce::Colours::white.withAlpha (lastEnabled ? 0.95f : 0.35f));
        g.strokePath (responsePath,
                      juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        const auto nyquist = 0.5 * sampleRate;

        // At a 32 kHz rate the plot from 16 kHz rightwards is darkened, where the curves have no
        // points.
        if (nyquist < 20000.0)
        {
            const auto x = frequencyToX (nyquist, w);
            g.setColour (juce::Colours::black.withAlpha (0.25f));
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x, plotTop, w - plotLeft, h - plotBottomMargin));
        }
    }

    for (int b = 0; b < numBands; ++b)
    {
        const auto node = nodePosition (b);
        // Every node is drawn, dimmed when its band is off or the EQ is switched off; bandAt does
        // not check the type, so dimmed nodes can still be dragged.
        const bool dimmed = settings.bands[b].type == orv::OrvEQ::off || ! lastEnabled;
        const auto colour = eqBandColours[(size_t) b];

        // The selected band gets a white ring 2 units outside its 18-unit dot.
        if (b == selectedBand)
        {
            g.setColour (juce::Colours::white);
            g.drawEllipse (node.x - 11.0f, node.y - 11.0f, 22.0f, 22.0f, 1.2f);
        }

        g.setColour (dimmed ? colour.withAlpha (0.42f) : colour);
        g.fillEllipse (node.x - 9.0f, node.y - 9.0f, 18.0f, 18.0f);

        g.setFont (face (11.0f, true));
        g.setColour (chassis);
        g.drawText (bandLabels[b], juce::Rectangle<int> (juce::roundToInt (node.x) - 9, juce::roundToInt (node.y) - 9, 18, 18),
                    juce::Justification::centred, false);
    }

    // Inset like a button's ring, so that it covers whole pixels at the design scale.
    if (hasKeyboardFocus (true))
        focusRing (g, getLocalBounds().toFloat().reduced (1.5f), cornerRadius);
}

} // namespace orv::editor
