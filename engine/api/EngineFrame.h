// The library frame: process-wide state (engine lock, critical sections, core binding,
// quarantine folder), the calling thread's engine context, and the engine's open and close.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "engine/common/MyRWLock.h"
#include "include/Qdte.h"

class DuviroDigineManager;

namespace engine_frame {

// Held on its reader side by scans, on its writer side while the core or the rootkit
// engine is loaded, unloaded or handed a new logger. Order: asynchronous-quarantine
// section, engine lock, engine critical section.
MyRWLock& EngineLock();
std::recursive_mutex& AsyncQuarantineSection();

// The calling thread's context; with create, made once the core is recorded.
DuviroDigineManager* GetEngineContext(bool create);
bool SetEngineContext(DuviroDigineManager* context);
DuviroDigineManager* CreateEngineContext();
bool FreeEngineContext(DuviroDigineManager* context);

// The open gives the calling thread a fresh context and a share of the core (one per
// thread, however often it opens); the close frees the context and gives the share up,
// and the last share's close unloads the core and the rootkit engine.
bool OpenDuviroDigine(std::string_view engineFolder, std::string_view quarantineFolder);
bool CloseDuviroDigine();
bool OpenDuviroDigineCore(std::string_view engineFolder, std::string_view quarantineFolder);
bool QdfwInitializeLurca(std::string_view engineFolder);
void ShutdownLurca();

// The rootkit engine belongs to its own subsystem; its loader is installed here.
struct RootkitEngineLoader {
  bool (*load)() = nullptr;    // publishes the entry on success
  void (*unload)() = nullptr;  // withdraws it
  void (*setLogger)(QdfwLoggerCallbackW logger) = nullptr;
  bool (*isLoaded)() = nullptr;
};
void SetRootkitEngineLoader(const RootkitEngineLoader& loader);
bool AllocRootkitEngine();
bool FreeRootkitEngine();
// Scan option 20 of a context, under the writer side: the rootkit engine is loaded while
// any context wants it and unloaded when the last one lets go, so one thread turning the
// option off never unloads it under another. Freeing a context lets go of it too.
bool WantRootkitEngine(const DuviroDigineManager* context, bool want);
// Under the writer side: hands the logger to a loaded rootkit engine.
void HandLoggerToRootkitEngine(QdfwLoggerCallbackW logger);

void EngineEventHook(int action, const char* item, int code);

// The quarantine folder: a missing folder is created; NULL, empty or unusable: 16007.
bool SetQuarantineFolder(std::string_view folder);
// "<local application data>\Quendal Software\Ferrowatch\<name>".
bool SetDefaultQuarantineFolder(std::string_view name);
std::string GetQuarantineFolder();

}  // namespace engine_frame
