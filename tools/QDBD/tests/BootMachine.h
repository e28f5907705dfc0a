// A test machine for the boot-time program: the definitions folder C:\Engine, the
// Session Manager's BootExecute list, and QDBD.exe run as a child process on the machine,
// from a drive P: that holds it beside the rootkit engine's stand-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/testkit/MachineFixture.h"

class BootMachine : public MachineFixture {
 protected:
  static constexpr const char* kEngine = "C:\\Engine";
  static constexpr const char* kEngineDevice = "\\Device\\HarddiskVolume1\\Engine";
  static constexpr const char* kFileList = "C:\\Engine\\QDFC.dat";
  static constexpr const char* kWhiteList = "C:\\Engine\\QDWL.dat";
  static constexpr const char* kLog = "C:\\Engine\\Qdbd.log";

  void SetUp() override;

  void SetBootExecute(const std::vector<std::string>& entries) const;
  void SetBootExecuteBytes(const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> BootExecuteBytes() const;
  // Our usual entry: the engine folder and the log.
  static std::string Entry() { return std::string("QDBD.exe /d ") + kEngineDevice + " /l"; }
  // Writes the delete list with CR LF line ends.
  void WriteFileList(const std::vector<std::string>& records) const;
  void WriteOverlay(std::string_view lines) const;

  // Runs QDBD.exe; its standard output.
  std::string RunProgram() const;
  std::string LogText() const { return HostFileExists(kLog) ? ReadHostFile(kLog) : std::string(); }
};

// Multi-string bytes (UTF-16LE) of the strings, each with its NUL, and the final NUL.
std::vector<std::uint8_t> MultiString(const std::vector<std::string>& entries);
