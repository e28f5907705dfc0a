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

bool DebugLinesSwitchedOn(const char* debugMode, const char* traceFlags) {
  long mode = 0;
  long flags = 0;
  return ReadNumber(debugMode, mode) && mode != 0 && ReadNumber(traceFlags, flags) && flags == 8;
}

std::string DebugLogLine(std::string_view text) {
  const std::size_t end = text.find_first_of("\r\n");
  std::string line(text.substr(0, end));
  // More than a line break after the first line: the rest is left out.
  bool cut = end != std::string_view::npos && text.find_first_not_of("\r\n\t ", end) != std::string_view::npos;
  if (line.size() > kMaxDebugLineBytes) {
    line.resize(kMaxDebugLineBytes);
    // No half character at the end.
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
    if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
    cut = true;
  }
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (cut) line += " [...]";
  return line;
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
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  ::syslog(LOG_DAEMON | static_cast<int>(level), "%s", line.c_str());
}

}  // namespace platform
