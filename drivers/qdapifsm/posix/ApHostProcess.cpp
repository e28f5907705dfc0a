#include "drivers/qdapifsm/posix/ApHostProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "drivers/qdapifsm/ApProcessTable.h"
#include "platform/files.h"
#include "platform/posix/unique_fd.h"

namespace qdapifsm {

std::optional<std::uint64_t> ApHostParentOf(pid_t pid) {
  // Plain reads: a process may end between the open and the read, which then fails with
  // ESRCH; a stream buffer would throw out of the event thread for it.
  const platform::UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[1024];  // a stat line is far shorter; the fields needed follow the name
  std::size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t got = ::read(fd.get(), buffer + length, sizeof buffer - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  const std::string text(buffer, length);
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
