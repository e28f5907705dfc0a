// A throw-away machine whose running program is C:\Program\hw.exe, so the library's
// program folder is C:\Program; with the shipped settings at hand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/testkit/MachineFixture.h"
#include "platform/win_types.h"

class HwXmlFixture : public MachineFixture {
 protected:
  static constexpr const char* kProgramFolder = "C:\\Program";

  void SetUp() override;

  // A file of the program folder.
  void WriteProgramFile(std::string_view name, std::string_view bytes) const;
  std::string ReadProgramFile(std::string_view name) const;
  bool ProgramFileExists(std::string_view name) const;
  // A shipped settings file ("HwScanConfig.xml", "stat\\HwApStatistics.xml").
  static std::string Shipped(std::string_view name);
  // Lays out the program folder as the install rule does.
  void InstallDefaults() const;
};

// The HRESULT an operation raised; S_OK when it raised nothing.
HRESULT Raised(const std::function<void()>& operation);
