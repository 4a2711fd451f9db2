#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Controls.h"
#include "EditorLook.h"

#include <array>
#include <atomic>
#include <memory>

namespace orv::editor
{

/** Seven vertical faders bound to "eq.b1.gain" .. "eq.b7.gain", in band colours, each greyed
    out while its band's filter type ignores gain. Built by the surface on the first visit of the
    EQ page; message thread only. */
class EQGainBank : public juce::Component
{
public:
    static constexpr int numBands = 7;

    /** Builds and binds the faders; keeps nothing of `state` but the attachments and the raw
        type values. */
    explicit EQGainBank (juce::AudioProcessorValueTreeState& state);
    ~EQGainBank() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Brings each fader's enabled state, opacity and tooltip in line with its band's current
        filter type; does nothing for bands whose type is unchanged since the last call. Called
        by the surface once after construction and then on every timer tick of the EQ page. */
    void tick();

    /** True when a band of filter type index `type` applies gain (Bell, Low Shelf, High Shelf). */
    static bool typeUsesGain (int type) noexcept { return type >= 0 && type < 3; }

    // FineSlider: a Shift-drag moves a fader at a tenth of its plain rate.
    std::array<FineSlider, numBands> faders;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, numBands> attachments;
    std::array<std::atomic<float>*, numBands> typeValues {};
    std::array<int, numBands> shownTypes {};
    juce::Image background;
    ScreenCopy backgroundCopy;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQGainBank)
};

} // namespace orv::editor
