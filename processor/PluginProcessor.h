#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "FactoryPresets.h"
#include "GateEngine.h"
#include "HalfBandOversampler.h"
#include "OrvComp.h"
#include "OrvDeEss.h"
#include "OrvDelay.h"
#include "OrvDrive.h"
#include "OrvEQ.h"
#include "OrvSat.h"
#include "OrvVerb.h"
#include "ParameterSpecs.h"
#include "PitchEngine.h"

namespace Steinberg
{
class FUnknown;
namespace Vst
{
class IComponentHandler;
}
} // namespace Steinberg

/** The plug-in: nine vocal modules under one table-driven parameter tree. Created by the VST3
    wrapper or the standalone holder through createPluginFilter(), on the message thread. */
class OndrelProcessor : public juce::AudioProcessor,
                        public juce::VST3ClientExtensions
{
public:
    OndrelProcessor();
    ~OndrelProcessor() override;

    /** One parameter per row of orv::parameterSpecs, in table order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Raises `dirty` on every parameter change, from whichever thread made it; the audio
        thread's refresh clears it with one exchange. */
    class ParameterChanges : public juce::AudioProcessorValueTreeState::Listener
    {
    public:
        explicit ParameterChanges (juce::AudioProcessorValueTreeState* treeToWatch) : tree (treeToWatch) {}
        ~ParameterChanges() override;
        void parameterChanged (const juce::String& parameterID, float newValue) override;

        juce::AudioProcessorValueTreeState* tree = nullptr;
        std::atomic<bool> dirty { true };
    };

    /** A latency-alignment ring for up to two channels: every sample comes out `length` samples
        later; a length of 0 is a plain copy. */
    class Delay
    {
    public:
        /** Allocates; message thread, while audio is stopped. */
        void prepare (int newLength);
        void reset();
        void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int numChannels,
                      int numSamples) noexcept;

        std::vector<float> lines[2];
        int writeIndex = 0;
        int length = 0;
    };

    //==============================================================================================
    const juce::String getName() const override { return "Ondrel+"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // No double-precision processing: the base class's versions stay.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    /** Called by the VST3 wrapper on the host's UI thread with the host's component handler. */
    void setIComponentHandler (Steinberg::FUnknown* handler) override;

    void processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);

    /** Restores every parameter (table defaults first, then the tree's values, clamped) and the
        program index from an "OndrelState" tree; any other tree changes nothing. */
    void restoreState (const juce::ValueTree& state);
    /** Writes the state as an XML preset file; the old file is replaced only once the new one is
        complete. False when it cannot be written. Message thread. */
    bool saveUserPreset (const juce::File& file);
    /** Restores the state from a preset file (a regular file of at most 1 MiB with the root
        "OndrelState"); false, with nothing changed, otherwise. Message thread. */
    bool loadUserPreset (const juce::File& file);
    /** Where the preset dialogs open: Documents/Quorrel Co/Ondrel+ presets (not created here). */
    static juce::File userPresetFolder();
    /** Reports every parameter's value to a VST3 host again when a restore may have left older
        program values waiting to be reported; called when the host (re)activates the plug-in,
        never on the audio thread. */
    void reportValuesAfterRestore();

    /** Copies the tree's values into the engines' records and the smoothers' targets when
        anything feeding them changed since the last refresh. Audio thread (or prepare/reset). */
    void updateDSP();

    /** One sub-block of at most preparedBlockSize samples on the main channels, in place. */
    void processChunk (juce::AudioBuffer<float>& buffer, bool bypassed);
    void processComp (juce::AudioBuffer<float>& buffer);
    void processDeEss (juce::AudioBuffer<float>& buffer);
    void processSat (juce::AudioBuffer<float>& buffer);
    void processEQ (juce::AudioBuffer<float>& buffer);
    void processDrive (juce::AudioBuffer<float>& buffer);

    //==============================================================================================
    // Gate telemetry, written on the audio thread, read by the editor.
    std::atomic<float> gateKeyLevelDb { -120.0f };
    std::atomic<float> gateReductionDb { 0.0f };
    std::atomic<float> gateNoiseFloorDb { -70.0f };
    std::atomic<float> gateThresholdDb { -40.0f };
    std::atomic<bool> gateOpen { false };

    juce::AudioProcessorValueTreeState parameters;

    // Written only by the editor; read by the audio thread.
    std::atomic<bool> editorOpen { false };
    std::atomic<bool> eqAnalyserEnabled { false };

    // Meters and pitch telemetry, written on the audio thread.
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> outputLevel { 0.0f };
    std::atomic<float> compReductionDb { 0.0f };
    std::atomic<float> deEssReductionDb { 0.0f };
    std::atomic<float> detectedNote { -1.0f };
    std::atomic<float> targetNote { -1.0f };
    std::atomic<float> pitchConfidence { 0.0f };

    /** Each row's raw value in the tree, in table order: read without searching the tree. */
    std::array<std::atomic<float>*, orv::numParameters> rawValues {};

    ParameterChanges parameterChanges { &parameters };

    float snapshot[orv::numParameters] {};
    bool snapshotValid = false;
    bool lastEditorOpen = false;
    bool lastHostBypassed = false;
    double lastBpm = 120.0;

    orv::GateEngine gate;
    bool hostBypassed = false;
    const float* sidechainChannels[2] { nullptr, nullptr };
    int numSidechainChannels = 0;
    orv::PitchEngine pitch;
    orv::PitchParameters pitchParameters;
    orv::OrvComp comp;
    orv::OrvSat sat;
    orv::OrvDeEss deEss;
    orv::OrvEQ eq;
    orv::OrvVerb verb;
    orv::OrvDelay delay;
    orv::OrvDrive drive;

    // Analyser hand-off: the audio thread fills the FIFOs, copies them into the blocks and sets
    // eqAnalyserReady (release); the editor reads the blocks after an acquire and clears it.
    float eqAnalyserInputFifo[2048] {};
    float eqAnalyserOutputFifo[2048] {};
    float eqAnalyserInput[2048] {};
    float eqAnalyserOutput[2048] {};
    int eqAnalyserFifoIndex = 0;
    std::atomic<bool> eqAnalyserReady { false };

    orv::HalfBandOversampler satOversampler, driveOversampler;

    Delay mixDryDelay, satDryDelay, bypassDryDelay, driveDryDelay;

    juce::AudioBuffer<float> mixDryBuffer, satDryBuffer, stageDryBuffer, bypassDryBuffer, driveDryBuffer,
        eqAnalyserMono;

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother inputGainSmoother, outputGainSmoother, mixSmoother, satEnableSmoother, compEnableSmoother,
        deEssEnableSmoother, activeSmoother, driveEnableSmoother;

    double preparedSampleRate = 48000.0;
    int preparedBlockSize = 512;
    int satLatency = 0;
    int driveLatency = 0;
    int bypassHoldOff = 0;
    float midiTargetNote = -1.0f;
    bool heldNotes[128] {};
    std::atomic<int> currentProgram { 0 };

    /** The host's VST3 component handler and the thread that handed it over (the host's UI
        thread, which need not be the framework's message thread). */
    class HostEdits
    {
    public:
        HostEdits() = default;
        void reset (Steinberg::FUnknown* unknown);
        /** True when a handler is held and this is the thread that handed it over. */
        bool reportsHere() const;
        void performEdit (const char* parameterId, float normalisedValue) const;

    private:
        Steinberg::Vst::IComponentHandler* handler = nullptr;
        juce::Thread::ThreadID thread = nullptr;
        JUCE_DECLARE_NON_COPYABLE (HostEdits)
    };

    HostEdits hostEdits;
    // A program applied off the message thread is reported by the VST3 wrapper only after the
    // next block, and a restore does not replace those reports (see restoreState).
    std::atomic<bool> programReportsPending { false };
    std::atomic<bool> restoredOverProgramReports { false };
    bool prepared = false;
    bool satActive = false;
    bool compActive = false;
    bool deEssActive = false;
    bool driveActive = false;
    bool wasBypassed = false;

private:
    /** The play head is only valid inside a host block: outside one the refresh keeps lastBpm. */
    bool insideHostBlock = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OndrelProcessor)
};
