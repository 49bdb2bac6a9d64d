// A slow load seen from the editor: a large streaming instrument whose last sample has
// to be looked for. The overlay shows a second after the load began, in the colour of
// the instrument being loaded, with the spinner stepping and the bar at the load's
// progress, and goes when the load ends. Screenshots of both moments are saved.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "DefaultSkin.h"
#include "EditorTestSupport.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

using namespace libraryfixture;

namespace
{
class SlowLoadTest : public HeadlessSettingsTest
{
protected:
    testsupport::TempFolder lib, elsewhere;
    editortest::MessageCatcher skinMessages;
};

bool writeLargeInstrument (const std::string& path, int regions, std::uint32_t colour)
{
    testsupport::KwoInstrument instrument;
    instrument.name = "Large";
    instrument.vendor = "Maker";
    instrument.skinXml = std::string (defaultSkinXml, defaultSkinXmlSize);
    instrument.settings.colour = (std::int32_t) colour;
    instrument.settings.streaming = 1;
    testsupport::KwoGroup group;
    group.name = "Everything";
    for (int i = 0; i < regions; ++i)
    {
        testsupport::KwoRegion region;
        // The last region's sample is not where the file says.
        region.samplePath = i == regions - 1 ? "gone/far.wav" : "samples/s" + std::to_string (i) + ".wav";
        region.settings = testsupport::makeRegionSettings (i % 128, i % 128);
        group.regions.push_back (region);
    }
    instrument.groups.push_back (group);
    return testsupport::writeKwo (path, instrument);
}
} // namespace

TEST_F (SlowLoadTest, OverlayShowsAfterASecondAndGoesWhenTheLoadEnds)
{
    const int regions = 200;
    const std::uint32_t colour = 0xff1f3a5f;
    for (int i = 0; i < regions - 1; ++i)
        ASSERT_TRUE (writeSample (lib.file ("big/samples/s" + std::to_string (i) + ".wav"), 20000));
    ASSERT_TRUE (writeSample (elsewhere.file ("far.wav"), 20000));
    ASSERT_TRUE (writeInstrument (lib.file ("A.kwo"), "Alpha", "Maker"));
    ASSERT_TRUE (writeLargeInstrument (lib.file ("big/Large.kwo"), regions, colour));
    rememberFolder (juce::String (lib.path()));

    CDRN p;
    ASSERT_TRUE (pumpUntil ([&] { return ! p.loading.load(); }));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    editor->setVisible (true);   // as the host shows it
    auto* overlay = editor->getLoadingOverlay();
    ASSERT_FALSE (overlay->isVisible());

    // The user takes a while to find the missing sample's folder: meanwhile the message
    // thread runs, as it does while a folder chooser is open.
    juce::uint32 shownAfterMs = 0;
    double progressShown = -2.0;
    bool spinnerStepping = false;
    juce::Image duringLoad;
    const auto started = juce::Time::getMillisecondCounter();
    p.chooseFolderHook = [&] (const juce::String& title, const juce::File&)
    {
        EXPECT_EQ (title, "Locate Sample Folder for far.wav");
        if (pumpUntil ([&] { return overlay->isVisible(); }, 5000))
        {
            shownAfterMs = juce::Time::getMillisecondCounter() - started;
            const int petal = overlay->getSpinner().getCurrentPetal();
            spinnerStepping = pumpUntil ([&] { return overlay->getSpinner().getCurrentPetal() != petal; }, 1000);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);   // the bar catches up
            progressShown = overlay->getProgress();
            duringLoad = editor->createComponentSnapshot (editor->getLocalBounds());
        }
        return juce::File (juce::String (elsewhere.path()));
    };

    p.loadInstrument (-1, juce::String (lib.file ("big/Large.kwo")), {}, false);
    ASSERT_TRUE (pumpUntil ([&] { return ! p.loading.load(); }, 30000));
    // (The panel may still be empty when the overlay goes: it is rebuilt after the load.)
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto& labels = editor->getPlayer()->labels;
        return ! overlay->isVisible() && ! labels.isEmpty() && labels[0]->getText() == "Large";
    }));
    const auto afterLoad = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_TRUE (editortest::savePng (afterLoad, "slow_load_after.png"));

    ASSERT_TRUE (duringLoad.isValid()) << "the overlay never showed";
    EXPECT_TRUE (editortest::savePng (duringLoad, "slow_load_overlay.png"));
    EXPECT_GE (shownAfterMs, 950u);
    EXPECT_TRUE (spinnerStepping);
    // Every region but the missing one has reported.
    EXPECT_GT (progressShown, 0.9);
    EXPECT_LE (progressShown, 1.0);
    // The overlay covers the editor in the instrument's colour.
    EXPECT_EQ (overlay->getBounds(), editor->getLocalBounds());
    EXPECT_EQ (duringLoad.getPixelAt (3, 3), juce::Colour (colour));
    EXPECT_EQ (duringLoad.getPixelAt (editor->getWidth() - 3, editor->getHeight() - 3), juce::Colour (colour));
    // Hidden again, with the spinner resting.
    EXPECT_FALSE (overlay->getSpinner().isTimerRunning());
    EXPECT_NE (afterLoad.getPixelAt (30, 100), juce::Colour (colour));
    EXPECT_EQ (p.getCurrentPath(), juce::String (lib.file ("big/Large.kwo")));
}
