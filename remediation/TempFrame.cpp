// Stand-in for the library frame until it lands.
#include <atomic>

#include "engine/common/DuviroDigineUtils.h"
#include "engine/common/SystemData.h"
#include "platform/text.h"
#include "remediation/SystemSide.h"

extern "C" {
__attribute__((visibility("default"))) std::int32_t RemInitialize();
__attribute__((visibility("default"))) std::int32_t RemShutdown();
}

namespace rem {
namespace {
std::atomic<int> gInitialised{0};
}
bool IsInitialised() { return gInitialised.load() != 0; }
SystemData& LibrarySystemData() {
  static SystemData sd;
  return sd;
}
DuviroDigineUtils& HelperUtils() {
  static DuviroDigineUtils utils;
  return utils;
}

std::string Narrow(const RemWChar* text) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (n < 32767 && text[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
}
bool Present(const RemWChar* text) { return text != nullptr && text[0] != 0; }
std::u16string Wide(std::string_view text) { return platform::Utf8ToUtf16(text); }

std::int32_t CopyText(const std::u16string& text, RemWChar* buffer, std::uint32_t* size) {
  const std::uint64_t needed = text.size() + 1;
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<std::uint32_t>(needed);
    return kBufferTooSmall;
  }
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
  buffer[text.size()] = 0;
  *size = static_cast<std::uint32_t>(text.size());
  return kOk;
}
}  // namespace rem

std::int32_t RemInitialize() {
  if (rem::gInitialised) return 0;
  rem::LibrarySystemData().Initialize();
  rem::HelperUtils().Create(&rem::LibrarySystemData());
  rem::gInitialised = 1;
  return 0;
}
std::int32_t RemShutdown() {
  if (!rem::gInitialised) return 0;
  rem::HelperUtils().Dispose();
  rem::LibrarySystemData().Clear();
  rem::gInitialised = 0;
  return 0;
}
