#include "xml/tests/HwXmlFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/modules.h"
#include "platform/testkit/PlatformHooks.h"
#include "xml/HwComError.h"

void HwXmlFixture::SetUp() {
  MachineFixture::SetUp();
  MakeHostFolder(kProgramFolder);
  platform::SetModuleFileName(std::string(kProgramFolder) + "\\hw.exe");
}

void HwXmlFixture::WriteProgramFile(std::string_view name, std::string_view bytes) const {
  WriteHostFile(std::string(kProgramFolder) + "\\" + std::string(name), bytes);
}

std::string HwXmlFixture::ReadProgramFile(std::string_view name) const {
  return ReadHostFile(std::string(kProgramFolder) + "\\" + std::string(name));
}

bool HwXmlFixture::ProgramFileExists(std::string_view name) const {
  return HostFileExists(std::string(kProgramFolder) + "\\" + std::string(name));
}

std::string HwXmlFixture::Shipped(std::string_view name) {
  std::string path = HWXML_DEFAULTS "/" + std::string(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void HwXmlFixture::InstallDefaults() const {
  const std::string command = "'" HW_CMAKE "' -DHW_PROGRAM_FOLDER='" + HostPath(kProgramFolder) + "' -P '" +
                              HWXML_DEFAULTS "/../InstallDefaults.cmake' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

HRESULT Raised(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const CHwComError& error) {
    return error.Error();
  }
  return S_OK;
}
