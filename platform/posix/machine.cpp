#include "platform/machine.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

std::mutex gMutex;
std::string gOverride;
std::atomic<unsigned> gGeneration{1};

std::string SettingRoot() {
  std::ifstream in(kMachineSettingFile);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return MachineRootOfSetting(text.str());
}

std::string DefaultRoot() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.harrowind/machine";
  }
  return "/tmp/harrowind-machine-" + std::to_string(::getuid());
}

}  // namespace

std::string MachineRootOfSetting(std::string_view text) {
  const std::string_view key = "HARROWIND_MACHINE=";
  std::string root;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
      line = line.substr(1, line.size() - 2);
    }
    root.assign(line);
  }
  return root;
}

std::string MachineRoot() {
  {
    std::lock_guard lock(gMutex);
    if (!gOverride.empty()) return gOverride;
  }
  if (const char* env = std::getenv(kMachineRootVariable); env != nullptr && *env != '\0') return env;
  if (std::string root = SettingRoot(); !root.empty()) return root;
  return DefaultRoot();
}

void SetMachineRoot(std::string_view hostFolder) {
  {
    std::lock_guard lock(gMutex);
    gOverride.assign(hostFolder);
  }
  gGeneration.fetch_add(1);
}

unsigned MachineGeneration() { return gGeneration.load(); }

}  // namespace platform
