/*
 * Tests saving and loading user preset files through the processor. The PresetFiles fixture gives
 * each test a new temporary folder, which it deletes afterwards, plus helpers that list the folder
 * and build preset text of an exact byte size. The tests check the written format, a round trip
 * that leaves no temporary files, the one-mebibyte read limit, bad files being refused with values
 * and program unchanged, failed saves that keep the old file, and where the preset folder sits.
 */
#include "StateTestSupport.h"

#include <set>
#include <string>

#if JUCE_LINUX || JUCE_MAC
 #include <csignal>
 #include <sys/resource.h>
 #include <sys/stat.h>
#endif

using statetest::allValues;
using statetest::sameValues;
using statetest::valueOf;

namespace
{

// 2 to the power 20 bytes, the largest preset size that the tests expect to load.
constexpr int oneMebibyte = 1048576;

class PresetFiles : public statetest::ProcessorTest
{
protected:
    void SetUp() override
    {
        // The temporary path is used as a directory of its own, and the test stops if it cannot be
        // created.
        folder = juce::File::createTempFile ("presets");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Names of everything in the folder, to spot temporary files left behind. */
    std::set<std::string> folderContents() const
    {
        std::set<std::string> names;

        // Lists files and directories without recursion, so any temporary file left beside a
        // preset shows up.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.insert (entry.getFile().getFileName().toStdString());

        return names;
    }

    /** A preset text of exactly `size` bytes that sets comp.threshold to -33 and program 6. */
    static juce::String presetTextOfSize (int size)
    {
        const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "<OndrelState factoryProgram=\"6\"><PARAM id=\"comp.threshold\" value=\"-33\"/>";
        const juce::String tail = "</OndrelState>\r\n";
        // Pads with spaces between head and tail, measured in UTF-8 bytes so the file size is
        // exact. For example, size 200 pads by 200 minus the head and tail byte counts.
        return head + juce::String::repeatedString (" ", size - (int) head.getNumBytesAsUTF8() - (int) tail.getNumBytesAsUTF8())
             + tail;
    }

    juce::File folder;
};

} // namespace

TEST_F (PresetFiles, SavedFileIsTheStateTreeAsWrappedXmlText)
{
    // The program number must come back out as the factoryProgram attribute.
    processor->setCurrentProgram (9);
    const auto file = folder.getChildFile ("Night.ondrel");
    ASSERT_TRUE (processor->saveUserPreset (file));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();

    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n<OndrelState factoryProgram=\"9\" brand=\"Quorrel Co: Project Ambrel Vosk\">\r\n"));
    // Once every CR LF pair is removed, no lone CR or LF may remain.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends in CR LF";
    EXPECT_GT (juce::StringArray::fromLines (text).size(), orv::numParameters) << "one PARAM per line at least";

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "OndrelState");
    // Exactly two attributes, in this order.
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "factoryProgram");
    EXPECT_EQ (xml->getAttributeName (1), "brand");
    EXPECT_EQ (xml->getAttributeValue (1), "Quorrel Co: Project Ambrel Vosk");

    std::set<std::string> ids;
    for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        ids.insert (child->getStringAttribute ("id").toStdString());

    // One child per parameter, each with a distinct id, so no parameter is written twice.
    EXPECT_EQ (xml->getNumChildElements(), orv::numParameters);
    EXPECT_EQ ((int) ids.size(), orv::numParameters);
}

TEST_F (PresetFiles, SaveThenLoadRestoresEverythingAndLeavesNoTemporaryFiles)
{
    // A fixed seed makes the scrambled values the same on every run.
    juce::Random random (606);
    processor->setCurrentProgram (6);
    statetest::scramble (*processor, random);
    const auto file = folder.getChildFile ("Lead Vox.ondrel");

    ASSERT_TRUE (processor->saveUserPreset (file));
    statetest::scramble (*processor, random);
    ASSERT_TRUE (processor->saveUserPreset (file)) << "replaces an existing file";
    // Only the preset itself remains after both saves.
    EXPECT_EQ (folderContents(), std::set<std::string> { "Lead Vox.ondrel" });

    auto fresh = makeProcessor();
    ASSERT_TRUE (fresh->loadUserPreset (file));
    EXPECT_TRUE (sameValues (allValues (*processor), allValues (*fresh)));
    EXPECT_EQ (fresh->getCurrentProgram(), 6);
}

TEST_F (PresetFiles, FilesAreReadUpToExactlyOneMebibyte)
{
    const auto exact = folder.getChildFile ("exact.ondrel");
    // The file is exactly at the limit, which must still be accepted.
    ASSERT_TRUE (exact.replaceWithText (presetTextOfSize (oneMebibyte)));
    ASSERT_EQ (exact.getSize(), oneMebibyte);

    EXPECT_TRUE (processor->loadUserPreset (exact));
    EXPECT_FLOAT_EQ (valueOf (*processor, "comp.threshold"), -33.0f);
    EXPECT_EQ (processor->getCurrentProgram(), 6);
}

TEST_F (PresetFiles, RefusedFilesReturnFalseAndChangeNothing)
{
    // Writes the text as given, with no byte-order mark and no line-ending conversion, so sizes
    // and bytes stay exact.
    auto fileWith = [this] (const char* name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text, false, false, nullptr);
        return file;
    };

    // A directory with a preset-like name and content, which must still be refused.
    const auto nonEmptyFolder = folder.getChildFile ("folder.ondrel");
    nonEmptyFolder.createDirectory();
    nonEmptyFolder.getChildFile ("inside.ondrel").replaceWithText (presetTextOfSize (200));

    std::vector<std::pair<const char*, juce::File>> cases {
        { "no file", juce::File() },
        { "missing file", folder.getChildFile ("missing.ondrel") },
        { "folder", nonEmptyFolder },
        { "empty file", fileWith ("empty.ondrel", {}) },
        { "one byte over the limit", fileWith ("big.ondrel", presetTextOfSize (oneMebibyte + 1)) },
        { "root tag in lower case", fileWith ("lower.ondrel", presetTextOfSize (300).replace ("OndrelState", "ondrelstate")) },
        { "another root", fileWith ("other.ondrel", "<PluginState factoryProgram=\"6\"/>") },
        { "unparsable", fileWith ("broken.ondrel", "<OndrelState factoryProgram=\"6\"><PARAM id=") },
        { "plain text", fileWith ("text.ondrel", "comp.threshold = -33") },
        { "document type declaration",
          fileWith ("dtd.ondrel", "<!DOCTYPE OndrelState SYSTEM \"other.ondrel\"><OndrelState factoryProgram=\"6\"/>") },
        { "deep nesting",
          fileWith ("deep.ondrel", "<OndrelState>" + juce::String::repeatedString ("<a>", 100000) + "</OndrelState>") },
    };

   #if JUCE_LINUX || JUCE_MAC
    // Devices and pipes are refused before they are opened: reading /dev/zero would never end
    // and opening a pipe without a writer would block.
    const auto pipe = folder.getChildFile ("pipe.ondrel");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    cases.push_back ({ "named pipe", pipe });
    cases.push_back ({ "endless device", juce::File ("/dev/zero") });
    cases.push_back ({ "empty device", juce::File ("/dev/null") });
   #endif

    juce::Random random (12);

    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE (name);
        // Values and program are set to known states before each attempt, so any change made by a
        // refused load shows up.
        processor->setCurrentProgram (4);
        statetest::scramble (*processor, random);
        const auto before = allValues (*processor);

        EXPECT_FALSE (processor->loadUserPreset (file));
        EXPECT_TRUE (sameValues (before, allValues (*processor)));
        EXPECT_EQ (processor->getCurrentProgram(), 4);
    }
}

TEST_F (PresetFiles, FailedSavesReturnFalseAndKeepTheOldFile)
{
    // A default-constructed File has no path.
    EXPECT_FALSE (processor->saveUserPreset (juce::File()));

    // A plain file where a parent folder would have to be.
    const auto blocker = folder.getChildFile ("not a folder");
    ASSERT_TRUE (blocker.replaceWithText ("plain file"));
    EXPECT_FALSE (processor->saveUserPreset (blocker.getChildFile ("preset.ondrel")));

    const auto occupied = folder.getChildFile ("occupied.ondrel");
    occupied.createDirectory();
    occupied.getChildFile ("keep.txt").replaceWithText ("kept");
    // A directory sits at the target path, and its content must survive the failed save.
    EXPECT_FALSE (processor->saveUserPreset (occupied));
    EXPECT_EQ (occupied.getChildFile ("keep.txt").loadFileAsString(), "kept");

    // A name of the longest length the file system allows leaves no room for the temporary
    // file's longer name, so the write fails before the old file is touched.
    const auto longName = folder.getChildFile (juce::String::repeatedString ("n", 255 - 7) + ".ondrel");
    ASSERT_TRUE (juce::FileOutputStream (longName).writeText ("old preset", false, false, nullptr));
    EXPECT_FALSE (processor->saveUserPreset (longName));
    EXPECT_EQ (longName.loadFileAsString(), "old preset");

    // Lists only what the test created, so no failed save left a temporary file behind.
    EXPECT_EQ (folderContents(), (std::set<std::string> { "not a folder", "occupied.ondrel", longName.getFileName().toStdString() }));
}

#if JUCE_LINUX || JUCE_MAC
TEST_F (PresetFiles, AWriteThatRunsOutOfSpaceKeepsTheOldFile)
{
    const auto file = folder.getChildFile ("full disk.ondrel");
    ASSERT_TRUE (file.replaceWithText ("old preset"));

    // A file size limit below the preset's size makes the write fail part-way, as a full disk would.
    rlimit previous {};
    // The old limit and signal handler are saved so both can be restored after the save.
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    // Under POSIX, ignoring SIGXFSZ makes a write past the limit return an error instead of ending
    // the process.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered, to 4096 bytes.
    limited.rlim_cur = 4096;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    const bool saved = processor->saveUserPreset (file);

    // Restored before any check runs, so later writes in this process are not limited.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (saved);
    EXPECT_EQ (file.loadFileAsString(), "old preset");
    EXPECT_EQ (folderContents(), std::set<std::string> { "full disk.ondrel" });
}
#endif

TEST (PresetFolder, LiesInTheUsersDocumentsFolder)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto folder = OndrelProcessor::userPresetFolder();

    // The folder and its parent have fixed names, and the parent sits directly inside the user's
    // documents folder.
    EXPECT_EQ (folder.getFileName(), "Ondrel+ presets");
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "Quorrel Co");
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory(), documents);
}
