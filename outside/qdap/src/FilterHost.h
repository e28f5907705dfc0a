// The filter loaded by the library itself when no filter listens on the machine's port:
// the driver model with its port, the fanotify source on the drives and the kernel's
// process events, in this process (whose own file operations the driver trusts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/posix/ApFanotifySource.h"
#include "drivers/qdapifsm/posix/ApLiveProcesses.h"
#include "drivers/qdapifsm/posix/ApSocketPort.h"

namespace qdap {

class FilterHost {
 public:
  FilterHost();
  ~FilterHost();
  FilterHost(const FilterHost&) = delete;
  FilterHost& operator=(const FilterHost&) = delete;

  // A QDAP_ERROR_* code: 12 when the filter cannot watch files here (no fanotify, or a
  // Windows version it does not load on), 13 when the port cannot listen at portPath.
  std::uint32_t Load(const std::string& portPath);

 private:
  void Unload();

  qdapifsm::ApDriver driver_;
  bool loaded_ = false;
  std::unique_ptr<qdapifsm::ApFanotifySource> source_;
  std::unique_ptr<qdapifsm::ApSocketPort> port_;
  std::unique_ptr<qdapifsm::ApLiveProcesses> processes_;
};

}  // namespace qdap
