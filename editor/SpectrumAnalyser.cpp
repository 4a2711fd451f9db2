/*
 * Turns the paired input and output sample blocks that the processor publishes into two smoothed
 * log-frequency spectra, drawn as bars behind the EQ graph. analyserStep runs on the graph's
 * timer. When the ready flag is set it takes a fresh block, windows and transforms it, maps FFT
 * magnitudes onto display bins with binTarget, and eases each bin with smoothLevel. Only when a
 * bin or the overall fill level moved enough does it rebuild the bar paths and repaint.
 * paintSpectrum just fills those paths.
 */
#include "SpectrumAnalyser.h"

#include "EQInstrument.h"
#include "EditorLook.h"
#include "PluginProcessor.h"

#include <cmath>
#include <vector>

namespace orv::editor
{

namespace spectrum
{
double displayBinFrequency (int i) noexcept
{
    // Bin 0 is 20 Hz and the last bin is 20 × 1000 = 20 kHz. With 512 bins, for example, bin 255
    // sits near 20 × 1000^(255/511) ≈ 628 Hz.
    return 20.0 * std::pow (1000.0, i / (double) (EQInstrument::numDisplayBins - 1));
}

float windowGain (const juce::dsp::WindowingFunction<float>& window, int size)
{
    std::vector<float> ones ((size_t) size, 1.0f);
    window.multiplyWithWindowingTable (ones.data(), (size_t) size);

    double sum = 0.0;

    for (const auto v : ones)
        sum += v;

    // A rectangular window sums to size, giving 2 / size. The max with 1 keeps a zero-sum window
    // from dividing by zero.
    return (float) (2.0 / std::max (sum, 1.0));
}

float binTarget (const float* magnitudes, int fftSize, int i, double sampleRate, float gain) noexcept
{
    constexpr int lastBin = EQInstrument::numDisplayBins - 1;
    const auto fLo = displayBinFrequency (std::max (i - 1, 0));
    const auto fHi = displayBinFrequency (std::min (i + 1, lastBin));
    // FFT bin 0 (DC) is never shown: the lowest display bins all read bin 1.
    const auto kLo = std::max ((int) std::floor (fLo * fftSize / sampleRate), 1);
    // The range stops at the Nyquist bin, fftSize / 2, the last one the magnitude array holds.
    const auto kHi = std::min ((int) std::ceil (fHi * fftSize / sampleRate), fftSize / 2);

    float peak = 0.0f;

    for (int k = kLo; k <= kHi; ++k)
        peak = std::max (peak, magnitudes[k]);

    const auto level = peak * gain;

    // A zero or NaN level gives the floor, not the log of zero.
    if (! (level > 0.0f))
        return floorDb;

    return juce::jlimit (floorDb, 0.0f, 20.0f * std::log10 (level));
}

float smoothLevel (float current, float target) noexcept
{
    const auto c = current < target ? riseCoeff : fallCoeff;
    const auto next = current + c * (target - current);
    // Rising closes 0.55 of the gap and falling 0.18: from -90 toward -30 the next value is -57,
    // and from -30 toward -90 it is -40.8.
    return std::abs (next - target) < 0.05f ? target : next;
}
} // namespace spectrum

//==================================================================================================
bool EQInstrument::analyserStep()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // The acquire pairs with the audio thread's release after it filled the blocks, so the copies
    // below see complete blocks; the release store hands them back only after they were read.
    const bool fresh = processor.eqAnalyserReady.load (std::memory_order_acquire);
    bool signal = false;

    if (fresh)
    {
        std::copy (std::begin (processor.eqAnalyserInput), std::end (processor.eqAnalyserInput), inputBlock);
        std::copy (std::begin (processor.eqAnalyserOutput), std::end (processor.eqAnalyserOutput), outputBlock);
        // Hands the buffers back to the audio thread only once both copies are done.
        processor.eqAnalyserReady.store (false, std::memory_order_release);

        std::fill (std::begin (inputBins), std::end (inputBins), 0.0f);
        std::fill (std::begin (outputBins), std::end (outputBins), 0.0f);

        for (int n = 0; n < fftSize; ++n)
        {
            const auto in = std::isfinite (inputBlock[n]) ? inputBlock[n] : 0.0f;
            const auto out = std::isfinite (outputBlock[n]) ? outputBlock[n] : 0.0f;
            inputBins[n] = in;
            outputBins[n] = out;
            // Any sample above 1e-5 in either block marks the block as carrying signal. Non-finite
            // samples were already zeroed.
            signal = signal || std::abs (in) > 1.0e-5f || std::abs (out) > 1.0e-5f;
        }

        // Silent blocks are not transformed: their targets are the floor anyway.
        if (signal)
        {
            window.multiplyWithWindowingTable (inputBins, (size_t) fftSize);
            window.multiplyWithWindowingTable (outputBins, (size_t) fftSize);
            fft.performFrequencyOnlyForwardTransform (inputBins, false);
            fft.performFrequencyOnlyForwardTransform (outputBins, false);
        }

        lastBlockTime = now;
    }
    else if (now - lastBlockTime <= spectrum::blockGapMs)
    {
        // Blocks come every 2048 samples (about 43 ms at 48 kHz): a tick between two keeps the bars.
        return false;
    }

    const auto previousLevel = spectrumLevel;
    // A silent or stale tick shrinks the fill level by 0.84 per step, down to 0.2. The bars
    // therefore fade while their targets fall to the floor.
    spectrumLevel = signal ? 1.0f : std::max (0.84f * previousLevel, 0.2f);
    bool redraw = std::abs (spectrumLevel - previousLevel) > 0.005f;

    for (int i = 0; i < numDisplayBins; ++i)
    {
        auto inputTarget = spectrum::floorDb;
        auto outputTarget = spectrum::floorDb;

        if (signal)
        {
            inputTarget = spectrum::binTarget (inputBins, fftSize, i, sampleRate, spectrumGain);
            outputTarget = spectrum::binTarget (outputBins, fftSize, i, sampleRate, spectrumGain);
        }

        const auto input = spectrum::smoothLevel (inputSpectrum[i], inputTarget);
        const auto output = spectrum::smoothLevel (outputSpectrum[i], outputTarget);

        // A display bin counts as moved only beyond 0.03 dB, so settled bars do not keep
        // repainting.
        if (std::abs (input - inputSpectrum[i]) > 0.03f || std::abs (output - outputSpectrum[i]) > 0.03f)
            redraw = true;

        inputSpectrum[i] = input;
        outputSpectrum[i] = output;
    }

    if (! redraw)
        return false;

    buildSpectrumPaths();
    repaint();
    return true;
}

void EQInstrument::buildSpectrumPaths()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto plotWidth = w - 56.0f;
    const auto bottom = h - 24.0f;

    inputPath.clear();
    outputPath.clear();

    // About 170 bars across the plot, each with a 0.7-unit gap and never narrower than 1 unit.
    const auto barWidth = std::max (plotWidth / 170.0f - 0.7f, 1.0f);

    auto addBar = [&] (juce::Path& path, const float* levels, int e, float x)
    {
        auto level = spectrum::floorDb;

        // Each bar shows the highest of its three display bins, e to e + 2, clipped at the last
        // bin.
        for (int i = e; i <= std::min (e + 2, numDisplayBins - 1); ++i)
            level = std::max (level, levels[i]);

        // 0 dB maps to y = 17 and -90 dB to the bottom at h - 24, so -45 dB lands halfway between
        // them.
        const auto top = 17.0f + (h - 41.0f) * (-std::min (level, 0.0f) / -spectrum::floorDb);
        path.addRectangle (x, top, barWidth, bottom - top);
    };

    for (int e = 0; e < numDisplayBins; e += 3)
    {
        const auto x = 28.0f + (float) e * plotWidth / (float) numDisplayBins;
        addBar (inputPath, inputSpectrum, e, x);
        addBar (outputPath, outputSpectrum, e, x);
    }
}

void EQInstrument::paintSpectrum (juce::Graphics& g)
{
    // Both fills scale with spectrumLevel, so a silent spectrum dims to 0.2 of full alpha.
    g.setColour (accent.withAlpha (0.25f * spectrumLevel));
    g.fillPath (inputPath);
    g.setColour (phosphor.withAlpha (0.3f * spectrumLevel));
    g.fillPath (outputPath);
}

} // namespace orv::editor
