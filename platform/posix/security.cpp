// The process's token: which privileges it holds and which it has enabled.
#include "platform/security.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/posix/handle_table.h"
#include "platform/processes.h"
#include "platform/text.h"

namespace platform {

namespace {

// The pseudo-handle -2, the value Windows uses for the current thread. It is a constant, not an
// entry of the handle table.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(~std::uintptr_t{1});

struct Privilege {
  const char* name;
  DWORD luid;
};

// The privilege numbers Windows gives.
constexpr Privilege kPrivileges[] = {
    {"SeShutdownPrivilege", 19},   {"SeBackupPrivilege", 17},  {"SeRestorePrivilege", 18},
    {"SeDebugPrivilege", 20},      {"SeSecurityPrivilege", 8}, {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
};

// One state for the whole process: a token handle carries just its access rights, so a change made
// through one handle shows through the others. A luid missing from held counts as held, and one
// missing from enabled counts as off.
struct TokenState {
  std::mutex mutex;
  unsigned generation = 0;     // of the machine root the token belongs to
  std::map<DWORD, bool> held;  // luid -> held
  std::map<DWORD, bool> enabled;
};

TokenState& State() {
  static TokenState state;
  return state;
}

// Under state.mutex: a new machine root starts with a fresh token.
void Refresh(TokenState& state) {
  const unsigned generation = MachineGeneration();
  if (state.generation == generation) return;
  state.generation = generation;
  state.held.clear();
  state.enabled.clear();
}

const Privilege* FindByName(std::string_view name) {
  for (const Privilege& p : kPrivileges) {
    if (EqualsNoCase(p.name, name)) return &p;
  }
  return nullptr;
}

bool HeldLocked(TokenState& state, DWORD luid) {
  const auto it = state.held.find(luid);
  // An administrator's token holds every privilege this layer knows, unless a test says not.
  return it == state.held.end() ? true : it->second;
}

class TokenObject : public KernelObject {
 public:
  explicit TokenObject(DWORD granted) : access(granted) {}
  DWORD access;
};

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }

// The rights asked for are stored with the handle and are not judged here; AdjustTokenPrivileges
// tests them when the handle is used.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *token = AddHandle(std::make_shared<TokenObject>(access));
  return TRUE;
}

// Threads have no token of their own here, so this call always fails. ERROR_NO_TOKEN for the
// current thread is the usual cue for a caller to open the process token instead.
BOOL OpenThreadToken(HANDLE thread, DWORD /*access*/, BOOL /*openAsSelf*/, HANDLE* token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  SetLastError(thread == kCurrentThread ? ERROR_NO_TOKEN : ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL LookupPrivilegeValue(std::string_view /*systemName*/, std::string_view name, LUID* luid) {
  const Privilege* privilege = FindByName(name);
  if (privilege == nullptr || luid == nullptr) {
    SetLastError(privilege == nullptr ? ERROR_NO_SUCH_PRIVILEGE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *luid = LUID{privilege->luid, 0};
  return TRUE;
}

// Works in three passes under one lock: collect the wanted changes, work out the prior state and
// its size, then apply. Enabling luid 19 when it is off reports a prior state of 19 off; enabling
// it again reports none, as nothing changes.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength) {
  const auto object = FindHandleOf<TokenObject>(token);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reporting the previous state reads the token, so it takes TOKEN_QUERY on top of the right to
  // adjust.
  if ((object->access & TOKEN_ADJUST_PRIVILEGES) == 0 ||
      (previousState != nullptr && (object->access & TOKEN_QUERY) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!disableAll && newState == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TokenState& state = State();
  std::lock_guard lock(state.mutex);
  Refresh(state);
  // The changes: every enabled privilege off, or the listed ones as listed.
  std::map<DWORD, bool> changes;
  if (disableAll) {
    for (const auto& [luid, on] : state.enabled) {
      if (on) changes[luid] = false;
    }
  } else {
    // The map keeps one entry for each luid, so when a privilege is listed twice the later entry
    // wins.
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = newState->Privileges[i];
      changes[entry.Luid.LowPart] = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  // The prior state of the privileges that change, as Windows reports it.
  std::map<DWORD, bool> prior;
  bool notAllAssigned = false;
  // Nothing is applied in this pass, so the return for a short buffer below leaves each privilege
  // as it was. Privileges that are not held are passed over and remembered for the last error.
  for (const auto& [luid, on] : changes) {
    if (!HeldLocked(state, luid)) {
      notAllAssigned = true;
      continue;
    }
    const bool was = state.enabled[luid];
    if (was != on) prior[luid] = was;
  }
  // TOKEN_PRIVILEGES has room for one entry already: no change or one change needs the bare
  // structure, and three changes need two entries more.
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_PRIVILEGES) +
                                          (prior.empty() ? 0 : (prior.size() - 1) * sizeof(LUID_AND_ATTRIBUTES)));
  // Set before the buffer is checked, so a caller whose buffer was too small learns the size to
  // try again with.
  if (returnLength != nullptr) *returnLength = needed;
  if (previousState != nullptr) {
    if (bufferLength < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    previousState->PrivilegeCount = static_cast<DWORD>(prior.size());
    DWORD i = 0;
    for (const auto& [luid, was] : prior) {
      previousState->Privileges[i++] = LUID_AND_ATTRIBUTES{LUID{luid, 0}, was ? SE_PRIVILEGE_ENABLED : 0};
    }
  }
  for (const auto& [luid, on] : changes) {
    if (HeldLocked(state, luid)) state.enabled[luid] = on;
  }
  // The result is TRUE even when some privileges were not held, so a caller has to read the last
  // error after success too.
  SetLastError(notAllAssigned ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

bool IsPrivilegeEnabled(std::string_view name) {
  const Privilege* privilege = FindByName(name);
  if (privilege == nullptr) return false;
  TokenState& state = State();
  std::lock_guard lock(state.mutex);
  Refresh(state);
  const auto it = state.enabled.find(privilege->luid);
  return it != state.enabled.end() && it->second;
}

// Changes what the token holds until the machine root changes, when Refresh forgets it. Giving a
// privilege back does not enable it.
void SetPrivilegeHeld(std::string_view name, bool held) {
  const Privilege* privilege = FindByName(name);
  if (privilege == nullptr) return;
  TokenState& state = State();
  std::lock_guard lock(state.mutex);
  Refresh(state);
  state.held[privilege->luid] = held;
  // A lost privilege is switched off here because AdjustTokenPrivileges skips those not held and
  // could not turn it off later.
  if (!held) state.enabled[privilege->luid] = false;
}

}  // namespace platform
