// The least a fanotify permission listener can do: one thread that answers every open of
// a folder's files with allow. The baseline of the protected opens. Needs root.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class BareListener {
 public:
  explicit BareListener(const std::string& folder);
  ~BareListener();
  bool Listening() const { return group_ >= 0; }

 private:
  int group_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
