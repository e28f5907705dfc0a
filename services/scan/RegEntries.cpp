#include "services/scan/RegEntries.h"

#include <span>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace {

void SetValue(HKEY root, std::string_view keyPath, std::string_view valueName, DWORD type, std::span<const BYTE> data) {
  platform::UniqueKey key;
  if (platform::RegCreateKeyEx(root, keyPath, KEY_WRITE, key.put(), nullptr) != ERROR_SUCCESS) {
    platform::OutputDebugString("Could not create the " + std::string(keyPath) + " registry key.");
    return;
  }
  if (platform::RegSetValueEx(key.get(), valueName, type, data.data(), static_cast<DWORD>(data.size())) !=
      ERROR_SUCCESS)
    platform::OutputDebugString("Could not set the  " + std::string(keyPath) + " registry key value.");
}

}  // namespace

void CRegEntries::SetDWORDTypeRegKeyAndValue(HKEY root, std::string_view keyPath, std::string_view valueName,
                                             DWORD type, std::uint32_t data) {
  const BYTE bytes[4] = {static_cast<BYTE>(data), static_cast<BYTE>(data >> 8), static_cast<BYTE>(data >> 16),
                         static_cast<BYTE>(data >> 24)};
  SetValue(root, keyPath, valueName, type, bytes);
}

void CRegEntries::SetStringRegKeyAndValue(HKEY root, std::string_view keyPath, std::string_view valueName,
                                          std::string_view text) {
  const std::vector<std::uint8_t> bytes = platform::Utf8ToUtf16Le(text, true);
  SetValue(root, keyPath, valueName, REG_SZ, bytes);
}
