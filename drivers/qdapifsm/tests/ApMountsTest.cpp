// The mounts below a drive's folder as the kernel's mount table lists them.
#include <gtest/gtest.h>

#include <sstream>

#include "drivers/qdapifsm/posix/ApMounts.h"

namespace qdapifsm {
namespace {

const char* const kTable = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                           "23 22 0:21 / /proc rw,nosuid shared:2 - proc proc rw\n"
                           "24 22 0:22 / /srv/data rw shared:3 master:1 - xfs /dev/sdb1 rw\n"
                           "25 24 0:23 / /srv/data/scratch\\040space rw - tmpfs tmpfs rw\n"
                           "26 22 0:24 / /srv/database rw - btrfs /dev/sdc1 rw\n"
                           "27 22 0:25 /sub /srv rw - overlay overlay rw,lowerdir=/a\n"
                           "a broken line\n"
                           "28 22 0:26 / /srv/no-type rw shared:4\n";

TEST(ApMountsTest, TheMountsAtAndBelowAFolder) {
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> mounts;  // below, type
  };
  const std::vector<Case> cases = {
      {"/srv/data", {{"", "xfs"}, {"scratch space", "tmpfs"}}},  // not /srv/database, whose name only begins alike
      {"/srv/data/", {{"", "xfs"}, {"scratch space", "tmpfs"}}},
      {"/srv", {{"data", "xfs"}, {"data/scratch space", "tmpfs"}, {"database", "btrfs"}, {" (bound)", "overlay"}}},
      {"/",
       {{"", "ext4"},
        {"proc", "proc"},
        {"srv/data", "xfs"},
        {"srv/data/scratch space", "tmpfs"},
        {"srv/database", "btrfs"},
        {"srv (bound)", "overlay"}}},
      {"/home", {}},
  };
  for (const Case& c : cases) {
    std::istringstream table(kTable);
    std::vector<std::pair<std::string, std::string>> got;
    for (const ApMount& mount : ApMountsBelow(table, c.folder))
      got.emplace_back(mount.below + (mount.whole ? "" : " (bound)"), mount.type);
    EXPECT_EQ(got, c.mounts) << c.folder;
  }
}

// Each mount below a drive is watched, left out as none of a user's, or unwatched: a
// user's files there are not protected, and the status says partial. In the system's
// folders only what a user may write counts.
TEST(ApMountsTest, MountsBelowADriveWatchedOnlyWhereUsersKeepFiles) {
  enum Kind { kWatched, kLeftOut, kUnwatched };
  constexpr ApMountOwner kRoot = ApMountOwner::kRoot, kUser = ApMountOwner::kUser;
  const struct {
    ApMount mount;
    Kind kind;
    ApMountOwner owner = kRoot;
  } cases[] = {
      {{"srv/data", "xfs", "/srv/data"}, kWatched},
      {{"tmp", "tmpfs", "/tmp"}, kWatched},
      {{"home", "btrfs", "/home"}, kWatched},
      {{"device", "ext4", "/device"}, kWatched},  // only its name begins like /dev
      {{"", "ext4", "/"}, kLeftOut},              // the drive's own mount is marked as the drive
      {{"proc", "proc", "/proc"}, kLeftOut},
      {{"dev", "tmpfs", "/dev"}, kLeftOut},
      {{"dev/shm", "tmpfs", "/dev/shm"}, kWatched, kUser},
      {{"run", "tmpfs", "/run"}, kLeftOut},
      {{"run/lock", "tmpfs", "/run/lock"}, kWatched, kUser},
      {{"run/hw", "tmpfs", "/run/hw"}, kWatched},  // root's top folder, a 1777 one may lie below it
      {{"dev/hw", "ext4", "/dev/hw"}, kWatched},
      {{"run/user/1000", "tmpfs", "/run/user/1000"}, kWatched, kUser},
      {{"run/user/1000/doc", "fuse.portal", "/run/user/1000/doc"}, kUnwatched, kUser},
      {{"run/credentials/x", "ramfs", "/run/credentials/x"}, kLeftOut},
      {{"sys/fs/cgroup", "cgroup2", "/sys/fs/cgroup"}, kLeftOut},
      {{"dev/mqueue", "mqueue", "/dev/mqueue"}, kLeftOut, kUser},
      {{"proc/sys/fs/binfmt_misc", "binfmt_misc", "/proc/sys/fs/binfmt_misc"}, kLeftOut},
      {{"var/lib/nfs/rpc_pipefs", "rpc_pipefs", "/var/lib/nfs/rpc_pipefs"}, kLeftOut},
      {{"mnt/package", "ext4", "/mnt/package", false}, kLeftOut},  // a host's folder bound here
      {{"mnt/share", "nfs4", "/mnt/share"}, kUnwatched},
      {{"home/ann/remote", "fuse.sshfs", "/home/ann/remote"}, kUnwatched},
      {{"srv/ram", "ramfs", "/srv/ram"}, kUnwatched},
      {{"mnt/share", "nfs4", "/mnt/share", false}, kLeftOut},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApWatchedBelow(c.mount, c.owner), c.kind == kWatched) << c.mount.point;
    EXPECT_EQ(ApUnwatchedBelow(c.mount, c.owner), c.kind == kUnwatched) << c.mount.point;
  }
}

// Fields split at spaces alone, paths unescaped as the kernel escapes them; a mount is its
// file system's whole when it shows its root, a btrfs subvolume's included.
TEST(ApMountsTest, TheTableReadAsTheKernelWritesIt) {
  std::istringstream table("40 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                           "41 40 0:50 / /srv/cr\rname rw - tmpfs t rw\n"
                           "42 40 0:51 / /srv/tab\\011and\\012line\\134 rw - tmpfs t rw\n"
                           "43 40 0:52 /@rootfs /srv/sub rw shared:9 - btrfs /dev/sdb1 rw,subvol=/@rootfs\n"
                           "44 40 0:52 /@rootfs/folder /srv/folder rw - btrfs /dev/sdb1 rw,subvol=/@rootfs\n"
                           "45 40 0:53 /@home /srv/other rw - btrfs /dev/sdb1 rw,subvol=/@\n"
                           "46 40 8:1 /var/pkg /mnt/package ro - ext4 /dev/sda1 rw\n"
                           "47 40 0:54 /x /srv/tmpx rw - tmpfs t rw,subvol=/x\n"
                           "48 40 0:55 / /srv/no\tsplit\vhere rw - tmpfs t rw\n");
  std::vector<std::pair<std::string, bool>> got;
  for (const ApMount& mount : ApMountsBelow(table, "/srv")) got.emplace_back(mount.below, mount.whole);
  std::istringstream again(table.str());
  for (const ApMount& mount : ApMountsBelow(again, "/mnt")) got.emplace_back(mount.below, mount.whole);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"cr\rname", true}, {"tab\tand\nline\\", true}, {"sub", true},      {"folder", false}, {"other", false},
      {"tmpx", false},    {"no\tsplit\vhere", true},  {"package", false},
  };
  EXPECT_EQ(got, expected);
  // A subvolume's whole is told apart, with its device's name: only a device of this
  // machine's is marked whole (a host's, bound into a container, is not).
  std::istringstream subvolume(table.str());
  const std::vector<ApMount> mounts = ApMountsBelow(subvolume, "/srv");
  ASSERT_GE(mounts.size(), 3u);
  EXPECT_TRUE(mounts[2].subvolume);
  EXPECT_EQ(mounts[2].source, "/dev/sdb1");
  EXPECT_FALSE(mounts[0].subvolume);
}

TEST(ApMountsTest, AUserSpaceFileSystemsUserFromItsOptions) {
  std::istringstream table("30 22 0:40 / /run/user/1000/doc rw - fuse.portal portal rw,user_id=1000,group_id=1000\n"
                           "31 22 0:41 / /mnt/root-fuse rw - fuse.x x rw,user_id=0\n"
                           "32 22 0:42 / /mnt/plain rw - ext4 /dev/sdd1 rw\n");
  std::vector<ApMountOwner> owners;
  for (const ApMount& mount : ApMountsBelow(table, "/")) owners.push_back(ApOwnerFromOptions(mount));
  EXPECT_EQ(owners, (std::vector<ApMountOwner>{ApMountOwner::kUser, ApMountOwner::kRoot, ApMountOwner::kUnknown}));
}

TEST(ApMountsTest, UsersRuntimeFoldersAreUsersOwn) {
  const std::pair<std::string, bool> cases[] = {
      {"/run/user/0", true}, {"/run/user/1000", true}, {"/run/user/1000/doc", false},
      {"/run/user", false},  {"/run/users/1", false},  {"/run/user/x", false},
  };
  for (const auto& [point, runtime] : cases) EXPECT_EQ(ApUserRuntimeFolder({"", "tmpfs", point}), runtime) << point;
}

TEST(ApMountsTest, OnlyFileKeepingTypesAreWatched) {
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "vfat"}) EXPECT_TRUE(ApHoldsFiles(type)) << type;
  for (const char* type : {"proc", "sysfs", "cgroup2", "devtmpfs", "fuse", "fuse.sshfs", "nfs4", "cifs", ""})
    EXPECT_FALSE(ApHoldsFiles(type)) << type;
}

}  // namespace
}  // namespace qdapifsm
