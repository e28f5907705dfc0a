// The port as a SOCK_SEQPACKET socket (kApPortName in the machine root, root only), for
// one client at a time: commands go to the driver, notifications to the client, replies
// back to the thread that waits for them. The wire format is in ApRecords.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/unique_fd.h"
#include "drivers/qdapifsm/ApDriver.h"

namespace qdapifsm {

class ApSocketPort : public ApPortChannel {
 public:
  ApSocketPort(ApDriver& driver, ApClock& clock);
  ~ApSocketPort() override;

  // Listens at path (a stale socket there is replaced; anything else is left alone).
  bool Start(const std::string& path);
  void Stop();

  NTSTATUS Send(const void* data, std::size_t size, ApPortReply* reply, std::int64_t deadlineMs) override;

 private:
  struct Waiter {
    bool done = false;
    NTSTATUS status = STATUS_SUCCESS;
    ApPortReply reply{};
  };

  void AcceptLoop();
  // Owns the connection while it lasts.
  void ServeClient(platform::UniqueFd client, std::uint64_t pid);
  void HandleCommand(int fd, const ApWireHeader& header, const std::uint8_t* payload, std::size_t size,
                     std::uint64_t pid);
  bool SendFrame(int fd, const ApWireHeader& header, const void* payload, std::size_t size);

  ApDriver& driver_;
  ApClock& clock_;
  std::string path_;
  platform::UniqueFd listen_;
  platform::UniqueFd wakeRead_, wakeWrite_;
  std::thread acceptThread_;
  std::thread clientThread_;

  std::mutex mutex_;  // the client, the waiters and the message ids
  std::condition_variable replied_;
  int clientFd_ = -1;  // the connection ServeClient owns, while it lasts
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Waiter*> waiters_;
  std::mutex sendMutex_;
};

}  // namespace qdapifsm
