#pragma once

// The arithmetic of the spectrum behind the EQ graph, as small pure functions. The analyser's
// state lives in EQInstrument (its analyserStep, buildSpectrumPaths and spectrum fills are in
// SpectrumAnalyser.cpp). Editor-internal.

#include <juce_dsp/juce_dsp.h>

namespace orv::editor::spectrum
{

constexpr float floorDb = -90.0f;
constexpr double blockGapMs = 180.0; ///< longer than this without a block lets the bars fall
constexpr float riseCoeff = 0.55f;
constexpr float fallCoeff = 0.18f;

/** Frequency of display bin i (0..511): 20 Hz to 20 kHz, logarithmically spaced. */
double displayBinFrequency (int i) noexcept;

/** 2 / (sum of the window's values), measured by windowing ones of the given length: the gain
    that makes a full-scale sine centred on an FFT bin read 0 dBFS. */
float windowGain (const juce::dsp::WindowingFunction<float>& window, int size);

/** Target level in dBFS (-90..0) of display bin i: the peak of the FFT magnitudes (bins 1..fftSize/2)
    over the bin's neighbours' frequency range, times gain. -90 when that range is empty. */
float binTarget (const float* magnitudes, int fftSize, int i, double sampleRate, float gain) noexcept;

/** One step of the fast-rise, slow-fall smoothing, snapping to the target within 0.05 dB. */
float smoothLevel (float current, float target) noexcept;

} // namespace orv::editor::spectrum
