#include "platform/testkit/MachineFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/clock.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

void MachineFixture::SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "hw-machine-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  drive_ = root_ + "/c";
  fs::create_directories(drive_);
  std::ofstream(root_ + "/drives") << "C: " << drive_ << "\n";
  platform::SetMachineRoot(root_);
}

void MachineFixture::TearDown() {
  platform::SetFixedClock(std::nullopt);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string MachineFixture::HostPath(std::string_view windowsPath) const {
  // Only "C:\..." paths are used by tests; the rest is taken as written.
  std::string rest(windowsPath.substr(windowsPath.size() >= 2 ? 2 : 0));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return drive_ + rest;
}

void MachineFixture::WriteHostFile(std::string_view windowsPath, std::string_view bytes) const {
  const fs::path path = HostPath(windowsPath);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string MachineFixture::ReadHostFile(std::string_view windowsPath) const {
  std::ifstream in(HostPath(windowsPath), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool MachineFixture::HostFileExists(std::string_view windowsPath) const {
  return fs::exists(HostPath(windowsPath));
}
