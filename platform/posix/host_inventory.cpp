#include "platform/host_inventory.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <map>

#include "platform/errors.h"

namespace platform {
namespace {

// Both files are a few kilobytes; anything past this is not theirs.
constexpr std::size_t kMaxInventoryFileBytes = 64 * 1024;

bool ReadSmallFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(kMaxInventoryFileBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Kilobytes to bytes, saturating rather than wrapping.
ULONGLONG KilobytesToBytes(ULONGLONG kilobytes) {
  constexpr ULONGLONG kMax = std::numeric_limits<ULONGLONG>::max();
  return kilobytes > kMax / 1024 ? kMax : kilobytes * 1024;
}

// One os-release value: unquoted, or in single or double quotes where a backslash
// escapes the next character.
std::string Unquote(std::string_view value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
    return std::string(value);
  }
  const char quote = value.front();
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

}  // namespace

BOOL ParseMeminfo(std::string_view text, MEMORYSTATUSEX* status) {
  std::map<std::string_view, ULONGLONG> kilobytes;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view number = Trim(line.substr(colon + 1));
    ULONGLONG value = 0;
    const auto [next, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || next == number.data()) continue;
    kilobytes.emplace(line.substr(0, colon), value);
  }
  const auto figure = [&](std::string_view key) -> std::optional<ULONGLONG> {
    const auto found = kilobytes.find(key);
    if (found == kilobytes.end()) return std::nullopt;
    return KilobytesToBytes(found->second);
  };
  const std::optional<ULONGLONG> total = figure("MemTotal");
  if (!total) return FALSE;
  const ULONGLONG available = figure("MemAvailable").value_or(figure("MemFree").value_or(0));
  const ULONGLONG commitLimit = figure("CommitLimit").value_or(*total);
  const ULONGLONG committed = figure("Committed_AS").value_or(0);
  status->ullTotalPhys = *total;
  status->ullAvailPhys = available < *total ? available : *total;
  status->ullTotalPageFile = commitLimit;
  status->ullAvailPageFile = committed < commitLimit ? commitLimit - committed : 0;
  const ULONGLONG used = *total - status->ullAvailPhys;
  status->dwMemoryLoad = *total == 0 ? 0 : static_cast<DWORD>(static_cast<unsigned __int128>(used) * 100 / *total);
  status->ullTotalVirtual = ULONGLONG{1} << 47;
  status->ullAvailVirtual = status->ullTotalVirtual;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  if (!ReadSmallFile("/proc/meminfo", text) || !ParseMeminfo(text, status)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

OsRelease ParseOsRelease(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    values[std::string(line.substr(0, equals))] = Unquote(line.substr(equals + 1));
  }
  const auto first = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
    for (const char* key : keys) {
      const auto found = values.find(key);
      if (found != values.end() && !found->second.empty()) return found->second;
    }
    return std::nullopt;
  };
  return OsRelease{first({"PRETTY_NAME", "NAME"}), first({"VERSION_ID", "VERSION"}), first({"VENDOR_NAME"})};
}

OsRelease GetOsRelease() {
  std::string text;
  if (!ReadSmallFile("/etc/os-release", text) && !ReadSmallFile("/usr/lib/os-release", text)) return {};
  return ParseOsRelease(text);
}

}  // namespace platform
