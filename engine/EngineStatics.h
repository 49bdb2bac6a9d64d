// Process-wide machinery shared by every instrument of this module: the
// registry of instruments served by the streaming thread, and the shared tables.
#pragma once

class MInstrument;

void registerInstrument (MInstrument* instrument);
void unregisterInstrument (MInstrument* instrument);
// The first instrument of the process starts the shared machinery; the last stops it.
void initEngineStatics();
void releaseEngineStatics();
int getEngineInstanceCount();
