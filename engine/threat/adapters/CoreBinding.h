// The process-wide pieces the core adapter shares with the engine frame: the engine
// critical section and the published core interface. The frame creates and publishes the
// interface when the engine opens and withdraws it when the engine closes.
#pragma once

#include <mutex>

#include "engine/threat/adapters/ThreatQueries.h"

class LurcaInterface;

// Guards the core's started and AV-enabled flags, the user-known entities and the other
// process-wide lists. Re-entrant, as a critical section is. Held only for short reads and
// copies, never while a host callback runs.
std::recursive_mutex& EngineCriticalSection();

// The published core interface, or null while the engine is not open.
LurcaInterface* GetLurcaInterface();
void PublishLurcaInterface(LurcaInterface* lurca);

// The loaded rootkit engine's entry, or null while none is loaded. Its loader publishes it
// under the writer side of the engine lock; passes read it when they start.
QDRECallEntry GetRootkitEngineEntry();
void PublishRootkitEngineEntry(QDRECallEntry entry);
