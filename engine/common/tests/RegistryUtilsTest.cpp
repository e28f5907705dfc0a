/*
 * Checks the registry helpers on a registry that the tests build from imported text: reading and
 * listing values, walking and deleting keys, and spreading a key over the user profiles. Engine
 * errors reach a hook that stores each one as a line of text in a static list, so a test can
 * compare what was reported as well as what was returned. Injected faults make chosen keys fail at
 * a known point. Listings return names and texts in upper case, and the expected values are
 * written that way.
 */
#include "engine/common/RegistryUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/sysinfo.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

// Gives each test a reset engine log, an installed error hook and an empty event list.
class RegistryUtilsTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ResetEngineLog();
    CommonTrace::GetInstance().SetEngineErrorHook(&OnEngineError);
    // The list is static and would otherwise still hold the events of an earlier test.
    events().clear();
  }
  void TearDown() override {
    ResetEngineLog();
    MachineFixture::TearDown();
  }
  // Static because the hook is a plain function without a context argument and has no fixture
  // object to write to.
  static std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
  }
  // Joins the parts with bars, so error 26 on HKLM\SOFTWARE\L with code 1015 becomes
  // 26|HKLM\SOFTWARE\L|1015. A null item becomes an empty part.
  static void OnEngineError(int action, const char* item, int code) {
    events().push_back(std::to_string(action) + "|" + (item ? item : "") + "|" + std::to_string(code));
  }
  // Adds the header line that registry text must begin with, so a body starts at its first key. A
  // failed assertion here leaves this function but does not end the calling test.
  static void Import(const std::string& body) {
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n" + body), ERROR_SUCCESS);
  }
};

TEST_F(RegistryUtilsTest, HiveNameTables) {
  // A predefined handle that the table does not list, so the look-up gives null.
  const HKEY performance = reinterpret_cast<HKEY>(std::uintptr_t{0x80000004});
  EXPECT_EQ(RegistryUtils::GetHiveAbbrevName(performance), nullptr);
  EXPECT_STREQ(RegistryUtils::GetHiveAbbrevName(HKEY_CURRENT_CONFIG), "HKCC");
  EXPECT_STREQ(RegistryUtils::GetHiveFullName(HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
  // Names are matched without regard to case, in the abbreviated and in the full form.
  EXPECT_EQ(RegistryUtils::GetHiveFromAbbrevName("hklm"), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegistryUtils::GetHiveFromAbbrevName(""), nullptr);
  EXPECT_EQ(RegistryUtils::GetHiveFromFullName("Hkey_Users"), HKEY_USERS);
  EXPECT_STREQ(RegistryUtils::AbbreviateHiveName("hkey_users"), "HKU");
  const char* same = "HKU";
  // Compares pointers, not texts: a name with nothing to abbreviate is handed back as it came,
  // without a copy.
  EXPECT_EQ(RegistryUtils::AbbreviateHiveName(same), same);
}

// The first component names the hive and the rest is the key path. When a value name is asked for,
// the last component of the long location is split off for it: Software\Run\Val becomes the key
// Software\Run and the value Val. A hive with no key behind it is refused.
TEST_F(RegistryUtilsTest, LocationTextIsReadBack) {
  const struct {
    const char* text;
    // When false, a null pointer is passed for the value name and the last component stays part of
    // the key path.
    bool withValue;
    bool ok;
    // Null for a location that begins with a user's SID: it is accepted, but names no predefined
    // hive.
    HKEY hive;
    std::string keyPath;
    std::string valueName;
  } cases[] = {
      {"\\HKEY_LOCAL_MACHINE\\Software\\Run\\Val", true, true, HKEY_LOCAL_MACHINE, "Software\\Run", "Val"},
      {"\\HKEY_LOCAL_MACHINE\\Software\\Run\\Val", false, true, HKEY_LOCAL_MACHINE, "Software\\Run\\Val", "untouched"},
      {"HKLM\\Software", true, true, HKEY_LOCAL_MACHINE, "Software", "untouched"},
      {"HKLM", true, false, nullptr, "", "untouched"},
      {"S-1-5-21-1\\Software", true, true, nullptr, "Software", "untouched"},
      {"", true, false, nullptr, "", "untouched"},
  };
  for (const auto& c : cases) {
    // Starts as a hive that no case expects, so the null for the SID must have been written by the
    // call.
    HKEY hive = HKEY_CURRENT_CONFIG;
    std::string keyPath;
    // This marker survives where the location yields no value name, which shows that the output is
    // then left alone.
    std::string valueName = "untouched";
    EXPECT_EQ(RegistryUtils::TranslateFromStringValue(c.text, &hive, keyPath, c.withValue ? &valueName : nullptr), c.ok)
        << c.text;
    // After a refusal only the result counts; the outputs are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(hive, c.hive) << c.text;
    EXPECT_EQ(keyPath, c.keyPath) << c.text;
    EXPECT_EQ(valueName, c.valueName) << c.text;
  }
}

TEST_F(RegistryUtilsTest, StringValuesWithAndWithoutTerminator) {
  // The hex(1) form sets the raw bytes of a string value, which allows data that an ordinary
  // string entry could not give: Ended has its terminator, Bare lacks it and Odd is half a unit.
  // In the same way hex(4) gives a DWORD of one byte.
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n"
         "\"Ended\"=hex(1):61,00,62,00,63,00,00,00\n"
         "\"Bare\"=hex(1):61,00,62,00,63,00\n"
         "\"Odd\"=hex(1):61\n"
         "\"Bin\"=hex:01,02\n"
         "\"Max\"=dword:ffffffff\n"
         "\"Short\"=hex(4):07\n");
  std::string text;
  EXPECT_TRUE(RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Ended", text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Bare", text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Odd", text));
  // A single byte forms no unit, so the read succeeds with an empty text and replaces the abc of
  // the call before.
  EXPECT_EQ(text, "");
  // Binary data is not read as a string, and a null key path is refused as well.
  EXPECT_FALSE(RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Bin", text));
  EXPECT_FALSE(RegistryUtils::GetStringValueEx(HKEY_LOCAL_MACHINE, nullptr, "Bin", text));

  std::map<std::string, std::string> values;
  ASSERT_TRUE(RegistryUtils::EnumRegValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", values, false));
  EXPECT_EQ(values["BIN"], "");
  // DWORDs are listed as unsigned decimal numbers; read as signed, this one would be -1.
  EXPECT_EQ(values["MAX"], "4294967295");
  EXPECT_EQ(values["SHORT"], "7");  // a short DWORD reads its missing bytes as 0
  EXPECT_EQ(values["ENDED"], "ABC");
}

// The one reading of string data the engine, its locations and the cleaner share: the
// text stops at the first NUL unit, and an odd last byte is no unit.
TEST(RegistryText, StopsAtTheFirstNulUnit) {
  struct Case {
    // Little-endian UTF-16 bytes. The pair 0, 0x30 is the one unit 0x3000, so the search for the
    // end has to go by units and not by bytes.
    std::vector<BYTE> data;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{'a', 0, 'b', 0}, "ab"},
      {{'a', 0, 0, 0, 'b', 0}, "a"},
      {{'a', 0, 'b'}, "a"},
      {{0, 0x30, 'c', 0},
       "\xe3\x80\x80"
       "c"},  // U+3000: a zero low byte is no terminator
  };
  for (const Case& c : cases) EXPECT_EQ(RegistryUtils::TextUpToNul(c.data), c.text) << c.text;
}

TEST_F(RegistryUtilsTest, ExpandedListingsResolveEnvironmentReferences) {
  // Written through the registry calls, since an expandable string in registry text would have to
  // be spelled out as hex bytes.
  const std::vector<std::uint8_t> text = platform::Utf8ToUtf16Le("%SystemRoot%\\x", true);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\E", KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegSetValueEx(key, "Path", REG_EXPAND_SZ, text.data(), static_cast<DWORD>(text.size())),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
  std::string windows;
  // The expected path is built from the machine's own Windows folder, so the test does not depend
  // on where that is.
  ASSERT_GT(platform::GetWindowsDirectory(windows), 0u);
  std::map<std::string, std::string> values;
  ASSERT_TRUE(RegistryUtils::EnumRegValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\E", values, true));
  // The reference is resolved first and the whole result is then put in upper case, including the
  // x after the folder.
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"PATH", platform::ToUpperAscii(windows) + "\\X"}}));
  std::string expanded;
  // This reader returns upper case too, unlike GetStringValueEx, which kept abc as stored.
  EXPECT_TRUE(RegistryUtils::GetExpandedStringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\E", "Path", expanded));
  EXPECT_EQ(expanded, platform::ToUpperAscii(windows) + "\\X");
}

// The codes separate the outcomes: 0 for a value that was read, 1 for a missing key, 2 for a
// missing value in an existing key, -2 for a null key path and -1 for another error such as
// refused access.
TEST_F(RegistryUtilsTest, QueryResultCodes) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Q]\n\"v\"=dword:5\n");
  std::vector<BYTE> data;
  DWORD type = 99;
  EXPECT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "v", &type, data), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data.size(), 4u);
  EXPECT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "v", &type, data), 1);
  EXPECT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "missing", &type, data), 2);
  EXPECT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, nullptr, "v", &type, data), -2);
  // The fault comes last because it makes the key unreadable for the calls after it.
  ASSERT_EQ(platform::RegInjectFault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Q", ERROR_ACCESS_DENIED, 0, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "v", &type, data), -1);
  // The value is still there, but a key that cannot be read counts as one without it.
  EXPECT_FALSE(RegistryUtils::RegistryValueNameExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "v", nullptr));
}

// The large value stands between two ordinary ones, so a listing that stopped at it would lose
// Last.
TEST_F(RegistryUtilsTest, AnOversizedValueDoesNotHideTheValuesAfterIt) {
  std::string big = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Run]\n\"First\"=\"a.exe\"\n\"Huge\"=hex:";
  // Writes 10240 zero bytes, with a comma before each one but the first.
  for (int i = 0; i < 10240; ++i) big += i ? ",00" : "00";
  big += "\n\"Last\"=\"z.exe\"\n";
  Import(big);
  std::map<std::string, std::string> values;
  ASSERT_TRUE(RegistryUtils::EnumRegValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\Run", values, false));
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"FIRST", "A.EXE"}, {"LAST", "Z.EXE"}}));
  // Leaving out the large value is no engine error, so nothing is reported.
  EXPECT_TRUE(events().empty());
}

// A missing key gives false without a report, whereas a refused key gives false and an engine
// error. An error part of the way through gives true, with the entries read up to that point and
// an engine error.
TEST_F(RegistryUtilsTest, ListingsReportEngineErrors) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\L\\a]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\L\\b]\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\L]\n\"x\"=dword:1\n\"y\"=dword:2\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Denied]\n");
  std::list<std::string> names;
  EXPECT_FALSE(RegistryUtils::EnumRegSubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", names));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(events().empty());

  // The first entry of each listing is still delivered and the second fails with 1015, which
  // leaves one sub-key and one value.
  ASSERT_EQ(platform::RegInjectFault("HKEY_LOCAL_MACHINE\\SOFTWARE\\L", 0, 1015, 1), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegInjectFault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Denied", ERROR_ACCESS_DENIED, 0, 0), ERROR_SUCCESS);
  EXPECT_TRUE(RegistryUtils::EnumRegSubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\L", names));
  EXPECT_EQ(names, (std::list<std::string>{"A"}));
  std::map<std::string, std::string> values;
  EXPECT_TRUE(RegistryUtils::EnumRegValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\L", values, false));
  EXPECT_EQ(values.size(), 1u);
  EXPECT_FALSE(RegistryUtils::EnumRegValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\Denied", values, false));
  // Action 26 comes from listing sub-keys, 27 from listing values and 28 from the key that could
  // not be opened. Code 5 is the refused access.
  EXPECT_EQ(events(), (std::vector<std::string>{"26|HKLM\\SOFTWARE\\L|1015", "27|HKLM\\SOFTWARE\\L|1015",
                                                "28|HKLM\\SOFTWARE\\Denied|5"}));
}

// A child is walked completely before it is itself reported to onSubKey. A callback may therefore
// delete the child it is given, because everything below it has been visited by then.
TEST_F(RegistryUtilsTest, WalkVisitsValuesThenChildrenDepthFirst) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\W]\n\"v1\"=dword:1\n\"v2\"=dword:2\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\W\\A]\n\"a1\"=dword:1\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\W\\A\\Deep]\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\W\\B]\n\"b1\"=dword:1\n");
  static std::vector<std::string> seen;
  // Empties the static list, so running the test again in the same process starts afresh.
  seen.clear();
  auto onValue = [](HKEY, const char* key, const char* name, DWORD, const BYTE*, DWORD, int*, void*) {
    seen.push_back(std::string("value ") + key + "|" + name);
    return kRegWalkContinue;
  };
  auto onKey = [](HKEY, const char* key, const char* name, int*, void*) {
    seen.push_back(std::string("key ") + key + "|" + name);
    return kRegWalkContinue;
  };
  EXPECT_EQ(RegistryUtils::RecursiveRegistryWalkThru(HKEY_LOCAL_MACHINE, "SOFTWARE\\W",
                                                     {.onValue = onValue, .onSubKey = onKey}),
            0);
  // Deep has no values and shows up only as a key, and it comes before its parent A. Nothing of B
  // appears until A is finished.
  EXPECT_EQ(seen, (std::vector<std::string>{"value SOFTWARE\\W|v1", "value SOFTWARE\\W|v2", "value SOFTWARE\\W\\A|a1",
                                            "key SOFTWARE\\W\\A|Deep", "key SOFTWARE\\W|A", "value SOFTWARE\\W\\B|b1",
                                            "key SOFTWARE\\W|B"}));
}

TEST_F(RegistryUtilsTest, WalkThatDeletesWhatItVisitsSeesEachOnceAndCatchesLoops) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\D\\k1]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D\\k2]\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\D]\n\"a\"=dword:1\n\"b\"=dword:2\n\"c\"=dword:3\n");
  static std::vector<std::string> seen;
  seen.clear();
  // The answer tells the walk whether the entries have moved up. Once a is deleted, b takes its
  // place, and stepping on would skip it. If the deletion fails the answer is to continue, or the
  // same entry would come up again.
  auto deleteValue = [](HKEY hive, const char* key, const char* name, DWORD, const BYTE*, DWORD, int*, void*) {
    seen.push_back(name);
    return RegistryUtils::DeleteRegistryValue(hive, key, name) ? kRegWalkRemoved : kRegWalkContinue;
  };
  // Follows the same rule for keys: removed is answered only if the key is really gone.
  auto deleteKey = [](HKEY hive, const char* key, const char* name, int*, void*) {
    seen.push_back(name);
    return RegistryUtils::DeleteRegKey(hive, key, name) ? kRegWalkRemoved : kRegWalkContinue;
  };
  EXPECT_EQ(RegistryUtils::RecursiveRegistryWalkThru(HKEY_LOCAL_MACHINE, "SOFTWARE\\D",
                                                     {.onValue = deleteValue, .onSubKey = deleteKey}),
            0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "k1", "k2"}));
  std::list<std::string> names;
  // The walk hands over the children and not D itself, so D remains; a key without sub-keys makes
  // the listing answer false.
  EXPECT_FALSE(RegistryUtils::EnumRegSubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", names));

  // Answering "removed" without removing would loop for ever: the walk stops it.
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Loop]\n\"x\"=dword:1\n");
  auto liar = [](HKEY, const char*, const char*, DWORD, const BYTE*, DWORD, int*, void*) { return kRegWalkRemoved; };
  // The value x stays in place and would be offered again each time; the walk gives up with -2.
  EXPECT_EQ(RegistryUtils::RecursiveRegistryWalkThru(HKEY_LOCAL_MACHINE, "SOFTWARE\\Loop", {.onValue = liar}), -2);
}

// Creating a key also creates the missing keys above it, and creating one that exists succeeds.
// Deleting a key works only once its sub-keys are gone.
TEST_F(RegistryUtilsTest, WritesAndNonRecursiveKeyDeletion) {
  EXPECT_TRUE(RegistryUtils::RegCreateNewSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Sub"));
  EXPECT_TRUE(RegistryUtils::RegCreateNewSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Sub"));
  EXPECT_FALSE(RegistryUtils::RegCreateNewSubKey(HKEY_LOCAL_MACHINE, nullptr));
  const DWORD one = 1;
  EXPECT_TRUE(RegistryUtils::SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "v", REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&one), 4));
  EXPECT_FALSE(RegistryUtils::SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent", "v", REG_DWORD,
                                               reinterpret_cast<const BYTE*>(&one), 4));  // keys are not created
  EXPECT_FALSE(RegistryUtils::DeleteRegKey(HKEY_LOCAL_MACHINE, "SOFTWARE", "New"));       // it has a sub-key
  // The refused deletion must not have removed anything below the key.
  EXPECT_TRUE(RegistryUtils::RegistryKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Sub"));
  EXPECT_TRUE(RegistryUtils::DeleteRegKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "Sub"));
  EXPECT_TRUE(RegistryUtils::DeleteRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "v"));
  // Deleting a value that is already gone is reported as a failure.
  EXPECT_FALSE(RegistryUtils::DeleteRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "v"));
}

TEST_F(RegistryUtilsTest, UserKeysExpandOverEveryLoadedProfile) {
  // Adds a second loaded profile together with its classes hive, which must not be taken for a
  // profile of its own.
  Import("[HKEY_USERS\\S-1-5-21-A\\Software]\n[HKEY_USERS\\S-1-5-21-A_Classes]\n");
  const std::string sid = platform::CurrentUserSid();
  RegUserKeys user;
  // With allUsers set, a key of the current user becomes one path under HKEY_USERS for each loaded
  // profile. Software\X exists in none of them and is listed all the same, since onlyExisting is
  // not set.
  ASSERT_TRUE(user.Init(HKEY_CURRENT_USER, "Software\\X", {.allUsers = true}));
  std::vector<std::string> paths;
  for (const auto& [path, hive] : user.keys) {
    EXPECT_EQ(hive, HKEY_USERS);
    paths.push_back(path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{".DEFAULT\\Software\\X", "S-1-5-18\\Software\\X", sid + "\\Software\\X",
                                             "S-1-5-21-A\\Software\\X"}));

  RegUserKeys classes;
  // For HKEY_CLASSES_ROOT the same option gives the classes hives of the users and, in addition,
  // the machine's Software\Classes, so the hive differs from entry to entry.
  ASSERT_TRUE(classes.Init(HKEY_CLASSES_ROOT, "Software\\X", {.allUsers = true}));
  std::vector<std::pair<std::string, HKEY>> entries(classes.keys.begin(), classes.keys.end());
  EXPECT_EQ(entries,
            (std::vector<std::pair<std::string, HKEY>>{{sid + "_Classes\\Software\\X", HKEY_USERS},
                                                       {"S-1-5-21-A_Classes\\Software\\X", HKEY_USERS},
                                                       {"Software\\Classes\\Software\\X", HKEY_LOCAL_MACHINE}}));

  // Only the machine's user (whose shell folders live there) and S-1-5-21-A have a Software key.
  RegUserKeys existing;
  ASSERT_TRUE(existing.Init(HKEY_CURRENT_USER, "Software", {.allUsers = true, .onlyExisting = true}));
  std::vector<std::string> existingPaths;
  for (const auto& entry : existing.keys) existingPaths.push_back(entry.first);
  // The .DEFAULT and S-1-5-18 entries drop out here because they have no Software key.
  EXPECT_EQ(existingPaths, (std::vector<std::string>{sid + "\\Software", "S-1-5-21-A\\Software"}));

  RegUserKeys single;
  // Without allUsers the key stays as given, under its own hive. It is kept even with onlyExisting
  // set, although nothing in this test creates Software\X.
  ASSERT_TRUE(single.Init(HKEY_CURRENT_USER, "Software\\X", {.onlyExisting = true}));
  ASSERT_EQ(single.keys.size(), 1u);
  EXPECT_EQ(single.keys.begin()->first, "Software\\X");
  EXPECT_EQ(single.keys.begin()->second, HKEY_CURRENT_USER);
  // A null hive is refused, even by an object that an earlier Init has already filled.
  EXPECT_FALSE(single.Init(nullptr, "x", {.allUsers = true}));
}

}  // namespace
