// The remediation library of the core folder: bound by full path and initialised when the
// core first needs it after a start-up, shut down and released at shut-down. The core changes files, and sweeps a
// threat's load points, only through it; without it a file is still scanned, but not
// changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LurcaEvents.h"
#include "remediation/RemSystemBlocks.h"
#include "remediation/Remediation.h"

namespace lurca {

class RemediationLibrary {
 public:
  // The registry and sweep entry points the derivative sweep calls.
  struct SystemExports {
    decltype(&RemScanDerivatives) scan = nullptr;
    decltype(&RemRegistryKeyCreate) keyCreate = nullptr;
    decltype(&RemRegistryTreeDelete) treeDelete = nullptr;
    decltype(&RemRegistryKeyQueryInfo) keyInfo = nullptr;
    decltype(&RemRegistryEnumKey) enumKey = nullptr;
    decltype(&RemRegistryEnumValue) enumValue = nullptr;
    decltype(&RemRegistryValueGet) valueGet = nullptr;
    decltype(&RemRegistryValueSet) valueSet = nullptr;
    decltype(&RemRegistryValueDelete) valueDelete = nullptr;
    decltype(&RemRegistryGetUserKeyCount) userKeyCount = nullptr;
    decltype(&RemRegistryGetUserKey) userKey = nullptr;
  };

  RemediationLibrary() = default;
  ~RemediationLibrary();
  RemediationLibrary(const RemediationLibrary&) = delete;
  RemediationLibrary& operator=(const RemediationLibrary&) = delete;

  // Binds the library of the core folder (a Windows path); null when there is none or it
  // cannot be used (logged).
  static std::shared_ptr<RemediationLibrary> Load(const std::string& folder, LurcaLogCallback log);

  const std::string& file() const { return file_; }
  // Cuts length bytes at offset out of the file: the library's status.
  RemStatus RemoveChunk(const std::string& path, std::uint64_t offset, std::uint64_t length) const;
  const SystemExports& system() const { return system_; }

 private:
  void* module_ = nullptr;
  std::string file_;
  RemLifeCycleFn shutdown_ = nullptr;
  RemFileRemoveChunkFn removeChunk_ = nullptr;
  SystemExports system_;
};

// The library of the last start-up's folder, bound on the first call (null before a
// start-up, or without one).
std::shared_ptr<RemediationLibrary> CurrentRemediation();
// Names the folder whose library CurrentRemediation binds.
void LoadRemediation(const std::string& folder, LurcaLogCallback log);
// Forgets the library; it is shut down and released once no request holds it.
void ReleaseRemediation();

}  // namespace lurca
