// Heap calls on the audio thread: every path a host can drive through processBlock, from the
// first block after prepareToPlay, must make no allocation and no free.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "AllocationCounter.h"
#include "ProcessorRig.h"
#include "TestSignals.h"

using testkit::AllocationCounter;
using testkit::ProcessorRig;

namespace
{
using testkit::moduleSwitches;

/** Keeps the compiler from dropping an allocation whose block is never used. */
void* escape (void* p)
{
    // Storing into a volatile is a side effect that must be kept, so an allocation whose address
    // lands here cannot be dropped.
    static void* volatile sink = nullptr;
    sink = p;
    return p;
}

/** Drives one prepared processor through the host paths, counting the heap calls of every
    processBlock and naming the first step that made one. */
class HostPathSweep
{
public:
    // The buffer holds four prepared blocks, enough for the longest block the sweep sends (3 ×
    // blockSize + 1), and spans the sidechain channels too.
    explicit HostPathSweep (ProcessorRig& rigToDrive)
        : rig (rigToDrive),
          buffer (rig.numChannels + rig.sidechainChannels, 4 * rig.blockSize),
          voice (testkit::syntheticVoice (180.0, rig.sampleRate, 48000, 0.5f))
    {
        // Reserves event storage before any block is counted.
        midi.ensureSize (1024);
    }

    /** Runs `blocks` host blocks with lengths cycling from 1 sample up to the prepared maximum. */
    void blocks (const std::string& step, int count, bool bypassed = false)
    {
        for (int b = 0; b < count; ++b)
            block (step, nextLength(), bypassed);
    }

    /** One host block of n samples, with whatever MIDI has been queued for it. */
    void block (const std::string& step, int n, bool bypassed = false)
    {
        // Resized before the counter starts, keeping the allocation, so this call is never
        // counted.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, voice[(size_t) ((position + i + 97 * c) % (int) voice.size())] * (c == 0 ? 1.0f : 0.7f));
        // The next block continues the signal where this one ended.
        position += n;

        // The counter lives only around the process call, so only heap calls made while the
        // processor runs are counted.
        AllocationCounter counter;
        if (bypassed)
            rig.processor.processBlockBypassed (buffer, midi);
        else
            rig.processor.processBlock (buffer, midi);
        const auto allocated = counter.count(), freed = counter.frees();

        allocations += allocated;
        frees += freed;
        // Only the first offending step is kept with its length, as in "comp.enabled off (3
        // samples)".
        if ((allocated != 0 || freed != 0) && firstStep.empty())
            firstStep = step + " (" + std::to_string (n) + " samples)";
        ++blocksRun;
        // Clears the analyser-ready flag after every block, so each block starts with it clear.
        rig.processor.eqAnalyserReady.store (false, std::memory_order_release);
    }

    void everyPath()
    {
        auto& p = rig.processor;
        p.editorOpen = true;
        p.eqAnalyserEnabled = true;
        testkit::everyModuleOn (rig);
        rig.set ("gate.external", 1.0f);
        rig.set ("tune.midi", 1.0f);
        rig.set ("sat.drive", 6.0f);
        blocks ("every module on", 40);

        // Each switch goes off and back on with the rest on, and 12 blocks follow each change.
        for (const char* id : moduleSwitches)
        {
            rig.set (id, 0.0f);
            blocks (std::string (id) + " off", 12);
            rig.set (id, 1.0f);
            blocks (std::string (id) + " on", 12);
        }
        for (const char* id : moduleSwitches)
            rig.set (id, 0.0f);
        blocks ("every module off", 20);
        for (const char* id : moduleSwitches)
            rig.set (id, 1.0f);
        blocks ("every module on again", 20);

        // Thirty bypassed blocks, then thirty normal ones, cover entering and leaving host bypass.
        blocks ("host bypass", 30, true);
        blocks ("bypass ended", 30);

        for (const float order : { 1.0f, 2.0f, 0.0f })
        {
            rig.set ("chainOrder", order);
            blocks ("chain order " + std::to_string ((int) order), 8);
        }
        for (const float bands : { 5.0f, 0.0f, 3.0f, 1.0f, 4.0f, 2.0f })
        {
            rig.set ("sat.bands", bands);
            // The label shows the plain index plus one, so index 5 reads "band count 6".
            blocks ("band count " + std::to_string ((int) bands + 1), 8);
        }

        const int n = rig.blockSize;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90), n / 2);
        midi.addEvent (juce::MidiMessage::noteOff (2, 64), n - 1);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), n / 3);
        // The last event sits 20 samples past the block's end.
        midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 80), n + 20); // past the block
        block ("notes", n);
        // Controllers 120 and 123 are the MIDI All Sound Off and All Notes Off messages, sent here
        // on channels 1 and 16.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), n / 4);
        midi.addEvent (juce::MidiMessage::noteOn (3, 62, (juce::uint8) 70), n / 2);
        midi.addEvent (juce::MidiMessage::controllerEvent (16, 123, 0), n / 2);
        block ("controllers 120 and 123", n);
        for (int note = 40; note < 80; ++note)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 64), (note * 7) % n);
        block ("a burst of notes", n);
        blocks ("after the notes", 8);

        for (const int program : { 1, p.getNumPrograms() - 1, 0 })
        {
            p.setCurrentProgram (program);
            // Every switch is turned on again after a program change, so the following blocks run
            // with all modules on whatever the program set.
            for (const char* id : moduleSwitches)
                rig.set (id, 1.0f);
            blocks ("program " + std::to_string (program), 10);
        }

        juce::MemoryBlock state;
        p.getStateInformation (state);
        rig.set ("chainOrder", 2.0f);
        rig.set ("sat.bands", 5.0f);
        blocks ("before the restore", 6);
        // The saved state is restored after chainOrder and sat.bands were changed, so the restore
        // itself changes them mid-stream.
        p.setStateInformation (state.getData(), (int) state.getSize());
        blocks ("state restored", 10);

        // Every length from 1 sample to the prepared maximum, once, and a host block longer
        // than the host announced.
        for (int length = 1; length <= rig.blockSize; ++length)
            block ("block lengths", length);
        // Longer than the block size the processor was prepared with.
        block ("a longer block than announced", 3 * rig.blockSize + 1);
    }

    std::size_t allocations = 0, frees = 0;
    int blocksRun = 0;
    std::string firstStep;

private:
    int nextLength()
    {
        static constexpr int fractions[] { 1, 2, 3, 17, 64, 255, 511, 512 };
        const int f = fractions[(size_t) (lengthIndex++ % (int) std::size (fractions))];
        // Scales the fraction to the prepared size and clamps to 1..blockSize. With blockSize 480,
        // 255 gives 239 and 1 gives 0, clamped to 1; with 64, 17 gives 2.
        return juce::jlimit (1, rig.blockSize, f * rig.blockSize / 512);
    }

    ProcessorRig& rig;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> voice;
    int position = 0;
    int lengthIndex = 0;
};
} // namespace

TEST (RealtimeSafety, CounterSeesTheFrameworksHeapCallsOnItsOwnThreadOnly)
{
    // Without a replaceable C heap the counter could not see the framework's own calls.
    if (! AllocationCounter::seesCHeap())
        GTEST_SKIP() << "the C library's allocation functions are not replaceable in this build";

    // The framework's buffers allocate through malloc, calloc and realloc, not operator new.
    {
        AllocationCounter counter;
        {
            juce::HeapBlock<float> block (100);
            escape (block.get());
            block.realloc (20000);
            escape (block.get());
            juce::HeapBlock<float> zeroed (64, true);
            escape (zeroed.get());
        }
        // The two malloc-or-calloc blocks and the realloc give at least three counts, and the two
        // blocks freed at scope end give at least two frees.
        EXPECT_GE (counter.count(), 3u);
        EXPECT_GE (counter.frees(), 2u);
    }
    {
        AllocationCounter counter;
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        EXPECT_GE (counter.count(), 2u);
    }
    {
        AllocationCounter counter;
        void* p = nullptr;
        // Each aligned allocation and each free counts once, and free(nullptr) not at all, so
        // exactly two of each are expected.
        ASSERT_EQ (posix_memalign (&p, 64, 1000), 0);
        std::free (escape (p));
        std::free (escape (std::aligned_alloc (32, 64)));
        std::free (nullptr); // a free of nothing is not a heap call
        EXPECT_EQ (counter.count(), 2u);
        EXPECT_EQ (counter.frees(), 2u);
    }
    {
        // Another thread's calls are not this thread's.
        AllocationCounter counter;
        std::thread other ([] { std::free (escape (std::malloc (1000))); });
        // The baseline is taken after the thread starts, so only the other thread's malloc and
        // free could change the count.
        const auto afterStart = counter.count(); // starting the thread may allocate here
        other.join();
        EXPECT_EQ (counter.count(), afterStart);
    }
}

TEST (RealtimeSafety, NoHeapCallOnAnyHostPath)
{
    struct Layout
    {
        const char* name;
        int channels, sidechain, blockSize;
    };
    // Block sizes include 480, which is not a power of two, and 1024, above the rig's default.
    const Layout layouts[] {
        { "stereo", 2, 0, 512 },
        { "stereo, mono sidechain", 2, 1, 480 },
        { "stereo, stereo sidechain", 2, 2, 64 },
        { "mono", 1, 0, 512 },
        { "mono, mono sidechain", 1, 1, 256 },
        { "mono, stereo sidechain", 1, 2, 1024 },
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        ProcessorRig rig (48000.0, layout.blockSize, layout.channels, layout.sidechain);
        // Confirms the rig's layout was taken: total input channels equal main plus sidechain.
        ASSERT_EQ (rig.processor.getTotalNumInputChannels(), layout.channels + layout.sidechain);

        HostPathSweep sweep (rig);
        sweep.everyPath();
        // Guards that the sweep ran; the smallest layout here, with blocks of 64, runs 550 blocks.
        EXPECT_GT (sweep.blocksRun, 500);
        EXPECT_EQ (sweep.allocations, 0u) << "first at: " << sweep.firstStep;
        EXPECT_EQ (sweep.frees, 0u) << "first at: " << sweep.firstStep;
    }
}
