/*
 * Carries frames between callers and a Unix SOCK_SEQPACKET connection, each frame an ApWireHeader
 * and then its payload. Connect starts a reader thread, the connection's sole receiver, which
 * sorts frames into results_ and notifications_ under mutex_ and signals changed_. SendCommand and
 * GetMessage sleep on that same variable: a command finds its result by message id, while
 * notifications leave in the order they came. Once the reader ends, closed_ wakes whoever still
 * waits.
 */
#include "drivers/qdapifsm/posix/ApPortClient.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qdapifsm {

// Copies into a zero-filled buffer of the struct's full size, so a short notification gives zeros
// for the fields it lacks. It has to run before Header(), which reads that buffer.
void ApReceived::Prepare() {
  header_.assign(sizeof(ApPortNotification), 0);
  std::memcpy(header_.data(), notification.data(), std::min(notification.size(), header_.size()));
}

ApPortClient::~ApPortClient() { Disconnect(); }

bool ApPortClient::Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the zeroed address must keep one byte for the
  // terminating zero.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  fd_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd_) return false;
  if (connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fd_.reset();
    return false;
  }
  // Cleared before the thread starts: the reader sets it on its way out, and clearing it later
  // could wipe out a disconnect.
  closed_ = false;
  reader_ = std::thread(&ApPortClient::Reader, this);
  // A port that already has its client closes the connection at once: find out now.
  std::uint8_t version[4];
  const ApPortCommand command{AP_CMD_GET_VERSION, 0, 0, 0, {}};
  if (SendCommand(&command, 4, version, sizeof version, nullptr) != STATUS_SUCCESS) {
    Disconnect();
    return false;
  }
  return true;
}

void ApPortClient::Disconnect() {
  if (!fd_) return;
  // The shutdown makes the reader's blocked recv return, so the join can finish. The descriptor is
  // closed only after that, or its number could be reused while the reader still receives on it.
  shutdown(fd_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  fd_.reset();
}

bool ApPortClient::Connected() {
  std::lock_guard lock(mutex_);
  return fd_ && !closed_;
}

void ApPortClient::Reader() {
  std::vector<std::uint8_t> buffer(kApWireMaxMessage);
  for (;;) {
    const ssize_t got = recv(fd_.get(), buffer.data(), buffer.size(), 0);
    // Ends on a closed connection (0), an error (-1) and a frame too short for a header alike.
    if (got < static_cast<ssize_t>(sizeof(ApWireHeader))) break;
    ApWireHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    std::vector<std::uint8_t> payload(buffer.begin() + sizeof header, buffer.begin() + got);
    std::lock_guard lock(mutex_);
    if (header.Kind == AP_WIRE_NOTIFICATION) {
      ApReceived received;
      received.messageId = header.MessageId;
      // In a notification Length is the size of the reply awaited, not that of the payload.
      received.replyLength = header.Length;
      received.notification = std::move(payload);
      received.Prepare();
      notifications_.push_back(std::move(received));
    } else if (header.Kind == AP_WIRE_COMMAND_RESULT) {
      results_.emplace_back(header, std::move(payload));
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

NTSTATUS ApPortClient::SendCommand(const void* input, std::size_t inputLength, void* output, std::size_t outputLength,
                                   std::uint32_t* returned) {
  ApWireHeader header{};
  header.Kind = AP_WIRE_COMMAND;
  header.Length = static_cast<std::uint32_t>(outputLength);
  header.Address = reinterpret_cast<std::uintptr_t>(output);
  {
    std::lock_guard lock(mutex_);
    if (!fd_ || closed_) return STATUS_PORT_DISCONNECTED;
    // The result may arrive before this thread waits. It is then in results_ already, which is why
    // the loop searches first and sleeps after.
    header.MessageId = nextId_++;
  }
  iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(input), inputLength}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = inputLength > 0 ? 2 : 1;
  if (sendmsg(fd_.get(), &message, MSG_NOSIGNAL) < 0) return STATUS_PORT_DISCONNECTED;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto it = std::find_if(results_.begin(), results_.end(),
                                 [&](const auto& r) { return r.first.MessageId == header.MessageId; });
    if (it != results_.end()) {
      const NTSTATUS status = it->first.Status;
      // Cut to the caller's buffer: 16 bytes come back for a buffer of 4, so 4 are copied and
      // returned is 4.
      const std::size_t bytes = std::min<std::size_t>(it->second.size(), outputLength);
      if (bytes > 0 && output != nullptr) std::memcpy(output, it->second.data(), bytes);
      if (returned != nullptr) *returned = static_cast<std::uint32_t>(bytes);
      results_.erase(it);
      return status;
    }
    // Looked at only after the search, so a result that came just before the close still reaches
    // its caller.
    if (closed_) return STATUS_PORT_DISCONNECTED;
    changed_.wait(lock);
  }
}

std::optional<ApReceived> ApPortClient::GetMessage(int timeoutMs) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !notifications_.empty() || closed_; });
  // Notifications queued before a disconnect are still handed out; nullopt comes once the queue is
  // empty.
  if (notifications_.empty()) return std::nullopt;
  ApReceived received = std::move(notifications_.front());
  notifications_.pop_front();
  return received;
}

bool ApPortClient::Reply(std::uint64_t messageId, std::uint32_t verdict, std::uint32_t replyFlags) {
  ApWireHeader header{};
  header.Kind = AP_WIRE_REPLY;
  header.MessageId = messageId;
  const ApPortReply body{0, verdict, 0, replyFlags};
  iovec parts[2] = {{&header, sizeof header}, {const_cast<ApPortReply*>(&body), sizeof body}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  // True means the whole frame went to the socket, not that it was used: the port drops a reply
  // whose sender has stopped waiting.
  return sendmsg(fd_.get(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header + sizeof body);
}

}  // namespace qdapifsm
