// A client of the control socket: one connection is one handle of the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/qdtis/TisRecords.h"
#include "platform/posix/unique_fd.h"

namespace qdtis {

class TisControlClient {
 public:
  TisControlClient() = default;
  ~TisControlClient();
  TisControlClient(const TisControlClient&) = delete;
  TisControlClient& operator=(const TisControlClient&) = delete;

  bool Connect(const std::string& path);
  void Close();
  // Sends one request; out receives up to outSize bytes. STATUS_UNSUCCESSFUL when the
  // device cannot be reached. For START, fds receives the section and the low and high
  // events (the caller closes them).
  NTSTATUS Call(std::uint32_t code, const void* in = nullptr, std::size_t inSize = 0, void* out = nullptr,
                std::size_t outSize = 0, std::size_t* returned = nullptr, int (*fds)[3] = nullptr);

 private:
  platform::UniqueFd fd_;
};

}  // namespace qdtis
