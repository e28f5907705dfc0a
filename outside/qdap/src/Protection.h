// The library's one protection: its configuration (monitors, extensions, allowed
// processes, callbacks), kept across stops, and while started the connection to the
// filter's port with the threads that decide each notification.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/qdapifsm/posix/ApPortClient.h"
#include "outside/qdap/include/Qdap.h"
#include "outside/qdap/src/FilterHost.h"

namespace qdap {

// Threads deciding notifications; each holds its own engine context.
inline constexpr int kDecisionThreads = 4;
// The quarantine source recorded for files real-time protection quarantines.
inline constexpr std::int32_t kRealTimeSource = 2;

struct Monitor {
  bool active = false;
  std::array<std::uint32_t, 7> actions{};  // by finding kind 1..6; 0 allows
};

class Protection {
 public:
  static Protection& Instance();
  ~Protection();

  std::uint32_t Start();
  void Stop();
  bool Started() const { return started_.load(); }

  void SetPrompt(QdapPromptCallback callback) { prompt_ = callback; }
  void SetNotify(QdapNotifyCallback callback) { notify_ = callback; }
  void SetReport(QdapReportCallback callback) { report_ = callback; }
  void SetLogger(QdapLoggerCallback callback) { logger_ = callback; }
  void SetMonitorActive(std::uint32_t id, bool active);
  void SetMonitorAction(std::uint32_t id, std::uint32_t kind, std::uint32_t action);
  void AddAllowedPid(std::uint32_t pid);
  void RemoveAllAllowedPids();
  bool SetExtensionList(std::vector<std::u16string> extensions);
  void ClearCache();

 private:
  bool Command(std::uint32_t code, std::uint64_t argument = 0, std::uint8_t enable = 0);
  bool SendExtensions();
  bool SendMonitors();
  bool SendAllowedPids();
  void DecideLoop();
  void Decide(const qdapifsm::ApReceived& received);
  std::optional<Monitor> MonitorOf(std::uint32_t id);
  void Log(std::uint32_t level, const std::string& line);

  std::mutex mutex_;  // start, stop, the configuration and the commands
  // The monitors, also read by the deciding threads (which Stop waits for under mutex_).
  std::mutex monitorsMutex_;
  std::map<std::uint32_t, Monitor> monitors_;
  std::vector<std::uint32_t> allowedPids_;
  std::optional<std::vector<std::u16string>> extensions_;

  std::atomic<QdapPromptCallback> prompt_{nullptr};
  std::atomic<QdapNotifyCallback> notify_{nullptr};
  std::atomic<QdapReportCallback> report_{nullptr};
  std::atomic<QdapLoggerCallback> logger_{nullptr};

  std::atomic<bool> started_{false};
  std::unique_ptr<FilterHost> host_;
  std::unique_ptr<qdapifsm::ApPortClient> port_;
  std::vector<std::thread> threads_;
};

// "e1\dir\a.exe" on volume "C:" is "C:\dir\a.exe"; a path without a separator gives "".
std::string WindowsPathOf(const std::string& volume, const std::string& pathForm);

}  // namespace qdap
