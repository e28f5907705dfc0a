#include "xml/tests/HwXmlFixture.h"

#include <fstream>
#include <iterator>

#include "platform/modules.h"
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

std::string HwXmlFixture::ShippedScanConfig() {
  std::ifstream in(HWXML_DEFAULTS "/HwScanConfig.xml", std::ios::binary);
  EXPECT_TRUE(in.good());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HRESULT Raised(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const CHwComError& error) {
    return error.Error();
  }
  return S_OK;
}
