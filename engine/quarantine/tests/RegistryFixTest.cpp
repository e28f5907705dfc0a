// Registry fixes: every change is recorded with what was there before, and a restore
// gives the registry back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/quarantine/RegistryFix.h"
#include "engine/quarantine/tests/QuarantineTestMachine.h"
#include "engine/quarantine/tests/RegistrySnapshot.h"
#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Changes a small registry tree through the registry fix, reads the record file as plain text to
// see which fixes were written, then restores and compares tree snapshots. SetUp imports this text
// for every test, giving four keys with eight values, one of them a key's default value. The
// expected counts and action sequences below are derived from this tree, so adding a key or value
// here changes them.
constexpr const char* kFixture = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Evil]
"Text"="C:\\evil.exe /run"
"Expand"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00
"Number"=dword:0000002a
"Blob"=hex:00,ff,10,20
"Empty"=hex:
@="default text"

[HKEY_LOCAL_MACHINE\SOFTWARE\Evil\Sub]
"Inner"="inner value"

[HKEY_LOCAL_MACHINE\SOFTWARE\Evil\Sub\Deeper]

[HKEY_LOCAL_MACHINE\SOFTWARE\Evil\Other]
"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00
)";

class RegistryFixTest : public QuarantineTestMachine {
 protected:
  void SetUp() override {
    QuarantineTestMachine::SetUp();
    // The import needs the machine that the base SetUp prepares, so it comes second.
    ASSERT_EQ(platform::RegImport(kFixture), ERROR_SUCCESS);
  }
  quarantine::RegistryFix& Reg() { return *record_.GetRegistryFix(); }
  std::string Tree() { return RegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil"); }
  std::size_t FixCount() const {
    const std::string text = RecordText();
    std::size_t n = 0;
    // The space in the search text keeps longer tag names with the same beginning out of the
    // count.
    for (std::size_t at = text.find("<fix "); at != std::string::npos; at = text.find("<fix ", at + 1)) ++n;
    return n;
  }
  // Before the first fix there is no record file; the empty text then yields a count of 0 and no
  // actions.
  std::string RecordText() const { return HostFileExists(RecordPath()) ? ReadHostFile(RecordPath()) : std::string(); }
  // The action types of the recorded fixes, in record order.
  std::string Actions() const {
    const std::string text = RecordText();
    std::string actions;
    for (std::size_t at = text.find("actionType=\""); at != std::string::npos;
         at = text.find("actionType=\"", at + 1)) {
      // Skips the 12 characters of the attribute name, equals sign and opening quote, then reads
      // up to the closing quote. Two fixes with types 4 and 1 give "4 1".
      const std::size_t value = at + std::strlen("actionType=\"");
      if (!actions.empty()) actions += ' ';
      actions += text.substr(value, text.find('"', value) - value);
    }
    return actions;
  }
};

struct Change {
  const char* name;
  std::function<bool(quarantine::RegistryFix&)> apply;
  std::function<bool()> applied;  // what the change did to the registry
  std::string actions;            // the action types recorded, in order
};

TEST_F(RegistryFixTest, EachChangeIsRecordedAndRestoredByteIdentical) {
  // The lambdas hand out a raw pointer into this vector, so it has to outlive the whole table.
  const std::vector<BYTE> newText = platform::Utf8ToUtf16Le("changed", true);
  const std::vector<Change> changes = {
      {"value changed",
       [&](quarantine::RegistryFix& fix) {
         return fix.RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Text",
                                   {.type = REG_SZ, .data = newText.data(), .size = static_cast<DWORD>(newText.size())},
                                   false);
       },
       [] {
         std::string text;
         return RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Text", text) &&
                text == "changed";
       },
       "2"},
      {"default value changed",
       [&](quarantine::RegistryFix& fix) {
         // A null name means the key's default value. The fixture sets one, so this is recorded as
         // a change (2) and not as a creation (3).
         return fix.RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", nullptr,
                                   {.type = REG_SZ, .data = newText.data(), .size = static_cast<DWORD>(newText.size())},
                                   false);
       },
       [] {
         std::string text;
         return RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", nullptr, text) &&
                text == "changed";
       },
       "2"},
      {"value created",
       [&](quarantine::RegistryFix& fix) {
         // The fixture has no value of this name, so the fix is a creation and the restore has to
         // remove the value again.
         return fix.RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "New",
                                   {.type = REG_SZ, .data = newText.data(), .size = static_cast<DWORD>(newText.size())},
                                   false);
       },
       [] { return RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "New", nullptr); },
       "3"},
      {"values deleted",
       [](quarantine::RegistryFix& fix) {
         bool ok = true;
         for (const char* name : {"Text", "Expand", "Number", "Blob", "Empty", ""}) {
           // The call stands before "&& ok" so that one failed delete does not skip the remaining
           // names. The empty name at the end of the list deletes the default value.
           ok = fix.RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", name, 0) && ok;
         }
         return ok;
       },
       [] {
         // Starts at 1 so that a count the query never filled in cannot pass for an empty key.
         DWORD values = 1;
         HKEY key = nullptr;
         if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", 0, KEY_READ, &key) != ERROR_SUCCESS)
           return false;
         const LONG rc = platform::RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr);
         platform::RegCloseKey(key);
         return rc == ERROR_SUCCESS && values == 0;
       },
       "4 4 4 4 4 4"},
      {"key tree deleted",
       [](quarantine::RegistryFix& fix) { return fix.RecurseDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", 0); },
       [] { return !RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil"); },
       "4 4 4 4 4 4 4 1 4 1 1 1"},
      {"key created",
       [&](quarantine::RegistryFix& fix) {
         // Neither Made nor Here exists, and the final true permits creating them. One fix has to
         // cover both levels, or the restored tree would still differ from the earlier one.
         return fix.RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil\\Made\\Here", "V",
                                   {.type = REG_SZ, .data = newText.data(), .size = static_cast<DWORD>(newText.size())},
                                   true);
       },
       [] { return RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil\\Made\\Here"); },
       // The key's creation covers the value written into it: its restore removes both.
       "0"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // A new record per case keeps Actions from listing the fixes of the case before. The registry
    // itself carries over, so every case relies on the previous restore being complete.
    record_.Close();
    StartRecord();
    const std::string before = Tree();
    ASSERT_TRUE(change.apply(Reg()));
    // Without this check, a change that did nothing would still pass the comparison of the trees.
    EXPECT_TRUE(change.applied());
    // The file has to exist while the record is still open, because the restore reads it from disk
    // through another record.
    ASSERT_TRUE(HostFileExists(RecordPath()));
    // For the tree deletion the order traces the walk: six values of Evil (4), then Multi (4) and
    // its key Other (1), Inner (4), Deeper (1), Sub (1) and finally Evil (1).
    EXPECT_EQ(Actions(), change.actions);
    EXPECT_NE(RecordText().find("traceType=\"3\""), std::string::npos);
    ASSERT_TRUE(RestoreOrDelete(true, RecordPath()));
    EXPECT_EQ(Tree(), before);
    // A complete restore uses up its record, so the file is gone.
    EXPECT_FALSE(HostFileExists(RecordPath()));
  }
}

TEST_F(RegistryFixTest, KeyTreeIsRecordedValuesFirstInnermostKeysFirstGivenKeyLast) {
  ASSERT_TRUE(Reg().RecurseDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", 0));
  const std::string text = RecordText();
  // Gives the offset of the first match, so a smaller offset means an earlier fix.
  const auto at = [&](const char* what) { return text.find(what); };
  // Eight values and four keys.
  EXPECT_EQ(FixCount(), 12u);
  EXPECT_LT(at("valueName=\"Inner\""), at("key=\"SOFTWARE\\Evil\\Sub\\Deeper\""));
  // The empty value name picks out the fix for the key Sub itself, not the one for the value Inner
  // inside it.
  EXPECT_LT(at("key=\"SOFTWARE\\Evil\\Sub\\Deeper\""), at("key=\"SOFTWARE\\Evil\\Sub\" valueName=\"\""));
  // The given key itself is the last fix.
  EXPECT_NE(text.find("key=\"SOFTWARE\\Evil\" valueName=\"\" valueType=\"-1\"", text.rfind("<fix ")),
            std::string::npos);
  EXPECT_NE(at("valueData=\"00FF1020\""), std::string::npos);  // upper-case hex
}

// The last argument selects the mode: 0 records and deletes, 1 records without deleting, 2 deletes
// without recording. The fix count reaches 1 in the first step and has to stay there through the
// missing items.
TEST_F(RegistryFixTest, WalkModesAndMissingValues) {
  const std::string before = Tree();
  // Record only: the value stays and is recorded.
  ASSERT_TRUE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Number", 1));
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(FixCount(), 1u);
  // Delete only: gone without a fix.
  ASSERT_TRUE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Blob", 2));
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Blob", nullptr));
  EXPECT_EQ(FixCount(), 1u);
  // A value or key that is not there: true, nothing recorded.
  EXPECT_TRUE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Missing", 0));
  // A missing key is treated like a missing value: there is nothing to delete, so the call
  // succeeds.
  EXPECT_TRUE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", "Missing", 0));
  EXPECT_TRUE(Reg().RecurseDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", 0));
  EXPECT_EQ(FixCount(), 1u);
  // A key directly under the hive keeps itself and loses its content only.
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_CONFIG\\Top]\n\"V\"=\"x\"\n"),
            ERROR_SUCCESS);
  // The path has a single component, which is what sets it apart from SOFTWARE\Evil. The return
  // value is not examined, just the state of the key afterwards.
  Reg().RecurseDeleteKey(HKEY_CURRENT_CONFIG, "Top", 0);
  EXPECT_TRUE(RegistryUtils::RegistryKeyExists(HKEY_CURRENT_CONFIG, "Top"));
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(HKEY_CURRENT_CONFIG, "Top", "V", nullptr));
}

TEST_F(RegistryFixTest, BadInputIsRefused) {
  EXPECT_FALSE(Reg().RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", nullptr, {.type = REG_DWORD, .size = 0},
                                    false));
  // Read directly after the failing call, before another call can replace the error.
  EXPECT_EQ(platform::GetLastError(), 16007u);
  const BYTE byte = 1;
  // Pointer and size have to agree: data with size 0 is refused here, and size 1 without data just
  // below.
  EXPECT_FALSE(Reg().RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "X",
                                    {.type = REG_BINARY, .data = &byte, .size = 0}, false));
  EXPECT_FALSE(Reg().RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "X", {.type = REG_BINARY, .size = 1}, false));
  EXPECT_FALSE(Reg().RegDelValue1(nullptr, "SOFTWARE\\Evil", "X", 0));
  EXPECT_FALSE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, nullptr, "X", 0));
  EXPECT_FALSE(Reg().RegDelExistingKey(HKEY_LOCAL_MACHINE, "SOFTWARE", nullptr, {}));
  // A missing key without create key: nothing written, true.
  EXPECT_TRUE(Reg().RegSetNewValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "X",
                                   {.type = REG_BINARY, .data = &byte, .size = 1}, false));
  EXPECT_FALSE(RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere"));
  // Opening a record and creating its root node writes no file; the first fix does. Its absence
  // shows that none of the calls above recorded anything.
  EXPECT_FALSE(HostFileExists(RecordPath()));
}

TEST_F(RegistryFixTest, FailedRestoreKeepsTheRecordAndALaterOneSucceeds) {
  const std::string before = Tree();
  ASSERT_TRUE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Text", 0));
  ASSERT_TRUE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil\\Sub", "Inner", 0));
  // The fault hits Sub but not Evil, so one of the two recorded fixes cannot be restored.
  ASSERT_EQ(platform::RegInjectFault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil\\Sub", ERROR_ACCESS_DENIED, 0, 0),
            ERROR_SUCCESS);
  EXPECT_FALSE(RestoreOrDelete(true, RecordPath()));
  EXPECT_TRUE(HostFileExists(RecordPath()));
  // An error code of 0 clears the fault.
  ASSERT_EQ(platform::RegInjectFault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil\\Sub", 0, 0, 0), ERROR_SUCCESS);
  ASSERT_TRUE(RestoreOrDelete(true, RecordPath()));
  // Whatever part of the first attempt took effect, the second one has to end in the same tree.
  EXPECT_EQ(Tree(), before);
  EXPECT_FALSE(HostFileExists(RecordPath()));
}

TEST_F(RegistryFixTest, RecordWithBadHexIsNotRestored) {
  ASSERT_TRUE(Reg().RegDelValue1(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Blob", 0));
  std::string text = RecordText();
  const std::size_t at = text.find("00FF1020");
  ASSERT_NE(at, std::string::npos);
  // Eight digits become seven characters, and G is not a hex digit, so the data is wrong in both
  // length and content.
  text.replace(at, 8, "00FF10G");
  WriteHostFile(RecordPath(), text);
  EXPECT_FALSE(RestoreOrDelete(true, RecordPath()));
  EXPECT_TRUE(HostFileExists(RecordPath()));
  // The refusal must not write the part of the data that could still be read.
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Evil", "Blob", nullptr));
}

}  // namespace
