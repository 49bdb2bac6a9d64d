// The folder chooser for a missing sample, on a real display (run under xvfb-run; the
// tests skip without one). The load job waits for the answer while the chooser is
// open without a modal loop: the message thread stays free. An answer finds the
// sample; a processor destroyed with the chooser still open closes it and returns.
#include "CDRN.h"
#include "LibraryFixture.h"
#include "instrument/MRegion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace libraryfixture;

namespace
{
bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

class ChooserOnDisplay : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        if (! haveDisplay())
            GTEST_SKIP() << "no display (run under xvfb-run)";
        // A desktop's own dialog runs in another process, out of this test's reach.
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "the desktop's native file chooser would open";

        // An instrument whose only sample is missing; nothing is remembered, so the
        // user is asked as soon as the first load meets it.
        ASSERT_TRUE (writeInstrument (lib.file ("a.kwo"), "A", "Maker", { "gone/x.wav" }));
        ASSERT_TRUE (writeSample (elsewhere.file ("sub/x.wav")));
        rememberFolder (juce::String (lib.path()));
    }

    static juce::FileChooserDialogBox* findChooser()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
                if (box->getName() == "Locate Sample Folder for x.wav")
                    return box;
        return nullptr;
    }

    template <typename Wanted>
    static Wanted* findChild (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* wanted = dynamic_cast<Wanted*> (child))
                return wanted;
            if (auto* below = findChild<Wanted> (*child))
                return below;
        }
        return nullptr;
    }

    static juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
                return button;
            if (auto* below = findButton (*child, text))
                return below;
        }
        return nullptr;
    }

    // Runs every call posted so far.
    static bool flushPostedCalls()
    {
        auto ran = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([ran] { *ran = true; });
        return pumpUntil ([ran] { return ran->load(); });
    }

    testsupport::TempFolder lib, elsewhere;
};
} // namespace

TEST_F (ChooserOnDisplay, PickedFolderFindsTheSampleAndIsRemembered)
{
    CDRN p;
    // The chooser opens while the message loop runs on: it was not opened modally.
    ASSERT_TRUE (pumpUntil ([] { return findChooser() != nullptr; }));
    EXPECT_TRUE (p.isAskingAboutMissingSample());
    EXPECT_TRUE (p.loading);
    EXPECT_TRUE (p.isSuspended());   // the load keeps processing suspended until the answer
    EXPECT_FALSE (p.settingsFile->containsKey ("missing folder"));

    // The user goes to the folder and confirms it.
    auto* box = findChooser();
    auto* browser = findChild<juce::FileBrowserComponent> (*box);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (juce::File (juce::String (elsewhere.path())));
    ASSERT_EQ (browser->getSelectedFile (0), juce::File (juce::String (elsewhere.path())));
    auto* open = findButton (*box, "Open");
    ASSERT_NE (open, nullptr);
    open->triggerClick();

    ASSERT_TRUE (pumpUntil ([&p] { return ! p.loading.load(); }));
    EXPECT_TRUE (p.lastLoadSucceeded);
    EXPECT_EQ (validRegions (p.instrument), 1);
    EXPECT_FALSE (p.isSuspended());
    EXPECT_FALSE (p.isAskingAboutMissingSample());
    EXPECT_EQ (p.settingsFile->getValue ("missing folder"), juce::String (elsewhere.path()));
    EXPECT_TRUE (pumpUntil ([] { return findChooser() == nullptr; }));
}

// Closing the plug-in while the chooser waits for the user: on the message thread
// itself (the job is then waiting for the very thread that destroys), and on another
// thread that holds the message thread's lock, as a wrapper may. Either way the
// destructor returns, the chooser closes, and nothing posted afterwards touches the
// processor (the sanitizer builds would report it).
TEST_F (ChooserOnDisplay, DestructionWithTheChooserOpenClosesItAndReturns)
{
    for (const bool fromAnotherThread : { false, true })
    {
        SCOPED_TRACE (fromAnotherThread ? "another thread holding the lock" : "message thread");
        auto p = std::make_unique<CDRN>();
        ASSERT_TRUE (pumpUntil ([] { return findChooser() != nullptr; }));
        ASSERT_TRUE (p->isAskingAboutMissingSample());
        juce::Component::SafePointer<juce::Component> chooser (findChooser());

        if (fromAnotherThread)
        {
            std::atomic<bool> destroyed { false };
            std::thread host ([&]
            {
                const juce::MessageManagerLock lock;
                p.reset();
                destroyed = true;
            });
            EXPECT_TRUE (pumpUntil ([&] { return destroyed.load(); }));
            host.join();
        }
        else
        {
            p.reset();   // a hang here is the fault; the test's time limit reports it
        }

        EXPECT_EQ (chooser, nullptr);
        EXPECT_TRUE (flushPostedCalls());
        EXPECT_EQ (findChooser(), nullptr);
    }
    // The chooser was closed, not answered: nothing was remembered.
    EXPECT_EQ (storedValue ("missing folder"), "");
}
