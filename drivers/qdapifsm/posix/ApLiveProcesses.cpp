#include "drivers/qdapifsm/posix/ApLiveProcesses.h"

#include "drivers/qdapifsm/posix/ApHostProcess.h"

namespace qdapifsm {

ApLiveProcesses::ApLiveProcesses(ApDriver& driver, std::function<void(std::uint64_t)> onImageChange,
                                 std::function<void(std::uint64_t)> onExec)
    : driver_(driver), onImageChange_(std::move(onImageChange)), onExec_(std::move(onExec)) {}

bool ApLiveProcesses::Start() {
  return events_.Start([this](const platform::HostProcessEvent& event) { Handle(event); });
}

void ApLiveProcesses::Stop() { events_.Stop(); }

void ApLiveProcesses::Handle(const platform::HostProcessEvent& event) {
  ApProcessTable& table = driver_.ProcessTable();
  const std::uint64_t pid = event.processId;
  switch (event.kind) {
    case platform::HostProcessEvent::Fork:
      // A forked process runs its parent's image until it execs.
      if (table.AddIfAbsent(pid, event.parentId, true)) {
        table.SetImageName(pid, ApHostImageOf(static_cast<pid_t>(pid)));
      }
      break;
    case platform::HostProcessEvent::Exec:
      if (onImageChange_) onImageChange_(pid);
      if (!table.Find(pid)) table.AddIfAbsent(pid, ApHostParentOf(static_cast<pid_t>(pid)).value_or(0), true);
      table.SetImageName(pid, ApHostImageOf(static_cast<pid_t>(pid)));
      if (onExec_) onExec_(pid);
      break;
    case platform::HostProcessEvent::Exit:
      if (onImageChange_) onImageChange_(pid);
      if (driver_.ProcessNotifyExRegistered()) {
        driver_.ProcessNotifyEx(pid, nullptr);
      } else {
        driver_.ProcessNotify(0, pid, false);
      }
      break;
  }
}

}  // namespace qdapifsm
