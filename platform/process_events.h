// The host's process events as the kernel's process-event connector tells them: a
// process forked, replaced its image, or exited. Threads are left out. Needs root.
#pragma once

#include <functional>
#include <thread>

#include "platform/win_types.h"

namespace platform {

struct HostProcessEvent {
  enum Kind { Fork, Exec, Exit } kind = Fork;
  DWORD processId = 0;
  DWORD parentId = 0;  // Fork only
};

class HostProcessEvents {
 public:
  using Handler = std::function<void(const HostProcessEvent&)>;
  ~HostProcessEvents();
  // False (with the last error) when the connector cannot be joined.
  [[nodiscard]] bool Start(Handler handler);
  void Stop();

 private:
  void Loop();

  Handler handler_;
  int socket_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform
