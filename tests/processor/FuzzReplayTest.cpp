#include "FuzzReplay.h"

// Host states and preset files saved by the fuzz targets: the seeds (what the plug-in writes and
// what the other tests feed it) and every input that once broke a promise.

using fuzzreplay::replay;

TEST (FuzzReplay, SeedStatesAndPresetsKeepEveryPromise)
{
    EXPECT_GT (replay ("corpus/state", fuzzcheck::checkHostState), 0);
    EXPECT_GT (replay ("corpus/preset", fuzzcheck::checkPresetFile), 0);
}

TEST (FuzzReplay, FoundStatesAndPresetsKeepEveryPromise)
{
    EXPECT_GT (replay ("regressions/state", fuzzcheck::checkHostState), 0);
    EXPECT_GT (replay ("regressions/preset", fuzzcheck::checkPresetFile), 0);
}

TEST (FuzzReplay, HugeExponentLeavesMixAtItsDefault)
{
    // mix="1e4294967297": an exponent that wraps in 32 bits would read 10.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (fuzzreplay::fuzzFolder().getChildFile ("regressions/state/mix-huge-exponent").loadFileAsData (bytes));
    EXPECT_EQ (fuzzcheck::checkHostState (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize()), "");

    const auto restore = fuzzcheck::lastRestore();
    EXPECT_TRUE (restore.changedAnything) << "the state must be read, not refused";
    EXPECT_EQ (restore.mix, 100.0f);
}
