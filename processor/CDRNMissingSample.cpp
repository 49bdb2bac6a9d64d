// The search for a sample file that is not where its instrument file says: below the
// sample's own folder, below the remembered folder, then in a folder the user picks.
//
// A load job that meets a missing sample posts a question to the message thread and
// waits for its answer. The message thread searches and, when the user has to pick a
// folder, opens the chooser without a modal loop: the chooser's callback answers the
// question later. The job's wait ends with the answer or when the processor starts
// shutting down, which also closes an open chooser; a question cancelled that way
// never touches the processor again.
#include "CDRN.h"

#include "EngineConstants.h"
#include "InstrumentScan.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace
{
const char* const missingFolderKey = "missing folder";

// The file name of a path written with either separator.
juce::String fileNameOf (const juce::String& path)
{
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (separator + 1);
}

juce::String folderOf (const juce::String& path)
{
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return separator < 0 ? juce::String() : path.substring (0, juce::jmax (1, separator));
}
} // namespace

// One missing sample's question, shared by the waiting job, the message thread's steps
// and the processor (which cancels it). The chooser is created and deleted on the
// message thread only.
struct CDRN::MissingSampleQuestion
{
    explicit MissingSampleQuestion (juce::String samplePath) : path (std::move (samplePath)) {}

    // A message-thread step starts working for the question; false when it was
    // cancelled (the processor may be gone: the step must touch nothing).
    bool begin()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (cancelled || answered)
            return false;
        inUse = true;
        return true;
    }

    // The step ends without an answer (the chooser is open).
    void leave()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        inUse = false;
        changed.notify_all();
    }

    // The step ends with the answer.
    void finish (const juce::String& found)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        answer = found;
        answered = true;
        inUse = false;
        changed.notify_all();
    }

    // The job's wait: ends with the answer, or empty once cancelled.
    juce::String waitForAnswer()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return answered || cancelled; });
        return answered ? answer : juce::String();
    }

    // Wakes the job with "not found", and makes every later step a no-op. Unless the
    // caller is the message thread (or has it locked), waits for a step that is
    // running to end: after this returns, no step uses the processor.
    void cancel (bool callerHoldsMessageThread)
    {
        std::unique_lock<std::mutex> lock (mutex);
        cancelled = true;
        changed.notify_all();
        if (! callerHoldsMessageThread)
            changed.wait (lock, [this] { return ! inUse; });
    }

    const juce::String path;
    std::unique_ptr<juce::FileChooser> chooser;   // message thread only

private:
    std::mutex mutex;
    std::condition_variable changed;
    juce::String answer;
    bool answered = false;
    bool cancelled = false;
    bool inUse = false;
};

juce::String CDRN::findFileInFolders (juce::String folderList, juce::String fileName)
{
    for (const auto& folder : drn::splitFolderList (folderList))
    {
        const auto found = drn::findFileNamed (folder, fileName);
        if (found.isNotEmpty())
            return found;
    }
    return {};
}

CDRN::MissingSampleSearch CDRN::searchMissingSample (const juce::String& path)
{
    MissingSampleSearch search;
    const auto rememberedFolders = settingsFile->getValue (missingFolderKey);
    search.name = fileNameOf (path);
    if (search.name.isEmpty())
        return search;

    // The sample's own folder is one folder, whatever characters its path holds.
    const auto ownFolder = folderOf (path);
    if (ownFolder.isNotEmpty())
    {
        search.found = drn::findFileNamed (ownFolder, search.name);
        if (search.found.isNotEmpty())
            return search;
    }

    // Only the remembered key may hold a list of folders. With nothing remembered
    // there is nothing to walk: the user is asked next.
    if (rememberedFolders.isNotEmpty())
    {
        search.found = findFileInFolders (rememberedFolders, search.name);
        if (search.found.isNotEmpty())
            return search;
    }

    search.askUser = true;
    search.title = "Locate Sample Folder for " + search.name;
    search.startFolder = rememberedFolders.isNotEmpty() && juce::File::isAbsolutePath (rememberedFolders)
                           ? juce::File (rememberedFolders) : juce::File();
    return search;
}

juce::String CDRN::useChosenSampleFolder (const juce::File& picked, const juce::String& name)
{
    if (picked == juce::File() || ! picked.isDirectory())
        return {};   // cancelled: the remembered folder stays as it was

    settingsFile->setValue (missingFolderKey, picked.getFullPathName());
    return drn::findFileNamed (picked.getFullPathName(), name);
}

juce::String CDRN::locateMissingSample (juce::String path)
{
    const auto search = searchMissingSample (path);
    if (! search.askUser || ! chooseFolderHook)
        return search.found;
    return useChosenSampleFolder (chooseFolderHook (search.title, search.startFolder), search.name);
}

void CDRN::askAboutMissingSample (const std::shared_ptr<MissingSampleQuestion>& question)
{
    const auto search = searchMissingSample (question->path);
    if (! search.askUser)
    {
        question->finish (search.found);
        return;
    }
    if (chooseFolderHook)
    {
        question->finish (useChosenSampleFolder (chooseFolderHook (search.title, search.startFolder), search.name));
        return;
    }
    // Without a display (a headless host, or one the framework could not open)
    // nobody can answer: not found, at once.
    if (! canShowDialogs() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        question->finish ({});
        return;
    }

    // The chooser calls back on the message thread once the user has answered; it
    // holds the question weakly, so an answer after a cancel finds nothing.
    const std::weak_ptr<MissingSampleQuestion> weakQuestion (question);
    const auto name = search.name;
    question->chooser = std::make_unique<juce::FileChooser> (search.title, search.startFolder, "*");
    question->chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [this, weakQuestion, name] (const juce::FileChooser& chooser)
    {
        const auto asked = weakQuestion.lock();
        if (asked == nullptr || ! asked->begin())
            return;
        const auto results = chooser.getResults();
        const auto picked = results.isEmpty() ? juce::File() : results.getFirst();
        // The chooser goes once its callback has returned, on the message thread.
        juce::MessageManager::callAsync ([finished = std::shared_ptr<juce::FileChooser> (std::move (asked->chooser))] {});
        asked->finish (useChosenSampleFolder (picked, name));
    });
    question->leave();
}

void CDRN::locateMissingFile (const std::string& path, char result[512])
{
    if (result == nullptr)
        return;
    result[0] = '\0';

    auto question = std::make_shared<MissingSampleQuestion> (juce::String::fromUTF8 (path.c_str()));
    {
        const std::lock_guard<std::mutex> lock (questionLock);
        if (isShuttingDown())
            return;   // no answer
        openQuestion = question;
    }

    const bool posted = juce::MessageManager::getInstanceWithoutCreating() != nullptr
                     && juce::MessageManager::callAsync ([this, question]
                        {
                            if (question->begin())   // otherwise cancelled: the processor may be gone
                                askAboutMissingSample (question);
                        });
    const auto answer = posted ? question->waitForAnswer() : juce::String();

    {
        const std::lock_guard<std::mutex> lock (questionLock);
        if (openQuestion == question)
            openQuestion.reset();
    }

    // A path that does not fit the answer whole is no answer: a cut path could name
    // another file.
    const char* text = answer.toRawUTF8();
    const std::size_t length = std::strlen (text);
    if (length == 0 || length >= (std::size_t) engine::locateAnswerBytes)
        return;
    std::memcpy (result, text, length + 1);
}

void CDRN::cancelMissingSampleQuestion()
{
    std::shared_ptr<MissingSampleQuestion> question;
    {
        const std::lock_guard<std::mutex> lock (questionLock);
        question = std::move (openQuestion);
    }
    if (question == nullptr)
        return;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const bool holdsMessageThread = messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager();
    question->cancel (holdsMessageThread);

    // An open chooser closes without answering. Off the message thread it is closed
    // there; the posted call keeps the question, not the processor.
    if (holdsMessageThread)
        question->chooser.reset();
    else if (messageManager != nullptr)
        juce::MessageManager::callAsync ([question] { question->chooser.reset(); });
}

bool CDRN::isAskingAboutMissingSample() const
{
    const std::lock_guard<std::mutex> lock (questionLock);
    return openQuestion != nullptr;
}
