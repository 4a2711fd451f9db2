#pragma once

#include <cmath>

// How the parameter tree's values become the engines' settings records: one pure function per
// engine, reading a snapshot of all parameter values in table order (plain units).

#include "GateEngine.h"
#include "OrvComp.h"
#include "OrvDeEss.h"
#include "OrvDelay.h"
#include "OrvDrive.h"
#include "OrvEQ.h"
#include "OrvSat.h"
#include "OrvVerb.h"
#include "ParameterSpecs.h"
#include "PitchEngine.h"

namespace orv::records
{
/** The gate is switched off while the host bypasses the plug-in. */
GateParameters gate (const float* snapshot, bool hostBypassed) noexcept;
/** `analyse` keeps pitch detection running for the editor's display; the MIDI target note is
    passed only while "tune.midi" is on. */
PitchParameters pitch (const float* snapshot, bool analyse, float midiTargetNote) noexcept;
CompParameters comp (const float* snapshot) noexcept;
DeEssParameters deEss (const float* snapshot) noexcept;
SatParameters sat (const float* snapshot) noexcept;
EqParameters eq (const float* snapshot) noexcept;
VerbParameters verb (const float* snapshot) noexcept;
DelayParameters delay (const float* snapshot, double bpm) noexcept;
DriveParameters drive (const float* snapshot) noexcept;

/** The linear gain of the input and output gain parameters: anything at or below -100 dB is
    silence. */
inline float linearGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}
} // namespace orv::records
