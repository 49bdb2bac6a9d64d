/*
 * Checks how the default instrument folder is derived from the module path, and when a remembered
 * folder overrides it. defaultInstrumentFolder drops the last component's extension and appends
 * ".instruments". chooseInstrumentFolder keeps the stored text only when it names an existing
 * path.
 */
#include "InstrumentFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST (InstrumentFolder, DefaultFolderFromModulePath)
{
    struct Case { const char* modulePath; const char* folder; };
    // Only a dot after the last separator, '\\' or '/', starts an extension, and a leading dot
    // belongs to the name: "A.B.dll" loses only ".dll". With no separator the folder is empty, so
    // "DRNWin.so" becomes "/DRNWin.instruments", and an empty path gives "/.instruments".
    const Case cases[] = {
        { "C:\\Plugins\\DRNWin.dll",                  "C:\\Plugins\\DRNWin.instruments" },
        { "C:\\Plugins\\A.B.dll",                     "C:\\Plugins\\A.B.instruments" },
        { "C:\\Plugins\\DRNWin",                      "C:\\Plugins\\DRNWin.instruments" },
        { "C:\\Plug.ins\\DRNWin",                     "C:\\Plug.ins\\DRNWin.instruments" },   // dot only in a folder
        { "C:\\Plug.ins\\DRNWin.dll",                 "C:\\Plug.ins\\DRNWin.instruments" },
        { "C:\\Plugins\\.hidden",                     "C:\\Plugins\\.hidden.instruments" },   // leading dot is part of the name
        { "C:\\Plugins/sub\\DRNWin.vst3",             "C:\\Plugins/sub\\DRNWin.instruments" }, // mixed separators
        { "/usr/lib/vst/DRNWin.so",                   "/usr/lib/vst/DRNWin.instruments" },
        { "/home/u/.vst3/DRNWin.vst3/Contents/x86_64-linux/DRNWin.so",
          "/home/u/.vst3/DRNWin.vst3/Contents/x86_64-linux/DRNWin.instruments" },
        { "/opt/my.plugins/DRNWin",                   "/opt/my.plugins/DRNWin.instruments" },
        { "/DRNWin.so",                               "/DRNWin.instruments" },
        { "DRNWin.so",                                "/DRNWin.instruments" },                // no folder at all
        { "",                                         "/.instruments" },                      // failed lookup
    };

    for (const auto& c : cases)
        EXPECT_EQ (drn::defaultInstrumentFolder (c.modulePath), c.folder) << "module path: " << c.modulePath;
}

TEST (InstrumentFolder, StoredFolderReplacesDefaultOnlyWhenItExists)
{
    testsupport::TempFolder temp;
    // An existing folder is accepted even though it holds no instrument file.
    const std::string emptyFolder = temp.path();            // exists, holds no instrument
    const std::string file = temp.file ("library.kwo");
    // Creates the file empty, so the stored value names an existing plain file, which is accepted
    // as well.
    if (auto* f = std::fopen (file.c_str(), "wb"))
        std::fclose (f);

    // The fallback need not exist: it is returned unchanged whenever the stored value is rejected.
    const std::string fallback = "/nowhere/DRNWin.instruments";
    struct Case { std::string stored; std::string expected; };
    const Case cases[] = {
        { emptyFolder,                        emptyFolder },
        { file,                               file },
        { temp.file ("missing"),              fallback },
        { "",                                 fallback },
        { "relative/folder",                  fallback },
        { emptyFolder + ";" + emptyFolder,    fallback },      // a list names nothing that exists as such
        { "C:\\Instruments",                  fallback },
    };

    for (const auto& c : cases)
        EXPECT_EQ (drn::chooseInstrumentFolder (fallback, c.stored), c.expected) << "stored: " << c.stored;
}
