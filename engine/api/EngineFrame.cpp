#include "engine/api/EngineFrame.h"

#include <atomic>
#include <memory>
#include <set>

#include "engine/api/DuviroDigineManager.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "platform/errors.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace engine_frame {
namespace {

void ReleaseCoreOfThisThread();

// The thread's slot entry; a thread that ends with a context frees it (thread detach), and
// one that ends without closing gives up its share of the core.
struct ContextSlot {
  DuviroDigineManager* context = nullptr;
  bool holdsCore = false;  // this thread opened the engine and has not closed it
  ~ContextSlot() {
    if (context != nullptr) {
      DuviroDigineManager* ending = context;
      context = nullptr;
      FreeEngineContext(ending);
    }
    ReleaseCoreOfThisThread();
  }
};
thread_local ContextSlot tSlot;

// The recorded core interface: set before InitLurcaEnv, so contexts can be made while
// the open runs; published (CoreBinding) only once the core is bound.
std::atomic<LurcaInterface*> gRecorded{nullptr};
// Serialises the once-per-process halves of open and close, and guards gCoreHolders.
std::mutex gOpenCloseMutex;
// The threads that opened the engine and have not closed it. The core and the rootkit
// engine stay while one holds them, so one thread's close never pulls them from under
// another thread that opened its own engine.
int gCoreHolders = 0;

// The contexts whose scan option 20 keeps the rootkit engine loaded. Taken inside the
// writer side of the engine lock.
std::mutex gRootkitUsersMutex;
std::set<const DuviroDigineManager*> gRootkitUsers;

// Under gOpenCloseMutex: the last holder's close unloads the core and the rootkit engine.
void ShutdownSharedEngines() {
  // The writer side waits for every running scan of other threads: they use the core
  // and the rootkit engine until they return.
  const bool locked = EngineLock().LockWriter() == 0;
  ShutdownLurca();
  {
    std::lock_guard users(gRootkitUsersMutex);
    gRootkitUsers.clear();
    FreeRootkitEngine();
  }
  if (locked) EngineLock().UnlockWriter();
}

// A context that goes lets go of the rootkit engine.
void ForgetRootkitUser(const DuviroDigineManager* context) {
  {
    std::lock_guard users(gRootkitUsersMutex);
    if (gRootkitUsers.count(context) == 0) return;
  }
  const bool locked = EngineLock().LockWriter() == 0;
  WantRootkitEngine(context, false);
  if (locked) EngineLock().UnlockWriter();
}

void ReleaseCoreOfThisThread() {
  std::lock_guard open(gOpenCloseMutex);
  if (!tSlot.holdsCore) return;
  tSlot.holdsCore = false;
  if (--gCoreHolders == 0) ShutdownSharedEngines();
}

std::mutex gLoaderMutex;
RootkitEngineLoader gLoader;

RootkitEngineLoader Loader() {
  std::lock_guard lock(gLoaderMutex);
  if (gLoader.load != nullptr) return gLoader;
  // The engine's own binding unless a host or test installed another.
  return RootkitEngineLoader{&LoadProcessRootkitEngine, &UnloadProcessRootkitEngine, &HandLoggerToProcessRootkitEngine,
                             &IsProcessRootkitEngineLoaded};
}

}  // namespace

MyRWLock& EngineLock() {
  static MyRWLock lock;
  return lock;
}

std::recursive_mutex& AsyncQuarantineSection() {
  static std::recursive_mutex section;
  return section;
}

bool SetEngineContext(DuviroDigineManager* context) {
  tSlot.context = context;
  return true;
}

DuviroDigineManager* CreateEngineContext() {
  try {
    auto context = std::make_unique<DuviroDigineManager>();
    if (!context->InitializeDuviroDigine()) return nullptr;  // disposed by the failed init
    return context.release();
  } catch (...) {
    return nullptr;
  }
}

bool FreeEngineContext(DuviroDigineManager* context) {
  if (context == nullptr) return false;
  ForgetRootkitUser(context);
  const bool result = context->Dispose();
  delete context;
  return result;
}

DuviroDigineManager* GetEngineContext(bool create) {
  if (tSlot.context != nullptr || !create) return tSlot.context;
  if (gRecorded.load() == nullptr) return nullptr;
  DuviroDigineManager* context = CreateEngineContext();
  if (context == nullptr) return nullptr;
  if (!SetEngineContext(context)) {
    FreeEngineContext(context);
    return nullptr;
  }
  return context;
}

bool QdfwInitializeLurca(std::string_view engineFolder) {
  const char* name = "QdfwInitializeLurca";
  LurcaInterface* lurca = new (std::nothrow) LurcaInterface();
  if (lurca == nullptr) {
    ScopeTrace trace(name);
    trace.LogError("%s: failed to allocate lurca ptr", name);
    return false;
  }
  gRecorded.store(lurca);
  if (!lurca->InitLurcaEnv(engineFolder)) {
    ShutdownLurca();
    return false;
  }
  CommonTrace::GetInstance().SetEngineErrorHook(&EngineEventHook);
  PublishLurcaInterface(lurca);
  return true;
}

void ShutdownLurca() {
  LurcaInterface* lurca = gRecorded.exchange(nullptr);
  PublishLurcaInterface(nullptr);
  CommonTrace::GetInstance().SetEngineErrorHook(nullptr);
  CleanerOptions::ClearQuarantineFolder();
  if (lurca == nullptr) return;
  try {
    lurca->Shutdown();
  } catch (...) {
  }
  delete lurca;
}

// The folder is the cleaner options' own; the frame only chooses it at open.
bool SetQuarantineFolder(std::string_view folder) {
  return CleanerOptions::SetQuarantineFolder(std::string(folder).c_str());
}

bool SetDefaultQuarantineFolder(std::string_view name) {
  return CleanerOptions::SetDefaultQuarantineFolder(std::string(name).c_str());
}

std::string GetQuarantineFolder() { return CleanerOptions::GetQuarantineFolder(); }

bool OpenDuviroDigineCore(std::string_view engineFolder, std::string_view quarantineFolder) {
  std::lock_guard open(gOpenCloseMutex);
  bool ok = gRecorded.load() != nullptr;
  if (!ok) {
    // A folder the host named must be usable: quarantined data never goes silently
    // elsewhere. Only a host that names none gets the default folder.
    ok = quarantineFolder.empty() ? SetDefaultQuarantineFolder("Quarantine") : SetQuarantineFolder(quarantineFolder);
    if (ok) {
      // Loading the core is a load of the engine: no scan may run across it.
      EngineLock().LockWriter();
      ok = QdfwInitializeLurca(engineFolder) && gRecorded.load() != nullptr;
      EngineLock().UnlockWriter();
    }
    if (!ok) CleanerOptions::ClearQuarantineFolder();
  }
  if (ok && !tSlot.holdsCore) {
    tSlot.holdsCore = true;
    ++gCoreHolders;
  }
  return ok;
}

bool OpenDuviroDigine(std::string_view engineFolder, std::string_view quarantineFolder) {
  const bool opened = OpenDuviroDigineCore(engineFolder, quarantineFolder);
  if (DuviroDigineManager* old = GetEngineContext(false)) {
    SetEngineContext(nullptr);
    FreeEngineContext(old);
  }
  if (!opened) return false;
  DuviroDigineManager* context = CreateEngineContext();
  if (context == nullptr) return false;
  if (!SetEngineContext(context)) {
    FreeEngineContext(context);
    return false;
  }
  return true;
}

bool CloseDuviroDigine() {
  bool result = true;
  if (DuviroDigineManager* context = GetEngineContext(false)) {
    SetEngineContext(nullptr);
    result = FreeEngineContext(context);
  }
  ReleaseCoreOfThisThread();
  return result;
}

void SetRootkitEngineLoader(const RootkitEngineLoader& loader) {
  std::lock_guard lock(gLoaderMutex);
  gLoader = loader;
}

bool AllocRootkitEngine() {
  const char* name = "DuviroDigineManager::AllocRootkitEngine";
  ScopeTrace trace(name);
  trace.LogScope("%s: Entering", name);
  bool result = false;
  try {
    const RootkitEngineLoader loader = Loader();
    if (loader.isLoaded != nullptr && loader.isLoaded()) {
      result = true;
    } else if (loader.load != nullptr) {
      result = loader.load();
    }
  } catch (...) {
    trace.LogError("%s: caught exception<0x%X>", name, 0u);
    result = false;
  }
  trace.LogScope("%s: Leaving", name);
  return result;
}

bool FreeRootkitEngine() {
  try {
    const RootkitEngineLoader loader = Loader();
    if (loader.unload != nullptr && (loader.isLoaded == nullptr || loader.isLoaded())) loader.unload();
    PublishRootkitEngineEntry(nullptr);
    return true;
  } catch (...) {
    return false;
  }
}

bool WantRootkitEngine(const DuviroDigineManager* context, bool want) {
  std::lock_guard users(gRootkitUsersMutex);
  if (want) {
    if (!AllocRootkitEngine()) return false;
    gRootkitUsers.insert(context);
    return true;
  }
  gRootkitUsers.erase(context);
  return gRootkitUsers.empty() ? FreeRootkitEngine() : true;
}

void HandLoggerToRootkitEngine(QdfwLoggerCallbackW logger) {
  const RootkitEngineLoader loader = Loader();
  if (loader.setLogger != nullptr && loader.isLoaded != nullptr && loader.isLoaded()) loader.setLogger(logger);
}

void EngineEventHook(int action, const char* item, int code) {
  if (DuviroDigineManager* context = GetEngineContext(false)) context->RecordEngineEvent(action, item, code);
}

}  // namespace engine_frame
