/*
 * Exercises the instrument scan in temporary folders that each test fills itself.
 * findInstrumentFiles walks ';'-separated folders for files with the kwo extension, and
 * sortInstrumentFiles orders them by instrumentFileComesBefore. findFileNamed looks up one file by
 * its literal name, and forEachFileBelow visits entries up to a bound.
 */
#include "InstrumentScan.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
// Keeps the order of files and strips the root, so the expected lists never contain the temporary
// folder's name.
juce::StringArray namesBelow (const juce::String& root, const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& file : files)
        names.add (file.getRelativePathFrom (juce::File (root)));
    return names;
}

// Creates missing parent folders first, so names such as "sub/c.kwo" work.
void touch (const std::string& path)
{
    const juce::File file { juce::String (path) };
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("x");
}
} // namespace

TEST (InstrumentScan, SortsNaturallyWithoutRegardToCase)
{
    testsupport::TempFolder lib;
    for (auto* name : { "Piano 10.kwo", "B.kwo", "Piano 2.kwo", "a.kwo", "sub/c.kwo", "Sub2/A.kwo" })
        touch (lib.file (name));

    const juce::String root (lib.path());
    auto files = drn::findInstrumentFiles (root);
    drn::sortInstrumentFiles (files);
    // Case is ignored and digit runs compare as numbers: "a" precedes "B", "Piano 2" precedes
    // "Piano 10", and "sub/c.kwo" precedes "Sub2/A.kwo".
    EXPECT_EQ (namesBelow (root, files).joinIntoString ("|"),
               "a.kwo|B.kwo|Piano 2.kwo|Piano 10.kwo|sub/c.kwo|Sub2/A.kwo");

    EXPECT_TRUE (drn::instrumentFileComesBefore (juce::File ("/x/item9.kwo"), juce::File ("/x/ITEM10.kwo")));
    EXPECT_FALSE (drn::instrumentFileComesBefore (juce::File ("/x/b.kwo"), juce::File ("/x/A.kwo")));
}

TEST (InstrumentScan, MatchesTheExtensionInAnyCaseAndListsOnlyFiles)
{
    testsupport::TempFolder lib;
    for (auto* name : { "one.KWO", "two.Kwo", "three.kwo", "four.kwo.bak", "five.kwox", "kwo", "six.wav" })
        touch (lib.file (name));
    // A folder named like an instrument must not be listed, and neither must "four.kwo.bak",
    // "five.kwox" or a bare "kwo".
    juce::File (juce::String (lib.file ("folder.kwo"))).createDirectory();

    const juce::String root (lib.path());
    auto files = drn::findInstrumentFiles (root);
    drn::sortInstrumentFiles (files);
    EXPECT_EQ (namesBelow (root, files).joinIntoString ("|"), "one.KWO|three.kwo|two.Kwo");
}

TEST (InstrumentScan, SeveralFoldersMissingFoldersAndRepeats)
{
    testsupport::TempFolder first, second;
    touch (first.file ("b.kwo"));
    touch (first.file ("deep/d.kwo"));
    touch (second.file ("a.kwo"));
    touch (second.file ("c;semi/e.kwo"));

    struct Case
    {
        juce::String folders;
        int count;
    };
    const juce::String one (first.path()), two (second.path());
    // Parts are split at ';' and trimmed, and empty or missing parts add nothing. Files are
    // counted per part, not per distinct file: "one" holds b.kwo and deep/d.kwo, so one;one/deep
    // gives 2 + 1 = 3.
    const Case cases[] = {
        { "", 0 },
        { " ; ;", 0 },
        { "/no/such/folder", 0 },
        { one, 2 },
        { one + ";" + two, 4 },
        { " " + one + " ; /no/such ;" + two + ";", 4 },
        { one + ";" + one, 4 },                          // a folder named twice adds its files twice
        { one + ";" + one + "/deep", 3 },                // and a folder with one of its sub-folders
        { "\"" + two + "/c;semi\"", 1 },                  // a quoted part may hold ';'
    };
    for (const auto& c : cases)
        EXPECT_EQ (drn::findInstrumentFiles (c.folders).size(), c.count) << c.folders;

    // Entries of two folders interleave by full path once sorted.
    auto files = drn::findInstrumentFiles (two + ";" + one);
    drn::sortInstrumentFiles (files);
    // Adjacent entries only need non-decreasing order, since equal keys may sit either way.
    for (int i = 1; i < files.size(); ++i)
        EXPECT_TRUE (drn::instrumentFileComesBefore (files[i - 1], files[i]) || ! drn::instrumentFileComesBefore (files[i], files[i - 1]));
    // Which root sorts first depends on the temporary names, so the expected first file is chosen
    // by comparing the two roots naturally.
    EXPECT_EQ (files.getFirst().getFullPathName(), (one.compareNatural (two) < 0 ? one + "/b.kwo" : two + "/a.kwo"));
}

TEST (InstrumentScan, SymbolicLinkCyclesEndTheDescent)
{
    testsupport::TempFolder lib, other;
    touch (lib.file ("a.kwo"));
    touch (lib.file ("sub/b.kwo"));
    touch (other.file ("c.kwo"));
    ASSERT_EQ (symlink (lib.path().c_str(), lib.file ("sub/loop").c_str()), 0);        // back to the top
    ASSERT_EQ (symlink (lib.file ("sub").c_str(), lib.file ("sub/self").c_str()), 0);  // to itself
    ASSERT_EQ (symlink (other.path().c_str(), lib.file ("linked").c_str()), 0);        // a linked folder is followed
    ASSERT_EQ (symlink (lib.file ("nowhere").c_str(), lib.file ("dangling.kwo").c_str()), 0);

    const auto files = drn::findInstrumentFiles (juce::String (lib.path()));
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    names.sort (false);
    // Each real file appears once: the links back to the top and to "sub" add no repeats, the
    // linked folder adds c.kwo, and the dangling link is skipped.
    EXPECT_EQ (names.joinIntoString ("|"), "a.kwo|b.kwo|c.kwo");
}

TEST (InstrumentScan, FindsFilesByLiteralNameAndStopsAtTheEntryBound)
{
    testsupport::TempFolder lib;
    touch (lib.file ("x/y/Sample.WAV"));
    touch (lib.file ("other.wav"));
    const juce::String root (lib.path());

    EXPECT_EQ (drn::findFileNamed (root, "sample.wav"), root + "/x/y/Sample.WAV");
    // Wildcard characters are compared literally, so none of these names matches.
    EXPECT_EQ (drn::findFileNamed (root, "*"), "");
    EXPECT_EQ (drn::findFileNamed (root, "*.wav"), "");
    EXPECT_EQ (drn::findFileNamed (root, "?ther.wav"), "");
    EXPECT_EQ (drn::findFileNamed (root, ""), "");
    EXPECT_EQ (drn::findFileNamed (root + "/nothing", "other.wav"), "");

    int visited = 0;
    drn::forEachFileBelow (root, 2, [&visited] (const juce::File&) { ++visited; return true; });
    // The callback never asks to stop, so only the bound of 2 can limit the count.
    EXPECT_LE (visited, 2);
}
