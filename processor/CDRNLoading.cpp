// Loading instruments in the background and the engine's callbacks (KWODelegate).
//
// A request (loadInstrument) queues a load job on jobPool. The job suspends the
// host's processing and the engine, lets the engine read the file, resumes both,
// records the result and, when an editor is open, hands over to onInstrumentLoaded
// on the message thread. Every wait of a job for the message thread ends when the
// processor starts shutting down, so destruction never waits on a job that waits on
// the destroying thread.
#include "CDRN.h"

#include "EngineConstants.h"
#include "ProcessorConstants.h"
#include "files/InstrumentFile.h"

#include <cstdlib>

juce::String CDRN::getCurrentPath() const
{
    const std::lock_guard<std::mutex> lock (pathLock);
    return currentPath;
}

juce::String CDRN::getRequestedPath() const
{
    const std::lock_guard<std::mutex> lock (pathLock);
    return requestedPath;
}

juce::String CDRN::getProgramPath() const
{
    const std::lock_guard<std::mutex> lock (pathLock);
    // After a failed load the engine holds no instrument, and the program is the one
    // that failed: hosts skip a change to the program reported current, so reporting
    // the instrument that is gone would keep the host from choosing it again.
    return lastLoadSucceeded ? currentPath : lastFailedPath;
}

void CDRN::loadInstrument (int index, juce::String path, MSavedStateBytes savedState, bool restoreState)
{
    const std::lock_guard<std::mutex> requestGuard (requestLock);

    {
        const juce::ScopedLock lock (libraryLock);
        if (juce::isPositiveAndBelow (index, instrumentFiles.size()) && path.isEmpty())
        {
            path = instrumentFiles.getReference (index).getFullPathName();
        }
        else
        {
            for (int i = 0; i < instrumentFiles.size(); ++i)
            {
                if (instrumentFiles.getReference (i).getFullPathName().equalsIgnoreCase (path))
                {
                    index = i;
                    break;
                }
            }
        }
    }

    std::uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock (pathLock);
        if (path.isNotEmpty() && path != requestedPath)
        {
            requestedPath = path;
            generation = ++loadGeneration;
            loading = true;
        }
    }

    if (generation == 0)
    {
        if (restoreState && ! savedState.empty())
        {
            std::uint64_t restore = 0;
            {
                const std::lock_guard<std::mutex> lock (restoreLock);
                restore = restoreSerial;
            }
            jobPool.addJob ([this, block = std::move (savedState), restore] { restoreStateJob (block, restore); });
        }
        return;
    }

    std::uint64_t restore = 0;
    {
        const std::lock_guard<std::mutex> lock (restoreLock);
        if (restoreState)
        {
            restore = restoreSerial;
        }
        else
        {
            // A plain request replaces an outstanding restore: its job, if queued,
            // is dropped below, and a running one now leads to this instrument.
            ++restoreSerial;
            outstandingRestore.reset();
            outstandingRestorePath = {};
        }
    }
    // The host values set before this request give way to the file's values (a
    // restore request has done this when it showed its values).
    if (! restoreState)
        hostParameters.beginRequest();

    std::string unusedText;
    loadingColour = (std::uint32_t) readInstrumentHeader (path.toStdString(), unusedText, true);
    editorRefreshPending = true;

    // Queued jobs of earlier requests never run. A running job is not interrupted; it
    // is waited for a bounded time (it may itself be waiting for this thread) and the
    // new job then runs after it.
    jobPool.removeAllJobs (false, plugin::loadRequestWaitMs);

    MSavedStateBytes block;
    if (restoreState)
        block = std::move (savedState);
    jobPool.addJob ([this, path, index, block, generation, restore]
    {
        loadInstrumentJob (path, index, block, generation, restore);
    });
}

void CDRN::loadInstrumentJob (juce::String path, int index, MSavedStateBytes savedState, std::uint64_t generation,
                              std::uint64_t restore)
{
    setWaitCursor (true);

    suspendProcessing (true);   // under the callback lock: no block is being processed after this
    {
        const std::lock_guard<std::mutex> lock (hostCallLock);
        loadRunning = true;
        instrument.setSuspended (true);
    }

    bool succeeded = false;
    juce::String failureReason;
    {
        snapshotSettings();

        // State saves keep away from the groups being rebuilt.
        const drn::GroupAccessGuard::Change change (groupAccess);

        // The voices of the old instrument stop before its regions go.
        instrument.stopAllVoices();
        succeeded = ! isShuttingDown() && instrument.loadInstrumentFile (path.toStdString());

        if (succeeded)
        {
            // The controller reset that the load queued takes effect now, while the
            // render is idle: it then comes before the saved settings and the host's
            // newer values instead of undoing them at the next block.
            instrument.dispatchMidiEvents (0, true);

            // The saved state goes in before processing resumes, so that no block
            // plays the file's settings in between and the group list changes while
            // the render is out. Host values set since the request follow it.
            if (! savedState.empty())
                writeSavedStateSuspended (savedState);
            else
                writeHostValuesSinceRequest();
        }
        else
        {
            failureReason = juce::String::fromUTF8 (instrument.getLoadError());
            // A file that could not even be opened leaves the previous instrument in the
            // engine; clear it, so that the engine never holds an instrument that the
            // processor no longer names.
            instrument.clear();
            instrument.instrumentFile.reset();
        }

        // The editor's view and texts of what the engine now holds.
        publishFromJob (true);
    }

    {
        const std::lock_guard<std::mutex> lock (hostCallLock);
        instrument.setSuspended (false);
        loadRunning = false;
        // A sample rate set while the load ran: envelopes and coefficients of the new
        // instrument are recomputed for it now. Applied even when it equals the
        // engine's rate: the engine starts at 44.1 kHz without having been prepared
        // (the effects' filters undesigned, the delay timed for its default rate), so
        // a host's first preparation must always reach it.
        if (pendingSampleRate > 0.0f)
        {
            instrument.setSampleRate (pendingSampleRate);
            pendingSampleRate = 0.0f;
        }
    }
    suspendProcessing (false);

    setWaitCursor (false);

    {
        const std::lock_guard<std::mutex> lock (pathLock);
        if (succeeded)
        {
            currentPath = path;
            currentIndex = index;
        }
        else
        {
            currentPath = {};
            currentIndex = -1;
            // A later request (a host's program change, a restored state) for the same
            // path tries again instead of being taken as done.
            if (generation == loadGeneration)
                requestedPath = {};
            lastFailedPath = path;
            lastFailureReason = failureReason;
        }
        lastLoadSucceeded = succeeded;
    }

    // The restore is over, applied or failed: a state saved from now on is the engine's.
    if (restore != 0)
        finishRestore (restore);

    {
        const std::lock_guard<std::mutex> lock (pathLock);
        // A newer request is queued: its job clears the flag.
        if (generation == loadGeneration)
            loading = false;
    }

    bool editorOpen = false;
    withEditor ([&editorOpen] (CDRNGUI&) { editorOpen = true; });
    if (editorOpen)
        callOnMessageThreadAndWait ([this] { onInstrumentLoaded(); });
}

void CDRN::restoreStateJob (MSavedStateBytes savedState, std::uint64_t restore)
{
    applySavedState (savedState);
    if (restore != 0)
        finishRestore (restore);
}

void CDRN::onInstrumentLoaded()
{
    const bool succeeded = lastLoadSucceeded;
    instrumentChangePending = true;
    editorRefreshPending = true;

    if (succeeded)
    {
        updateHostDisplay (ChangeDetails().withLatencyChanged (true)
                                          .withParameterInfoChanged (true)
                                          .withProgramChanged (true));
    }
    else
    {
        // The current program is now the one that failed (getCurrentProgram).
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
        juce::String failedPath, reason;
        {
            const std::lock_guard<std::mutex> lock (pathLock);
            failedPath = lastFailedPath;
            reason = lastFailureReason;
        }
        showMessage ("Unable to load this instrument: " + failedPath + (reason.isEmpty() ? juce::String() : "\n" + reason));
    }
}

void CDRN::setWaitCursor (bool show)
{
    // Only with an editor open, and on the message thread; the posted calls touch no
    // processor member.
    if (show)
    {
        bool editorOpen = false;
        withEditor ([&editorOpen] (CDRNGUI&) { editorOpen = true; });
        if (! editorOpen || ! canShowDialogs())
            return;
        waitCursorShown = true;
        juce::MessageManager::callAsync ([] { juce::MouseCursor::showWaitCursor(); });
    }
    else if (waitCursorShown)
    {
        waitCursorShown = false;
        juce::MessageManager::callAsync ([] { juce::MouseCursor::hideWaitCursor(); });
    }
}

bool CDRN::canShowDialogs() const
{
   #if JUCE_LINUX || JUCE_BSD
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        return false;
   #endif
    return true;
}

void CDRN::showMessage (const juce::String& message)
{
    if (showMessageHook)
    {
        showMessageHook (message);
        return;
    }
    // Not modal, and closed with the processor: a host that unloads the plug-in while
    // the box is open neither waits for it nor leaves it behind.
    if (canShowDialogs())
        messageBoxes.post (productName, message);
}

// ---- KWODelegate ---------------------------------------------------------------------

bool CDRN::reportLoadProgress (float progress, const std::string&, const std::string&)
{
    loadProgress.store (progress);
    loadProgressReports.fetch_add (1);
    editorRefreshPending.store (true);
    // A load is never cancelled, except by the processor's own end: a large instrument
    // then stops reading at once, which keeps destruction short.
    return ! isShuttingDown();
}

void CDRN::groupsChanged()
{
    editorRefreshPending.store (true);
}

void CDRN::parametersChanged()
{
    editorRefreshPending.store (true);
}
