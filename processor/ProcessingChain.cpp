/*
 * Runs the processor's audio path and prepares and clears it. processChunk cleans the input and
 * applies input gain. It keeps two dry copies delayed by the chain's full latency, one taken
 * before the gain for bypass and one after it for the mix control. It then gates and either
 * outputs the delayed untouched input or runs pitch, EQ, three stages in a chosen order, drive,
 * delay and reverb before blending everything back. Stages switch on and off through per-sample
 * smoothers that crossfade against dry copies, and the oversampled stages feed their own dry
 * delays so latency stays fixed. prepareToPlay must run first: it sizes the delays and scratch
 * buffers, sets the smoothers and reports the summed latency.
 */
#include "PluginProcessor.h"

#include "EngineRecords.h"
#include "ParameterRows.h"

#include <cmath>

namespace
{
// Bound for every cleaned sample, about 30 dB above full scale, so one runaway stage cannot pass
// huge values onward.
constexpr float sampleBound = 32.0f;

inline float cleanSample (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return juce::jlimit (-sampleBound, sampleBound, x);
}

// Switch parameters are stored as floats, and anything above 0.5 counts as on.
inline bool isOn (const std::atomic<float>* value) noexcept
{
    return value->load() > 0.5f;
}


// Peak absolute sample over the first numChannels channels, or 0 when there are no channels or
// samples.
float largestMagnitude (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
            peak = juce::jmax (peak, std::abs (data[i]));
    }
    return peak;
}

/** Runs an oversampled engine over the buffer's first channels: up-sample, process at twice
    the rate, down-sample back in place. */
template <typename Engine>
void processOversampled (orv::HalfBandOversampler& oversampler, Engine& engine, juce::AudioBuffer<float>& buffer,
                         int numChannels, int numSamples)
{
    // Channel count is capped to what the oversampler was prepared for.
    numChannels = juce::jmin (numChannels, oversampler.getNumChannels());
    float* const* channels = buffer.getArrayOfWritePointers();
    // processUp hands back buffers holding 2 * numSamples samples per channel. The engine works on
    // those, and processDown writes the result back into the host buffer in place.
    float* const* up = oversampler.processUp (channels, numChannels, numSamples);
    engine.process (up, numChannels, 2 * numSamples);
    oversampler.processDown (channels, numChannels, numSamples);
}
} // namespace

//==================================================================================================
void OndrelProcessor::Delay::prepare (int newLength)
{
    // A negative length acts as zero, which passes audio through. Each line keeps at least one
    // slot, so data() has storage even at length 0.
    length = juce::jmax (0, newLength);
    writeIndex = 0;
    for (auto& line : lines)
        line.assign ((size_t) juce::jmax (1, length), 0.0f);
}

void OndrelProcessor::Delay::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}

// Each output sample is the input from length samples earlier, for up to two channels. Every
// channel starts at the shared writeIndex, which moves on once after all channels are done.
void OndrelProcessor::Delay::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                      int numChannels, int numSamples) noexcept
{
    numChannels = juce::jmin (numChannels, 2);

    // Zero length copies the input straight through, or clears the output when the input buffer is
    // flagged as cleared.
    if (length == 0)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            if (input.hasBeenCleared())
                output.clear (c, 0, numSamples);
            else
                output.copyFrom (c, 0, input, c, 0, numSamples);
        }
        return;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = input.getReadPointer (c);
        float* out = output.getWritePointer (c);
        float* ring = lines[c].data();
        int index = writeIndex;
        for (int i = 0; i < numSamples; ++i)
        {
            // The slot is read before it is overwritten, so it yields the sample stored length
            // samples ago.
            out[i] = ring[index];
            ring[index] = in[i];
            if (++index == length)
                index = 0;
        }
    }

    // The 64-bit sum cannot overflow, and the modulo wraps the index: writeIndex 2 plus 5 samples
    // with length 3 gives 7 % 3 = 1.
    writeIndex = (int) ((writeIndex + (juce::int64) numSamples) % length);
}

//==================================================================================================
void OndrelProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    snapshotValid = false;
    // Non-finite rates or rates below 8 kHz fall back to 48 kHz, and the block size is at least
    // 32.
    preparedSampleRate = (std::isfinite (sampleRate) && sampleRate >= 8000.0) ? sampleRate : 48000.0;
    preparedBlockSize = juce::jmax (maximumExpectedSamplesPerBlock, 32);

    gate.prepare (preparedSampleRate, preparedBlockSize);
    pitch.prepare (preparedSampleRate, preparedBlockSize);
    comp.prepare (preparedSampleRate, preparedBlockSize);
    deEss.prepare (preparedSampleRate, preparedBlockSize);
    eq.prepare (preparedSampleRate, preparedBlockSize);
    verb.prepare (preparedSampleRate, preparedBlockSize);
    delay.prepare (preparedSampleRate, preparedBlockSize);
    eqAnalyserFifoIndex = 0;

    // The oversamplers carry one channel for mono output and two otherwise.
    const int oversamplerChannels = getTotalNumOutputChannels() < 2 ? 1 : 2;
    satOversampler.prepare (oversamplerChannels, preparedBlockSize);
    satLatency = satOversampler.getLatencySamples();
    // Saturation and drive run on the up-sampled signal, so they are prepared at twice the rate
    // and twice the block size.
    sat.prepare (2.0 * preparedSampleRate, 2 * preparedBlockSize);

    driveOversampler.prepare (oversamplerChannels, preparedBlockSize);
    driveLatency = driveOversampler.getLatencySamples();
    drive.prepare (2.0 * preparedSampleRate, 2 * preparedBlockSize);

    // Reported latency sums every delay in the wet path. The mix and bypass dry copies are delayed
    // by the same total so they line up with the wet signal when blended.
    const int latency = pitch.latencySamples + gate.latencySamples + satLatency + driveLatency;
    setLatencySamples (latency);

    mixDryDelay.prepare (latency);
    bypassDryDelay.prepare (latency);
    // Each oversampled stage's own dry path is delayed only by that stage's oversampler latency.
    satDryDelay.prepare (satLatency);
    driveDryDelay.prepare (driveLatency);

    // Scratch buffers are resized only when their shape differs from two channels of
    // preparedBlockSize.
    for (auto* buffer : { &mixDryBuffer, &satDryBuffer, &stageDryBuffer, &bypassDryBuffer, &driveDryBuffer })
        if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != preparedBlockSize)
            buffer->setSize (2, preparedBlockSize);
    if (eqAnalyserMono.getNumChannels() != 1 || eqAnalyserMono.getNumSamples() != preparedBlockSize)
        eqAnalyserMono.setSize (1, preparedBlockSize);

    // Ramps last 10 ms, so at 48 kHz this gives floor(480) = 480 steps.
    const int rampSteps = (int) std::floor (0.01 * preparedSampleRate);
    // Each smoother starts at its parameter's current value with no ramp, so the first block does
    // not glide from a stale value.
    auto start = [rampSteps] (Smoother& smoother, float value) {
        smoother.reset (rampSteps);
        smoother.setCurrentAndTargetValue (value);
    };
    start (inputGainSmoother, orv::records::linearGain (rawValues[ONDREL_ROW ("inputGain")]->load()));
    start (outputGainSmoother, orv::records::linearGain (rawValues[ONDREL_ROW ("outputGain")]->load()));
    // Mix is stored in percent, so 50 becomes 0.5.
    start (mixSmoother, 0.01f * rawValues[ONDREL_ROW ("mix")]->load());
    start (satEnableSmoother, isOn (rawValues[ONDREL_ROW ("sat.enabled")]) ? 1.0f : 0.0f);
    start (compEnableSmoother, isOn (rawValues[ONDREL_ROW ("comp.enabled")]) ? 1.0f : 0.0f);
    start (deEssEnableSmoother, isOn (rawValues[ONDREL_ROW ("deess.enabled")]) ? 1.0f : 0.0f);
    start (driveEnableSmoother, isOn (rawValues[ONDREL_ROW ("drive.enabled")]) ? 1.0f : 0.0f);
    start (activeSmoother, 1.0f);

    bypassHoldOff = 0;
    midiTargetNote = -1.0f;
    std::fill (std::begin (heldNotes), std::end (heldNotes), false);
    // Every stage starts inactive, so each engine is reset the first time it runs.
    satActive = compActive = deEssActive = driveActive = wasBypassed = false;
    // Set before updateDSP, and reset() reads this flag to decide whether it may call updateDSP.
    prepared = true;

    updateDSP();
    reportValuesAfterRestore();
}

void OndrelProcessor::releaseResources()
{
    prepared = false;
}

// Clears every engine, oversampler, dry delay, note state and meter without resizing anything.
// updateDSP runs only once prepared is set.
void OndrelProcessor::reset()
{
    snapshotValid = false;

    gate.reset();
    pitch.reset();
    comp.reset();
    deEss.reset();
    sat.reset();
    eq.reset();
    verb.reset();
    delay.reset();
    drive.reset();
    satOversampler.reset();
    driveOversampler.reset();

    mixDryDelay.reset();
    bypassDryDelay.reset();
    satDryDelay.reset();
    driveDryDelay.reset();

    eqAnalyserFifoIndex = 0;
    std::fill (std::begin (heldNotes), std::end (heldNotes), false);
    bypassHoldOff = 0;
    midiTargetNote = -1.0f;
    satActive = compActive = deEssActive = driveActive = wasBypassed = false;
    activeSmoother.setCurrentAndTargetValue (1.0f);

    inputLevel = 0.0f;
    outputLevel = 0.0f;
    compReductionDb = 0.0f;
    deEssReductionDb = 0.0f;
    detectedNote = -1.0f;
    targetNote = -1.0f;
    pitchConfidence = 0.0f;

    if (prepared)
        updateDSP();
}

// The tail is the latency in seconds, plus the reverb and delay decay when they are enabled, plus
// a 0.1 s margin.
double OndrelProcessor::getTailLengthSeconds() const
{
    auto value = [this] (int row) { return (double) rawValues[(size_t) row]->load(); };

    double tail = preparedSampleRate > 0.0 ? getLatencySamples() / preparedSampleRate : 0.0;

    // Reverb adds 1.5 times its decay value plus its predelay, which is converted from
    // milliseconds.
    if (value (ONDREL_ROW ("verb.enabled")) > 0.5)
        tail += value (ONDREL_ROW ("verb.decay")) * 1.5 + value (ONDREL_ROW ("verb.predelay")) * 0.001;

    if (value (ONDREL_ROW ("delay.enabled")) > 0.5)
    {
        const double feedback = juce::jlimit (0.0, 0.95, value (ONDREL_ROW ("delay.feedback")) * 0.01);
        // In sync mode each echo is assumed to last a fixed 12 s.
        const double echoSeconds = value (ONDREL_ROW ("delay.sync")) > 0.5 ? 12.0 : value (ONDREL_ROW ("delay.time")) * 0.001;
        // Echoes are counted down to -60 dB: ln (0.001) = -6.907755278982137.
        const double repeats = feedback > 0.0 ? std::ceil (-6.907755278982137 / std::log (feedback)) + 1.0 : 1.0;
        // At 50% feedback, ln 0.5 = -0.693, so 6.908 / 0.693 ≈ 9.97, which rounds up to 10, plus 1
        // gives 11 repeats. With a 250 ms delay that adds 2.75 s. Zero feedback counts one echo.
        tail += echoSeconds * repeats;
    }

    return tail + 0.1;
}

//==================================================================================================
void OndrelProcessor::processChunk (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    // Only the first two channels are processed.
    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();

    // Every sample is cleaned before any stage or delay reads it.
    if (numSamples >= 1 && numChannels >= 1)
        for (int c = 0; c < numChannels; ++c)
        {
            float* data = buffer.getWritePointer (c);
            for (int i = 0; i < numSamples; ++i)
                data[i] = cleanSample (data[i]);
        }

    // The bypass copy is taken before input gain and delayed by the full latency. Bypassed output
    // is therefore the untouched input, aligned in time with the wet path.
    bypassDryDelay.process (buffer, bypassDryBuffer, numChannels, numSamples);

    float* const* channels = buffer.getArrayOfWritePointers();
    float inputPeak = 0.0f;
    // Gain ramps once per sample frame and applies equally to all channels. The input meter reads
    // the level after gain.
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = inputGainSmoother.getNextValue();
        for (int c = 0; c < numChannels; ++c)
        {
            float& sample = channels[c][i];
            sample *= g;
            inputPeak = juce::jmax (inputPeak, std::abs (sample));
        }
    }

    // The mix dry copy is taken after input gain, so the mix control blends the gained input with
    // the wet signal.
    mixDryDelay.process (buffer, mixDryBuffer, numChannels, numSamples);

    // The gate runs whether or not bypassed, keyed by the sidechain only when gate.external is on.
    if (rawValues[ONDREL_ROW ("gate.external")]->load() > 0.5f)
        gate.process (channels, numChannels, numSamples, sidechainChannels, numSidechainChannels);
    else
        gate.process (channels, numChannels, numSamples, nullptr, 0);

    gateKeyLevelDb = gate.keyLevelDb;
    gateReductionDb = gate.gainReductionDb;
    gateNoiseFloorDb = gate.noiseFloorDb;
    gateThresholdDb = gate.effectiveThresholdDb;
    gateOpen = gate.channelOpen[0] || gate.channelOpen[1];

    // While bypassed, pitch still runs disabled and the stage dry delays are still fed, so their
    // lines hold current audio when bypass ends.
    if (bypassed)
    {
        // After bypass ends, the active crossfade waits this many samples before ramping up from
        // 0.
        bypassHoldOff = satLatency + driveLatency;
        activeSmoother.setCurrentAndTargetValue (0.0f);

        auto stopped = pitchParameters;
        stopped.enabled = false;
        pitch.setParameters (stopped);
        pitch.process (channels, numChannels, numSamples);

        satDryDelay.process (buffer, satDryBuffer, numChannels, numSamples);
        driveDryDelay.process (buffer, driveDryBuffer, numChannels, numSamples);

        satActive = compActive = deEssActive = driveActive = false;
        wasBypassed = true;

        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, bypassDryBuffer, c, 0, numSamples);

        inputLevel.store (inputPeak, std::memory_order_relaxed);
        outputLevel.store (largestMagnitude (buffer, numChannels, numSamples), std::memory_order_relaxed);
    }
    else
    {
        activeSmoother.setTargetValue (1.0f);
        pitch.process (channels, numChannels, numSamples);

        // Verb, delay, drive and EQ are cleared on leaving bypass, so no state from before the
        // bypass is heard.
        if (wasBypassed)
        {
            verb.reset();
            delay.reset();
            drive.reset();
            eq.reset();
            wasBypassed = false;
        }

        processEQ (buffer);

        // Value 2 runs saturation, compressor, de-esser. Value 1 runs compressor, de-esser,
        // saturation. Any other value runs de-esser, compressor, saturation.
        switch ((int) rawValues[ONDREL_ROW ("chainOrder")]->load())
        {
            case 2: processSat (buffer); processComp (buffer); processDeEss (buffer); break;
            case 1: processComp (buffer); processDeEss (buffer); processSat (buffer); break;
            default: processDeEss (buffer); processComp (buffer); processSat (buffer); break;
        }

        processDrive (buffer);
        delay.process (channels, numChannels, numSamples);
        verb.process (channels, numChannels, numSamples);

        float outputPeak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            const float m = mixSmoother.getNextValue();
            const float o = outputGainSmoother.getNextValue();
            float a = 0.0f;
            // While the hold-off counts down, a stays 0 and the output equals the bypass copy.
            if (bypassHoldOff >= 1)
                --bypassHoldOff;
            else
                a = activeSmoother.getNextValue();

            for (int c = 0; c < numChannels; ++c)
            {
                float& x = channels[c][i];
                const float d = mixDryBuffer.getSample (c, i);
                const float w = bypassDryBuffer.getSample (c, i);
                // The wet signal is blended with the mix copy by m, scaled by o and cleaned, then
                // crossfaded with the bypass copy by a. For m=0.5, d=0.2, x=0.6, o=1, y is 0.4.
                // With a=1 the output is 0.4, and with a=0 it is w.
                const float y = cleanSample (((x - d) * m + d) * o);
                x = (y - w) * a + w;
                outputPeak = juce::jmax (outputPeak, std::abs (x));
            }
        }

        inputLevel.store (inputPeak, std::memory_order_relaxed);
        outputLevel.store (outputPeak, std::memory_order_relaxed);
        // Reduction meters show 0 while their stage is switched off.
        compReductionDb.store (isOn (rawValues[ONDREL_ROW ("comp.enabled")]) ? comp.gainReductionDb : 0.0f,
                               std::memory_order_relaxed);
        deEssReductionDb.store (isOn (rawValues[ONDREL_ROW ("deess.enabled")]) ? deEss.gainReductionDb : 0.0f,
                                std::memory_order_relaxed);
    }

    // Pitch readouts are published in both the bypassed and active cases.
    detectedNote.store (pitch.detectedNote, std::memory_order_relaxed);
    targetNote.store (pitch.targetNote, std::memory_order_relaxed);
    pitchConfidence.store (pitch.confidence, std::memory_order_relaxed);
}

namespace
{
/** A stage's output: its wet signal in the buffer crossfaded against its dry signal, by the
    stage's switch ramp (0 = dry, 1 = wet), advanced one step per sample. */
void mixWithDry (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& dry,
                 OndrelProcessor::Smoother& crossfade, int numChannels, int numSamples) noexcept
{
    float* const* channels = buffer.getArrayOfWritePointers();
    for (int i = 0; i < numSamples; ++i)
    {
        // With e=0.25, wet 0.8 and dry 0.4, the result is 0.5.
        const float e = crossfade.getNextValue();
        for (int c = 0; c < numChannels; ++c)
        {
            float& wet = channels[c][i];
            const float d = dry.getSample (c, i);
            wet = (wet - d) * e + d;
        }
    }
}

/** The compressor and de-esser stages: a 10 ms crossfade against the stage's input, the engine
    reset whenever it starts running again and not run at all while the stage is off. */
template <typename Engine>
void processCrossfadedStage (Engine& engine, OndrelProcessor::Smoother& crossfade, bool& active, juce::AudioBuffer<float>& buffer,
                             juce::AudioBuffer<float>& dry)
{
    // Once the ramp has settled at 0, the engine does not run and the buffer passes unchanged. The
    // stage is marked inactive so its next start resets the engine.
    if (! crossfade.isSmoothing() && crossfade.getCurrentValue() == 0.0f)
    {
        active = false;
        return;
    }

    // Resetting on the first run after being off stops the engine resuming from state left over
    // from long ago.
    if (! active)
        engine.reset();
    active = true;

    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    for (int c = 0; c < numChannels; ++c)
        dry.copyFrom (c, 0, buffer, c, 0, numSamples);

    engine.process (buffer.getArrayOfWritePointers(), numChannels, numSamples);

    mixWithDry (buffer, dry, crossfade, numChannels, numSamples);
}

/** The saturation and distortion stages: oversampled, with a dry path delayed by the
    oversampler's latency so that the stage costs the same latency whether on or off. */
template <typename Engine>
void processOversampledStage (Engine& engine, orv::HalfBandOversampler& oversampler,
                              OndrelProcessor::Delay& dryDelay, juce::AudioBuffer<float>& dry,
                              OndrelProcessor::Smoother& crossfade,
                              bool& active, juce::AudioBuffer<float>& buffer)
{
    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();

    // The dry delay is fed every chunk, even while the stage is off, so the dry path keeps its
    // latency and is continuous when the stage turns on.
    dryDelay.process (buffer, dry, numChannels, numSamples);

    // When off, the buffer is replaced by the delayed dry copy so latency matches the on state.
    // The negated comparison also treats a NaN value as off.
    if (! crossfade.isSmoothing() && ! (crossfade.getCurrentValue() > 0.0f))
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, dry, c, 0, numSamples);
        active = false;
        return;
    }

    // The oversampler and engine are reset when the stage resumes, so their filters do not carry
    // old audio.
    if (! active)
    {
        oversampler.reset();
        engine.reset();
    }

    processOversampled (oversampler, engine, buffer, numChannels, numSamples);

    mixWithDry (buffer, dry, crossfade, numChannels, numSamples);
    active = true;
}
} // namespace

void OndrelProcessor::processComp (juce::AudioBuffer<float>& buffer)
{
    // Compressor and de-esser share stageDryBuffer, and each stage refills it before use.
    processCrossfadedStage (comp, compEnableSmoother, compActive, buffer, stageDryBuffer);
}

void OndrelProcessor::processDeEss (juce::AudioBuffer<float>& buffer)
{
    processCrossfadedStage (deEss, deEssEnableSmoother, deEssActive, buffer, stageDryBuffer);
}

void OndrelProcessor::processSat (juce::AudioBuffer<float>& buffer)
{
    // Saturation and drive each have their own oversampler, dry delay and dry buffer.
    processOversampledStage (sat, satOversampler, satDryDelay, satDryBuffer, satEnableSmoother, satActive, buffer);
}

void OndrelProcessor::processDrive (juce::AudioBuffer<float>& buffer)
{
    processOversampledStage (drive, driveOversampler, driveDryDelay, driveDryBuffer, driveEnableSmoother, driveActive,
                             buffer);
}

void OndrelProcessor::processEQ (juce::AudioBuffer<float>& buffer)
{
    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    float* const* channels = buffer.getArrayOfWritePointers();

    // With the analyser off or an empty chunk, only the EQ runs.
    if (! eqAnalyserEnabled.load() || numSamples <= 0)
    {
        eq.process (channels, numChannels, numSamples);
        return;
    }

    // Mono is channel 0 alone, or the average of the first two channels.
    auto mono = [&] (int i) {
        return numChannels == 1 ? channels[0][i] : (channels[0][i] + channels[1][i]) * 0.5f;
    };

    // The pre-EQ mono signal is captured before eq.process overwrites the channels.
    float* pre = eqAnalyserMono.getWritePointer (0);
    for (int i = 0; i < numSamples; ++i)
        pre[i] = mono (i);

    eq.process (channels, numChannels, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        eqAnalyserInputFifo[eqAnalyserFifoIndex] = pre[i];
        eqAnalyserOutputFifo[eqAnalyserFifoIndex] = mono (i);

        // The FIFOs hold 2048 samples. When full, both are copied out and the ready flag is set
        // with release ordering after the copies. The index restarts either way.
        if (++eqAnalyserFifoIndex == 2048)
        {
            // A block completed while the editor still holds the previous pair is dropped.
            if (! eqAnalyserReady.load (std::memory_order_acquire))
            {
                std::copy (std::begin (eqAnalyserInputFifo), std::end (eqAnalyserInputFifo), eqAnalyserInput);
                std::copy (std::begin (eqAnalyserOutputFifo), std::end (eqAnalyserOutputFifo), eqAnalyserOutput);
                eqAnalyserReady.store (true, std::memory_order_release);
            }
            eqAnalyserFifoIndex = 0;
        }
    }
}
