/*
 * Runs programs for tests and, on top of that, a private D-Bus daemon. ChildProcess sends a
 * child's output into one pipe, which ReadLine cuts into lines; WaitForLine and ReadToEnd loop
 * over ReadLine, so all three consume the same pending_ text and add to output_. PrivateBus writes
 * a configuration into a new folder, starts the daemon as a ChildProcess and takes its address
 * from the output; without an address Running() stays false.
 */
#include "services/frame/testkit/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

extern char** environ;

namespace svcframe::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::map<std::string, std::string>& environment) {
  int pipeFds[2];
  // An early return leaves pid_ at -1 and out_ empty, so Started() is false and ReadLine fails at
  // once.
  if (command.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return;
  platform::UniqueFd readEnd(pipeFds[0]);
  platform::UniqueFd writeEnd(pipeFds[1]);
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  // These vectors borrow the strings' memory, so command and envText must stay unchanged until
  // execve. Building them before fork also keeps allocation out of the child, where a lock held by
  // another thread of the parent would never be released.
  std::vector<char*> argv, envp;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& text : envText) envp.push_back(const_cast<char*>(text.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies, so the program keeps the pipe as 1 and 2 while the
    // original ends close at execve.
    dup2(writeEnd.get(), 1);
    dup2(writeEnd.get(), 2);
    // The stop signals a service test blocks must reach the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve does not search PATH, so command[0] must be a path. A program that cannot be run
    // shows as exit code 127, though Started() is true.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // writeEnd closes when the constructor returns; if the parent kept it, the pipe would never
  // reach its end.
  out_ = std::move(readEnd);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the time left, so a line already in pending_ is returned even after the
    // deadline.
    const std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      output_.push_back(line);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!out_ || left.count() <= 0) return false;
    pollfd fd{out_.get(), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out_.get(), buffer, sizeof buffer);
    if (got <= 0) {
      out_.reset();
      // A last line without a newline gets one, so "done" at the very end is still returned as a
      // line.
      if (!pending_.empty()) pending_ += '\n';
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ChildProcess::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time-out covers all lines together, and lines read by earlier calls are not searched
    // again.
    if (left.count() <= 0 || !ReadLine(line, left)) return false;
    if (line.find(text) != std::string::npos) return true;
  }
}

bool ChildProcess::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (ReadLine(line, left)) continue;
    // Tells the end from a time-out: ReadLine drops out_ when the output ends, but not when time
    // runs out.
    return !out_ && pending_.empty();
  }
}

void ChildProcess::Signal(int signal) {
  // Once the child is reaped, its pid may belong to another process, so it is no longer signalled.
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {  // looks at least once, so a time-out of 0 asks whether it has ended
    // The status is the raw one: on Linux an exit code of 3 arrives as 768 and needs WEXITSTATUS.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

constexpr const char* kOpenPolicy = R"(
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>)";

// The defaults of a system bus: only what a policy file allows may be called.
constexpr const char* kSystemPolicy = R"(
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>)";

}  // namespace

PrivateBus::PrivateBus(Policy policy, const std::vector<std::string>& includeFiles, Pids pids) : pids_(pids) {
  char folder[] = "/tmp/hw-bus-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  chmod(folder, 0755);  // other users' clients reach the socket
  const std::string config = folder_ + "/bus.conf";
  {
    // The enclosing block closes the stream, so the whole configuration is written out before the
    // daemon reads it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
           "  <type>system</type>\n  <listen>unix:path="
        << folder_ << "/socket</listen>\n  <auth>EXTERNAL</auth>\n"
        << (policy == Policy::kOpen ? kOpenPolicy : kSystemPolicy) << "\n";
    // D-Bus lets the last matching rule decide, so an included file can allow what the default
    // policy above denies.
    for (const std::string& file : includeFiles) out << "  <include>" << file << "</include>\n";
    out << "</busconfig>\n";
  }
  // With --nofork the started process stays the daemon itself, so Signal and Wait reach it, unless
  // unshare is put in front below.
  std::vector<std::string> command{"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                   "--print-address=1"};
  // The daemon dies with unshare, however unshare ends.
  if (pids == Pids::kOwnNamespace)
    command.insert(command.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--kill-child"});
  daemon_ = std::make_unique<ChildProcess>(command);
  // Its warnings (an unknown group in a policy file) come on the same pipe.
  std::string line;
  // If the output ends or a line takes too long, address_ stays empty.
  while (daemon_->Started() && daemon_->ReadLine(line)) {
    if (line.rfind("unix:", 0) == 0) {
      address_ = line;
      break;
    }
  }
}

PrivateBus::~PrivateBus() {
  if (daemon_) {
    // unshare ignores SIGTERM while it waits for the daemon.
    daemon_->Signal(pids_ == Pids::kOwnNamespace ? SIGKILL : SIGTERM);
    daemon_->Wait();
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace svcframe::testing
