// The filter loaded by the library itself when no filter listens on the machine's port:
// the driver model with its port, the fanotify source on the drives and the kernel's
// process events, in this process (whose own file operations the driver trusts). The
// library is then its client in process: notifications reach it as calls on the thread
// that read the kernel's event, and commands go to the driver as calls; the port still
// listens, so that no second filter is loaded beside this one.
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

  // The client in this process; false when the port has one.
  bool Connect(qdapifsm::ApPortChannel* client);
  void Disconnect();
  // Some mount at or below a drive holds files that are not watched.
  bool Partial() const { return source_ && source_->Partial(); }
  // The file source failed for good and dropped its marks: nothing is watched.
  bool MarksLost() const { return source_ && source_->MarksLost(); }
  // A command as the port would carry it, from this process.
  qdapifsm::NTSTATUS Command(const void* input, std::size_t inputLength, void* output, std::size_t outputLength,
                             std::uint32_t* returned);

 private:
  void Unload();

  qdapifsm::ApDriver driver_;
  bool loaded_ = false;
  std::unique_ptr<qdapifsm::ApFanotifySource> source_;
  std::unique_ptr<qdapifsm::ApSocketPort> port_;
  std::unique_ptr<qdapifsm::ApLiveProcesses> processes_;
};

}  // namespace qdap
