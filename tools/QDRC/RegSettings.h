// One open registry key, closed when dropped.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry.h"
#include "platform/unique_handle.h"

namespace qdrc {

class RegSettings {
 public:
  RegSettings() = default;
  virtual ~RegSettings() = default;
  RegSettings(const RegSettings&) = delete;
  RegSettings& operator=(const RegSettings&) = delete;

  // Opens the key, creating what is missing (a value is about to be written).
  bool Open(HKEY hive, std::string_view key);
  // Opens the key only when it exists: a deletion never makes a key.
  bool OpenExisting(HKEY hive, std::string_view key);
  void Close();

  LONG DeleteValue(std::string_view name);
  LONG WriteValue(std::string_view name, DWORD type, const std::uint8_t* data, DWORD size);
  // The sub-key with everything below it.
  LONG DeleteKey(std::string_view subKey);

 private:
  static constexpr REGSAM kAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  platform::UniqueKey key_;
};

}  // namespace qdrc
