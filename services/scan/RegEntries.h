// Registry writes of the security options and recovery actions: failures only reach the
// debugger output, and the caller goes on with its next write.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry.h"

class CRegEntries {
 public:
  // Creates or opens the key and sets the value's four bytes with the given type.
  static void SetDWORDTypeRegKeyAndValue(HKEY root, std::string_view keyPath, std::string_view valueName, DWORD type,
                                         std::uint32_t data);
  // The same with a text (REG_SZ, UTF-16LE with its terminator).
  static void SetStringRegKeyAndValue(HKEY root, std::string_view keyPath, std::string_view valueName,
                                      std::string_view text);
};
