#include "drivers/qdapifsm/posix/ApHostProcess.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "drivers/qdapifsm/ApProcessTable.h"
#include "platform/files.h"

namespace qdapifsm {

std::optional<std::uint64_t> ApHostParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold anything: the fields follow its last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  std::uint64_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

std::string ApDeviceFormOfHostPath(const std::string& hostPath) {
  std::string windows;
  if (!platform::FromHostPath(hostPath, windows)) return {};
  return ApDeviceFormOf(windows);
}

std::string ApHostImageOf(pid_t pid) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  return ApDeviceFormOfHostPath(std::string(target, static_cast<std::size_t>(length)));
}

}  // namespace qdapifsm
