#include "outside/qdap/src/QuarantineBound.h"

#include <cstdlib>

namespace qdap {

namespace {

// A whole number from the environment the service's unit reads from the machine setting
// file; fallback when it is unset or does not read as one.
std::uint64_t Setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return *end == '\0' && *text != '-' ? value : fallback;
}

}  // namespace

void QuarantineBound::Restart() {
  std::lock_guard lock(mutex_);
  taken_.clear();
  maxFiles_ = Setting(kQuarantineUserFilesSetting, kDefaultQuarantineUserFiles);
  const std::uint64_t megabytes = Setting(kQuarantineUserMegabytesSetting, kDefaultQuarantineUserMegabytes);
  maxBytes_ = megabytes > (UINT64_MAX >> 20) ? UINT64_MAX : megabytes << 20;
}

std::optional<std::string> QuarantineBound::Refusal(std::optional<std::uint32_t> user, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  const Taken& taken = taken_[user];
  if (taken.files < maxFiles_ && bytes <= maxBytes_ && taken.bytes <= maxBytes_ - bytes) return std::nullopt;
  return "the real-time quarantine holds " + std::to_string(taken.files) + " files of " + std::to_string(taken.bytes) +
         " bytes for this user since protection started, and takes at most " + std::to_string(maxFiles_) +
         " files and " + std::to_string(maxBytes_ >> 20) + " MB (" + kQuarantineUserFilesSetting + ", " +
         kQuarantineUserMegabytesSetting + " in /etc/default/harrowind)";
}

void QuarantineBound::Took(std::optional<std::uint32_t> user, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  Taken& taken = taken_[user];
  ++taken.files;
  taken.bytes += bytes;
}

}  // namespace qdap
