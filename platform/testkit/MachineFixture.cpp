/*
 * Builds a throwaway Windows machine on the host for tests: a temporary folder holds the "c"
 * drive, further drives and shares, and the "drives", "profile" and "services" files. SetUp
 * creates it and names it as the machine root, and TearDown clears the process-wide platform state
 * before deleting it. Helpers that write plain files map Windows paths by text alone through
 * HostPath, while those that attach metadata or faults ask the layer itself through Resolved.
 * Changes to "drives" or "profile" end in ReloadMachine, which sets the same root again.
 */
#include "platform/testkit/MachineFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/modules.h"
#include "platform/posix/faults.h"
#include "platform/posix/metadata_store.h"
#include "platform/posix/profile.h"
#include "platform/job_file.h"
#include "platform/task_scheduler.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// The host path of an existing file as the layer resolves it, so metadata lands on the
// same key the layer looks up.
std::string Resolved(std::string_view windowsPath) {
  std::string host;
  // A path that does not resolve is recorded as a failure but does not stop the caller, which goes
  // on with whatever host holds.
  EXPECT_TRUE(platform::ToHostPath(windowsPath, host)) << windowsPath;
  return host;
}

}  // namespace

void MachineFixture::SetUp() {
  // mkdtemp overwrites the six X characters in place, so tmpl must be a writable string and holds
  // the real folder name afterwards.
  std::string tmpl = (fs::temp_directory_path() / "hw-machine-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  drive_ = root_ + "/c";
  fs::create_directories(drive_);
  // The drive table is written before the root is set. The temporary stream closes at the end of
  // the statement, so the line is on disk by then.
  std::ofstream(root_ + "/drives") << "C: " << drive_ << "\n";
  platform::SetMachineRoot(root_);
}

// The clock, faults, process table, command line, module name and service requests live outside
// the fixture and would otherwise carry over into the next test in this process.
void MachineFixture::TearDown() {
  platform::SetFixedClock(std::nullopt);
  platform::ClearFaults();
  platform::SetProcessTable(nullptr);
  platform::SetCommandLine({});
  platform::SetModuleFileName({});
  platform::ClearServiceRequests();
  std::error_code ec;
  // With the error code overload, a folder that cannot be removed does not throw out of the
  // teardown.
  fs::remove_all(root_, ec);
}

// Maps by text only, so the file need not exist and letter case after the drive is kept. "D:\a\b"
// becomes root_/d/a/b, and "\\srv\pub\f" becomes root_/shares/srv/pub/f.
std::string MachineFixture::HostPath(std::string_view windowsPath) const {
  std::string base = drive_;
  std::string_view rest = windowsPath;
  if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
    base = root_ + "/shares";
    // Only one of the two leading backslashes goes; the other becomes the slash after "shares".
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[1] == ':') {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    if (letter != 'c') base = root_ + "/" + std::string(1, letter);
    rest.remove_prefix(2);
  }
  std::string path(rest);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return base + path;
}

void MachineFixture::WriteHostFile(std::string_view windowsPath, std::string_view bytes) const {
  const fs::path path = HostPath(windowsPath);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, the same as an empty one; HostFileExists tells them
// apart.
std::string MachineFixture::ReadHostFile(std::string_view windowsPath) const {
  const fs::path path = HostPath(windowsPath);
  std::ifstream in(path, std::ios::binary);
  // In one piece, sized first: a character at a time costs seconds a file under the
  // sanitizers, and a growing string stream copies a large file several times over.
  std::error_code unknown;
  const std::uintmax_t size = fs::file_size(path, unknown);
  std::string bytes(unknown ? 0 : size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after it was sized is cut to the bytes really read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // What a file that grew since, or one that tells no size, holds beyond that.
  if (in) {
    std::ostringstream rest;
    rest << in.rdbuf();
    bytes += std::move(rest).str();
  }
  return bytes;
}

bool MachineFixture::HostFileExists(std::string_view windowsPath) const { return fs::exists(HostPath(windowsPath)); }

void MachineFixture::MakeHostFolder(std::string_view windowsPath) const {
  fs::create_directories(HostPath(windowsPath));
}

// The junction is a host symbolic link to the target's mapped path. The target is not created here
// and need not exist.
void MachineFixture::MakeJunction(std::string_view windowsPath, std::string_view targetWindowsPath) const {
  const fs::path link = HostPath(windowsPath);
  fs::create_directories(link.parent_path());
  std::error_code ec;
  fs::create_symlink(HostPath(targetWindowsPath), link, ec);
  ASSERT_FALSE(ec) << ec.message();
}

void MachineFixture::MakeSparseFile(std::string_view windowsPath, std::uint64_t size) const {
  const fs::path path = HostPath(windowsPath);
  fs::create_directories(path.parent_path());
  // An existing file is emptied first; ftruncate then sets the length without writing data, so a
  // huge size costs little disk space where the host supports holes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// The folder is root_ plus the lower-case letter, which is where HostPath looks for that drive, so
// the file helpers work on it at once.
void MachineFixture::AddDrive(char letter, std::string_view properties) {
  const std::string folder = root_ + "/" + std::string(1, static_cast<char>(std::tolower(letter)));
  fs::create_directories(folder);
  std::ofstream(root_ + "/drives", std::ios::app) << letter << ": " << folder << " " << properties << "\n";
  ReloadMachine();
}

void MachineFixture::AddShare(std::string_view server, std::string_view share) {
  // Has to match the layout HostPath uses for UNC paths, including the case of both names.
  const std::string folder = root_ + "/shares/" + std::string(server) + "/" + std::string(share);
  fs::create_directories(folder);
  std::ofstream(root_ + "/drives", std::ios::app) << "\\\\" << server << "\\" << share << " " << folder << "\n";
  ReloadMachine();
}

void MachineFixture::WriteProfile(std::string_view text) {
  // Replaces the whole profile, unlike the drive table, which is appended to.
  std::ofstream(root_ + "/profile", std::ios::binary) << text;
  ReloadMachine();
}

void MachineFixture::MakeProfileFolders() const {
  const std::shared_ptr<const platform::MachineProfile> profile = platform::CurrentProfile();
  std::vector<std::string> folders = {profile->windows, profile->system};
  for (const auto& entry : profile->csidl) folders.push_back(entry.second);
  for (const auto& entry : profile->known) folders.push_back(entry.second);
  for (const platform::UserProfile& user : profile->users) {
    folders.push_back(user.folder);
    for (const auto& entry : user.csidl) folders.push_back(entry.second);
    for (const auto& entry : user.known) folders.push_back(entry.second);
  }
  for (const std::string& folder : folders) {
    // Only folders on C: are made; profile entries on other drives or on shares are passed over.
    if (folder.size() >= 3 && (folder[0] == 'C' || folder[0] == 'c') && folder[1] == ':') MakeHostFolder(folder);
  }
}

void MachineFixture::ReloadMachine() { platform::SetMachineRoot(root_); }

void MachineFixture::SetLocked(std::string_view windowsPath, bool locked) const {
  const auto store = platform::MetadataStore::Current();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->SetLocked(Resolved(windowsPath), locked));
}

void MachineFixture::SetVersionResource(std::string_view windowsPath, const std::vector<BYTE>& resource) const {
  const auto store = platform::MetadataStore::Current();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->SetVersionResource(Resolved(windowsPath), &resource));
}

void MachineFixture::AddStream(std::string_view windowsPath, std::string_view streamName,
                               std::string_view bytes) const {
  const auto store = platform::MetadataStore::Current();
  ASSERT_NE(store, nullptr);
  // The store takes a pointer to a byte vector, so the text is copied into one, embedded zero
  // bytes included.
  const std::vector<BYTE> data(bytes.begin(), bytes.end());
  ASSERT_TRUE(store->SetStream(Resolved(windowsPath), streamName, &data));
}

void MachineFixture::InjectFault(std::string_view operation, std::string_view windowsPath, DWORD error) const {
  // An empty path is passed on as empty instead of being resolved, since resolving is meant for a
  // named file.
  platform::InjectFault(operation, windowsPath.empty() ? std::string() : Resolved(windowsPath), error);
}

// The reference stays usable only while the layer holds the table, which TearDown ends; don't keep
// it beyond the test.
platform::ProcessTable& MachineFixture::UseProcessTable() {
  auto table = std::make_shared<platform::ProcessTable>();
  platform::SetProcessTable(table);
  return *table;
}

void MachineFixture::AddService(std::string_view name, std::string_view state, std::string_view imagePath,
                                std::string_view options) {
  HKEY key = nullptr;
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + std::string(name);
  // Stops here on failure, so the values below are never written through a null key. They use
  // EXPECT instead, so that the key is still closed when one fails.
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
  const DWORD type = 0x10;  // a service in its own process
  EXPECT_EQ(platform::RegSetValueEx(key, "Type", REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type),
            ERROR_SUCCESS);
  const std::vector<std::uint8_t> image = platform::Utf8ToUtf16Le(imagePath, true);
  EXPECT_EQ(platform::RegSetValueEx(key, "ImagePath", REG_EXPAND_SZ, image.data(), static_cast<DWORD>(image.size())),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
  std::ofstream(root_ + "/services", std::ios::app) << name << " " << state << " " << options << "\n";
}

void MachineFixture::AddScheduledJob(std::string_view fileName, const JobFile& job) const {
  const std::vector<BYTE> bytes = platform::BuildJobFile(job);
  // The scheduler's own folder is used, so a changed TasksFolder value is followed. The name needs
  // its ".job" extension to be listed, and "At5.job" also appears as AT job 5.
  WriteHostFile(platform::TasksFolder() + "\\" + std::string(fileName),
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
