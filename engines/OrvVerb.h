#pragma once

// Stereo reverb: low cut, predelay and two allpass diffusers per channel feeding an eight-line
// modulated feedback delay network with damping and Householder mixing, read out as mid/side
// with adjustable width, ducked by the dry voice.

#include <array>
#include <cstdint>

#include "EffectDelayLine.h"

namespace orv
{

/** Reverb settings, in plain units; setParameters replaces non-finite values and clamps. */
struct VerbParameters
{
    bool enabled = false;       // off fades the wet signal out over 10 ms, then empties the network
    float size = 0.6f;          // room size, 0..1
    float decayS = 2.4f;        // time for the network to lose 60 dB, 0.1..30 s
    float predelayMs = 25.0f;   // 0..500 ms
    float dampingHz = 6500.0f;  // loop low-pass corner, 100..0.45 x rate
    float lowcutHz = 150.0f;    // input high-pass corner, 10..0.4 x rate
    float width = 1.0f;         // side gain of the wet signal, 0..2
    float duck = 0.2f;          // how far the dry envelope pushes the wet signal down, 0..1
    float mix = 0.18f;          // wet share, 0..1
};

class OrvVerb
{
public:
    /** Allocates and empties every line for the rate (guarded to 8000..384000 Hz); the only
        allocating call. Call before processing, never concurrently with process. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Stores the settings, clamped; right after prepare or reset they apply without a glide. Audio thread. */
    void setParameters (const VerbParameters& newParameters) noexcept;

    /** Empties the network and restarts the oscillators; keeps the settings and the line storage. */
    void reset() noexcept;

    /** In place on channels 0 and 1 (a single channel feeds both inputs and gets the left output);
        further channels are left alone. Audio thread, no allocation. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    static constexpr int numLines = 8;

    void clearHistory() noexcept;
    void restoreOscillatorPhases() noexcept;

    // lines
    std::array<EffectDelayLine, numLines> fdnLines;
    EffectDelayLine predelayLines[2];
    EffectDelayLine allpassLines[2][2];   // [channel][first, second]

    // network state and derived values
    float dampingState[numLines] {};
    float lfoSin[numLines] {}, lfoCos[numLines] {};
    float lfoSinStep[numLines] {}, lfoCosStep[numLines] {};   // per-sample rotation of each oscillator
    float lowcutState[2] {};
    float lineLength[numLines] {};   // nominal delay of each network line, samples
    float lineGain[numLines] {};     // per-pass gain giving the decay time
    float dampingCoeff = 0.0f, lowcutCoeff = 0.0f;
    std::int32_t blockCountdown = 0;   // samples until the slow settings are next re-derived
    bool derivedValid = false;

    // settings
    VerbParameters parameters;
    VerbParameters current;   // the smoothed values in force; its enabled field is not used

    double sampleRate = 48000.0;
    float smoothing = 0.0f;      // per-sample step of the 10 ms glide of the fast settings
    float enableFade = 0.0f;     // wet fade, 0..1
    float duckEnvelope = 0.0f;
    bool fresh = true;           // the next setParameters applies at once
    bool historyCleared = true;
};

} // namespace orv
