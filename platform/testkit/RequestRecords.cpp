// The service requests and terminated scheduler items a tree built with its tests keeps
// (PlatformHooks.h). Part of the platform library in that tree only, so every module of a
// test process records into one list.
#include "platform/posix/request_records.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/testkit/PlatformHooks.h"

namespace platform {

namespace {

struct Records {
  std::mutex mutex;
  std::vector<ServiceRequest> requests;
  std::vector<std::string> terminated;
};

Records& TheRecords() {
  static Records records;
  return records;
}

}  // namespace

void RecordServiceRequest(std::string_view operation, std::string_view service, DWORD control) {
  Records& r = TheRecords();
  std::lock_guard lock(r.mutex);
  r.requests.push_back(ServiceRequest{std::string(operation), std::string(service), control});
}

void RecordTerminatedTask(std::string_view name) {
  Records& r = TheRecords();
  std::lock_guard lock(r.mutex);
  r.terminated.emplace_back(name);
}

std::vector<ServiceRequest> ServiceRequests() {
  Records& r = TheRecords();
  std::lock_guard lock(r.mutex);
  return r.requests;
}

void ClearServiceRequests() {
  Records& r = TheRecords();
  std::lock_guard lock(r.mutex);
  r.requests.clear();
}

std::vector<std::string> TerminatedTasks() {
  Records& r = TheRecords();
  std::lock_guard lock(r.mutex);
  return r.terminated;
}

}  // namespace platform
