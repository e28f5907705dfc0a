/*
 * Offers a driver's port on a Unix SOCK_SEQPACKET socket to one client at a time. An accept thread
 * admits a client and gives it a thread of its own, which passes commands to the driver and sends
 * the results back. Send goes the other way: it writes a notification and, when a reply is wanted,
 * sleeps until the client's thread matches one by message id. mutex_ guards the current client and
 * the table of waiters, sendMutex_ the writing of frames. Stop wakes both threads and joins them
 * before it closes anything they use.
 */
#include "drivers/qdapifsm/posix/ApSocketPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qdapifsm {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The longest path is one byte shorter than sun_path, so the zeroed buffer still ends it.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

ApSocketPort::ApSocketPort(ApDriver& driver, ApClock& clock) : driver_(driver), clock_(clock) {}

ApSocketPort::~ApSocketPort() { Stop(); }

bool ApSocketPort::Start(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return false;
  struct stat info;
  // A socket file left by an earlier run would make bind fail, so it is removed. Anything else at
  // the path stays and Start fails; lstat does not follow links, so a link to a socket counts as
  // something else.
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return false;
    unlink(path.c_str());
  }
  platform::UniqueFd listening(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!listening) return false;
  // Only root may steer protection.
  fchmod(listening.get(), 0600);
  // bind creates the file with the mode the mask leaves, 0777 & ~0077 = 0700, so it is never open
  // to others, not even briefly. The mask belongs to the whole process and is put back right
  // after.
  const mode_t old = umask(0077);
  const bool bound = bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  int wake[2] = {-1, -1};
  // The pipe comes last in the chain, so a failed bind or listen leaves no pipe ends to close.
  if (!bound || listen(listening.get(), 4) != 0 || pipe2(wake, O_CLOEXEC) != 0) return false;
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  listen_ = std::move(listening);
  path_ = path;
  acceptThread_ = std::thread(&ApSocketPort::AcceptLoop, this);
  return true;
}

void ApSocketPort::Stop() {
  // listen_ is set only when Start succeeds and is cleared below, so a repeated call, or the
  // destructor's after it, does nothing.
  if (!listen_) return;
  const char byte = 0;
  (void)!write(wakeWrite_.get(), &byte, 1);
  {
    std::lock_guard lock(mutex_);
    // Only shut down, not closed: the client's thread owns the descriptor, and its recv now
    // returns.
    if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
  }
  // The accept thread goes first because it is the one that assigns clientThread_; after this join
  // no new one can appear.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (clientThread_.joinable()) clientThread_.join();
  listen_.reset();
  wakeRead_.reset();
  wakeWrite_.reset();
  unlink(path_.c_str());
}

void ApSocketPort::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "qdapifsm: the port's poll failed for good: %s\n", std::strerror(errno));
      return;
    }
    // The wake byte is never read, so the pipe stays readable, and it is looked at before another
    // client is accepted.
    if (fds[1].revents) return;
    platform::UniqueFd client(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length);
    bool admitted = false;
    {
      std::lock_guard lock(mutex_);
      // The driver is asked only when no client is connected, and each connection it grants is
      // given back by PortDisconnect in ServeClient.
      if (clientFd_ < 0 && driver_.PortConnect(this)) {
        clientFd_ = client.get();
        admitted = true;
      }
    }
    // Leaving the iteration closes the descriptor, which the turned-away client sees as a
    // disconnect.
    if (!admitted) continue;  // the port admits one connection
    // The previous client's thread may have ended without being joined, and assigning over a
    // joinable std::thread ends the process.
    if (clientThread_.joinable()) clientThread_.join();
    clientThread_ =
        std::thread(&ApSocketPort::ServeClient, this, std::move(client), static_cast<std::uint64_t>(peer.pid));
  }
}

bool ApSocketPort::SendFrame(int fd, const ApWireHeader& header, const void* payload, std::size_t size) {
  iovec parts[2] = {{const_cast<ApWireHeader*>(&header), sizeof header}, {const_cast<void*>(payload), size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = size > 0 ? 2 : 1;
  std::lock_guard lock(sendMutex_);
  // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
  return sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header + size);
}

void ApSocketPort::HandleCommand(int fd, const ApWireHeader& header, const std::uint8_t* payload, std::size_t size,
                                 std::uint64_t pid) {
  // The output keeps the caller's alignment, so a misaligned buffer is told as such.
  const std::size_t room = std::min<std::size_t>(header.Length, kApWireMaxMessage - sizeof(ApWireHeader));
  std::vector<std::uint8_t> output(room + 8);
  // Only the address's low two bits are used; it is never followed. For 0x1006 the output starts 2
  // bytes in. The shift is at most 3, which the 8 spare bytes cover.
  std::uint8_t* out = output.data() + (header.Address & 3);
  ApWireHeader result{};
  result.Kind = AP_WIRE_COMMAND_RESULT;
  result.MessageId = header.MessageId;
  const ApCommandReply reply = driver_.PortMessage({.input = size > 0 ? payload : nullptr,
                                                    .inputLength = size,
                                                    .output = header.Address != 0 ? out : nullptr,
                                                    .outputLength = room,
                                                    .callerProcessId = pid});
  result.Status = reply.status;
  // Held to the room, so the send cannot read past the output whatever count the driver returns.
  result.Length = std::min<std::uint32_t>(reply.returned, static_cast<std::uint32_t>(room));
  SendFrame(fd, result, out, result.Length);
}

void ApSocketPort::ServeClient(platform::UniqueFd client, std::uint64_t pid) {
  const int fd = client.get();
  std::vector<std::uint8_t> buffer(kApWireMaxMessage);
  for (;;) {
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (size < sizeof(ApWireHeader)) continue;
    ApWireHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    const std::uint8_t* payload = buffer.data() + sizeof header;
    const std::size_t payloadSize = size - sizeof header;
    if (header.Kind == AP_WIRE_COMMAND) {
      // Runs on the receiving thread, so no reply is read until the command is finished.
      HandleCommand(fd, header, payload, payloadSize, pid);
    } else if (header.Kind == AP_WIRE_REPLY && payloadSize >= sizeof(ApPortReply)) {
      std::lock_guard lock(mutex_);
      const auto it = waiters_.find(header.MessageId);
      // A reply to an unknown id, such as one whose Send timed out, is dropped. An entry points to
      // a Waiter on Send's stack, valid here because Send erases it under this same lock before
      // returning.
      if (it != waiters_.end()) {
        std::memcpy(&it->second->reply, payload, sizeof(ApPortReply));
        it->second->status = header.Status;
        it->second->done = true;
        waiters_.erase(it);
        replied_.notify_all();
      }
    }
  }
  // Comes before clientFd_ is cleared, so no new client is admitted until the driver has let go of
  // this one.
  driver_.PortDisconnect();
  {
    std::lock_guard lock(mutex_);
    clientFd_ = -1;
    replied_.notify_all();
  }
}

// deadlineMs is a point in time on clock_, not a duration, and it has no effect when reply is
// null.
NTSTATUS ApSocketPort::Send(const void* data, std::size_t size, ApPortReply* reply, std::int64_t deadlineMs) {
  Waiter waiter;
  ApWireHeader header{};
  header.Kind = AP_WIRE_NOTIFICATION;
  header.Length = reply != nullptr ? sizeof(ApPortReply) : 0;
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (clientFd_ < 0) return STATUS_PORT_DISCONNECTED;
    fd = clientFd_;
    header.MessageId = nextId_++;
    // Entered before the frame is sent, or a quick reply would find no waiter and be lost.
    if (reply != nullptr) waiters_[header.MessageId] = &waiter;
  }
  if (!SendFrame(fd, header, data, size)) {
    std::lock_guard lock(mutex_);
    waiters_.erase(header.MessageId);
    return STATUS_PORT_DISCONNECTED;
  }
  if (reply == nullptr) return STATUS_SUCCESS;
  std::unique_lock lock(mutex_);
  // Woken for every reply and every disconnect, so each sender checks its own flag and whether its
  // client is still the current one.
  const bool done = clock_.WaitUntil(lock, replied_, deadlineMs, [&] { return waiter.done || clientFd_ != fd; });
  waiters_.erase(header.MessageId);
  if (!done) return STATUS_TIMEOUT;
  // A reply that arrived just before the disconnect still counts, because only a waiter without
  // one gets this status.
  if (!waiter.done) return STATUS_PORT_DISCONNECTED;
  *reply = waiter.reply;
  return STATUS_SUCCESS;
}

}  // namespace qdapifsm
