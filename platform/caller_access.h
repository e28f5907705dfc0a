// Acting for a caller: a service running as root does for a client only what that client
// could do itself. Two tools, both bound to the calling thread:
// - CallerFileAccess: for its lifetime the thread reaches files with the caller's user and
//   groups and without root's privileges, so that the system itself checks every open,
//   listing and read as it would check the caller's (a scan over what the caller can read).
// - ActingForCaller: names the caller whose request the thread carries out; changes to
//   files (FixTarget in the quarantine, restores) ask CallerMayRemove and CallerMayCreateIn
//   through the handles they hold before they act. Without an acting caller both answer yes.
// And whose a process is (ProcessOwner), for telling a process's user what it did.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace platform {

struct CallerIdentity {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;  // supplementary groups
};

class CallerFileAccess {
 public:
  // Switches the thread to the caller's file access. Nothing changes when the caller is
  // this process's user, or (Active() false) when the switch is not possible: a process
  // that is not root cannot take another user's access.
  explicit CallerFileAccess(const CallerIdentity& caller);
  // Gives the thread back what it had; a thread that cannot be given it back ends the
  // process rather than go on with the wrong rights.
  ~CallerFileAccess();
  CallerFileAccess(const CallerFileAccess&) = delete;
  CallerFileAccess& operator=(const CallerFileAccess&) = delete;

  bool Active() const { return active_; }

 private:
  struct Saved;
  void Restore();
  std::unique_ptr<Saved> saved_;
  bool active_ = false;
};

class ActingForCaller {
 public:
  explicit ActingForCaller(const CallerIdentity& caller);
  ~ActingForCaller();
  ActingForCaller(const ActingForCaller&) = delete;
  ActingForCaller& operator=(const ActingForCaller&) = delete;

 private:
  const CallerIdentity* previous_;
  CallerIdentity caller_;
};

// The caller this thread acts for; null when it acts for itself.
const CallerIdentity* ActingCaller();

// Whether the acting caller could remove the entry name (a single component) of the open
// folder: write and search on the folder, and in a sticky folder the entry or the folder
// is the caller's. TRUE without an acting caller. FALSE with ERROR_ACCESS_DENIED, or the
// error that kept it from telling.
[[nodiscard]] BOOL CallerMayRemove(HANDLE folder, std::string_view name);
// Whether the acting caller could make new entries in the open folder.
[[nodiscard]] BOOL CallerMayCreateIn(HANDLE folder);

// The real user of a running process (procfs); none when it has gone or cannot be read.
std::optional<std::uint32_t> ProcessOwner(int pid);
// The real group of a running process whose real user is owner (procfs); none otherwise,
// so that a pid taken over by another user's process answers nothing.
std::optional<std::uint32_t> ProcessGroup(int pid, std::uint32_t owner);

}  // namespace platform
