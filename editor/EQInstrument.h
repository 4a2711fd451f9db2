#pragma once

// The EQ page's interactive graph: the seven bands' response curves and their sum, drawn with the
// engine's own magnitudeAt on a copy of the band settings, draggable band nodes, wheel Q, keyboard
// editing, and the live input/output spectrum behind the curves (SpectrumAnalyser.cpp).
// Editor-internal: nothing outside editor/ (and its tests) includes this header.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

#include "EditorLook.h"
#include "OrvEQ.h"

class OndrelProcessor;

namespace orv::editor
{

/** Message thread only. The graph never touches the engine: it reads the tree's raw values and
    writes through the parameter objects, every edit as a host-notified change gesture.

    Fields are public, like the processor's, because the surface ends an open drag on page
    changes and moves the selection from its band box (selectedBand, dragging, endDrag,
    selectBand), and the tests read them. */
class EQInstrument : public juce::Component,
                     public juce::SettableTooltipClient,
                     public juce::Timer
{
public:
    static constexpr int numBands = 7;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; ///< 2048, the processor's analyser block size
    static constexpr int numDisplayBins = 512;
    static constexpr int numCurvePoints = 512;

    /** Builds the graph on the processor's tree; the timer is not started (the surface runs it
        only while the EQ page is shown). */
    explicit EQInstrument (OndrelProcessor& processor);
    /** Stops the timer and closes an open drag gesture before anything else goes. */
    ~EQInstrument() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    /** The 20 Hz tick: re-reads the EQ parameters, then runs the analyser step; repaints only
        what changed. The surface also calls it once directly when the EQ page opens. */
    void timerCallback() override;

    /** Refreshes `settings` and the curves when a band value, the switch or the sample rate
        changed since the last read; true when it rebuilt them. */
    bool readResponse();
    /** The band whose node lies strictly within 20 units of the point (the nearest; the lower
        band on a tie), or -1. */
    int bandAt (juce::Point<float> point) const;
    /** Closes the change gestures a node drag holds on the selected band's frequency and gain. */
    void endDrag();
    /** Selects band b (0..6): closes an open drag, repaints and calls onBandSelected. Does
        nothing when b is already selected. */
    void selectBand (int b);
    /** Rebuilds the spectrum bar paths from inputSpectrum/outputSpectrum for the current size. */
    void buildSpectrumPaths();

    /** The analyser step of the tick. True when it rebuilt the bars and repainted. */
    bool analyserStep();

    //==============================================================================================
    // Plot geometry in component units for a component of width w and height h. Curves use
    // gainToY without its clamp (unclamped = true); nodes and drags clamp to +-18 dB.
    static float frequencyToX (double freqHz, float w);
    static float gainToY (double gainDb, float h, bool unclamped = false);
    static float xToFrequency (float x, float w);
    static float yToGain (float y, float h);
    /** Where band b's node sits for the current `settings` and size. */
    juce::Point<float> nodePosition (int b) const;

    //==============================================================================================
    std::function<void (int)> onBandSelected;
    OndrelProcessor& processor;

    // Analyser (SpectrumAnalyser.cpp).
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize,
                                                 juce::dsp::WindowingFunction<float>::hann, false };
    float inputBlock[fftSize] {};
    float outputBlock[fftSize] {};
    float inputBins[2 * fftSize] {};
    float outputBins[2 * fftSize] {};
    float inputSpectrum[numDisplayBins];
    float outputSpectrum[numDisplayBins];

    /** Frequency, gain, Q and type of bands 1..7 as last read; NaN forces the next rebuild. */
    float lastBandValues[numBands * 4];
    std::atomic<float>* bandValues[numBands][4] {};
    juce::RangedAudioParameter* bandParameters[numBands][4] {};
    std::atomic<float>* enabledValue = nullptr;
    /** The graph's own copy of the band settings; `enabled` is always true once read, because the
        curves show the bands' shape and the switch only dims them. */
    orv::EqParameters settings;

    juce::Path responsePath, inputPath, outputPath;
    juce::Path bandPaths[numBands];
    /** Grid, labels and legend, rendered at twice the component size in resized(). */
    juce::Image background;
    ScreenCopy backgroundCopy;
    juce::String bandLabels[numBands] { "1", "2", "3", "4", "5", "6", "7" };
    juce::Point<float> dragStart, dragNodeStart;
    double sampleRate = 48000.0;

    double lastBlockTime = 0.0;   ///< high-resolution ms counter when the last analyser block came
    float spectrumGain = 1.0f;    ///< 2 / (sum of the window), so a full-scale sine reads 0 dBFS
    float spectrumLevel = 0.2f;   ///< brightness of the spectrum fills, 0.2..1

    int selectedBand = 0;
    /** True while change gestures are open on the selected band's frequency and gain. */
    bool dragging = false;
    bool lastEnabled = true;

private:
    void paintSpectrum (juce::Graphics&);
    void renderBackground();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQInstrument)
};

} // namespace orv::editor
