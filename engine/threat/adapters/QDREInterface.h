// The engine's binding to the outside rootkit engine: the loaded library and its one entry
// point. Scanners and cleaning runs copy the entry for a pass and open their own handles
// with it (command 2); the binding must stay loaded while they run.
#pragma once

#include "engine/common/CommonTrace.h"
#include "include/QDRECommands.h"
#include "platform/modules.h"
#include "platform/win_types.h"

inline constexpr const char* kRootkitEngineModule = "QDRE.dll";
inline constexpr const char* kRootkitEngineEntry = "QDRECall";

class QDREInterface {
 public:
  QDREInterface() = default;
  // A binding still loaded is released as Release(true) does.
  ~QDREInterface();
  QDREInterface(const QDREInterface&) = delete;
  QDREInterface& operator=(const QDREInterface&) = delete;

  // Loads "QDRE.dll" from folder (null or empty: this library's own folder), hands it
  // logger, the process's current host logger, and initialises it. An engine already
  // loaded is released first.
  BOOL InitEnv(const char* folder, QdfwLoggerCallbackW logger = nullptr);
  // With uninitialise and an entry, command 1 first; then the library is freed.
  void Release(bool uninitialise);
  // Hands the engine a new logger (command 28). TRUE also without an engine.
  BOOL SetLoggerCallback(QdfwLoggerCallbackW logger);

  QDRECallFn Entry() const { return entry_; }
  HMODULE Module() const { return module_; }

 private:
  HMODULE module_ = nullptr;
  QDRECallFn entry_ = nullptr;
};

// The process-wide rootkit engine, or null while none is loaded. The engine manager
// publishes it under the writer side of the engine lock; passes read it under the reader side.
QDREInterface* GetQDREInterface();
void PublishQDREInterface(QDREInterface* engine);

// The frame's default loader of the process-wide engine (the caller holds the writer side
// of the engine lock): loads "QDRE.dll" from this library's folder with the current host
// logger and publishes it and its entry; a failed load leaves nothing behind.
bool LoadProcessRootkitEngine();
void UnloadProcessRootkitEngine();
bool IsProcessRootkitEngineLoaded();
void HandLoggerToProcessRootkitEngine(QdfwLoggerCallbackW logger);
