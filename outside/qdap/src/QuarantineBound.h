// How much of the quarantine real-time protection may fill for one user: files and bytes
// taken since protection started, against the admin's bound (the host settings
// REALTIME_QUARANTINE_USER_FILES and REALTIME_QUARANTINE_USER_MB, read at each start).
// A user's process that opens threat after threat would otherwise copy them into root's
// quarantine without end.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qdap {

inline constexpr std::uint64_t kDefaultQuarantineUserFiles = 100;
inline constexpr std::uint64_t kDefaultQuarantineUserMegabytes = 256;
inline constexpr const char* kQuarantineUserFilesSetting = "REALTIME_QUARANTINE_USER_FILES";
inline constexpr const char* kQuarantineUserMegabytesSetting = "REALTIME_QUARANTINE_USER_MB";

class QuarantineBound {
 public:
  // Forgets what was taken and reads the bound again.
  void Restart();
  // Why a file of this size may not be copied for the user (none: it may); the user is
  // not known when its process could not be asked, and those share one bound.
  std::optional<std::string> Refusal(std::optional<std::uint32_t> user, std::uint64_t bytes);
  void Took(std::optional<std::uint32_t> user, std::uint64_t bytes);

 private:
  struct Taken {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
  };
  std::mutex mutex_;
  std::uint64_t maxFiles_ = kDefaultQuarantineUserFiles;
  std::uint64_t maxBytes_ = kDefaultQuarantineUserMegabytes << 20;
  std::map<std::optional<std::uint32_t>, Taken> taken_;
};

}  // namespace qdap
