// The editor in a real window on instruments whose skins are hostile: a library shared
// between users must not take the host down. A skin past a budget is refused with a
// message that says why; images that no widget names are never decoded.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "EditorTestSupport.h"
#include "EngineConstants.h"
#include "LibraryFixture.h"
#include "SkinImageDecoder.h"

#include <gtest/gtest.h>

using namespace libraryfixture;

namespace
{
class HostileSkin : public SettingsTest
{
protected:
    bool writeSkinnedInstrument (const std::string& file, const std::string& name, const std::string& skinText)
    {
        testsupport::KwoInstrument instrument;
        instrument.name = name;
        instrument.vendor = "Maker";
        instrument.skinXml = skinText;
        testsupport::KwoGroup group;
        group.name = "Main Group";
        instrument.groups.push_back (group);
        return testsupport::writeKwo (lib.file (file), instrument);
    }

    static std::string repeated (const std::string& element, int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += element;
        return text;
    }

    static bool waitForLoad (CDRN& p) { return pumpUntil ([&p] { return ! p.loading.load(); }); }

    testsupport::TempFolder lib;
    editortest::MessageCatcher skinMessages;
};
} // namespace

TEST_F (HostileSkin, InARealWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";

    // 64 GIFs of 8192 x 8192 that no widget names (about 2 GB once decoded), and
    // 10,000 meters over the largest panel.
    const auto huge = editortest::imageElement (7, editortest::gifBytes (8192, 8192, 8192, 8192));
    ASSERT_TRUE (writeSkinnedInstrument ("A.kwo", "Unused Images",
                                         "<player width=\"400\" height=\"200\"><images>" + repeated (huge, 64)
                                         + "</images><meter x=\"10\" y=\"10\" width=\"4\" height=\"40\"/></player>"));
    ASSERT_TRUE (writeSkinnedInstrument ("B.kwo", "Meters",
                                         "<player width=\"8192\" height=\"8192\">"
                                         + repeated ("<meter width=\"8192\" height=\"8192\" 3=\"1\"/>", 10000) + "</player>"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));

    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    editor->addToDesktop (0);
    editor->setVisible (true);
    editortest::tolerateXErrors();
    auto* panel = editor->getPlayer();

    // The unused images are not decoded: the skin is shown and holds no image memory
    // beyond its background.
    EXPECT_EQ (panel->getWidth(), 400);
    EXPECT_EQ (panel->meters.size(), 1);
    EXPECT_EQ (panel->images.size(), 0);
    EXPECT_EQ (panel->getSkinUsage().imageBytes, skin::imageBytes (panel->backgroundImage));
    EXPECT_EQ (panel->getSkinUsage().imageBytes, 593u * 242u * 4u);
    EXPECT_TRUE (skinMessages.messages.empty());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    // The meters: refused, with the reason, and never built; the panel is left empty
    // at the size it had.
    p.setCurrentProgram (1);
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (pumpUntil ([&] { return ! skinMessages.messages.empty(); }));
    EXPECT_EQ (skinMessages.messages[0].title, "Layout XML Format Error");
    EXPECT_TRUE (skinMessages.messages[0].text.contains ("The skin has more than 1,000 widgets.")) << skinMessages.messages[0].text;
    EXPECT_EQ (panel->getSkinUsage().widgets, engine::skinMaxWidgets + 1);
    EXPECT_EQ (panel->getNumChildComponents(), 0);
    EXPECT_EQ (panel->meters.size(), 0);
    EXPECT_EQ (panel->getWidth(), 400);
    EXPECT_EQ (panel->getHeight(), 200);

    // The window goes on painting and answering.
    editor->repaint();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (editortest::savePng (shot, "editor_refused_skin.png"));
    editor->removeFromDesktop();
}
