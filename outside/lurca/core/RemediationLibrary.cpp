#include "RemediationLibrary.h"

#include <mutex>
#include <optional>

#include "ModuleExports.h"
#include "Plugins.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace lurca {
namespace {

constexpr const char* kModuleName = "remediation.dll";
constexpr int kLogWarning = 0;
constexpr int kLogMessage = 1;
constexpr int kLogDebug = 2;

std::mutex gLock;
std::shared_ptr<RemediationLibrary> gCurrent;
// The core folder of the last start-up, with its log, while its library is still to be
// bound: most scans change no file and never bind it.
struct Pending {
  std::string folder;
  LurcaLogCallback log = nullptr;
};
std::optional<Pending> gPending;

bool BindSystem(HMODULE m, RemediationLibrary::SystemExports& e) {
  return BindExport(m, "RemScanDerivatives", e.scan) && BindExport(m, "RemRegistryKeyCreate", e.keyCreate) &&
         BindExport(m, "RemRegistryTreeDelete", e.treeDelete) && BindExport(m, "RemRegistryKeyQueryInfo", e.keyInfo) &&
         BindExport(m, "RemRegistryEnumKey", e.enumKey) && BindExport(m, "RemRegistryEnumValue", e.enumValue) &&
         BindExport(m, "RemRegistryValueGet", e.valueGet) && BindExport(m, "RemRegistryValueSet", e.valueSet) &&
         BindExport(m, "RemRegistryValueDelete", e.valueDelete) &&
         BindExport(m, "RemRegistryGetUserKeyCount", e.userKeyCount) &&
         BindExport(m, "RemRegistryGetUserKey", e.userKey);
}

}  // namespace

RemediationLibrary::~RemediationLibrary() {
  if (shutdown_ != nullptr) shutdown_();
  if (module_ != nullptr) platform::FreeLibrary(static_cast<HMODULE>(module_));
}

std::shared_ptr<RemediationLibrary> RemediationLibrary::Load(const std::string& folder, LurcaLogCallback log) {
  std::string base = folder;
  if (!base.empty() && base.back() != '\\') base += '\\';
  const std::string path = base + kModuleName;
  const std::string file = base + platform::ModuleFileName(path);
  if (platform::GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) {
    CoreLog(log, kLogDebug, "no remediation library in " + folder + ": files are not changed");
    return nullptr;
  }
  HMODULE module = platform::LoadLibrary(path);
  if (module == nullptr) {
    CoreLog(log, kLogWarning, "cannot load the remediation library " + file);
    return nullptr;
  }
  RemLifeCycleFn initialize = nullptr;
  RemLifeCycleFn shutdown = nullptr;
  RemFileRemoveChunkFn removeChunk = nullptr;
  SystemExports system;
  if (!BindExport(module, "RemInitialize", initialize) || !BindExport(module, "RemShutdown", shutdown) ||
      !BindExport(module, "RemFileRemoveChunk", removeChunk) || !BindSystem(module, system)) {
    CoreLog(log, kLogWarning, "skipping the remediation library " + file + ": exports missing");
    platform::FreeLibrary(module);
    return nullptr;
  }
  auto library = std::make_shared<RemediationLibrary>();
  library->module_ = module;
  library->file_ = file;
  initialize();
  library->shutdown_ = shutdown;
  library->removeChunk_ = removeChunk;
  library->system_ = system;
  CoreLog(log, kLogMessage, "remediation library " + file + " loaded");
  return library;
}

RemStatus RemediationLibrary::RemoveChunk(const std::string& path, std::uint64_t offset, std::uint64_t length) const {
  const std::u16string wide = platform::Utf8ToUtf16(path);
  std::uint64_t removed = 0;
  RemFileRemoveChunkParams block{wide.c_str(), offset, length, REM_FROM_BEGIN, &removed};
  const RemStatus status = removeChunk_(&block);
  if (status == REM_OK && removed != length) return REM_FAILED;
  return status;
}

std::shared_ptr<RemediationLibrary> CurrentRemediation() {
  std::lock_guard lock(gLock);
  if (gPending) {
    // Bound under the lock: a second caller meanwhile waits for it rather than binding
    // the module again.
    gCurrent = RemediationLibrary::Load(gPending->folder, gPending->log);
    gPending.reset();
  }
  return gCurrent;
}

void LoadRemediation(const std::string& folder, LurcaLogCallback log) {
  // The old one goes first: both would be the same module, initialised once.
  ReleaseRemediation();
  std::lock_guard lock(gLock);
  gPending = Pending{folder, log};
}

void ReleaseRemediation() {
  std::shared_ptr<RemediationLibrary> old;
  {
    std::lock_guard lock(gLock);
    old.swap(gCurrent);
    gPending.reset();
  }
}

}  // namespace lurca
