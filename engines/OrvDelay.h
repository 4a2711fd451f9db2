#pragma once

// Stereo echo with two 12-second lines: time in ms or a tempo division, a low cut and a high
// cut inside the feedback loop, Stereo / Ping Pong / Tape modes that blend into each other,
// ducking by the dry voice, and a 40 ms crossfade of the read point when the time changes, so
// a new time never re-pitches the echoes.

#include <cstddef>
#include <cstdint>

#include "EffectDelayLine.h"

namespace orv
{

/** Delay settings, in plain units; setParameters replaces non-finite values and clamps. */
struct DelayParameters
{
    bool enabled = false;          // off fades to dry over 10 ms while the echoes decay, then empties the lines
    float timeMs = 375.0f;         // 1..8000 ms, used when sync is off
    float feedback = 0.35f;        // 0..0.95
    float mix = 0.2f;              // wet share, 0..1
    std::int32_t mode = 1;         // 0 Stereo, 1 Ping Pong, 2 Tape
    float lowcutHz = 180.0f;       // loop high-pass corner, 10..0.4 x rate
    float highcutHz = 6500.0f;     // loop low-pass corner, 20..0.45 x rate
    float duck = 0.25f;            // how far the dry envelope pushes the echoes down, 0..1
    bool sync = false;             // true takes the time from bpm and division
    std::int32_t division = 3;     // 0 1/16, 1 1/8, 2 1/8 dotted, 3 1/4, 4 1/4 dotted, 5 1/2, 6 1 bar
    float bpm = 120.0f;            // host tempo, 20..400
};

class OrvDelay
{
public:
    /** Allocates both 12-second lines for the rate (guarded to 8000..384000 Hz) and resets; the
        only allocating call. Call before processing, never concurrently with process. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Stores the settings, clamped; right after prepare or reset they apply without a glide. Audio thread. */
    void setParameters (const DelayParameters& newParameters) noexcept;

    /** Empties the lines and snaps glides, times and mode weights to the settings. */
    void reset() noexcept;

    /** In place on channels 0 and 1 (a single channel feeds both lines and gets the left echo);
        further channels are left alone. Audio thread, no allocation. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** The delay time the current settings ask for, in samples, 1..12 x rate. */
    float requestedTime() const noexcept;

    /** Bytes of sample storage held by the two lines. */
    std::size_t memoryBytes() const noexcept;

private:
    void clearHistory() noexcept;

    EffectDelayLine delayLines[2];   // left, right
    float lowcutState[2] {}, highcutState[2] {};

    // settings
    DelayParameters target;
    DelayParameters current;   // only feedback, mix and duck glide; the rest is read from target

    double sampleRate = 48000.0;
    float smoothing = 0.0f;    // per-sample step of the 10 ms glides

    // state
    float enableFade = 0.0f;     // wet fade, 0..1
    float duckEnvelope = 0.0f;
    float currentTime = 1.0f, fromTime = 1.0f, toTime = 1.0f;   // read points, samples
    float timeFade = 1.0f;       // 0..1 from the old to the new read point; 1 when no fade runs
    float pingPongWeight = 1.0f, tapeWeight = 0.0f;   // mode blend, 0..1 each
    float wowPhase = 0.0f;       // radians
    bool fresh = true;           // the next setParameters applies at once
    bool historyCleared = true;
};

} // namespace orv
