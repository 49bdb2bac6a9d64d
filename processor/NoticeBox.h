// A message box with one button "OK" that is not modal, and a set of them that closes
// with its owner. A plug-in's modal window keeps some hosts' wrappers from deleting
// the editor (they wait for the modal state to end) and can outlive the plug-in when
// the host unloads it; nothing here needs an answer, so no box is ever modal.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace drn
{
// No icon, the given title and text, one button "OK". Answering it (the button,
// return, escape or the window's close button) hides it and deletes it from the
// message loop. Created hidden; the caller shows it.
class NoticeBox : public juce::AlertWindow
{
public:
    NoticeBox (const juce::String& title, const juce::String& message);

    const juce::String& getMessage() const noexcept { return message; }

    void userTriedToCloseWindow() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void dismiss();

    juce::String message;
};

// The boxes of one owner, which lives on the message thread. A posted box is shown
// from the message loop after the caller has returned, never from inside it, and
// only while the set exists; destroying the set closes the boxes still open, and
// nothing posted runs afterwards.
class NoticeBoxes : private juce::AsyncUpdater
{
public:
    NoticeBoxes() = default;
    ~NoticeBoxes() override;

    void post (const juce::String& title, const juce::String& message);
    void closeAll();

    // The boxes on screen now.
    std::vector<juce::Component*> getOpenBoxes() const;

private:
    void handleAsyncUpdate() override;

    struct Message
    {
        juce::String title, text;
    };
    std::vector<Message> waiting;
    juce::Array<juce::Component::SafePointer<juce::Component>> openBoxes;

    JUCE_DECLARE_NON_COPYABLE (NoticeBoxes)
};
} // namespace drn
