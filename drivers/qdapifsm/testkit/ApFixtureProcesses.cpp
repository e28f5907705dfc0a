#include "drivers/qdapifsm/testkit/ApFixtureProcesses.h"

namespace qdapifsm {

ApFixtureProcesses::ApFixtureProcesses(ApDriver& driver, platform::ProcessTable& table) : table_(table) {
  startObserver_ = table.AddStartObserver([&driver](const platform::FixtureProcess& process) {
    const std::string image = ApDeviceFormOf(process.image);
    if (driver.ProcessNotifyExRegistered()) {
      const ApCreateInfo info{process.parentId, image};
      return driver.ProcessNotifyEx(process.id, &info) == STATUS_SUCCESS;
    }
    driver.ProcessNotify(process.parentId, process.id, true);
    return driver.LoadImageNotify(image, process.id);
  });
  exitObserver_ = table.AddExitObserver([&driver](const platform::FixtureProcess& process) {
    if (driver.ProcessNotifyExRegistered()) {
      driver.ProcessNotifyEx(process.id, nullptr);
    } else {
      driver.ProcessNotify(process.parentId, process.id, false);
    }
  });
}

ApFixtureProcesses::~ApFixtureProcesses() {
  table_.RemoveObserver(startObserver_);
  table_.RemoveObserver(exitObserver_);
}

}  // namespace qdapifsm
