// Provider contexts live in a process-wide table, so a released or made-up context is
// refused rather than used.
#include "platform/posix/immortal.h"
#include "platform/crypto.h"

#include <mutex>
#include <unordered_map>

#include "platform/errors.h"

namespace platform {
namespace {

struct Provider {
  DWORD type = 0;
  DWORD flags = 0;
};

class ProviderTable {
 public:
  HCRYPTPROV Add(Provider provider) {
    std::lock_guard lock(mutex_);
    // Never reused, so a stale context cannot reach a newer one.
    nextValue_ += 4;
    providers_.emplace(nextValue_, provider);
    return nextValue_;
  }

  bool Remove(HCRYPTPROV prov) {
    std::lock_guard lock(mutex_);
    return providers_.erase(prov) != 0;
  }

  bool Contains(HCRYPTPROV prov) {
    std::lock_guard lock(mutex_);
    return providers_.count(prov) != 0;
  }

 private:
  std::mutex mutex_;
  HCRYPTPROV nextValue_ = 0x1000;
  std::unordered_map<HCRYPTPROV, Provider> providers_;
};

ProviderTable& Table() {
  return Immortal<ProviderTable>();
}

}  // namespace

BOOL CryptAcquireContext(HCRYPTPROV* prov, DWORD provType, DWORD flags) {
  if (!prov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *prov = Table().Add(Provider{provType, flags});
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
  if (flags != 0) {
    SetLastError(Table().Contains(prov) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!Table().Remove(prov)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
