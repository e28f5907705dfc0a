#include "platform/debug_output.h"

#include <syslog.h>

#include <cstdlib>

#include "platform/posix/debug_output_capture.h"

namespace platform {

namespace {

// A whole decimal number, nothing around it.
bool ReadNumber(const char* text, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *end == '\0';
}

}  // namespace

std::string LogSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      safe += c;
    } else if (c == '\n') {
      safe += "\\n";
    } else if (c == '\r') {
      safe += "\\r";
    } else if (c == '\t') {
      safe += "\\t";
    } else {
      safe += "\\x";
      safe += kHex[byte >> 4];
      safe += kHex[byte & 0xf];
    }
  }
  return safe;
}

bool DebugLinesSwitchedOn(const char* debugMode, const char* traceFlags) {
  long mode = 0;
  long flags = 0;
  return ReadNumber(debugMode, mode) && mode != 0 && ReadNumber(traceFlags, flags) && flags == 8;
}

std::string DebugLogLine(std::string_view text) {
  const std::size_t end = text.find_first_of("\r\n");
  std::string_view line = text.substr(0, end);
  // More than a line break after the first line: the rest is left out.
  bool cut = end != std::string_view::npos && text.find_first_not_of("\r\n\t ", end) != std::string_view::npos;
  // The bound is on the line as written, escapes counted.
  std::size_t kept = 0;
  std::size_t width = 0;
  for (; kept < line.size(); ++kept) {
    const auto byte = static_cast<unsigned char>(line[kept]);
    const std::size_t shown = byte >= 0x20 && byte != 0x7f ? 1 : byte == '\n' || byte == '\r' || byte == '\t' ? 2 : 4;
    if (width + shown > kMaxDebugLineBytes) break;
    width += shown;
  }
  if (kept < line.size()) {
    // No half character at the end.
    while (kept > 0 && (static_cast<unsigned char>(line[kept]) & 0xC0) == 0x80) --kept;
    line = line.substr(0, kept);
    cut = true;
  }
  std::string shown = LogSafe(line);
  if (cut) shown += " [...]";
  return shown;
}

void OutputDebugString(std::string_view text) {
  const std::string_view cString = text.substr(0, text.find('\0'));
  if (CapturedOutput(cString)) return;
  // Read at each line: the switch is the process's environment, set before it started.
  if (!DebugLinesSwitchedOn(std::getenv("DEBUGMODE"), std::getenv("TRACEFLAGS"))) return;
  ::syslog(LOG_USER | LOG_DEBUG, "%s", DebugLogLine(cString).c_str());
}

void ReportSystemEvent(SystemEventLevel level, std::string_view text) {
  if (CapturedOutput(text)) return;
  ::syslog(LOG_DAEMON | static_cast<int>(level), "%s", LogSafe(text).c_str());
}

}  // namespace platform
