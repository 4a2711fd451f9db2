// The editor's cost on the message thread: the time to open it, and the CPU the message thread
// spends while the editor shows one page in a desktop window with audio running on another
// thread. A plain program printing figures (not a test). Needs an X display (Xvfb will do).
//
//   ondrel_editor_bench [seconds per page] [pages, e.g. 0,1,8,10]

#include <juce_audio_processors/juce_audio_processors.h>

#include "../../tools/HeadlessDisplay.h"
#include "EditorSurface.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void runMessages (double seconds)
{
    const auto end = nowSeconds() + seconds;
    // Blocks in the event loop's own wait between messages, as a host's message loop does; the
    // editor's timers wake it at least every 50 ms.
    while (nowSeconds() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** Plays a gliding, wobbling sung tone with breaths through the processor in real time, so that
    every meter and the pitch display keep moving. */
class AudioThread
{
public:
    explicit AudioThread (OndrelProcessor& p) : processor (p)
    {
        thread = std::thread ([this] { run(); });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512;
        // Room for every channel of every bus, the sidechain included, as a host hands it over.
        const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, block);
        buffer.clear();
        juce::MidiBuffer midi;
        juce::Random random (3);
        double phase = 0.0, t = 0.0;
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            for (int i = 0; i < block; ++i, t += 1.0 / rate)
            {
                const auto voiced = std::fmod (t, 2.0) < 1.6;
                const auto hz = 220.0 * std::pow (2.0, (std::sin (t * 0.7) * 3.0 + std::sin (t * 31.0) * 0.3) / 12.0);
                phase += 2.0 * juce::MathConstants<double>::pi * hz / rate;
                const auto s = voiced ? 0.3f * (float) (std::sin (phase) + 0.3 * std::sin (2.0 * phase))
                                      : 0.01f * (random.nextFloat() - 0.5f);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            next += std::chrono::microseconds ((long long) (1e6 * block / rate));
            std::this_thread::sleep_until (next);
        }
    }

    OndrelProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

int main (int argc, char* argv[])
{
    const auto secondsPerPage = argc > 1 ? juce::jmax (1.0, std::atof (argv[1])) : 10.0;

    ondrel::installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI gui;

    OndrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Opening: the editor's construction (assistant page built, surface rendered) and, separately,
    // the first full paint of the window.
    std::vector<double> constructMs, paintMs;
    for (int i = 0; i < 8; ++i)
    {
        const auto start = nowSeconds();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        const auto built = nowSeconds();
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto painted = nowSeconds();
        constructMs.push_back ((built - start) * 1000.0);
        paintMs.push_back ((painted - built) * 1000.0);
        editor.reset();
        runMessages (0.05);
    }
    std::printf ("open\tfirst construct %.1f ms\tfirst paint %.1f ms\n", constructMs[0], paintMs[0]);
    std::sort (constructMs.begin() + 1, constructMs.end());
    std::sort (paintMs.begin() + 1, paintMs.end());
    std::printf ("open\tmedian later construct %.1f ms\tmedian later paint %.1f ms\n", constructMs[4], paintMs[4]);

    {
        AudioThread audio (processor);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        auto* surface = dynamic_cast<OndrelEditor*> (editor.get())->content.get();

        std::vector<int> pages { 0, 1, 8, 10 };
        if (argc > 2)
        {
            pages.clear();
            for (const auto& token : juce::StringArray::fromTokens (argv[2], ",", ""))
                pages.push_back (token.getIntValue());
        }

        for (const auto page : pages)
        {
            surface->selectTab (page);
            runMessages (1.0);
            const auto cpu0 = threadCpuSeconds();
            const auto wall0 = nowSeconds();
            runMessages (secondsPerPage);
            const auto cpu = threadCpuSeconds() - cpu0;
            const auto wall = nowSeconds() - wall0;
            std::printf ("page %d\tmessage thread %.2f %% of one core\t(input meter at %.3f)\n", page,
                         100.0 * cpu / wall, (double) surface->meters[0]);
            std::fflush (stdout);
        }
        editor.reset();
        runMessages (0.1);
    }

    processor.releaseResources();
    return 0;
}
