/*
 * Turns the tree's current values into the engines' parameter records and the smoothers' targets.
 * The work is skipped unless a parameter changed, the editor opened or closed, the host's bypass
 * state changed or the host tempo moved since the last refresh.
 */
#include "PluginProcessor.h"

#include <cmath>

#include "EngineRecords.h"
#include "ParameterRows.h"

namespace
{
/** The tempo a play head reports, when it is a usable one (finite, 20..400 BPM). */
double hostTempo (juce::AudioPlayHead* playHead)
{
    // Any missing link (no play head, no position, no tempo) or a tempo outside 20..400 BPM gives
    // 120.
    if (playHead != nullptr)
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm())
                if (std::isfinite (*bpm) && *bpm >= 20.0 && *bpm <= 400.0)
                    return *bpm;
    return 120.0;
}


/** JUCE's smoother restarts its ramp on any target that differs at all; a target that only
    differs by rounding must leave a running ramp alone. */
void setTarget (OndrelProcessor::Smoother& smoother, float target) noexcept
{
    if (! juce::approximatelyEqual (target, smoother.getTargetValue()))
        smoother.setTargetValue (target);
}
} // namespace

void OndrelProcessor::updateDSP()
{
    // Outside a host block the last tempo is reused, so a refresh from prepare or reset cannot
    // count as a tempo change.
    const double bpm = insideHostBlock ? hostTempo (getPlayHead()) : lastBpm;
    const bool isEditorOpen = editorOpen.load();

    // The flag is cleared before the values are copied, so a change that arrives during the copy
    // raises it again and is picked up by the next refresh.
    const bool changed = parameterChanges.dirty.exchange (false);
    if (! changed && snapshotValid && isEditorOpen == lastEditorOpen && hostBypassed == lastHostBypassed
        && bpm == lastBpm)
        return;

    // Every row is read once into the snapshot, so all engines are built from one consistent set
    // of values.
    for (size_t i = 0; i < (size_t) orv::numParameters; ++i)
        snapshot[i] = rawValues[i]->load();
    snapshotValid = true;
    lastEditorOpen = isEditorOpen;
    lastHostBypassed = hostBypassed;
    lastBpm = bpm;

    gate.setParameters (orv::records::gate (snapshot, hostBypassed));
    pitchParameters = orv::records::pitch (snapshot, isEditorOpen, midiTargetNote);
    pitch.setParameters (pitchParameters);
    comp.setParameters (orv::records::comp (snapshot));
    deEss.setParameters (orv::records::deEss (snapshot));
    sat.setParameters (orv::records::sat (snapshot));
    eq.setParameters (orv::records::eq (snapshot));
    verb.setParameters (orv::records::verb (snapshot));
    delay.setParameters (orv::records::delay (snapshot, bpm));
    drive.setParameters (orv::records::drive (snapshot));

    // Bool rows are stored as 0 or 1, and anything above 0.5 counts as on; the enable smoothers
    // ramp between 0 and 1 to crossfade a module in or out.
    auto on = [this] (int row) { return snapshot[row] > 0.5f ? 1.0f : 0.0f; };
    setTarget (driveEnableSmoother, on (ONDREL_ROW ("drive.enabled")));
    setTarget (inputGainSmoother, orv::records::linearGain (snapshot[ONDREL_ROW ("inputGain")]));
    setTarget (outputGainSmoother, orv::records::linearGain (snapshot[ONDREL_ROW ("outputGain")]));
    // The mix row is in percent: 50 gives a target of 0.5.
    setTarget (mixSmoother, snapshot[ONDREL_ROW ("mix")] * 0.01f);
    setTarget (satEnableSmoother, on (ONDREL_ROW ("sat.enabled")));
    setTarget (compEnableSmoother, on (ONDREL_ROW ("comp.enabled")));
    setTarget (deEssEnableSmoother, on (ONDREL_ROW ("deess.enabled")));
}
