#include "lookup/ConflictScan/IncompatLog.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace conflictscan {

namespace {

constexpr std::size_t kMaxLogChars = 2048;
constexpr DWORD kFacilityWin32 = 8;

std::atomic<IncompatLoggingCallback>& Callback() {
  static std::atomic<IncompatLoggingCallback> callback{nullptr};
  return callback;
}

}  // namespace

IncompatLoggingCallback StoreCallback(IncompatLoggingCallback callback) {
  Callback().store(callback);
  return callback;
}

void Log(int level, const char* module, const char* function, const char* format, ...) {
  const IncompatLoggingCallback callback = Callback().load();
  if (!callback) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  platform::TruncateToUtf16Units(text, kMaxLogChars - 1);
  if (level < 1 || level > 3) level = 0;
  const std::u16string wideModule = platform::Utf8ToUtf16(module);
  const std::u16string wideFunction = platform::Utf8ToUtf16(function);
  const std::u16string wideText = platform::Utf8ToUtf16(text);
  callback(level, wideModule.c_str(), wideFunction.c_str(), wideText.c_str());
}

std::string SystemErrorSuffix(DWORD code) {
  if (((code >> 16) & 0x7FF) == kFacilityWin32) code &= 0xFFFF;
  std::string message;
  platform::FormatSystemMessage(code, message);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.pop_back();
  return " [Error " + std::to_string(code) + ", " + message + "].";
}

}  // namespace conflictscan
