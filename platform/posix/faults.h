// Failures that tests inject into this process's machine: every later call of an
// operation on one host path (or on any path) fails with a chosen error, while the
// machine root stays the one they were injected for, or until they are cleared.
// Only a tree built with its tests holds them (faults.cpp, with HW_TEST_HOOKS): in the
// shipped library the platform's questions are constant answers the compiler folds away,
// and the injecting functions do not exist.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// Failures of one registry key, named by its stored path ("HKEY_LOCAL_MACHINE\\X", without
// regard to case): opening it fails with openError, listing its sub-keys from index
// enumAfter with enumError (0: no failure).
struct RegistryFault {
  DWORD openError = 0;
  DWORD enumError = 0;
  DWORD enumAfter = 0;
};

// operation is the Win32 name ("MoveFileEx", "GetVersionEx", ...); an empty host path
// matches every path.
void InjectFault(std::string_view operation, std::string_view hostPath, DWORD error);
void ClearFaults();

// Counts, from now on, the calls of an operation on one host path without failing them.
void CountCalls(std::string_view operation, std::string_view hostPath);
std::size_t CallCount(std::string_view operation, std::string_view hostPath);

void InjectRegistryFault(std::string_view keyPath, const RegistryFault& fault);
// The same with the codes as arguments; always ERROR_SUCCESS.
LONG RegInjectFault(std::string_view path, DWORD openError, DWORD enumError, DWORD enumAfter);

// What the platform asks before each operation (HW_TEST_HOOKS: compiled with faults.cpp).
#ifdef HW_TEST_HOOKS
// True, with the last error set, when a fault is injected for this call.
bool Faulted(std::string_view operation, std::string_view hostPath = {});
// Whether any registry fault is injected for this machine root; costs no lock.
bool AnyRegistryFault();
bool FindRegistryFault(std::string_view keyPath, RegistryFault& fault);
#else
inline bool Faulted(std::string_view, std::string_view = {}) { return false; }
inline bool AnyRegistryFault() { return false; }
inline bool FindRegistryFault(std::string_view, RegistryFault&) { return false; }
#endif

}  // namespace platform
