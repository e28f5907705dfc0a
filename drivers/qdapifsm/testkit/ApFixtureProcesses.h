// Connects a fixture process table to the driver: a process added to the table starts
// (and may be refused, then it is not created), one that leaves it exits.
#pragma once

#include "drivers/qdapifsm/ApDriver.h"
#include "platform/process_table.h"

namespace qdapifsm {

class ApFixtureProcesses {
 public:
  ApFixtureProcesses(ApDriver& driver, platform::ProcessTable& table);
  ~ApFixtureProcesses();
  ApFixtureProcesses(const ApFixtureProcesses&) = delete;
  ApFixtureProcesses& operator=(const ApFixtureProcesses&) = delete;

 private:
  platform::ProcessTable& table_;
  int startObserver_;
  int exitObserver_;
};

}  // namespace qdapifsm
