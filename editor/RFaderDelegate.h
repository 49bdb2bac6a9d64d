// Receives the value changes of faders.
#pragma once

class RFader;

class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    // final is false while the thumb is dragged, true for a change that completes at once.
    virtual void faderValueChanged (RFader* fader, bool final) = 0;
};
