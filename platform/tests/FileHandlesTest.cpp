// Changing files through folder handles: no link is followed anywhere on the way, an
// entry is removed only while it is the object expected, new files and private folders
// get their modes whatever the umask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/testkit/MachineFixture.h"

namespace {

namespace fs = std::filesystem;

// Adds helpers for checking permissions to the machine fixture. The tests plant links, pipes and
// foreign files through host calls, act through the platform functions, and then look at the host
// side again, so the functions under test do not vouch for themselves.
class FileHandlesTest : public MachineFixture {
 protected:
  // Uses lstat, so a link reports on itself and not on its target. The mask drops the file type
  // and keeps the permission, setuid, setgid and sticky bits: 0100600 becomes 0600.
  mode_t Mode(std::string_view windowsPath) const {
    struct stat st {};
    EXPECT_EQ(::lstat(HostPath(windowsPath).c_str(), &st), 0) << windowsPath;
    return st.st_mode & 07777;
  }
  // umask 000 for the test: modes must not depend on it.
  struct OpenUmask {
    // Setting the mask returns the former one, which the destructor puts back, since the mask
    // belongs to the whole process and would leak into later tests. With a usual mask of 022, a
    // wrongly requested 0777 would come out as 0755 and go unnoticed.
    mode_t saved = ::umask(0);
    ~OpenUmask() { ::umask(saved); }
  };
};

// One place to meet a link. The name becomes the end of the test's name, so it must be unique and
// made of letters and digits.
struct LinkCase {
  const char* name;
  const char* path;  // opened with no link followed
  bool exactCase;    // names the link in its own case: an exact open meets it too
};

class FolderLinkTest : public FileHandlesTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(FolderLinkTest, ALinkAnywhereOnTheWayStopsTheOpen) {
  WriteHostFile("C:\\Secret\\deep\\file", "root's");
  MakeHostFolder("C:\\home\\alice\\docs");
  // Two links lead into Secret: one high up, reached as the last or a middle part of a path, and
  // one below real folders, so that opens must check every level and not just the first or last.
  fs::create_directory_symlink(HostPath("C:\\Secret"), HostPath("C:\\home\\link"));
  fs::create_directory_symlink(HostPath("C:\\Secret\\deep"), HostPath("C:\\home\\alice\\docs\\link"));
  EXPECT_EQ(platform::OpenFolderNoFollow(GetParam().path, platform::NameMatch::AsScanned), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  // The last argument lets missing folders be made. For C:\HOME\Link the exact open therefore
  // creates a new HOME beside home, with a Link folder inside, and succeeds without touching the
  // link.
  HANDLE exact = platform::OpenFolderNoFollow(GetParam().path, platform::NameMatch::Exact, true);
  // Exactly: the link stops the open, or the other spelling is a folder of its own.
  EXPECT_EQ(exact == INVALID_HANDLE_VALUE, GetParam().exactCase);
  if (exact != INVALID_HANDLE_VALUE) platform::CloseHandle(exact);
  EXPECT_EQ(ReadHostFile("C:\\Secret\\deep\\file"), "root's");
  // The Deep case asks for "more" behind a link with creation allowed. Had the link been followed,
  // the folder would have appeared here.
  EXPECT_FALSE(fs::exists(HostPath("C:\\Secret\\deep\\more")));
}

INSTANTIATE_TEST_SUITE_P(Places, FolderLinkTest,
                         ::testing::Values(LinkCase{"Last", "C:\\home\\link", true},
                                           LinkCase{"Middle", "C:\\home\\link\\deep", true},
                                           LinkCase{"Deep", "C:\\home\\alice\\docs\\link\\more", true},
                                           LinkCase{"OtherCase", "C:\\HOME\\Link", false}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(FileHandlesTest, NamesResolveAsScannedOrExactlyAndMissingLevelsAreMadeAsWritten) {
  const OpenUmask umask;
  MakeHostFolder("C:\\Home\\alice");
  std::string real;
  // The scanned way ignores case, and the last argument receives the path as it is spelled on
  // disk, not as it was asked for.
  HANDLE folder = platform::OpenFolderNoFollow("C:\\HOME\\ALICE", platform::NameMatch::AsScanned, false, &real);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(real, "C:\\Home\\alice");
  platform::CloseHandle(folder);
  // Exactly: "ALICE" is not "alice"; made anew, as written, 0755.
  EXPECT_EQ(platform::OpenFolderNoFollow("C:\\Home\\ALICE", platform::NameMatch::Exact), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  // Both missing levels, ALICE and New, are made in one call. The folder alice next to them is
  // neither used nor renamed.
  folder = platform::OpenFolderNoFollow("C:\\Home\\ALICE\\New", platform::NameMatch::Exact, true, &real);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(real, "C:\\Home\\ALICE\\New");
  EXPECT_EQ(Mode("C:\\Home\\ALICE\\New"), 0755u);
  EXPECT_TRUE(fs::is_directory(HostPath("C:\\Home\\alice")));

  // A new file: 0600, never over an existing entry.
  HANDLE file = platform::CreateFileAt(folder, "x.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(file, "abc", 3, &written));
  platform::CloseHandle(file);
  EXPECT_EQ(Mode("C:\\Home\\ALICE\\New\\x.bin"), 0600u);
  EXPECT_EQ(platform::CreateFileAt(folder, "x.bin"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_EXISTS);
  // Names are single components.
  for (const char* bad : {"..", ".", "a\\b", "a:s", ""}) {
    EXPECT_EQ(platform::CreateFileAt(folder, bad), INVALID_HANDLE_VALUE) << bad;
  }
  platform::CloseHandle(folder);
  // Paths that are no absolute path of this machine.
  for (const char* bad : {"Home\\alice", "Q:\\x", "\\\\nobody\\share\\x", "\\\\?\\C:\\Home", "C:\\Home\\..\\Home"}) {
    EXPECT_EQ(platform::OpenFolderNoFollow(bad, platform::NameMatch::AsScanned), INVALID_HANDLE_VALUE) << bad;
  }
}

// An unnamed file: no entry of its folder at any time, 0600, its bytes read through a
// descriptor of it, gone with its last handle.
TEST_F(FileHandlesTest, AnUnnamedFileIsReachedOnlyThroughItsHandle) {
  OpenUmask umask;
  MakeHostFolder("C:\\Temp");
  HANDLE folder = platform::OpenFolderNoFollow("C:\\Temp", platform::NameMatch::Exact);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  HANDLE file = platform::CreateUnnamedFileAt(folder);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(platform::WriteFile(file, "abc", 3, &written));
  // Checked while the file is open and holds data, the moment at which a temporary name would
  // show.
  EXPECT_TRUE(fs::is_empty(HostPath("C:\\Temp")));
  // The descriptor is separate from the handle and must be closed on its own.
  const int fd = platform::DuplicateHostDescriptor(file);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No links means that no folder entry anywhere leads to the file.
  EXPECT_EQ(st.st_nlink, 0u);
  char read[4] = {};
  // pread names its own offset, so the position left by the write does not matter. It asks for
  // four bytes and gets three, and the zero left in the fourth ends the string.
  EXPECT_EQ(::pread(fd, read, sizeof read, 0), 3);
  EXPECT_STREQ(read, "abc");
  ::close(fd);
  platform::CloseHandle(file);
  // A folder handle is no file's.
  EXPECT_EQ(platform::DuplicateHostDescriptor(folder), -1);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  platform::CloseHandle(folder);
  EXPECT_TRUE(fs::is_empty(HostPath("C:\\Temp")));
}

TEST_F(FileHandlesTest, OnlyRegularFilesOpenAndAPipeNeverHolds) {
  WriteHostFile("C:\\Secret\\file", "root's");
  WriteHostFile("C:\\d\\plain", "p");
  fs::create_symlink(HostPath("C:\\Secret\\file"), HostPath("C:\\d\\link"));
  // A plain open of a pipe for reading waits until someone opens it for writing, which nobody does
  // here. The open must return with an error instead.
  ASSERT_EQ(::mkfifo(HostPath("C:\\d\\pipe").c_str(), 0666), 0);
  MakeHostFolder("C:\\d\\sub");
  HANDLE folder = platform::OpenFolderNoFollow("C:\\d", platform::NameMatch::Exact);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    DWORD error;
  };
  // A link has its own error, so a caller can tell it from a pipe or folder, which are there but
  // are not regular files, and from a name that is missing.
  for (const Case c : {Case{"link", ERROR_STOPPED_ON_SYMLINK}, Case{"pipe", ERROR_ACCESS_DENIED},
                       Case{"sub", ERROR_ACCESS_DENIED}, Case{"gone", ERROR_FILE_NOT_FOUND}}) {
    EXPECT_EQ(platform::OpenFileAt(folder, c.name, GENERIC_READ), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  HANDLE file = platform::OpenFileAt(folder, "plain", GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char byte = 0;
  DWORD read = 0;
  EXPECT_TRUE(platform::ReadFile(file, &byte, 1, &read));
  EXPECT_EQ(byte, 'p');
  platform::CloseHandle(file);

  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolderAt(folder, entries));
  // Collected by name, because the order of a folder listing is not fixed. The link is listed as a
  // link although its target is a regular file.
  std::map<std::string, platform::EntryKind> kinds;
  for (const auto& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds["link"], platform::EntryKind::Link);
  EXPECT_EQ(kinds["pipe"], platform::EntryKind::Other);
  EXPECT_EQ(kinds["sub"], platform::EntryKind::Folder);
  EXPECT_EQ(kinds["plain"], platform::EntryKind::File);
  platform::CloseHandle(folder);
  EXPECT_EQ(ReadHostFile("C:\\Secret\\file"), "root's");
}

TEST_F(FileHandlesTest, AnEntryIsRemovedOrRenamedOnlyWhileItIsTheObjectExpected) {
  WriteHostFile("C:\\d\\victim", "scanned");
  HANDLE folder = platform::OpenFolderNoFollow("C:\\d", platform::NameMatch::Exact);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity seen;
  // This identity stands for what a scan saw; the deletions below are tied to it. The lookup by
  // path in another letter case must arrive at the same object.
  ASSERT_TRUE(platform::GetEntryAt(folder, "victim", kind, seen));
  platform::FileIdentity objectIdentity;
  platform::FileIdentity folderIdentity;
  ASSERT_TRUE(platform::GetPathIdentity("C:\\D\\VICTIM", objectIdentity, folderIdentity));
  EXPECT_TRUE(platform::SameState(objectIdentity, seen));

  // Replaced by another file: the new one stays.
  fs::rename(HostPath("C:\\d\\victim"), HostPath("C:\\d\\old"));
  WriteHostFile("C:\\d\\victim", "someone else's");
  EXPECT_FALSE(platform::DeleteFileAt(folder, "victim", &seen));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_INVALID);
  EXPECT_EQ(ReadHostFile("C:\\d\\victim"), "someone else's");
  ASSERT_TRUE(platform::DeleteFileAt(folder, "old", &seen));
  EXPECT_FALSE(HostFileExists("C:\\d\\old"));

  // A locked file refuses; a rename never replaces unless asked.
  SetLocked("C:\\d\\victim");
  // No identity is passed, so nothing but the lock can cause this refusal.
  EXPECT_FALSE(platform::DeleteFileAt(folder, "victim", nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  SetLocked("C:\\d\\victim", false);
  WriteHostFile("C:\\d\\other", "o");
  EXPECT_FALSE(platform::MoveFileAt(folder, "other", folder, "victim", 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  // The target's content becomes "o", which shows that the file moved over it and was not merely
  // dropped.
  EXPECT_TRUE(platform::MoveFileAt(folder, "other", folder, "victim", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadHostFile("C:\\d\\victim"), "o");
  platform::CloseHandle(folder);

  // A link is no object to name.
  fs::create_symlink(HostPath("C:\\d\\victim"), HostPath("C:\\d\\link"));
  // The link's target exists and could be identified, but the answer would describe a different
  // entry from the one named.
  EXPECT_FALSE(platform::GetPathIdentity("C:\\d\\link", objectIdentity, folderIdentity));
}

TEST_F(FileHandlesTest, OwnerGroupAndModeGoFromOneFileToAnother) {
  // The skip leaves the test at once, before any file is made.
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  WriteHostFile("C:\\d\\theirs", "t");
  ASSERT_EQ(::chown(HostPath("C:\\d\\theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(HostPath("C:\\d\\theirs").c_str(), 0640), 0);
  WriteHostFile("C:\\d\\mine", "m");
  HANDLE folder = platform::OpenFolderNoFollow("C:\\d", platform::NameMatch::Exact);
  HANDLE theirs = platform::OpenFileAt(folder, "theirs", GENERIC_READ);
  // Read access is enough for both files: owner and mode are fetched and set through the handles,
  // not through paths that could meanwhile lead elsewhere.
  HANDLE mine = platform::OpenFileAt(folder, "mine", GENERIC_READ);
  platform::FileOwnership ownership;
  ASSERT_TRUE(platform::GetFileOwnership(theirs, ownership));
  EXPECT_EQ(ownership.owner, 65534u);
  EXPECT_EQ(ownership.mode, 0640u);
  ASSERT_TRUE(platform::SetFileOwnership(mine, ownership));
  struct stat st {};
  // The group was not looked at in the ownership record above, so it is checked here on the
  // resulting file.
  ASSERT_EQ(::stat(HostPath("C:\\d\\mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (HANDLE h : {theirs, mine, folder}) platform::CloseHandle(h);
}

TEST_F(FileHandlesTest, PrivateFolderIsMadeTightenedOrRefused) {
  const OpenUmask umask;
  // Only the last folder is private. The parents made on the way get 0755, which others may read
  // but not write, and that is enough for OnlyThisUserWrites.
  ASSERT_TRUE(platform::MakePrivateFolder("C:\\var\\lib\\q"));
  EXPECT_EQ(Mode("C:\\var\\lib\\q"), 0700u);
  EXPECT_EQ(Mode("C:\\var\\lib"), 0755u);
  EXPECT_TRUE(platform::OnlyThisUserWrites("C:\\var\\lib"));
  // Opened to everyone on purpose, to tell the two functions apart: one reports the mode and
  // leaves it, the other repairs it. The repair call also shows that a trailing backslash is
  // accepted.
  ASSERT_EQ(::chmod(HostPath("C:\\var\\lib\\q").c_str(), 0777), 0);
  // Only checked, never changed; made private, tightened.
  EXPECT_FALSE(platform::OnlyThisUserWrites("C:\\var\\lib\\q"));
  EXPECT_EQ(Mode("C:\\var\\lib\\q"), 0777u);
  ASSERT_TRUE(platform::MakePrivateFolder("C:\\var\\lib\\q\\"));
  EXPECT_EQ(Mode("C:\\var\\lib\\q"), 0700u);

  fs::create_directory_symlink(HostPath("C:\\var\\lib\\q"), HostPath("C:\\var\\link"));
  // The target is already private and belongs to this user, yet a link in its place is refused.
  EXPECT_FALSE(platform::MakePrivateFolder("C:\\var\\link"));
  EXPECT_EQ(platform::GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  // What comes before needs no special rights and has run for every user by now.
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
  MakeHostFolder("C:\\var\\theirs");
  ASSERT_EQ(::chown(HostPath("C:\\var\\theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(HostPath("C:\\var\\theirs").c_str(), 0777), 0);
  // Running as root, the call would be able to tighten this folder, but another user's folder is
  // refused and not taken over.
  EXPECT_FALSE(platform::MakePrivateFolder("C:\\var\\theirs"));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(::chmod(HostPath("C:\\var\\theirs").c_str(), 0700), 0);
  // Mode 0700 keeps others out but not the owner, who is someone else here, so the owner counts as
  // well as the mode.
  EXPECT_FALSE(platform::OnlyThisUserWrites("C:\\var\\theirs"));
  ASSERT_EQ(::chmod(HostPath("C:\\var\\theirs").c_str(), 0777), 0);
  EXPECT_EQ(Mode("C:\\var\\theirs"), 0777u);
}

TEST_F(FileHandlesTest, HeapAllocationCanBeMadeToFail) {
  platform::HeapBlock<unsigned char> block = platform::HeapAllocBytes(1 << 20);
  EXPECT_NE(block, nullptr);
  // A huge-page buffer is whole huge pages on their boundary, every byte of it usable.
  for (const std::size_t asked : {std::size_t{1}, std::size_t{2} << 20, (std::size_t{2} << 20) + 1}) {
    // The size goes in as the amount wanted and comes back rounded up to whole pages of 2 MiB: 1
    // byte and 2 MiB both give 2 MiB, and one byte more gives 4 MiB.
    std::size_t size = asked;
    const platform::HeapBlock<unsigned char> huge(static_cast<unsigned char*>(platform::HeapAllocHuge(size)));
    ASSERT_NE(huge, nullptr) << asked;
    EXPECT_EQ(size, asked <= (std::size_t{2} << 20) ? std::size_t{2} << 20 : std::size_t{4} << 20) << asked;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(huge.get()) % (std::size_t{2} << 20), 0u) << asked;
    // Writes to the full returned size, not just the part asked for, so a block shorter than it
    // claims would show.
    std::memset(huge.get(), 0x5a, size);
    EXPECT_EQ(huge[size - 1], 0x5a) << asked;
  }
  // Rounding this up to whole pages would wrap round to zero. It must fail as out of memory and
  // not hand out a tiny block.
  std::size_t wrapping = SIZE_MAX - 1;
  EXPECT_EQ(platform::HeapAllocHuge(wrapping), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // One injected fault reaches both allocators: it is set once and still holds for the huge-page
  // call below.
  InjectFault("HeapAlloc", "", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(platform::HeapAllocBytes(16), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  std::size_t size = 16;
  EXPECT_EQ(platform::HeapAllocHuge(size), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
