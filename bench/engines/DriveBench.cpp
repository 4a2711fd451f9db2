/*
 * Measures the distortion engine alone at twice the host rate, with its drive set to 18 dB.
 */
#include "BenchKit.h"

#include "OrvDrive.h"

namespace
{
void driveSoftClip (benchmark::State& state)
{
    orv::OrvDrive drive;
    // Twice the rate and block, matching rateScale 2 below; the figures are still reported in
    // host-rate time.
    drive.prepare (2.0 * bench::sampleRate, 2 * bench::blockSize);
    orv::DriveParameters p;
    p.enabled = true;
    p.driveDb = 18.0f;
    p.bias = 0.1f;
    p.mix = 1.0f;
    drive.setParameters (p);
    bench::runEngine (state, [&] (float* const* channels, int numChannels, int numSamples) {
        drive.process (channels, numChannels, numSamples);
    }, 2);
}
} // namespace

BENCHMARK (driveSoftClip)->Unit (benchmark::kMillisecond);
