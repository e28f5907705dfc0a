// The mounts at or below a drive's folder, from the kernel's mount table of this
// process's namespace (/proc/self/mountinfo), and which of them keep files.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace qdapifsm {

struct ApMount {
  std::string below;         // the path under the folder, "" for the folder itself
  std::string type;          // the file system type
  std::string point;         // where it is mounted
  bool whole = true;         // the file system's own root, not a folder of it bound here
  std::string options = "";  // the file system's own options ("rw,user_id=1000,...")
  std::string device = "";   // its device as the table writes it ("major:minor")
  bool subvolume = false;    // whole as the btrfs subvolume it was mounted by (subvol=)
  std::string source = "";   // what was mounted ("/dev/sdb1")
};

// Who may write the root of a mount, as far as the filter may look: a user-space file
// system is never asked (its server may hang), its mount options tell its user instead.
enum class ApMountOwner { kRoot, kUser, kUnknown };

// In the table's order; a mount over another at the same place comes after it.
std::vector<ApMount> ApMountsBelow(std::istream& table, const std::string& folder);

// A type that keeps files and where permission events work. The kernel's own (proc,
// sysfs, cgroup ...), device and network or user-space file systems are not: a verdict
// there may wait on the very process that gives it.
bool ApHoldsFiles(const std::string& type);

// A mount in the system's device, process and run-time folders (/dev, /proc, /sys, /run),
// whose files are opened at every turn by the system itself.
bool ApInSystemFolder(const ApMount& mount);

// The user of a user-space file system, from its options (user_id=N).
ApMountOwner ApOwnerFromOptions(const ApMount& mount);

// A user's runtime folder (/run/user/UID), root's among them: a user's own, whoever owns it.
bool ApUserRuntimeFolder(const ApMount& mount);

// A mount below a drive that is watched: a whole file system that keeps files, outside the
// system's folders unless a user may write it (/dev/shm, /run/lock, /run/user/UID: a user
// keeps and runs programs there as anywhere). A folder bound from elsewhere is not: its
// file system is another's (a host's, a container's), and its creates and renames could be
// watched only over the whole of it.
bool ApWatchedBelow(const ApMount& mount, ApMountOwner owner);

// A mount below a drive that holds a user's files but is not watched: a whole file system
// of a type the filter leaves alone (network, user-space, or one it does not know) and not
// one of the kernel's own, outside the system's folders or written by a user there.
// Protection there is off, and the status says so.
bool ApUnwatchedBelow(const ApMount& mount, ApMountOwner owner);

}  // namespace qdapifsm
