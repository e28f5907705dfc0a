// The client's end of the port: commands with their results, and the notifications to
// answer. Used by the protection library, the tests and the benchmark.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "drivers/qdapifsm/ApRecords.h"

namespace qdapifsm {

struct ApReceived {
  std::uint64_t messageId = 0;
  std::uint32_t replyLength = 0;  // 0: no reply is awaited
  std::vector<std::uint8_t> notification;

  // The notification's header fields.
  const ApPortNotification& Header() const { return *reinterpret_cast<const ApPortNotification*>(header_.data()); }
  void Prepare();

 private:
  std::vector<std::uint8_t> header_;
};

class ApPortClient {
 public:
  ~ApPortClient();
  // False when nothing listens there or the port already has its client.
  bool Connect(const std::string& path);
  void Disconnect();

  // FilterSendMessage's shape: output's address travels with the command.
  NTSTATUS SendCommand(const void* input, std::size_t inputLength, void* output, std::size_t outputLength,
                       std::uint32_t* returned);
  // Next notification, waiting up to timeoutMs; nullopt on timeout or disconnect.
  std::optional<ApReceived> GetMessage(int timeoutMs);
  bool Reply(std::uint64_t messageId, std::uint32_t verdict, std::uint32_t replyFlags = 0);
  bool Connected();

 private:
  void Reader();

  platform::UniqueFd fd_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::uint64_t nextId_ = 1;
  std::deque<ApReceived> notifications_;
  std::vector<std::pair<ApWireHeader, std::vector<std::uint8_t>>> results_;
};

}  // namespace qdapifsm
