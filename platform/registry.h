// The registry: predefined roots, keys and typed values, in Win32 shape.
// Names keep their case and compare without it (ASCII letters only).
// Functions return a Windows error number (ERROR_SUCCESS on success).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win_types.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

// Predefined roots carry their Windows handle values.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005});

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM DELETE_ACCESS = 0x00010000;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

namespace platform {

// subKey is a backslash-separated path below root; empty opens root itself again.
[[nodiscard]] LONG RegOpenKeyEx(HKEY root, std::string_view subKey, DWORD options, REGSAM access, HKEY* result);
// Creates every missing level. disposition may be null.
[[nodiscard]] LONG RegCreateKeyEx(HKEY root, std::string_view subKey, REGSAM access, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// The empty name is the key's default value. type and data may be null; with data null
// *size receives the size. A buffer too small gives ERROR_MORE_DATA and the size needed.
[[nodiscard]] LONG RegQueryValueEx(HKEY key, std::string_view valueName, DWORD* type, BYTE* data, DWORD* size);
[[nodiscard]] LONG RegSetValueEx(HKEY key, std::string_view valueName, DWORD type, const BYTE* data, DWORD size);
// A test's fault injected for "RegDeleteValue" (on the value's name, or on every one) fails it.
[[nodiscard]] LONG RegDeleteValue(HKEY key, std::string_view valueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED while it has some).
[[nodiscard]] LONG RegDeleteKey(HKEY key, std::string_view subKey);
// Deletes a key with everything below it.
[[nodiscard]] LONG RegDeleteTree(HKEY key, std::string_view subKey);

// Enumeration by index: sub-keys sorted without regard to case, values in the order they
// were first set. maxNameChars is the caller's buffer in UTF-16 units with its terminator:
// a longer name gives ERROR_MORE_DATA. ERROR_NO_MORE_ITEMS past the end.
[[nodiscard]] LONG RegEnumKeyEx(HKEY key, DWORD index, std::string& name, DWORD maxNameChars);
// data may be null (then *dataSize, when given, receives the size); a data buffer too
// small gives ERROR_MORE_DATA and the size needed.
[[nodiscard]] LONG RegEnumValue(HKEY key, DWORD index, std::string& name, DWORD maxNameChars, DWORD* type, BYTE* data,
                                DWORD* dataSize);
// Counts and longest lengths (names in UTF-16 units, data in bytes); any output may be null.
[[nodiscard]] LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                                   DWORD* maxValueNameLength, DWORD* maxValueLength);

// Imports registry text in the REGEDIT5 form ("Windows Registry Editor Version 5.00",
// [key] and [-key] sections, "name"=... and @=... with strings, dword:, hex:, hex(N):,
// and - for deletion). Fixtures use it. ERROR_INVALID_DATA names no line; see the text.
[[nodiscard]] LONG RegImport(std::string_view regText);

// The security identifier whose hive HKEY_CURRENT_USER shows.
std::string CurrentUserSid();

// While one lives, the registry reads of the thread that made it share one snapshot of the
// machine's store, rather than lock it once a read: for a burst of reads such as a program's
// start-up. A write of this process, or a read of another thread, ends the snapshot first,
// so each sees every change made before it. Keep it short: it does not see what other
// processes change while it holds, and it holds back the store's upkeep.
class RegistryReadBatch {
 public:
  RegistryReadBatch();
  ~RegistryReadBatch();
  RegistryReadBatch(const RegistryReadBatch&) = delete;
  RegistryReadBatch& operator=(const RegistryReadBatch&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace platform
