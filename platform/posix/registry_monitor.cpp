#include "platform/registry_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/posix/paths.h"
#include "platform/threads.h"

namespace platform {

namespace {

// Questions answered at once; more wait in the listen queue.
constexpr int kMaxActive = 32;
// A peer that sends its question this slowly is cut off.
constexpr int kReadTimeoutSeconds = 5;

void PutDword(std::vector<BYTE>& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

DWORD GetDword(const BYTE* in) { return in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<DWORD>(in[3]) << 24); }

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

bool WriteAll(int fd, const BYTE* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReadAll(int fd, BYTE* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::vector<BYTE> EncodeRegistryChange(const RegistryChange& change) {
  std::vector<BYTE> out;
  out.reserve(kRegistryChangeHeaderSize + change.keyPath.size() + change.valueName.size() + change.data.size());
  PutDword(out, change.kind);
  PutDword(out, change.threadId);
  PutDword(out, change.type);
  PutDword(out, static_cast<DWORD>(change.keyPath.size()));
  PutDword(out, static_cast<DWORD>(change.valueName.size()));
  PutDword(out, static_cast<DWORD>(change.data.size()));
  out.insert(out.end(), change.keyPath.begin(), change.keyPath.end());
  out.insert(out.end(), change.valueName.begin(), change.valueName.end());
  out.insert(out.end(), change.data.begin(), change.data.end());
  return out;
}

bool DecodeRegistryChangeHeader(const BYTE* header, RegistryChange& change, std::size_t& bodySize) {
  change.kind = GetDword(header);
  change.threadId = GetDword(header + 4);
  change.type = GetDword(header + 8);
  const DWORD keyBytes = GetDword(header + 12);
  const DWORD nameBytes = GetDword(header + 16);
  const DWORD dataBytes = GetDword(header + 20);
  if ((change.kind != RegistryChange::CreateKey && change.kind != RegistryChange::SetValue) ||
      keyBytes > kRegistryChangeMaxText || nameBytes > kRegistryChangeMaxText || dataBytes > kRegistryChangeMaxData) {
    return false;
  }
  change.keyPath.assign(keyBytes, '\0');
  change.valueName.assign(nameBytes, '\0');
  change.data.assign(dataBytes, 0);
  bodySize = std::size_t{keyBytes} + nameBytes + dataBytes;
  return true;
}

bool DecodeRegistryChangeBody(const BYTE* body, std::size_t size, RegistryChange& change) {
  if (size != change.keyPath.size() + change.valueName.size() + change.data.size()) return false;
  std::memcpy(change.keyPath.data(), body, change.keyPath.size());
  body += change.keyPath.size();
  std::memcpy(change.valueName.data(), body, change.valueName.size());
  body += change.valueName.size();
  if (!change.data.empty()) std::memcpy(change.data.data(), body, change.data.size());
  return true;
}

LONG AskRegistryMonitor(const RegistryChange& change) {
  sockaddr_un address;
  if (!SocketAddress(JoinHost(MachineRoot(), kRegistryMonitorName), address)) return ERROR_SUCCESS;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_SUCCESS;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return ERROR_SUCCESS;  // no monitor listens
  }
  if (change.keyPath.size() > kRegistryChangeMaxText || change.valueName.size() > kRegistryChangeMaxText ||
      change.data.size() > kRegistryChangeMaxData) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  RegistryChange asked = change;
  asked.threadId = GetCurrentThreadId();
  const std::vector<BYTE> request = EncodeRegistryChange(asked);
  BYTE answer[4] = {1, 0, 0, 0};
  // A monitor that goes away without an answer is no monitor.
  const bool answered = WriteAll(fd, request.data(), request.size()) && ReadAll(fd, answer, sizeof answer);
  close(fd);
  return answered && GetDword(answer) == 0 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

RegistryMonitor::~RegistryMonitor() { Stop(); }

bool RegistryMonitor::Start(Decide decide) {
  decide_ = std::move(decide);
  path_ = JoinHost(MachineRoot(), kRegistryMonitorName);
  sockaddr_un address;
  if (!SocketAddress(path_, address)) return false;
  struct stat info;
  if (lstat(path_.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return false;
    unlink(path_.c_str());
  }
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 64) != 0 ||
      pipe2(wakeFd_, O_CLOEXEC) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // Every process that may write the registry asks.
  chmod(path_.c_str(), 0666);
  acceptThread_ = std::thread(&RegistryMonitor::AcceptLoop, this);
  return true;
}

void RegistryMonitor::Stop() {
  if (listenFd_ < 0) return;
  const char byte = 0;
  (void)!write(wakeFd_[1], &byte, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  for (Served& served : served_) served.thread.join();
  served_.clear();
  unlink(path_.c_str());
  close(listenFd_);
  close(wakeFd_[0]);
  close(wakeFd_[1]);
  listenFd_ = -1;
}

void RegistryMonitor::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    // While kMaxActive questions are open, new ones wait in the listen queue.
    if (active_.load() >= kMaxActive) fds[0].events = 0;
    if (poll(fds, 2, active_.load() >= kMaxActive ? 10 : -1) < 0) continue;
    if (fds[1].revents) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++active_;
    std::lock_guard lock(mutex_);
    // Threads that have answered are joined as new ones come.
    served_.remove_if([](Served& served) {
      if (!served.done->load()) return false;
      served.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    served_.push_back(Served{std::thread([this, fd, done] {
                               Serve(fd);
                               done->store(true);
                             }),
                             done});
  }
}

void RegistryMonitor::Serve(int fd) {
  const timeval timeout{kReadTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ucred peer{};
  socklen_t length = sizeof peer;
  RegistryChange change;
  BYTE header[kRegistryChangeHeaderSize];
  std::size_t bodySize = 0;
  std::vector<BYTE> body;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && ReadAll(fd, header, sizeof header) &&
      DecodeRegistryChangeHeader(header, change, bodySize)) {
    body.resize(bodySize);
    if (ReadAll(fd, body.data(), body.size()) && DecodeRegistryChangeBody(body.data(), body.size(), change)) {
      change.processId = static_cast<DWORD>(peer.pid);
      const BYTE answer[4] = {static_cast<BYTE>(decide_(change) ? 1 : 0), 0, 0, 0};
      WriteAll(fd, answer, sizeof answer);
    }
  }
  close(fd);
  --active_;
}

}  // namespace platform
