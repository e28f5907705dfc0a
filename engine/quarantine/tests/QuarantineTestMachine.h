// A machine with a quarantine folder, the engine utilities (for the cipher) and one open
// quarantine record for a test threat. Machine is the test machine it builds on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/EncDecUtils.h"
#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/ThreatData.h"
#include "platform/testkit/MachineFixture.h"

// Gives each test a quarantine folder and an already open record, on top of whichever machine is
// passed as the template argument. SetUp creates the folder before naming it as the quarantine
// folder, fills in the threat, then opens the record and gives it that threat and a root node.
// Tests make changes through the record's fixes and inspect the folder by name list, record path
// or decrypted data. Restores go through a second record and parser that share the utilities and
// options, so they depend on what reached the disk.
template <class Machine>
class QuarantineMachineOn : public Machine {
 protected:
  static constexpr const char* kQuarantine = "C:\\Quarantine";
  static constexpr std::uint32_t kThreatId = 4242;

  void SetUp() override {
    Machine::SetUp();
    this->MakeHostFolder(kQuarantine);
    ASSERT_TRUE(CleanerOptions::SetQuarantineFolder(kQuarantine));
    threat_.threatId = kThreatId;
    threat_.name = "Trojan.Test";
    threat_.category = "Trojan";
    StartRecord();
  }
  void TearDown() override {
    // The record is closed while the machine beneath it still exists.
    record_.Close();
    Machine::TearDown();
  }

  // Tests call this again after Close to get an empty record. It returns void because the ASSERT
  // macros need that.
  void StartRecord() {
    ASSERT_TRUE(record_.Open(&utils_, &options_, &parser_));
    record_.SetThreat(&threat_);
    ASSERT_TRUE(record_.CreateQuarantineRecdXMLRootNode("{00000000-0000-0000-0000-000000000001}"));
  }
  quarantine::FileFix& Fix() { return *record_.GetFileFix(); }

  std::string RecordPath() const {
    return std::string(kQuarantine) + "\\QR" + record_.GetRecordText() + std::to_string(kThreatId) + ".xml";
  }
  // Restores or deletes through a fresh record, as a later request would.
  bool RestoreOrDelete(bool restore, const std::string& recordPath, const std::string& restoreFolder = {}) {
    quarantine::QuarantineRecord other;
    CustomXMLParser parser;
    if (!other.Open(&utils_, &options_, &parser)) return false;
    return other.RestoreOrDeleteThreat(restore, recordPath, restoreFolder);
  }

  // Names in the quarantine folder, sorted.
  std::vector<std::string> QuarantineNames() const { return Names(kQuarantine); }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(this->HostPath(folder))) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The quarantined data files (bare GUID names).
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> out;
    for (const std::string& name : QuarantineNames()) {
      // A GUID has 36 characters, and two braces make 38; record files start with QR and drop out
      // here.
      if (name.size() == 38 && name.front() == '{') out.push_back(name);
    }
    return out;
  }
  std::string Decrypt(const std::string& dataName) {
    const std::string plain = std::string(kQuarantine) + "\\plain.out";
    EncDecUtils* cipher = utils_.CreateQuarantineCipher();
    EXPECT_NE(cipher, nullptr);
    if (cipher == nullptr ||
        !cipher->FileDecrypt((std::string(kQuarantine) + "\\" + dataName).c_str(), plain.c_str())) {
      return "<decrypt failed>";
    }
    std::string bytes = this->ReadHostFile(plain);
    // Left in place, the plain copy would show up in later folder listings.
    std::filesystem::remove(this->HostPath(plain));
    return bytes;
  }

  static std::string Pattern(std::size_t length, unsigned seed = 7) {
    std::string bytes(length, '\0');
    // With seed 7 the bytes run 3, 10, 17 and so on. The cycle of 251 does not line up with
    // power-of-two blocks, so shifted or swapped blocks show.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * seed + 3) % 251);
    return bytes;
  }

  // Members are destroyed in reverse order, so the record goes before the objects it was given.
  DuviroDigineUtils utils_;
  CleanerOptions options_;
  CustomXMLParser parser_;
  ThreatData threat_;
  quarantine::QuarantineRecord record_;
};

using QuarantineTestMachine = QuarantineMachineOn<MachineFixture>;
