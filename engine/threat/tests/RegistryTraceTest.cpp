/*
 * Checks how a registry trace names itself, cleans its location, stores what it points to and
 * travels through XML. The first test needs no machine: it drives Init, Clone and Reset and
 * compares the key and data texts. The cleaning tests import registry text, call StartContext,
 * build a trace with ToClean and run Quarantine, then read what the recording cleaning utilities
 * noted, since the return value alone does not show which deletion was asked for. The document
 * tests need only an XML parser, and check both the written attributes and which incomplete
 * elements are refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/tests/TraceTestMachine.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The body brings its own section lines and line ends; only the header is added here. A failed
// ASSERT_EQ returns from this helper alone, so the calling test would run on with the failure
// recorded.
void Import(const std::string& body) {
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n" + body), ERROR_SUCCESS);
}

TEST(RegistryTraceKeyTest, KeyAndDataTexts) {
  // The key text is hive name, key path, value name if there is one, then a space and the type.
  // Without a name no backslash follows the path, as in "HKEY_CURRENT_USER\SOFTWARE\X -1". A null
  // hive or an empty path gives an empty text, even when a value name is set.
  const struct {
    HKEY hive;
    const char* key;
    const char* valueName;
    std::int32_t type;
    const char* text;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Y", 1, "HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Y 1"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\X\\", "Y", 1, "HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\Y 1"},  // no second backslash
      {HKEY_CURRENT_USER, "SOFTWARE\\X", nullptr, -1, "HKEY_CURRENT_USER\\SOFTWARE\\X -1"},
      {HKEY_CLASSES_ROOT, "CLSID\\{1}", nullptr, 1, "HKEY_CLASSES_ROOT\\CLSID\\{1} 1"},  // a default value
      {nullptr, "SOFTWARE\\X", "Y", 1, ""},
      {HKEY_LOCAL_MACHINE, "", "Y", 1, ""},
  };
  for (const auto& c : cases) {
    RegistryTrace trace;
    trace.Init(c.hive, c.key, c.valueName, c.type, nullptr);
    EXPECT_EQ(trace.GetTraceKey(), c.text) << c.key;
    // The old text shows that BuildTraceKey replaces the string and does not append, also in the
    // rows where the result is empty.
    std::string built = "old";
    trace.BuildTraceKey(built);
    EXPECT_EQ(built, c.text);
  }
  RegistryTrace trace;
  // A trace that was never given to Init already has type -1 and no data, so its data text is the
  // type alone.
  EXPECT_EQ(trace.GetTraceData(), "-1");
  trace.Init(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Y", 3, "0A0B");
  // Data and type are joined with no separator: "0A0B" and 3 give "0A0B3".
  EXPECT_EQ(trace.GetTraceData(), "0A0B3");
  // Init empties what it is not given.
  trace.Init(HKEY_LOCAL_MACHINE, "SOFTWARE\\Z", nullptr, -1, nullptr);
  EXPECT_TRUE(trace.valueName.empty());
  EXPECT_TRUE(trace.valueData.empty());
  // A whole key is a trace with no value name and type -1. The same missing name with a real type
  // means the key's default value, so both fields have to be looked at.
  EXPECT_TRUE(trace.IsWholeKey());

  trace.hidden = true;
  trace.threatId = 9;
  std::unique_ptr<Trace> copy = trace.Clone();
  // Clone returns the base type, so the cast proves that the copy is still a registry trace before
  // its own fields are read.
  auto* registry = dynamic_cast<RegistryTrace*>(copy.get());
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->GetTraceKey(), trace.GetTraceKey());
  EXPECT_TRUE(registry->hidden);
  // The location and the hidden flag go into the copy, the threat id does not: 9 in the source, 0
  // in the clone. Whoever stores a clone has to set the id again.
  EXPECT_EQ(registry->threatId, 0u);
  trace.Reset();
  EXPECT_EQ(trace.hive, nullptr);
  EXPECT_TRUE(trace.keyPath.empty());
  EXPECT_EQ(trace.valueType, -1);
}

class RegistryTraceTest : public TraceTestMachine {
 protected:
  // The returned trace points at the fixture's cleaner_, so it must not be used after the test has
  // ended.
  RegistryTrace ToClean(HKEY hive, const char* key, const char* valueName, std::int32_t type, const char* data) {
    RegistryTrace trace;
    trace.Init(hive, key, valueName, type, data);
    trace.cleaningContext = &cleaner_;
    trace.threatId = 8;
    return trace;
  }
  // Returned by reference, so clear() in the tests empties the recorder itself and not a copy.
  std::vector<std::string>& RegistryCalls() { return cleaningUtils_.registryFix.calls; }
};

TEST_F(RegistryTraceTest, ValueWithExpectedDataIsCleanedOnlyWhenItMatches) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]\n\"Blob\"=hex:41,42,43\n");
  StartContext();
  // The expected data is hex text for the value's bytes 41 42 43. Those bytes appear as ABC in the
  // recorded call, and a row matches only when length and every byte agree.
  const struct {
    const char* data;
    bool cleaned;
  } cases[] = {
      {"414243", true},
      {"41424a", false},
      {"4142", false},    // a prefix of the data is other data
      {"616263", false},  // the bytes differ only in case: other data
  };
  for (const auto& c : cases) {
    RegistryCalls().clear();
    // The result is 1 for a mismatch as well as for a match, so only the recorded calls tell
    // whether a deletion was requested.
    EXPECT_EQ(ToClean(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bad", "Blob", 3, c.data).Quarantine(), 1) << c.data;
    if (c.cleaned) {
      EXPECT_THAT(RegistryCalls(), ElementsAre("RegDelExistingValue HKLM\\SOFTWARE\\Bad [Blob] 3 ABC 0")) << c.data;
    } else {
      EXPECT_THAT(RegistryCalls(), IsEmpty()) << c.data;
    }
  }
  // The hex text compares without regard to case.
  RegistryCalls().clear();
  // This replaces Blob with the single byte 4a, recorded as J. The matching row above has digits
  // only and could not show how letters in the hex text are compared.
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]\n\"Blob\"=hex:4a\n");
  EXPECT_EQ(ToClean(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bad", "Blob", 3, "4a").Quarantine(), 1);
  EXPECT_THAT(RegistryCalls(), ElementsAre("RegDelExistingValue HKLM\\SOFTWARE\\Bad [Blob] 3 J 0"));
}

TEST_F(RegistryTraceTest, ValuesAndKeysGoToTheirFix) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]\n\"Name\"=\"x\"\n@=\"d\"\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad\\Sub]\n");
  StartContext();
  // With no expected data the trace goes to RegDelValue1, not to RegDelExistingValue. A null name
  // with type 1 selects the default value, shown as empty brackets, while a null name with type -1
  // selects the key and everything below it.
  const struct {
    const char* key;
    const char* valueName;
    std::int32_t type;
    const char* call;  // null: nothing to delete
  } cases[] = {
      {"SOFTWARE\\Bad", "Name", 1, "RegDelValue1 HKLM\\SOFTWARE\\Bad [Name] 0"},
      {"SOFTWARE\\Bad", nullptr, 1, "RegDelValue1 HKLM\\SOFTWARE\\Bad [] 0"},  // the default value
      {"SOFTWARE\\Bad", "Gone", 1, nullptr},
      {"SOFTWARE\\Bad", nullptr, -1, "RecurseDeleteKey HKLM\\SOFTWARE\\Bad 0"},  // the whole tree
      {"SOFTWARE\\Gone", nullptr, -1, nullptr},
  };
  for (const auto& c : cases) {
    RegistryCalls().clear();
    RegistryTrace trace = ToClean(HKEY_LOCAL_MACHINE, c.key, c.valueName, c.type, nullptr);
    EXPECT_EQ(trace.Quarantine(), 1);
    if (c.call != nullptr) {
      EXPECT_THAT(RegistryCalls(), ElementsAre(c.call));
    } else {
      EXPECT_THAT(RegistryCalls(), IsEmpty()) << c.key;
    }
    // Progress is reported before it is known whether there is anything to delete, so the rows for
    // missing values and keys expect it too.
    EXPECT_EQ(cleaningUtils_.progress.back(), std::make_pair(3u, trace.GetTraceKey()));
  }
  // Nothing located: no progress report, no deletion.
  cleaningUtils_.progress.clear();
  RegistryCalls().clear();
  EXPECT_EQ(ToClean(nullptr, "SOFTWARE\\Bad", nullptr, -1, nullptr).Quarantine(), 1);
  EXPECT_THAT(cleaningUtils_.progress, IsEmpty());
  EXPECT_THAT(RegistryCalls(), IsEmpty());

  // When the progress report says not to go on, Quarantine ends with 3 and requests no deletion.
  // The flag stays false from here on, so cases that expect cleaning belong above this line.
  cleaningUtils_.goOn = false;
  EXPECT_EQ(ToClean(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bad", nullptr, -1, nullptr).Quarantine(), 3);
  EXPECT_THAT(RegistryCalls(), IsEmpty());
}

// A Run value's program is cleaned first; its result is the trace's, and the value is
// deleted whatever it was.
TEST_F(RegistryTraceTest, FileTheLocationNamesIsCleanedFirst) {
  WriteHostFile("C:\\Bad\\evil.dat", "x");
  Import(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"Evil\"=\"C:\\\\Bad\\\\evil.dat\"\n");
  StartContext();
  const char* kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const struct {
    int fixStatus;
    int result;
  } cases[] = {{0, 1}, {-1, 0}};
  for (const auto& c : cases) {
    // Progress reports and fix calls share this one list, which is how their order can be checked.
    // The recorder deletes nothing, so the second row finds the same file and value again.
    cleaningUtils_.events.clear();
    cleaningUtils_.fix.status = c.fixStatus;
    EXPECT_EQ(ToClean(HKEY_LOCAL_MACHINE, kRun, "Evil", 1, nullptr).Quarantine(), c.result);
    // Fatal on purpose: the lines below index four entries.
    ASSERT_EQ(cleaningUtils_.events.size(), 4u);
    EXPECT_EQ(cleaningUtils_.events[0], "Progress 3 HKEY_LOCAL_MACHINE\\" + std::string(kRun) + "\\Evil 1");
    // The path that is found may differ in letter case from the imported one, so only the
    // comparison without case is reliable.
    EXPECT_TRUE(platform::EqualsNoCase(cleaningUtils_.events[1], "Progress 4 C:\\Bad\\evil.dat"))
        << cleaningUtils_.events[1];
    EXPECT_TRUE(platform::EqualsNoCase(cleaningUtils_.events[2], "RemediateFile C:\\Bad\\evil.dat"));
    EXPECT_EQ(cleaningUtils_.events[3], "RegDelValue1 HKLM\\" + std::string(kRun) + " [Evil] 0");
  }
  // Kind 4 marks the file, as in its progress line; the registry location itself is reported as 3.
  EXPECT_EQ(cleaningUtils_.fix.calls.back().kind, 4u);
}

TEST_F(RegistryTraceTest, DerivativesAreTheNamedFileAndTheDownloadedInf) {
  WriteHostFile("C:\\Bad\\evil.exe", "MZ");
  WriteHostFile("C:\\Windows\\Downloaded Program Files\\bad.inf", "[x]");
  // The Run data carries an argument, "/s", which must not end up in the stored file path. The INF
  // value sits in the DownloadInformation subkey, while the trace below names only the unit's key.
  Import(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"Evil\"=\"C:\\\\Bad\\\\evil.exe /s\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\{AAAA}\\DownloadInformation]\n"
      "\"INF\"=\"C:\\\\Windows\\\\Downloaded Program Files\\\\bad.inf\"\n");
  StartContext();
  RegistryTrace run;
  run.Init(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Evil", 1, nullptr);
  run.optionalScan = 1;
  // The stored trace takes its threat id from this argument, 31, and its optionalScan from the
  // registry trace it was derived from.
  run.CollectDerivatives(31, &scanner_);
  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_EQ(sink_.stored[0].threatId, 31u);
  EXPECT_EQ(sink_.stored[0].kind, 4u);
  EXPECT_TRUE(sink_.stored[0].isDerived);
  EXPECT_EQ(sink_.stored[0].optionalScan, 1);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Bad\\evil.exe")) << sink_.stored[0].key;

  // Emptied so that back() below can only be a result of the second collection.
  sink_.stored.clear();
  RegistryTrace unit;
  unit.Init(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\{AAAA}", nullptr, -1,
            nullptr);
  unit.CollectDerivatives(32, &scanner_);
  ASSERT_FALSE(sink_.stored.empty());
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored.back().key, "C:\\Windows\\Downloaded Program Files\\bad.inf"))
      << sink_.stored.back().key;
  EXPECT_TRUE(sink_.stored.back().isDerived);
}

class RegistryTraceDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(parser_.InitializeNewDocument(), 0);
    element_ = parser_.AddDocElement("trace", *parser_.Document());
    ASSERT_TRUE(element_);
  }
  // Builds the same shape that AddTraceInfoToXML writes: an "attr" child with the name in "n" and
  // the value in "v". XmlNode is a handle, so passing it by value still adds to the caller's
  // element.
  void Put(XmlNode element, const char* name, const char* value) {
    XmlNode attr = element.append_child("attr");
    attr.append_attribute("n").set_value(name);
    attr.append_attribute("v").set_value(value);
  }
  CustomXMLParser parser_;
  XmlNode element_;
};

TEST_F(RegistryTraceDocumentTest, WrittenTraceReadsBackWithoutItsData) {
  RegistryTrace trace;
  trace.Init(HKEY_CURRENT_USER, "SOFTWARE\\Bad", "", 4, "01000000");
  trace.hidden = true;
  ASSERT_TRUE(trace.AddTraceInfoToXML(&parser_, element_));
  std::vector<std::string> written;
  for (XmlNode attr = element_.child("attr"); attr; attr = attr.next_sibling("attr")) {
    written.push_back(std::string(attr.attribute("n").value()) + "=" + attr.attribute("v").value());
  }
  // The order counts here as well as the content. The data "01000000" is left out, and the empty
  // value name is still written, because ParseTraceInfo refuses an element that has none.
  EXPECT_THAT(written,
              ElementsAre("hidden=true", "hive=HKEY_CURRENT_USER", "key=SOFTWARE\\Bad", "valueType=4", "valueName="));
  RegistryTrace read;
  ASSERT_TRUE(read.ParseTraceInfo(&parser_, element_));
  EXPECT_EQ(read.hive, HKEY_CURRENT_USER);
  EXPECT_EQ(read.keyPath, "SOFTWARE\\Bad");
  EXPECT_EQ(read.valueType, 4);
  EXPECT_TRUE(read.valueName.empty());
  EXPECT_TRUE(read.valueData.empty());
  EXPECT_TRUE(read.hidden);

  RegistryTrace noHive;
  EXPECT_FALSE(noHive.AddTraceInfoToXML(&parser_, element_));
  EXPECT_FALSE(trace.AddTraceInfoToXML(&parser_, XmlNode()));
  // Belongs to the call just above, the one with an empty node.
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(QDFW_ERROR_BAD_INPUT));
}

TEST_F(RegistryTraceDocumentTest, DocumentValidation) {
  // A null column leaves the attribute out, an empty string writes it with no text. The two
  // differ: an empty valueName is accepted, a missing one is not.
  const struct {
    const char* name;
    const char* hive;
    const char* key;
    const char* valueType;
    const char* valueName;
    bool ok;
  } cases[] = {
      {"complete", "HKEY_LOCAL_MACHINE", "SOFTWARE\\X", "-1", "", true},
      {"short hive name", "HKLM", "SOFTWARE\\X", "-1", "", false},
      {"no hive", nullptr, "SOFTWARE\\X", "-1", "", false},
      {"empty key", "HKEY_LOCAL_MACHINE", "", "-1", "", false},
      {"no value type", "HKEY_LOCAL_MACHINE", "SOFTWARE\\X", nullptr, "", false},
      {"no value name", "HKEY_LOCAL_MACHINE", "SOFTWARE\\X", "1", nullptr, false},
  };
  for (const auto& c : cases) {
    // Each row gets its own element, so attributes of earlier rows cannot complete a later one.
    XmlNode element = parser_.Document()->append_child("trace");
    if (c.hive) Put(element, "hive", c.hive);
    if (c.key) Put(element, "key", c.key);
    if (c.valueType) Put(element, "valueType", c.valueType);
    if (c.valueName) Put(element, "valueName", c.valueName);
    RegistryTrace trace;
    // Reset so that an error left by the previous row cannot pass for this one's.
    platform::SetLastError(0);
    EXPECT_EQ(trace.ParseTraceInfo(&parser_, element), c.ok) << c.name;
    // Only a hive that is missing or unknown and an empty key are checked for this error; for a
    // missing valueType or valueName just the refusal is checked.
    if (c.hive == nullptr || c.key[0] == '\0' || std::string(c.hive) == "HKLM") {
      EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(QDFW_ERROR_NULL_OBJECT)) << c.name;
    }
  }
}

}  // namespace
