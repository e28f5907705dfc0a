// The adapter's tables, trace keys, callbacks and threat description, without a core.
#include <gtest/gtest.h>

#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/tests/CoreFixture.h"

namespace {

// Calls the adapter's free functions, callbacks and ThreatData directly and checks them mostly
// against tables. The callback tests play the core's part: they fill a LurcaObjectDescriptor by
// hand, hang a context on it and pass both to a callback with a phase number. Outcomes then show
// up in the DetectionResult behind the context, in the descriptor's stop field, or in the log
// lines and events that CoreFixture captures. Descriptors and contexts hold plain pointers to
// locals, so those locals have to outlive the calls.
TEST(LurcaTextsTest, ResultTextsAndListTypes) {
  // A code with no text of its own comes back with its number inside, negative ones included: 53
  // gives "Unknown (53)" and -1 gives "Unknown (-1)".
  const std::pair<int, const char*> texts[] = {
      {0, "Success"},        {20, "Corrupted objec"},    {45, "Core locked"},  {46, "Unsigned update"},
      {47, "Bad signature"}, {48, "Member count limit"}, {51, "Reader limit"}, {52, "No temporary space"},
      {53, "Unknown (53)"},  {-1, "Unknown (-1)"},       {15, "Known good"}};
  for (const auto& [code, text] : texts) EXPECT_EQ(GetLurcaResultText(code), text) << code;
  // The mapping is a lookup, not a fixed offset: 14 gives 4 and 16 gives 5, while 15 between them
  // gives 0, as does 0 itself.
  const std::pair<int, int> lists[] = {{7, 1},  {12, 2}, {13, 3}, {14, 4},  {16, 5}, {20, 6},
                                       {21, 7}, {22, 8}, {23, 9}, {24, 10}, {15, 0}, {0, 0}};
  for (const auto& [list, detection] : lists) EXPECT_EQ(MapLurcaListType(list), detection) << list;
}

TEST(LurcaTextsTest, FileTraceKeys) {
  const struct {
    const char* path;
    // The room includes one place for a terminator: 8 leaves seven characters, which is two
    // backslashes and "WINDO", and 5 leaves "RELA".
    std::size_t buffer;
    const char* key;
  } cases[] = {
      {"C:\\Windows\\notepad.exe", 1040, "\\\\WINDOWS\\NOTEPAD.EXE"},
      {"c:\\\\\\Windows\\notepad.exe", 1040, "\\\\WINDOWS\\NOTEPAD.EXE"},  // every backslash after the drive
      {"\\\\server\\share\\a.exe", 1040, "\\\\SERVER\\SHARE\\A.EXE"},      // no drive: only upper-cased
      {"c:", 1040, "C:"},
      {"c:\\a", 1040, "\\\\A"},
      {"C:\\Windows\\notepad.exe", 8, "\\\\WINDO"},
      {"relative\\x.exe", 5, "RELA"},
      {"C:\\Pfad\\\xC3\xA4\xC3\xB6.exe", 1040, "\\\\PFAD\\\xC3\xA4\xC3\xB6.EXE"},  // ASCII letters only
  };
  for (const auto& c : cases) {
    std::string key;
    const std::size_t length = MakeFileTraceKey(c.path, key, c.buffer);
    EXPECT_EQ(key, c.key) << c.path;
    // The length counts UTF-16 units, not the bytes of the key. In the last row the two umlauts
    // take four bytes but two units, so the 15-byte key has length 13.
    EXPECT_EQ(length, platform::Utf16Length(key)) << c.path;
  }
  std::string key;
  // With room for 2 the call reports length 0 rather than a shortened key.
  EXPECT_EQ(MakeFileTraceKey("C:\\x", key, 2), 0u);
}

class CallbackTest : public CoreFixture {};

TEST_F(CallbackTest, TheVerdictFillsTheDetectionResult) {
  const struct {
    int disposition;
    int kind;
  } kinds[] = {
      {LURCA_RC_KNOWN_BAD, 2}, {LURCA_RC_KNOWN_GOOD, 1}, {LURCA_RC_SUSPICIOUS_OBJECT, 3}, {LURCA_RC_THREAT_FOUND, 0}};
  for (const auto& k : kinds) {
    QdfwCRC8 signature;
    DetectionResult result;
    // The result only points at the signature. The callback writes through this pointer, so the
    // signature must stay alive as long as the result is used.
    result.crc8 = &signature;
    LurcaCallbackContext context{kContextDetection, "C:\\x", &result, nullptr, false};
    LurcaObjectDescriptor d{};
    d.context = &context;
    d.disposition = k.disposition;
    d.listType = LURCA_LIST_PATTERN;
    d.threatId = 1002;
    d.signatureLow = 0x11;
    d.signatureHigh = 0x22;
    d.flags = LURCA_DESC_FILE_INFECTOR;
    d.suspicious = 1;
    // Starting from 7 shows that the 0 checked below was written by the callback and was not just
    // left over.
    d.stop = 7;
    LurcaDispositionObjectCb(LURCA_PHASE_VERDICT, &d);
    EXPECT_EQ(d.stop, 0);
    EXPECT_EQ(result.dispositionKind, k.kind) << k.disposition;
    EXPECT_EQ(result.disposition, k.disposition);
    EXPECT_EQ(result.threatId, 1002u);
    EXPECT_EQ(result.listType, LURCA_LIST_PATTERN);
    // listType keeps the core's own number, while detectionType holds the mapped one, here 3.
    EXPECT_EQ(result.detectionType, 3);
    EXPECT_TRUE(result.isFileInfector);
    EXPECT_TRUE(result.isSuspicious);
    EXPECT_EQ(signature, (QdfwCRC8{0x11, 0x22}));
    // The white-list callback fills the result the same way, and answers only for known good.
    bool answer = false;
    // This result gets no signature target of its own, unlike the first one, and the other fields
    // must still be filled.
    DetectionResult whiteResult;
    LurcaCallbackContext whiteContext{kContextDetection, "C:\\x", &whiteResult, &answer, false};
    d.context = &whiteContext;
    d.threatId = 0;
    LurcaQueryWhiteListCb(LURCA_PHASE_VERDICT, &d);
    EXPECT_EQ(whiteResult.dispositionKind, k.kind);
    // The answer starts as false, so the three other dispositions pass only if the callback does
    // not set it to true.
    EXPECT_EQ(answer, k.disposition == LURCA_RC_KNOWN_GOOD);
  }
}

// The context names "C:\x" throughout, yet no expected item contains it: the event's name has to
// come from the descriptor.
TEST_F(CallbackTest, ObjectEventsNameTheObjectItself) {
  DetectionResult result;
  LurcaCallbackContext context{kContextDetection, "C:\\x", &result, nullptr, false};
  // A member is named through its parent: the parent's full path, a bar, then the member name, as
  // in "C:\Archive.zip|inner.bin".
  LurcaObjectDescriptor parent{};
  parent.fullPath = u"C:\\Archive.zip";
  const struct {
    int disposition;
    int action;
    bool inside;
    const char* item;
  } cases[] = {
      {LURCA_RC_CORRUPTED_OBJECT, 38, false, "C:\\Top\\broken.bin"},
      {LURCA_RC_CONTAINER_RECURSION_LIMIT, 40, false, "C:\\Top\\broken.bin"},
      {LURCA_RC_ENCRYPTED_OBJECT, 39, false, "C:\\Top\\broken.bin"},
      {LURCA_RC_MEMBER_COUNT_LIMIT, 44, true, "C:\\Archive.zip|inner.bin"},
      {LURCA_RC_EXPANSION_LIMIT, 45, true, "C:\\Archive.zip|inner.bin"},
      {LURCA_RC_RATIO_LIMIT, 46, true, "C:\\Archive.zip|inner.bin"},
      {LURCA_RC_READER_LIMIT, 47, true, "C:\\Archive.zip|inner.bin"},
      {LURCA_RC_NO_TEMP_SPACE, 48, true, "C:\\Archive.zip|inner.bin"},
      {LURCA_RC_CORRUPTED_OBJECT, 38, true, "C:\\Archive.zip|inner.bin"},
  };
  for (const auto& c : cases) {
    Events().clear();
    LurcaObjectDescriptor d{};
    d.context = &context;
    d.disposition = c.disposition;
    if (c.inside) {
      d.parent = &parent;
      d.memberName = u"inner.bin";
    } else {
      d.fullPath = u"C:\\Top\\broken.bin";
    }
    LurcaDispositionObjectCb(LURCA_PHASE_VERDICT, &d);
    // This has to be an ASSERT, because the lines below index the first event and would read past
    // the end of an empty list.
    ASSERT_EQ(Events().size(), 1u) << c.disposition;
    EXPECT_EQ(Events()[0].action, c.action);
    EXPECT_EQ(Events()[0].item, c.item);
    // archiveType was zeroed with the descriptor, so the code is 0 here; the loop below sets it to
    // other kinds.
    EXPECT_EQ(Events()[0].code, 0);
  }
  // A damaged container's event carries the kind of container found damaged.
  for (const std::int16_t kind : {std::int16_t{0}, std::int16_t{1636}, std::int16_t{11001}}) {
    Events().clear();
    LurcaObjectDescriptor d{};
    d.context = &context;
    d.disposition = LURCA_RC_CORRUPTED_OBJECT;
    d.archiveType = kind;
    d.fullPath = u"C:\\Top\\setup.exe";
    LurcaDispositionObjectCb(LURCA_PHASE_VERDICT, &d);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].code, kind);
  }
}

TEST_F(CallbackTest, PhasesAndBadInput) {
  DetectionResult result;
  QdfwCRC8 signature;
  result.crc8 = &signature;
  LurcaCallbackContext context{kContextDetection, "C:\\x", &result, nullptr, false};
  LurcaObjectDescriptor d{};
  d.context = &context;
  LurcaDispositionObjectCb(LURCA_PHASE_CONTAINER, &d);
  EXPECT_EQ(d.stop, 1);
  d.signatureLow = 5;
  // The signature phase stores its value before any verdict has been given.
  LurcaDispositionObjectCb(LURCA_PHASE_SIGNATURE, &d);
  EXPECT_EQ(signature.low, 5u);

  LurcaDispositionObjectCb(LURCA_PHASE_VERDICT, nullptr);
  EXPECT_TRUE(Logged("LurcaDispositionObjectCb: Null object descriptor"));
  LurcaCallbackContext empty;
  d.context = &empty;
  // The container phase above left stop at 1, so it is cleared to prove that this call sets it
  // again.
  d.stop = 0;
  LurcaDispositionObjectCb(LURCA_PHASE_VERDICT, &d);
  EXPECT_EQ(d.stop, 1);
  EXPECT_TRUE(Logged("LurcaDispositionObjectCb: Null value of object disposition"));
  d.stop = 0;
  LurcaQueryWhiteListCb(LURCA_PHASE_VERDICT, &d);
  EXPECT_EQ(d.stop, 1);
  EXPECT_TRUE(Logged("LurcaQueryWhiteListCb: Null return value"));
  d.context = nullptr;
  TraceBufDispositionCb(LURCA_PHASE_VERDICT, &d);
  EXPECT_TRUE(Logged("TraceBufDispositionCb: Null value of context="));
  LurcaSuspiciousObjectCb(LURCA_PHASE_VERDICT, &d);
  EXPECT_TRUE(Logged("LurcaSuspiciousObjectCb: bad input in callback"));

  bool suspicious = false;
  // This callback takes a bare bool as its context, not a LurcaCallbackContext. Passing the wrong
  // type compiles, since the field accepts either pointer.
  d.context = &suspicious;
  d.suspicious = 1;
  d.stop = 0;
  LurcaSuspiciousObjectCb(LURCA_PHASE_VERDICT, &d);
  EXPECT_TRUE(suspicious);
  EXPECT_EQ(d.stop, 1);
}

TEST_F(CallbackTest, CoreLogLevelsMapToEngineLevels) {
  // Host logger levels: 1 error, 2 warning or message, 3 debug.
  const std::pair<int, const char*> cases[] = {{0, "2|Lurca: t0"}, {4, "2|Lurca: t4"}, {1, "2|Lurca: t1"},
                                               {2, "3|Lurca: t2"}, {5, "3|Lurca: t5"}, {6, "3|Lurca: t6"},
                                               {3, "1|Lurca: t3"}};
  for (const auto& [level, line] : cases) {
    // The level is part of the text, so a line logged for an earlier case cannot satisfy a later
    // check.
    const std::u16string text = u"t" + platform::Utf8ToUtf16(std::to_string(level));
    LurcaLogCb(level, text.c_str());
    EXPECT_TRUE(Logged(line)) << line;
  }
  // A dropped message leaves nothing to search for, so the number of lines is compared instead.
  const std::size_t before = Lines().size();
  LurcaLogCb(9, u"dropped");
  EXPECT_EQ(Lines().size(), before);
}

TEST(ThreatDataTest, ResetAndAssignment) {
  ThreatData data;
  EXPECT_EQ(data.adviseType, -1);
  EXPECT_TRUE(data.canQuarantine);
  EXPECT_EQ(data.lastField, 12);
  QdfwThreatData record{};
  record.threatId = 9;
  record.level = 3;
  record.adviseType = 6;
  record.optionalScan = 0x10001;
  // Five units, so the terminator is copied along with the four letters.
  std::copy_n(u"Name", 5, record.name);
  std::fill(std::begin(record.customData), std::end(record.customData), u'x');  // no NUL: the width ends it
  data.FromRecord(record);
  EXPECT_EQ(data.name, "Name");
  EXPECT_EQ(data.optionalScan, 1);  // the low 16 bits
  EXPECT_EQ(data.customData.size(), 125u);
  EXPECT_FALSE(data.canQuarantine);
  ThreatData copy;
  // 99 differs from the default 12 held by the source, so its survival shows that assignment
  // leaves the target's lastField alone.
  copy.lastField = 99;
  copy = data;
  EXPECT_EQ(copy.name, "Name");
  EXPECT_EQ(copy.adviseType, 6);
  EXPECT_EQ(copy.lastField, 99);
}

}  // namespace
