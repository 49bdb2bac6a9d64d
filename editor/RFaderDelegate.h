// Receives the value changes of faders.
#pragma once

class RFader;

class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    // final is false while the thumb is dragged, true for a change that completes at once.
    virtual void faderValueChanged (RFader* fader, bool final) = 0;
    // The thumb was grabbed (mouse down on it) and let go (mouse up): the changes in
    // between are one drag.
    virtual void faderDragStarted (RFader*) {}
    virtual void faderDragEnded (RFader*) {}
};
