// Test kit for services: a private dbus-daemon on a socket in a temporary folder, and
// child processes whose output a test reads line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/testkit/WaitUntil.h"

namespace svcframe::testing {

// A program the test starts; its standard output (and error) is read line by line.
class ChildProcess {
 public:
  // environment: added to (or replacing in) this process's environment.
  ChildProcess(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // A child's next line or its end: a program starting (a Python client, dbus-daemon, a
  // service) writes its first line within a second alone; 10 s leaves room for a busy machine.
  static constexpr std::chrono::milliseconds kLineBound = hwtest::Bound(std::chrono::seconds(10));

  // The next line, waiting at most timeout; false at end of output or time-out.
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout = kLineBound);
  // Reads lines until one contains text; every line read is kept in Output().
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = kLineBound);
  // Reads every line to the end of the output (the child and whatever inherited its pipe
  // have ended); false on time-out.
  bool ReadToEnd(std::chrono::milliseconds timeout = kLineBound);
  const std::vector<std::string>& Output() const { return output_; }
  void Signal(int signal);
  // The exit status (as waitpid gives it), or -1 when it has not ended within timeout.
  int Wait(std::chrono::milliseconds timeout = kLineBound);

 private:
  pid_t pid_ = -1;
  platform::UniqueFd out_;
  std::string pending_;
  std::vector<std::string> output_;
  bool reaped_ = false;
  int status_ = -1;
};

class PrivateBus {
 public:
  enum class Policy {
    kOpen,    // everyone may own, call and receive everything
    kSystem,  // as the system bus: calls denied unless a policy file allows them
  };
  enum class Pids {
    kShared,
    // The daemon in a pid namespace of its own (root only), as a container's bus is to a
    // process on its host: it reports every caller's pid as 0.
    kOwnNamespace,
  };
  // includeFiles: policy files added to the configuration (the shipped ones).
  explicit PrivateBus(Policy policy = Policy::kOpen, const std::vector<std::string>& includeFiles = {},
                      Pids pids = Pids::kShared);
  ~PrivateBus();

  bool Running() const { return !address_.empty(); }
  const std::string& Address() const { return address_; }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::string address_;
  Pids pids_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace svcframe::testing
