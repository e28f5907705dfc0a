// The host's process events (the kernel's process-event connector) kept in the driver's
// process table: forks enter it, execs change its image, exits report and leave it.
#pragma once

#include <functional>

#include "drivers/qdapifsm/ApDriver.h"
#include "platform/process_events.h"

namespace qdapifsm {

class ApLiveProcesses {
 public:
  // onImageChange: told of each exec and exit (the file source keeps exec state by process);
  // onExec: told of each exec once the table has it (the file source judges programs
  // started from memory).
  ApLiveProcesses(ApDriver& driver, std::function<void(std::uint64_t)> onImageChange,
                  std::function<void(std::uint64_t)> onExec = nullptr);
  bool Start();
  void Stop();

 private:
  void Handle(const platform::HostProcessEvent& event);

  ApDriver& driver_;
  std::function<void(std::uint64_t)> onImageChange_;
  std::function<void(std::uint64_t)> onExec_;
  platform::HostProcessEvents events_;
};

}  // namespace qdapifsm
