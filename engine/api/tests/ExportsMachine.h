// A fixture machine for the tests through the engine's exports: the machine named to the
// engine, a fresh engine log, and C:\Engine holding the core (LURCA_LIBRARY, defined by
// each test's build); the engine is closed and the log reset after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "platform/testkit/MachineFixture.h"

class ExportsMachine : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    std::filesystem::create_directories(HostPath("C:\\Engine"));
    std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    MachineFixture::TearDown();
  }

  // Opens the engine, scans C:\Data alone with archives, and closes it: the results document.
  static std::string ScanData() {
    EXPECT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
    EXPECT_TRUE(QdfwResetScanOptions());
    EXPECT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
    EXPECT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
    EXPECT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
    EXPECT_TRUE(QdfwSetScanOption(QDFW_SCAN_ARCHIVES, TRUE));
    EXPECT_TRUE(QdfwAddPathToScanA("C:\\Data"));
    EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
    const uint32_t size = QdfwGetScannerResultsSizeA();
    std::vector<char> text(size + 1u, '\0');
    EXPECT_TRUE(QdfwGetScannerResultsA(text.data(), size + 1u));
    QdfwCloseDuviroDigine();
    return std::string(text.data());
  }
};
