#include "plugins/frame/Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/errors.h"
#include "platform/text.h"
#include "plugins/frame/TraceLog.h"

namespace ubl {
namespace {

constexpr std::size_t kMaxUnits = 2048;

void Emit(int level, const char* function, const char* prefix, const char* format, std::va_list args) {
  cTlDataSource* source = ublDefaultSource();
  if (source == nullptr || !source->isLogEnabled(level)) return;
  // A buffer per call: messages of two threads never mix.
  char buffer[4 * kMaxUnits];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string text = std::string(prefix) + buffer;
  platform::TruncateToUtf16Units(text, kMaxUnits);
  source->log(function, level, text);
}

}  // namespace

void SetLogLevel(int level) { ublDefaultSource()->setLogLevel(level); }
int LogLevel() { return ublDefaultSource()->logLevel(); }
void SetLineCallback(LineCallback callback) { ublDefaultLog()->setCallback(callback); }

}  // namespace ubl

void ublError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ubl::Emit(1, nullptr, "Error: ", format, args);
  va_end(args);
}

void ublWarning(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ubl::Emit(2, nullptr, "Warning: ", format, args);
  va_end(args);
}

void ublDiag(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ubl::Emit(3, "ublDiag", "", format, args);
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
