#include "tools/QDBD/tests/BootMachine.h"

#include <fstream>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/testkit/RunProgram.h"

std::vector<std::uint8_t> MultiString(const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& entry : entries) {
    const std::vector<std::uint8_t> one = platform::Utf8ToUtf16Le(entry, true);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

void BootMachine::SetUp() {
  MachineFixture::SetUp();
  std::ofstream(root_ + "/drives", std::ios::app) << "P: " << QDBD_FOLDER << "\n";
  ReloadMachine();
  MakeHostFolder(kEngine);
}

void BootMachine::SetBootExecuteBytes(const std::vector<std::uint8_t>& bytes) const {
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                     KEY_SET_VALUE, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetValueEx(key, "BootExecute", REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
}

void BootMachine::SetBootExecute(const std::vector<std::string>& entries) const {
  SetBootExecuteBytes(MultiString(entries));
}

std::vector<std::uint8_t> BootMachine::BootExecuteBytes() const {
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                             &key) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<std::uint8_t> bytes(8192);
  DWORD size = static_cast<DWORD>(bytes.size());
  DWORD type = 0;
  const LONG rc = platform::RegQueryValueEx(key, "BootExecute", &type, bytes.data(), &size);
  platform::RegCloseKey(key);
  bytes.resize(rc == ERROR_SUCCESS ? size : 0);
  return bytes;
}

void BootMachine::WriteFileList(const std::vector<std::string>& records) const {
  std::string text;
  for (const std::string& record : records) text += record + "\r\n";
  WriteHostFile(kFileList, text);
}

void BootMachine::WriteOverlay(std::string_view lines) const {
  std::ofstream(root_ + "/qdre-overlay", std::ios::binary) << "qdre-overlay 1\n" << lines;
}

std::string BootMachine::RunProgram() const {
  const ProgramRun run = RunProgramOnMachine(std::string(QDBD_FOLDER) + "/QDBD.exe", root_);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return run.output;
}
