/*
 * Serves the driver's control requests over a Unix sequenced-packet socket, answering one packet
 * with one packet. Start binds the socket and launches the accepting thread, which gives each
 * connection a list entry and a thread running Serve. The entries' done flags and the open count
 * are shared between these threads under mutex_. Stop must end the accepting thread before it
 * touches the connections, so that the list no longer grows while their threads are joined.
 */
#include "drivers/qdtis/posix/TisControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "drivers/qdtis/posix/TisControlAnswer.h"

namespace qdtis {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Linux gives sun_path 108 bytes, so a path of 107 characters is the longest accepted; the zero
  // left by memset then ends it.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

bool SendAnswer(int fd, const std::uint8_t* answer, std::size_t size, const int* fds, int fdCount) {
  iovec io{const_cast<std::uint8_t*>(answer), size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  if (fdCount > 0) {
    message.msg_control = control;
    // The space includes trailing padding, the length does not: for one descriptor on 64-bit Linux
    // they are 24 and 20. The control buffer holds three descriptors at most, as many as Serve's
    // array.
    message.msg_controllen = CMSG_SPACE(fdCount * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fdCount * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, fdCount * sizeof(int));
  }
  return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

}  // namespace

TisControlSocket::TisControlSocket(TisDriver& driver) : driver_(driver) {}

TisControlSocket::~TisControlSocket() { Stop(); }

bool TisControlSocket::Start(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return false;
  struct stat info;
  // lstat judges the entry itself, so a symbolic link is refused even if it leads to a socket. A
  // stale socket must go first because bind fails on an existing path.
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return false;
    ::unlink(path.c_str());
  }
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!listener) return false;
  // Only root steers the filter.
  const mode_t old = ::umask(0177);
  const bool bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(old);
  int wake[2];
  if (!bound || ::listen(listener.get(), 8) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) return false;
  // Members are set only once every call that can return false has succeeded, so after a failed
  // Start listenFd_ is empty and Stop does nothing.
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  listenFd_ = std::move(listener);
  path_ = path;
  acceptThread_ = std::thread(&TisControlSocket::AcceptLoop, this);
  return true;
}

void TisControlSocket::Stop() {
  if (!listenFd_) return;
  const char byte = 0;
  (void)!::write(wakeWrite_.get(), &byte, 1);  // a full pipe has woken the thread already
  acceptThread_.join();
  // Threads lent for delivery return when the buffer stops.
  driver_.Events().Stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutdown makes a blocked recv return while the descriptor stays open for its thread. The
    // joins below run without the lock, because Serve takes it on its way out.
    for (auto& c : clients_) ::shutdown(c.fd.get(), SHUT_RDWR);
  }
  for (auto& c : clients_) {
    if (c.thread.joinable()) c.thread.join();
  }
  clients_.clear();
  listenFd_.reset();
  wakeRead_.reset();
  wakeWrite_.reset();
  ::unlink(path_.c_str());
}

void TisControlSocket::Reap() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Serve sets done in its last section under mutex_, so joining with the lock held does not
    // make the two wait for each other.
    it->thread.join();
    it = clients_.erase(it);
  }
}

void TisControlSocket::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    platform::UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    Reap();
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.emplace_back();
    // A list keeps its elements in place, so the pointer given to Serve stays valid while other
    // clients come and go.
    Client* client = &clients_.back();
    client->fd = std::move(fd);
    ++open_;
    client->thread = std::thread(&TisControlSocket::Serve, this, client);
  }
}

void TisControlSocket::Serve(Client* client) {
  std::vector<std::uint8_t> packet(sizeof(TisWireRequest) + kMaxControlInput + 1);
  std::uint8_t answer[sizeof(TisWireAnswer) + kMaxControlOutput];
  for (;;) {
    // MSG_TRUNC makes recv return the packet's full size even when the buffer is smaller. An
    // oversized packet is then passed on with size 0, so its cut bytes are not read as a request
    // but the client still gets an answer.
    const ssize_t got = ::recv(client->fd.get(), packet.data(), packet.size(), MSG_TRUNC);
    if (got <= 0) break;
    int fds[3];
    int fdCount = 0;
    // A packet longer than any request is cut by recv; its size still shows.
    const std::size_t size = static_cast<std::size_t>(got);
    const std::size_t length =
        size > packet.size() ? TisAnswerRequest(driver_, packet.data(), 0, answer, sizeof answer, fds, fdCount)
                             : TisAnswerRequest(driver_, packet.data(), size, answer, sizeof answer, fds, fdCount);
    if (!SendAnswer(client->fd.get(), answer, length, fds, fdCount)) break;
  }
  bool last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counting down under the lock lets just one of several closing clients see zero.
    last = --open_ == 0;
    client->done = true;
  }
  // Closing the device forgets the verdicts its client gave.
  if (last) driver_.ControlClosed();
}

}  // namespace qdtis
