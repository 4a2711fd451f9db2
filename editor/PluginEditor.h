#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class OndrelProcessor;

/** The plug-in window: one surface of 1120 by 740 design units, scaled uniformly between 0.8 and
    1.5 times into whatever size the host or the standalone window gives. Message thread only. */
class OndrelEditor : public juce::AudioProcessorEditor
{
public:
    explicit OndrelEditor (OndrelProcessor& processor);
    ~OndrelEditor() override;

    /** Fills the bars beside the scaled surface when the window's proportions are not exact. */
    void paint (juce::Graphics& g) override;
    /** Rescales the surface and centres it in the window. */
    void resized() override;

    static constexpr int designWidth = 1120;
    static constexpr int designHeight = 740;

    /** The surface; declared in EditorSurface.h, which only editor code includes. */
    class Interface;
    std::unique_ptr<Interface> content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OndrelEditor)
};
