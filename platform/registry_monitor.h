// The machine's registry monitor: a socket in the machine root (kRegistryMonitorName)
// that every copy of the registry layer, in any process, asks before it creates a key
// or sets a value. Without a listener the change goes ahead; a refusal makes the call
// fail with ERROR_ACCESS_DENIED.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_types.h"

namespace platform {

inline constexpr const char* kRegistryMonitorName = "registry.monitor";

struct RegistryChange {
  enum Kind : DWORD { CreateKey = 1, SetValue = 2 };
  DWORD kind = CreateKey;
  DWORD processId = 0;  // the asking process, as the socket's peer
  DWORD threadId = 0;
  // The key in the kernel's form: "\REGISTRY\MACHINE\SOFTWARE\X", "\REGISTRY\USER\S-1-5-18\X".
  std::string keyPath;
  std::string valueName;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Wire of one request (little-endian), answered by one DWORD (1 allows, 0 refuses):
//   DWORD kind, threadId, type, keyPathBytes, valueNameBytes, dataBytes; then the three
//   byte strings (UTF-8 texts) in that order.
inline constexpr std::size_t kRegistryChangeHeaderSize = 24;
inline constexpr std::size_t kRegistryChangeMaxText = 64 * 1024;
inline constexpr std::size_t kRegistryChangeMaxData = 16 * 1024 * 1024;

std::vector<BYTE> EncodeRegistryChange(const RegistryChange& change);
// Reads the header's lengths; false when any passes its limit.
[[nodiscard]] bool DecodeRegistryChangeHeader(const BYTE* header, RegistryChange& change, std::size_t& bodySize);
// Fills the texts and data from the body the header announced; false when it does not match.
[[nodiscard]] bool DecodeRegistryChangeBody(const BYTE* body, std::size_t size, RegistryChange& change);

// Asks the machine's monitor, if one listens: ERROR_SUCCESS or ERROR_ACCESS_DENIED.
// A change too large to ask about is refused while a monitor listens.
[[nodiscard]] LONG AskRegistryMonitor(const RegistryChange& change);

// Listens for the questions of every process; decide answers each (true allows).
class RegistryMonitor {
 public:
  using Decide = std::function<bool(const RegistryChange&)>;
  ~RegistryMonitor();
  // Listens at the machine root in force; false when the socket cannot be made.
  [[nodiscard]] bool Start(Decide decide);
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  Decide decide_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread acceptThread_;
  struct Served {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Served> served_;
  std::atomic<int> active_{0};
};

}  // namespace platform
