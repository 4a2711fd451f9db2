// The preset bar: the factory preset box, Reload, and the Save and Load dialogs' completions,
// driven with chosen files in a temporary documents folder.

#include "SurfaceFixture.h"

#include <cmath>
#include <cstdlib>

using namespace surface_test;

namespace
{
/** Points the user's home (and so the documents folder) at a fresh temporary folder. */
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const auto* home = std::getenv ("HOME"))
            previous = home;
        folder.getFile().createDirectory();
        setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome()
    {
        if (previous.isNotEmpty())
            setenv ("HOME", previous.toRawUTF8(), 1);
    }
    juce::File file() const { return folder.getFile(); }

private:
    juce::String previous;
    juce::TemporaryFile folder;
};

const juce::String saveFailed = "Preset save failed. Choose a valid, writable preset file.";
const juce::String loadFailed = "Preset load failed. Choose a valid, writable preset file.";
} // namespace

class PresetBarTest : public EditorTest
{
protected:
    TemporaryHome home;
};

TEST_F (PresetBarTest, SaveForcesTheExtensionAndReportsInTheFooter)
{
    const auto folder = OndrelProcessor::userPresetFolder();
    ASSERT_TRUE (folder.getFullPathName().startsWith (home.file().getFullPathName()));
    folder.createDirectory();

    ui().finishPresetDialog (true, folder.getChildFile ("Lead Vox"));
    EXPECT_TRUE (folder.getChildFile ("Lead Vox.ondrel").existsAsFile());
    EXPECT_EQ (ui().status, "Saved Lead Vox.ondrel");
    EXPECT_EQ (ui().footerText(), "Saved Lead Vox.ondrel");

    ui().finishPresetDialog (true, folder.getChildFile ("take.xml"));
    EXPECT_TRUE (folder.getChildFile ("take.ondrel").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("take.xml").exists());
    EXPECT_EQ (ui().status, "Saved take.ondrel");

    // The extension rule lands on another file that exists: it is left alone and the save fails.
    const auto existing = folder.getChildFile ("mine.ondrel");
    ASSERT_TRUE (existing.replaceWithText ("keep me"));
    ui().finishPresetDialog (true, folder.getChildFile ("mine.txt"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE (folder.getChildFile ("mine.txt").exists());
    EXPECT_EQ (ui().status, saveFailed);

    // Choosing the existing file itself overwrites it, as the dialog asked.
    ui().finishPresetDialog (true, existing);
    EXPECT_EQ (ui().status, "Saved mine.ondrel");
    EXPECT_NE (existing.loadFileAsString(), "keep me");

    ui().finishPresetDialog (true, folder.getChildFile ("no such folder").getChildFile ("x.ondrel"));
    EXPECT_EQ (ui().status, saveFailed);

    // Cancelling changes nothing.
    ui().finishPresetDialog (true, juce::File());
    EXPECT_EQ (ui().status, saveFailed);
}

TEST_F (PresetBarTest, LoadAppliesAPresetAndReportsFailures)
{
    const auto folder = OndrelProcessor::userPresetFolder();
    folder.createDirectory();

    setPlain ("comp.threshold", -12.0f);
    const auto saved = folder.getChildFile ("Bright.ondrel");
    ASSERT_TRUE (processor->saveUserPreset (saved));
    setPlain ("comp.threshold", -30.0f);

    ui().finishPresetDialog (false, saved);
    EXPECT_EQ (ui().status, "Loaded Bright.ondrel");
    EXPECT_FLOAT_EQ (plain ("comp.threshold"), -12.0f);

    const auto program = ui().presetBox.getSelectedId();
    const auto junk = folder.getChildFile ("junk.ondrel");
    ASSERT_TRUE (junk.replaceWithText ("not a preset"));
    ui().finishPresetDialog (false, junk);
    EXPECT_EQ (ui().status, loadFailed);
    ui().timerCallback();
    EXPECT_EQ (ui().presetBox.getSelectedId(), program);
}

TEST_F (PresetBarTest, PickingTheCurrentProgramAppliesNothingAndReloadReappliesIt)
{
    processor->setCurrentProgram (1);
    ui().timerCallback();
    const auto programValue = plain ("verb.mix");
    setPlain ("verb.mix", programValue > 50.0f ? 10.0f : 90.0f);
    const auto edited = plain ("verb.mix");

    ui().presetBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("verb.mix"), edited);

    ui().reloadButton.triggerClick();
    harness::pumpUntil ([&] { return std::abs (plain ("verb.mix") - programValue) < 1.0e-3f; });
    EXPECT_FLOAT_EQ (plain ("verb.mix"), programValue);
    EXPECT_EQ (processor->currentProgram.load(), 1);
}

TEST_F (PresetBarTest, OneDialogAtATimeAndClosingWithADialogOpenIsSafe)
{
    const auto folder = OndrelProcessor::userPresetFolder();
    ASSERT_FALSE (folder.exists());

    ui().choosePreset (false);
    EXPECT_TRUE (folder.isDirectory()) << "the folder is made when the dialog opens";
    auto* open = ui().fileChooser.get();
    ASSERT_NE (open, nullptr);
    ui().choosePreset (true);
    EXPECT_EQ (ui().fileChooser.get(), open);

    // Cancelling releases the chooser from a later message; then a new dialog can open.
    ui().finishPresetDialog (false, juce::File());
    EXPECT_NE (ui().fileChooser, nullptr);
    harness::pumpUntil ([&] { return ui().fileChooser == nullptr; });
    EXPECT_EQ (ui().fileChooser, nullptr);
    EXPECT_TRUE (ui().status.isEmpty());

    ui().saveButton.triggerClick();
    harness::pumpUntil ([&] { return ui().fileChooser != nullptr; });
    ASSERT_NE (ui().fileChooser, nullptr);
    editor.reset();
    harness::pumpUntil ([&] { return ! processor->editorOpen.load(); });
    EXPECT_FALSE (processor->editorOpen.load());
}

// Picks walk the list from a program other than the first: to both neighbours, to both ends and
// back, each after a manual edit. Every pick must leave the processor exactly as applying that
// program directly does, with the box and the program index showing it.
TEST_F (PresetBarTest, PicksFromAnyProgramToNeighboursAndEndsApplyThatProgram)
{
    processor->setCurrentProgram (5);
    ui().timerCallback();
    ASSERT_EQ (ui().presetBox.getSelectedId(), 6);

    const auto valuesAfter = [] (OndrelProcessor& p)
    {
        std::vector<float> values;
        for (int i = 0; i < orv::numLiveParameters; ++i)
            values.push_back (p.parameters.getRawParameterValue (orv::parameterSpecs[i].id)->load());
        return values;
    };

    for (const int target : { 4, 6, 0, 11, 10, 1, 5 })
    {
        // A manual edit that every program overwrites with its own value.
        setPlain ("comp.threshold", -3.5f);
        setPlain ("verb.mix", 3.5f);

        ui().presetBox.setSelectedId (target + 1, juce::sendNotificationSync);
        EXPECT_EQ (processor->currentProgram.load(), target);
        EXPECT_EQ (ui().shownProgram, target);
        ui().timerCallback();
        EXPECT_EQ (ui().presetBox.getSelectedId(), target + 1);

        OndrelProcessor reference;
        reference.setCurrentProgram (target);
        const auto expected = valuesAfter (reference);
        const auto actual = valuesAfter (*processor);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-4f) << "program " << target << ": " << orv::parameterSpecs[i].id;
    }
}
