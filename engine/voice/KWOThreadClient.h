// The interface through which the shared streaming thread serves an instrument.
#pragma once

class KWOThreadClient
{
public:
    // Serves the pending buffer requests of the client's streaming voices.
    virtual void serviceStreams() = 0;

protected:
    ~KWOThreadClient() = default;
};
