// What a VST3 host hears from a program change made on its UI thread when that thread is not
// the framework's message thread (a Linux host without an open editor), and after a restore.

#include "StateTestSupport.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wconversion", "-Wextra", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstring>
#include <thread>
#include <utility>

using statetest::allValues;

namespace
{

bool isKeptByPrograms (const std::string& id)
{
    return id == "tune.key" || id == "tune.scale" || id == "tune.customMask";
}

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

/** The host side of the edit controller: records the edits it is told about. */
class RecordingHandler : public Steinberg::Vst::IComponentHandler
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** object) override
    {
        if (std::memcmp (queried, Steinberg::Vst::IComponentHandler_iid, sizeof (Steinberg::TUID)) == 0
            || std::memcmp (queried, Steinberg::FUnknown_iid, sizeof (Steinberg::TUID)) == 0)
        {
            addRef();
            *object = this;
            return Steinberg::kResultOk;
        }

        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { ++gestures; return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { ++gestures; return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        edits.emplace_back (id, value);
        return Steinberg::kResultOk;
    }

    std::vector<std::pair<Steinberg::Vst::ParamID, double>> edits;
    int references = 0;
    int gestures = 0;
};

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

/** The VST3 wrapper's id of a parameter. */
Steinberg::Vst::ParamID vst3Id (const char* id)
{
    return (Steinberg::Vst::ParamID) juce::String (id).hashCode() & 0x7fffffffu;
}

/** Counts what reaches the VST3 wrapper, which listens to the processor. */
struct WrapperListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back (index, value);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::pair<int, float>> changes;
};

/** Runs `work` on a thread of its own, which plays the host's UI thread. */
template <typename Work>
void onHostThread (Work&& work)
{
    std::thread host (std::forward<Work> (work));
    host.join();
}

} // namespace

using HostReports = statetest::ProcessorTest;

TEST_F (HostReports, AProgramChosenOnTheHostsThreadIsReportedToTheHostAsItIsApplied)
{
    RecordingHandler handler;

    onHostThread ([&] {
        processor->setIComponentHandler (&handler);
        processor->setCurrentProgram (4);
    });

    // Every parameter a program sets, in the order it sets them, with the value it holds.
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> expected;
    for (const auto& spec : orv::parameterSpecs)
        if (! isKeptByPrograms (spec.id))
            expected.emplace_back (vst3Id (spec.id), 0.0);
    for (const auto& setting : orv::factoryPresets()[4].values)
        expected.emplace_back (vst3Id (setting.id), 0.0);

    ASSERT_EQ (handler.edits.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (handler.edits[i].first, expected[i].first) << i;

    for (const auto& spec : orv::parameterSpecs)
    {
        if (isKeptByPrograms (spec.id))
            continue;

        double last = -1.0;
        for (const auto& edit : handler.edits)
            if (edit.first == vst3Id (spec.id))
                last = edit.second;
        EXPECT_FLOAT_EQ ((float) last, processor->parameters.getParameter (spec.id)->getValue()) << spec.id;
    }

    EXPECT_EQ (handler.gestures, 0);
    EXPECT_EQ (processor->getCurrentProgram(), 4);
}

TEST_F (HostReports, OnlyTheHostsThreadOffTheMessageThreadReportsThroughTheHandler)
{
    RecordingHandler handler;
    onHostThread ([&] {
        processor->setIComponentHandler (&handler);
        std::thread other ([&] { processor->setCurrentProgram (3); }); // an audio thread, say
        other.join();
    });
    EXPECT_TRUE (handler.edits.empty());
    EXPECT_EQ (processor->getCurrentProgram(), 3);

    processor->setCurrentProgram (2); // the message thread: the wrapper reports these itself
    EXPECT_EQ (processor->getCurrentProgram(), 2);

    // No reference is kept: the edit controller holds the handler for as long as it is valid.
    EXPECT_EQ (handler.references, 0);
}

TEST_F (HostReports, ReactivatingAfterARestoreOverAProgramReportsEveryValueAgain)
{

    processor->setCurrentProgram (1);
    statetest::setValue (*processor, "comp.threshold", -33.0f);
    const auto saved = processor->parameters.copyState();
    const auto expected = allValues (*processor);

    auto fresh = std::make_unique<OndrelProcessor>();
    WrapperListener wrapper;
    fresh->addListener (&wrapper);

    onHostThread ([&] {
        fresh->setCurrentProgram (4); // reported after the next block, by then out of date
        fresh->restoreState (saved);
        wrapper.changes.clear();
        fresh->prepareToPlay (48000.0, 512);
    });

    EXPECT_TRUE (statetest::sameValues (expected, allValues (*fresh)));
    ASSERT_EQ (wrapper.changes.size(), (size_t) orv::numParameters);
    for (const auto& [index, value] : wrapper.changes)
        EXPECT_EQ (value, fresh->getParameters()[index]->getValue()) << index;

    // Once only, and never for a restore that follows no such program change.
    size_t reportedAgain = 0;
    onHostThread ([&] {
        wrapper.changes.clear();
        fresh->prepareToPlay (48000.0, 512);
        reportedAgain = wrapper.changes.size();
        fresh->restoreState (saved);
        wrapper.changes.clear();
        fresh->prepareToPlay (48000.0, 512);
    });
    EXPECT_EQ (reportedAgain, 0u);
    EXPECT_TRUE (wrapper.changes.empty());

    fresh->removeListener (&wrapper);
}
