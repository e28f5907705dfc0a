// The registry fix file as the log-on cleaner reads it: which records it applies, which it
// drops, and the file's own fate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testkit/MachineFixture.h"
#include "tools/QDRC/RegRebootCleaner.h"

namespace {

constexpr const char* kSystem = "C:\\Windows\\system32";
constexpr const char* kFixFile = "C:\\Windows\\system32\\QDRC.dat";

bool KeyExists(HKEY hive, const std::string& key) {
  HKEY opened = nullptr;
  if (platform::RegOpenKeyEx(hive, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  platform::RegCloseKey(opened);
  return true;
}

// The value's bytes, or "<none>".
std::string ValueOf(HKEY hive, const std::string& key, const std::string& name, DWORD* type = nullptr) {
  HKEY opened = nullptr;
  if (platform::RegOpenKeyEx(hive, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return "<none>";
  BYTE data[64];
  DWORD size = sizeof data;
  DWORD got = 0;
  const LONG rc = platform::RegQueryValueEx(opened, name, &got, data, &size);
  platform::RegCloseKey(opened);
  if (type != nullptr) *type = got;
  return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "<none>";
}

class RegRebootCleanerTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    MakeHostFolder(kSystem);
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"Run1\"=\"a\"\n\"Run2\"=\"b\"\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Sub]\n\"Deep\"=\"c\"\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Y]\n\"Keep\"=\"d\"\n\n"
                                  "[HKEY_LOCAL_MACHINE\\TopKey]\n\n"
                                  "[HKEY_CURRENT_USER\\Software\\U]\n\"V\"=\"e\"\n"),
              ERROR_SUCCESS);
  }
};

// A registry fact a case expects afterwards: a key (no value name) or a value.
struct Fact {
  HKEY hive;
  const char* key;
  const char* value;
  bool present;
};

std::string LongLine(std::size_t chars, const std::string& tail) { return std::string(chars, 'z') + tail; }

TEST_F(RegRebootCleanerTest, RecordsApplyOnlyWhenWholeAndInOrder) {
  const std::string begin = "BEGIN\r\nhive=HKLM\r\n";
  const struct {
    const char* what;
    std::string text;
    std::vector<Fact> facts;
  } cases[] = {
      {"value record deletes the value",
       begin + "key=SOFTWARE\\X\r\nvalueName=Run1\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Run1", false}, {HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Run2", true}}},
      {"value record of a missing key creates nothing",
       begin + "key=SOFTWARE\\Missing\r\nvalueName=Run1\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", nullptr, false}}},
      {"key record deletes the whole tree",
       begin + "key=SOFTWARE\\X\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, false}, {HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", "Keep", true}}},
      {"key without a backslash sits below the hive",
       begin + "key=TopKey\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "TopKey", nullptr, false}, {HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, true}}},
      {"forward slashes and final backslashes name the same key",
       begin + "key=SOFTWARE/X\\\\\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, false}, {HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", nullptr, true}}},
      {"a key of backslashes only is no key",
       begin + "key=\\\\\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, true}, {HKEY_LOCAL_MACHINE, "TopKey", nullptr, true}}},
      {"full hive names in any case, LF-only lines",
       "BEGIN\nHIVE=hkey_current_user\nKEY=Software\\U\nVALUENAME=V\nEND\n",
       {{HKEY_CURRENT_USER, "Software\\U", "V", false}}},
      {"HIVEX= is a hive line by its prefix",
       "BEGIN\r\nHIVEX=HKLM\r\nkey=SOFTWARE\\Y\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", nullptr, false}}},
      {"lines before the first BEGIN are ignored",
       "hive=HKLM\r\nkey=SOFTWARE\\X\r\nEND\r\n" + begin + "key=SOFTWARE\\Y\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, true}, {HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", nullptr, false}}},
      {"a second BEGIN restarts the record",
       "BEGIN\r\nhive=HKCU\r\n" + begin + "key=SOFTWARE\\Y\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\Y", nullptr, false}}},
      {"unknown hive drops the record",
       "BEGIN\r\nhive=HKXX\r\nkey=SOFTWARE\\X\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, true}}},
      {"lines out of order drop the record",
       "BEGIN\r\nkey=SOFTWARE\\X\r\nhive=HKLM\r\nEND\r\n" + begin + "valueName=Run1\r\nkey=SOFTWARE\\X\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Run1", true}}},
      {"a record without END does nothing",
       begin + "key=SOFTWARE\\X\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, true}}},
      {"typed record writes the decoded value, making the key",
       begin + "key=SOFTWARE\\New\r\nvalueName=Flag\r\nVALUEDATA=01000000\r\nVALUETYPE=4\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "Flag", true}}},
      {"VALUEDATA without VALUETYPE does nothing",
       begin + "key=SOFTWARE\\X\r\nvalueName=Run1\r\nVALUEDATA=01\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Run1", true}}},
      {"typed record with bad hex writes nothing",
       begin + "key=SOFTWARE\\New\r\nvalueName=Flag\r\nVALUEDATA=0G\r\nVALUETYPE=4\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\New", nullptr, false}}},
      {"typed record with empty hex writes nothing",
       begin + "key=SOFTWARE\\X\r\nvalueName=Run1\r\nVALUEDATA=\r\nVALUETYPE=1\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Run1", true}}},
      {"a value line without a name never widens to the key",
       begin + "key=SOFTWARE\\X\r\nvalueName=\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Run1", true}}},
      {"deletions after the key went re-create nothing",
       begin + "key=SOFTWARE\\X\r\nEND\r\n" + begin + "key=SOFTWARE\\X\r\nvalueName=Run1\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, false}}},
      {"an over-long line whose tail reads END drops its record",
       begin + "key=SOFTWARE\\X\r\n" + LongLine(1023, "END") + "\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, true}}},
      {"a line of exactly 1023 characters is kept",
       begin + "key=SOFTWARE\\X\r\n" + LongLine(1023, "") + "\r\nEND\r\n",
       {{HKEY_LOCAL_MACHINE, "SOFTWARE\\X", nullptr, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteHostFile(kFixFile, c.text);
    ASSERT_TRUE(qdrc::ProcessFixFile(kSystem));
    EXPECT_FALSE(HostFileExists(kFixFile));
    for (const Fact& fact : c.facts) {
      const bool present =
          fact.value == nullptr ? KeyExists(fact.hive, fact.key) : ValueOf(fact.hive, fact.key, fact.value) != "<none>";
      EXPECT_EQ(present, fact.present) << fact.key << " " << (fact.value != nullptr ? fact.value : "");
    }
  }
}

TEST_F(RegRebootCleanerTest, TypedRecordWritesTheBytesWithTheirType) {
  WriteHostFile(kFixFile, "BEGIN\r\nhive=HKLM\r\nkey=SOFTWARE\\X\r\nvalueName=Run1\r\nVALUEDATA=01000000\r\n"
                          "VALUETYPE=4\r\nEND\r\n");
  ASSERT_TRUE(qdrc::ProcessFixFile(kSystem));
  DWORD type = 0;
  EXPECT_EQ(ValueOf(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Run1", &type), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(type, REG_DWORD);
}

TEST_F(RegRebootCleanerTest, FileIsFoundWithoutCaseAndNeverThroughALink) {
  EXPECT_FALSE(qdrc::ProcessFixFile(kSystem));  // no file: nothing to do

  WriteHostFile("C:\\Windows\\system32\\qdrc.DAT", "BEGIN\r\nhive=HKLM\r\nkey=SOFTWARE\\Y\r\nEND\r\n");
  ASSERT_TRUE(qdrc::ProcessFixFile(kSystem));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Y"));
  EXPECT_FALSE(HostFileExists("C:\\Windows\\system32\\qdrc.DAT"));

  WriteHostFile("C:\\Elsewhere\\QDRC.DAT", "BEGIN\r\nhive=HKLM\r\nkey=SOFTWARE\\X\r\nEND\r\n");
  MakeJunction(kFixFile, "C:\\Elsewhere\\QDRC.DAT");
  EXPECT_FALSE(qdrc::ProcessFixFile(kSystem));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\X"));
  EXPECT_TRUE(HostFileExists("C:\\Elsewhere\\QDRC.DAT"));
}

}  // namespace
