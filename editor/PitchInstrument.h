#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorLook.h"

#include <array>

namespace orv::editor
{

/** The tune page's live pitch readout: note, cents needle, target, confidence meter and a
    two-octave keyboard. Passive: the surface's timer writes the three values on the message
    thread and repaints; the display reads nothing by itself. */
class PitchInstrument : public juce::Component
{
public:
    PitchInstrument();
    ~PitchInstrument() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Everything `paint` shows for one set of values, worked out without drawing, so that
        tests (and `paint`) share one source. Keys are MIDI note numbers; -1 means none. */
    struct Readout
    {
        bool voiced = false;
        juce::String noteText;       // "--" or the detected note's name
        juce::String centsText;      // "+30 ct" or "AWAITING VOICE"
        juce::String hintText;       // "Target  C4" or "Sing or play a vocal"
        float cents = 0.0f;          // deviation from the reference, 0 when not voiced
        float needleX = 0.0f;        // needle centre, component units (only drawn when voiced)
        int litSegments = 0;         // 0..10 confidence segments in phosphor
        int firstKey = 48;           // lowest of the 24 keys shown
        int litKey = -1;
        int markedKey = -1;
    };

    /** The readout for the given values on a display `width` units wide. Pure; message thread
        or any other. */
    static Readout readout (float detected, float target, float confidenceValue, float width);

    /** Bounds of key `index` (0..23 from `firstKey`) on a display `width` units wide, and
        whether it is a black key. */
    static juce::Rectangle<float> keyBounds (int firstKey, int index, float width, bool& isBlack);

    // The static part of the display at twice the component's size, rebuilt by resized().
    juce::Image background;
    ScreenCopy backgroundCopy;

    // Written by the surface's timer; a negative or non-finite detected note = no voiced input,
    // a negative or non-finite target = none, confidence 0..1.
    float detectedNote = -1.0f;
    float targetNote = -1.0f;
    float confidence = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchInstrument)
};

} // namespace orv::editor
