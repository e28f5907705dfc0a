#include "plugins/frame/Diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace ubl {
namespace {

std::atomic<int> gLevel{2};
std::atomic<LineCallback> gCallback{nullptr};
constexpr std::size_t kMaxUnits = 2048;

void Emit(int level, const char* prefix, const char* format, std::va_list args) {
  if (level > gLevel.load()) return;
  // A buffer per call: messages of two threads never mix.
  char buffer[4 * kMaxUnits];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string text = std::string(prefix) + buffer;
  platform::TruncateToUtf16Units(text, kMaxUnits - 1);
  if (LineCallback callback = gCallback.load()) {
    callback(level + 2, text.c_str());
    return;
  }
  platform::OutputDebugString(text);
}

}  // namespace

void SetLogLevel(int level) {
  if (level >= 0 && level <= 4) gLevel = level;
}
int LogLevel() { return gLevel.load(); }
void SetLineCallback(LineCallback callback) { gCallback = callback; }

}  // namespace ubl

void ublError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ubl::Emit(1, "Error: ", format, args);
  va_end(args);
}

void ublWarning(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ubl::Emit(2, "Warning: ", format, args);
  va_end(args);
}

void ublDiag(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ubl::Emit(3, "", format, args);
  va_end(args);
}

void ublAssertFailed(const char* function, const char* condition) {
  ublWarning("%s: WX_ASSERT failed: %s", function, condition);
}

void ublReportSystemError(const char* function, std::uint32_t code) {
  std::string text;
  if (!platform::FormatSystemMessage(code, text)) text = "unknown error";
  ublError("%s failed with error %d: %s", function, static_cast<int>(code), text.c_str());
}
