// The definitions' versions as the console last showed them, for the hourly status
// thread: the main thread writes, the thread reads a whole copy under the lock.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace hwconsole {

class DefVersionsBox {
 public:
  void Set(std::string coreVersion, std::string releaseDate) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = {std::move(coreVersion), std::move(releaseDate)};
  }
  std::pair<std::string, std::string> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::pair<std::string, std::string> value_;
};

}  // namespace hwconsole
