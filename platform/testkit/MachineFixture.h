// A throw-away machine for one test: a machine root in a fresh temporary folder whose
// drive C: maps to its "c" sub-folder, with its own registry store.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host folder behind a Windows path of this machine ("C:\x" -> <root>/c/x).
  std::string HostPath(std::string_view windowsPath) const;
  // Writes a file with the given bytes; the folders are created.
  void WriteHostFile(std::string_view windowsPath, std::string_view bytes) const;
  std::string ReadHostFile(std::string_view windowsPath) const;
  bool HostFileExists(std::string_view windowsPath) const;

  std::string root_;   // the machine root
  std::string drive_;  // host folder of C:
};
