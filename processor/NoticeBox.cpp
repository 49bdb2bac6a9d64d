/*
 * Non-modal notices with one button: each NoticeBox deletes itself from the message loop once
 * answered, and NoticeBoxes queues posted texts, builds the boxes from its async update and tracks
 * them through SafePointers, so a box that deleted itself just turns null in the list. closeAll
 * deletes whatever is still open, and the destructor cancels the pending update first, so no
 * queued text becomes a box once the owner is gone.
 */
#include "NoticeBox.h"

namespace drn
{
NoticeBox::NoticeBox (const juce::String& title, const juce::String& text)
    : juce::AlertWindow (title, text, juce::MessageBoxIconType::NoIcon), message (text)
{
    addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
    // The OK button added above is found among the children and wired to dismiss the box.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->onClick = [this] { dismiss(); };
}

void NoticeBox::userTriedToCloseWindow()
{
    dismiss();
}

bool NoticeBox::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey) || key.isKeyCode (juce::KeyPress::returnKey))
    {
        dismiss();
        return true;
    }
    return juce::AlertWindow::keyPressed (key);
}

void NoticeBox::dismiss()
{
    setVisible (false);
    // Not from inside its own button's click; an owner that closed it first leaves
    // nothing to delete.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (this)]
                                     { delete safe.getComponent(); });
}

NoticeBoxes::~NoticeBoxes()
{
    cancelPendingUpdate();
    closeAll();
}

void NoticeBoxes::post (const juce::String& title, const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    waiting.push_back ({ title, message });
    triggerAsyncUpdate();
}

void NoticeBoxes::closeAll()
{
    cancelPendingUpdate();
    waiting.clear();
    // The list is moved out before any deletion so the loop does not run over an array that
    // deleting could touch; a null pointer is a box that already dismissed itself.
    auto boxes = std::move (openBoxes);
    openBoxes.clear();
    for (auto& box : boxes)
        if (auto* component = box.getComponent())
            delete component;
}

std::vector<juce::Component*> NoticeBoxes::getOpenBoxes() const
{
    std::vector<juce::Component*> boxes;
    for (const auto& box : openBoxes)
        if (auto* component = box.getComponent())
            boxes.push_back (component);
    return boxes;
}

void NoticeBoxes::handleAsyncUpdate()
{
    // Moving the list out means a post made while these boxes are built goes into a fresh list and
    // triggers its own update.
    auto messages = std::move (waiting);
    waiting.clear();
    // Pointers to boxes that deleted themselves are pruned first, so openBoxes does not grow with
    // every notice ever shown.
    openBoxes.removeIf ([] (const auto& box) { return box == nullptr; });
    for (const auto& message : messages)
    {
        auto* box = new NoticeBox (message.title, message.text);
        openBoxes.add (box);
        box->setVisible (true);
        box->toFront (true);
    }
}
} // namespace drn
