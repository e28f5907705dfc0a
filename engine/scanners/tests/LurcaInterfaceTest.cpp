// The adapter driving the real core from the engine folder of a test machine.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/tests/CoreFixture.h"
#include "outside/lurca/defs/Definitions.h"
#include "platform/testkit/WaitUntil.h"

namespace {

using lurca::testkit::kHashedContent;
using lurca::testkit::kPatternBytes;

class LurcaInterfaceTest : public CoreFixture {};

TEST_F(LurcaInterfaceTest, LoadsTheCoreOnlyFromTheEngineFolder) {
  LurcaInterface lurca;
  EXPECT_FALSE(lurca.InitLurcaEnv(""));
  EXPECT_TRUE(Logged("LurcaInterface::InitLurcaEnv: bad idx path"));
  EXPECT_FALSE(lurca.InitLurcaEnv("C:\\Missing"));
  EXPECT_TRUE(Logged("LurcaInterface::InitLurcaEnv: Lurca folder<C:\\Missing> is invalid"));
  EXPECT_TRUE(Logged("Lurca initialization error=<Success>, lurcaDir=<C:\\Missing>"));
  // A folder without the core fails even though a core is loadable elsewhere.
  std::filesystem::create_directories(HostPath("C:\\Empty"));
  EXPECT_FALSE(lurca.InitLurcaEnv("C:\\Empty"));
  EXPECT_TRUE(Logged("Failed to load  lurca dll, errCode<126> lurcaDir<C:\\Empty> is invalid"));
  // After three failed attempts the object still holds neither a dispatcher nor a folder, so a
  // failed call leaves nothing half set.
  EXPECT_EQ(lurca.Dispatcher(), nullptr);
  EXPECT_TRUE(lurca.CoreFolder().empty());
}

TEST_F(LurcaInterfaceTest, WithoutDefinitionsScansAreRefusedUntilAnUpdateStartsTheCore) {
  // Opening succeeds although startup failed: missing definitions are logged and passed over, so
  // that the loaded core can still take an update.
  ASSERT_TRUE(OpenCore(false));  // loaded, not started
  EXPECT_FALSE(lurca_->IsStarted());
  EXPECT_TRUE(Logged("Lurca startup error=<Definition file not found>, lurcaDir=<C:\\Engine>; ignoring it"));
  DetectionResult result;
  EXPECT_EQ(lurca_->DetectThreatInBuf(&LurcaDispositionObjectCb, 0x23, "x", kHashedContent.data(),
                                      static_cast<std::uint32_t>(kHashedContent.size()), &result, nullptr),
            0u);
  // A refused scan returns 0, just like a scan that finds nothing; only coreResult tells the two
  // apart.
  EXPECT_EQ(result.coreResult, LURCA_RC_NOT_INITIALIZED);

  lurca::testkit::WriteSignedFile(HostPath("C:\\Updates\\full.upd"),
                                  lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(300)));
  ASSERT_TRUE(lurca_->ApplyDefinitionUpdate("C:\\Updates\\full.upd"));
  lurca_->SetStarted(true);  // as the update export does
  // Same content and flags as the refused call above, so the update and the started flag alone
  // account for the different answer.
  EXPECT_EQ(lurca_->DetectThreatInBuf(&LurcaDispositionObjectCb, 0x23, "x", kHashedContent.data(),
                                      static_cast<std::uint32_t>(kHashedContent.size()), &result, nullptr),
            lurca::testkit::kHashedThreat);
  std::string version;
  ASSERT_TRUE(lurca_->GetDefsVersion(version));
  EXPECT_EQ(version, "300");

  EXPECT_FALSE(lurca_->ApplyDefinitionUpdate("C:\\Updates\\missing.upd"));
  EXPECT_TRUE(Logged(
      "Lurca update error=<Definition file not found>, lurcaDir=<C:\\Engine> defFile=<C:\\Updates\\missing.upd>"));
  EXPECT_FALSE(lurca_->ApplyDefinitionUpdate(""));
  EXPECT_TRUE(Logged("bad incr def file"));
}

// The core builds an update aside: a scan in flight neither holds it back nor fails for it.
TEST_F(LurcaInterfaceTest, AnUpdateDuringAScanAppliesAndTheScanEnds) {
  ASSERT_TRUE(OpenCore());
  lurca::testkit::WriteSignedFile(HostPath("C:\\Updates\\full.upd"),
                                  lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(300)));
  // The lambda below is passed as a plain callback and captures nothing, so what it shares with
  // the test has to be static.
  static std::mutex mutex;
  static std::condition_variable cv;
  static int stage = 0;
  // Statics keep their value between runs in one process, and a leftover 2 would let the scan
  // through without waiting.
  stage = 0;
  std::thread scan([this] {
    DetectionResult result;
    // The content "held scan" is 9 bytes long. Stage 1 means that the scan sits in its verdict
    // callback, stage 2 that it may go on.
    lurca_->DetectThreatInBuf(
        [](int phase, LurcaObjectDescriptor* d) {
          d->stop = 0;
          // Only the verdict phase is held; in earlier phases the callback just lets the scan
          // continue.
          if (phase != LURCA_PHASE_VERDICT) return;
          std::unique_lock lock(mutex);
          stage = 1;
          cv.notify_all();
          EXPECT_TRUE(cv.wait_for(lock, hwtest::kWaitLimit, [] { return stage == 2; })) << "the test to let go";
        },
        0x23, "held", "held scan", 9, &result, nullptr);
  });
  {
    std::unique_lock lock(mutex);
    // EXPECT rather than ASSERT: an early return here would destroy a thread that is still
    // joinable, which ends the whole process.
    EXPECT_TRUE(cv.wait_for(lock, hwtest::kWaitLimit, [] { return stage == 1; })) << "the scan to reach its verdict";
  }
  // The scan is still parked at stage 1. An update that waited for it would block until the
  // callback's own wait ran out and reported a failure.
  EXPECT_TRUE(lurca_->ApplyDefinitionUpdate("C:\\Updates\\full.upd"));
  EXPECT_FALSE(Logged("Lurca update error=<Core locked>"));
  {
    std::lock_guard lock(mutex);
    stage = 2;
    cv.notify_all();
  }
  scan.join();
}

TEST_F(LurcaInterfaceTest, WalkingThreatIdsFromZeroListsEveryThreatOnce) {
  ASSERT_TRUE(OpenCore());
  std::vector<std::uint32_t> walked;
  // The same variable is input and output, so each id found seeds the next search. The cap of 100
  // ends the loop if the walk ever runs in a circle.
  std::uint32_t id = 0;
  while (lurca_->FindNextThreatId(id, &id) && walked.size() < 100) walked.push_back(id);
  std::vector<std::uint32_t> expected;
  for (const auto& [threat, record] : lurca::testkit::SampleDefinitions().threats) expected.push_back(threat);
  // Comparing whole vectors checks the order too, and catches an id that is skipped or listed
  // twice.
  EXPECT_EQ(walked, expected);
  EXPECT_TRUE(Logged("LURCA_EV_GET_NEXT_KEY failed, prevThreatId=4150696"));  // the walk's end
}

TEST_F(LurcaInterfaceTest, DefinitionQueries) {
  ASSERT_TRUE(OpenCore());
  std::string text;
  ASSERT_TRUE(lurca_->GetDefReleaseDate(text));
  EXPECT_EQ(text, "2024-05-15");
  std::uint32_t threatId = 0;
  std::int16_t second = 0;
  EXPECT_TRUE(lurca_->QueryThreatIdFromTrace(LURCA_TRACE_FILE, "\\\\windows\\Evil.exe", &threatId, &second));
  EXPECT_EQ(threatId, lurca::testkit::kHashedThreat);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(lurca_->QueryThreatIdFromTrace(LURCA_TRACE_COOKIE, "other.example", &threatId, &second));
  // The id still held the threat from the successful lookup, so a failed lookup must write 0 to
  // it.
  EXPECT_EQ(threatId, 0u);

  // ThreatData is given no interface, so it has to find the published one; this must come before
  // PopulateFromDefs.
  PublishLurcaInterface(lurca_.get());
  ThreatData data;
  ASSERT_TRUE(data.PopulateFromDefs(lurca::testkit::kHashedThreat));
  EXPECT_EQ(data.name, "Trojan.Hashed");
  EXPECT_EQ(data.category, "Trojan");
  EXPECT_EQ(data.type, "Downloader");
  EXPECT_EQ(data.description, "Downloads other threats.");
  EXPECT_EQ(data.author, "Unknown");
  EXPECT_EQ(data.authorURL, "http://example.invalid/trojan");
  EXPECT_EQ(data.level, 4);
  EXPECT_EQ(data.adviseType, 6);
  EXPECT_EQ(data.advice, "Quarantine it.\nThen reboot.");
  // The flag does not follow the wording of the advice, which does mention quarantine.
  EXPECT_FALSE(data.canQuarantine);
  EXPECT_EQ(data.customData, "custom-1");
  EXPECT_EQ(data.optionalScan, 1);
  ThreatData unknown;
  EXPECT_FALSE(unknown.PopulateFromDefs(424242));
  EXPECT_TRUE(Logged("ThreatData::PopulateFromDefs: LURCA_EV_QUERY_THREAT_DATA failed"));
  EXPECT_EQ(unknown.threatId, 0u);

  WriteHostFile("C:\\Engine\\good.bin", lurca::testkit::kGoodContent);
  WriteHostFile("C:\\Engine\\bad.bin", kHashedContent);
  QdfwCRC8 signature;
  EXPECT_TRUE(lurca_->QueryWhiteList("C:\\Engine\\good.bin", &signature));
  EXPECT_NE(signature, QdfwCRC8{});
  // The signature pointer is optional: a caller who wants only the yes or no passes null.
  EXPECT_FALSE(lurca_->QueryWhiteList("C:\\Engine\\bad.bin", nullptr));
}

TEST_F(LurcaInterfaceTest, TraceBuffersAndTheHeuristicTest) {
  ASSERT_TRUE(OpenCore());
  CountEvents();
  const std::string image = "MZ....." + kPatternBytes + ".....";
  EXPECT_EQ(lurca_->DetectThreatInTraceBuf(4, image.data(), static_cast<std::uint32_t>(image.size()), nullptr, "x"),
            0u);
  // Type 4 is turned away by the adapter itself: no object request reaches the core, as the event
  // count shows.
  EXPECT_EQ(EventCount(LURCA_EV_PROCESS_OBJECT), 0);
  EXPECT_TRUE(Logged("unsupported trace type=4."));
  for (std::uint32_t type : {2u, 19u, 20u}) {
    EXPECT_EQ(lurca_->DetectThreatInTraceBuf(type, image.data(), static_cast<std::uint32_t>(image.size()), nullptr,
                                             "x"),
              lurca::testkit::kPatternThreat)
        << type;
  }
  const std::string suspicious = "...." + lurca::testkit::kSuspiciousBytes;
  EXPECT_TRUE(lurca_->IsSuspiciousBuf(suspicious.data(), static_cast<std::uint32_t>(suspicious.size()), "x"));
  // Bytes that match a known pattern are not suspicious by themselves; detection and this
  // heuristic answer separately.
  EXPECT_FALSE(lurca_->IsSuspiciousBuf(image.data(), static_cast<std::uint32_t>(image.size()), "x"));
  WriteHostFile("C:\\Engine\\s.bin", suspicious);
  EXPECT_TRUE(lurca_->IsSuspiciousFile("C:\\Engine\\s.bin"));
  // A file that cannot be scanned also gives false, and only the log line tells it from an
  // unsuspicious one.
  EXPECT_FALSE(lurca_->IsSuspiciousFile("C:\\Engine\\missing.bin"));
  EXPECT_TRUE(Logged(
      "LurcaInterface::IsSuspiciousFile: Lurca disposition error=<Operation failed>, file=<C:\\Engine\\missing.bin>"));
}

// Gathers the lines of one walk and limits how many are taken; the default of 1000 is far above
// what these files contain.
struct Walk {
  std::vector<std::string> lines;
  std::size_t stopAfter = 1000;
};
// Returning false ends the walk, but the current line is stored first. With stopAfter at 2, the
// first line gives 1 < 2 and goes on, the second gives 2 < 2 and stops, leaving two lines.
bool Collect(std::string_view line, void* context) {
  auto* walk = static_cast<Walk*>(context);
  walk->lines.emplace_back(line);
  return walk->lines.size() < walk->stopAfter;
}

TEST_F(LurcaInterfaceTest, DefinitionLineFiles) {
  ASSERT_TRUE(OpenCore());
  // Builds little-endian UTF-16 bytes with the mark FF FE in front, which tells the reader how to
  // decode the file.
  auto utf16 = [](std::string_view text) {
    const std::vector<std::uint8_t> bytes = platform::Utf8ToUtf16Le(text, false);
    return std::string("\xFF\xFE", 2) + std::string(bytes.begin(), bytes.end());
  };
  const std::string longLine(kMaxDefinitionLine, 'L');  // with its line feed one unit too many
  // One unit shorter, so that together with its line feed it fills the limit exactly and is kept.
  const std::string fitting(kMaxDefinitionLine - 1, 'F');
  // Expected lines keep their line feed but lose the carriage return before it, and a last line
  // without a line end is delivered as it stands.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"UTF-16 with a mark",
       utf16("%WINDOWS%\\A\r\n\xC3\xA4\xE2\x82\xAC\r\nlast"),
       {"%WINDOWS%\\A\n", "\xC3\xA4\xE2\x82\xAC\n", "last"}},
      {"UTF-8 with a mark", "\xEF\xBB\xBFone\ntwo\n", {"one\n", "two\n"}},
      {"no mark", "one\r\ntwo", {"one\n", "two"}},
      {"over-long line dropped", "a\n" + longLine + "\nb\n", {"a\n", "b\n"}},
      {"over-long UTF-16 line dropped", utf16("a\n" + longLine + "\nb\n"), {"a\n", "b\n"}},
      {"longest line kept", fitting + "\n", {fitting + "\n"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    // The rows share one log, so the message about a dropped line has to be cleared or it would
    // count for the next row.
    Lines().clear();
    WriteHostFile("C:\\Engine\\qscnf.vdx", c.bytes);
    Walk walk;
    EXPECT_TRUE(lurca_->WalkLinesInFile("qscnf.vdx", &Collect, &walk)) << c.what;
    EXPECT_EQ(walk.lines, c.lines) << c.what;
    // In both over-long rows the long line is the second, hence <2>; the other rows must not log
    // the message at all.
    EXPECT_EQ(Logged("Dropped an over-long line<2> of file<C:\\Engine\\qscnf.vdx>"),
              std::string(c.what).find("over-long") != std::string::npos)
        << c.what;
  }
  WriteHostFile("C:\\Engine\\qscnr.vdx", "1\n2\n3\n");
  Walk stopped;
  stopped.stopAfter = 2;
  // Stopping early at the callback's wish counts as success, not as a failed walk.
  EXPECT_TRUE(lurca_->WalkLinesInFile("qscnr.vdx", &Collect, &stopped));
  EXPECT_EQ(stopped.lines.size(), 2u);

  // One collector serves all the refused calls below, so the final check covers them together.
  Walk none;
  EXPECT_FALSE(lurca_->WalkLinesInFile("missing.vdx", &Collect, &none));
  EXPECT_TRUE(Logged("Failed in opening file<C:\\Engine\\missing.vdx> errorCode<2>"));
  // FE FF marks big-endian text, which is refused. The explicit length of 4 is needed because the
  // bytes contain a NUL.
  WriteHostFile("C:\\Engine\\big.vdx", std::string("\xFE\xFF\x00\x41", 4));
  EXPECT_FALSE(lurca_->WalkLinesInFile("big.vdx", &Collect, &none));
  EXPECT_FALSE(lurca_->WalkLinesInFile("", &Collect, &none));
  EXPECT_FALSE(lurca_->WalkLinesInFile("qscnr.vdx", nullptr, &none));
  EXPECT_TRUE(none.lines.empty());
}

}  // namespace

namespace {

// What a remediation callback saw, and how it answers.
struct RemedyProbe {
  int verdictAnswer = LURCA_ANSWER_DISINFECT;
  int backupAnswer = LURCA_RC_SUCCESS;
  std::vector<int> phases;
  // Stays at -1 when the final phase never arrives, which is how the "stopped" row is recognised.
  std::int32_t status = -1;
  std::string cleaned;
};
void RemedyProbeCb(int phase, LurcaObjectDescriptor* d) {
  auto* probe = static_cast<RemedyProbe*>(d->context);
  // The checksum and signature phases are left out of the record, so the expected lists name only
  // the steps that matter to remediation.
  if (phase == LURCA_PHASE_CRC32 || phase == LURCA_PHASE_SIGNATURE) return;
  probe->phases.push_back(phase);
  // The core states how large it believes the descriptor to be; a mismatch would mean that both
  // sides disagree on its layout.
  EXPECT_EQ(d->size, sizeof(LurcaObjectDescriptor));
  if (phase == LURCA_PHASE_VERDICT) {
    // Each question has its own reply field: the verdict is answered through stop, the backup
    // through operationAnswer.
    d->stop = probe->verdictAnswer;
    if (probe->verdictAnswer == LURCA_ANSWER_REPLACE) d->replacementText = u"gone";
  } else if (phase == LURCA_PHASE_BACKUP) {
    d->operationAnswer = probe->backupAnswer;
  } else if (phase == LURCA_PHASE_REMEDIATION_DONE) {
    probe->status = d->status;
    // There is no cleaned buffer unless the repair worked. The bytes are copied by length, since
    // they need not end in a NUL.
    if (d->cleanedBuffer != nullptr)
      probe->cleaned.assign(static_cast<const char*>(d->cleanedBuffer), d->cleanedLength);
  }
}

// The dispatcher has no context argument of its own, so the flags seen by the watcher are kept in
// a static.
std::uint32_t& SeenFlags() {
  static std::uint32_t flags = 0;
  return flags;
}
LurcaEventDispatcherFn& Real() {
  static LurcaEventDispatcherFn real = nullptr;
  return real;
}
// Passes every event on unchanged. The block is read only for object requests, because other
// events may carry a different structure.
unsigned char FlagWatcher(int event, void* block) {
  if (event == LURCA_EV_PROCESS_OBJECT) SeenFlags() = static_cast<LurcaObjectRequest*>(block)->flags;
  return Real()(event, block);
}

TEST_F(LurcaInterfaceTest, RemediationDrivesThePhasesAndCleansOnlyAfterTheBackup) {
  lurca::DefinitionSet set = lurca::testkit::SampleDefinitions();
  set.threats[lurca::testkit::kPatternThreat].fileInfector = true;
  // These are the bytes the repair removes: the infected sample is this pattern followed by "the
  // program", so only "the program" remains.
  set.threats[lurca::testkit::kPatternThreat].repairBytes = kPatternBytes;
  // The changed set has to be in the engine folder before the core opens and loads it.
  lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
  ASSERT_TRUE(OpenCore(false));
  MakeHostFolder("C:\\data");
  const std::string infected = kPatternBytes + "the program";
  const std::vector<int> verdictOnly{LURCA_PHASE_VERDICT};
  const std::vector<int> noBackup{LURCA_PHASE_VERDICT, LURCA_PHASE_REMEDIATION_DONE};
  // The backup question comes before the final phase, so a refusal can still prevent the change.
  // The shorter lists show where remediation ends early.
  const std::vector<int> all{LURCA_PHASE_VERDICT, LURCA_PHASE_BACKUP, LURCA_PHASE_REMEDIATION_DONE};
  // In "marker moved" two extra bytes push the pattern away from the start: the threat is still
  // found, but the repair fails before a backup is requested.
  const struct {
    const char* what;
    std::string content;
    int verdictAnswer, backupAnswer;
    std::vector<int> phases;
    std::int32_t status;
    std::string cleaned;
  } cases[] = {
      {"disinfected", infected, LURCA_ANSWER_DISINFECT, 0, all, LURCA_RC_SUCCESS, "the program"},
      {"content replaced", infected, LURCA_ANSWER_REPLACE, 0, all, LURCA_RC_SUCCESS, "gone"},
      {"backup refused", infected, LURCA_ANSWER_DISINFECT, LURCA_RC_OPERATION_FAILED, all, LURCA_RC_USER_ABORT, ""},
      {"not an infector", infected, LURCA_ANSWER_NOT_INFECTOR, 0, noBackup, LURCA_RC_REMEDIATION_UNAVAILABLE, ""},
      {"stopped", infected, LURCA_ANSWER_STOP, 0, verdictOnly, -1, ""},
      {"marker moved", "xx" + infected, LURCA_ANSWER_DISINFECT, 0, noBackup, LURCA_RC_REPAIR_FAILED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemedyProbe buffer;
    buffer.verdictAnswer = c.verdictAnswer;
    buffer.backupAnswer = c.backupAnswer;
    // True means that the request was carried through, not that anything was cleaned; even the
    // failed repair returns it, and the outcome is in status.
    EXPECT_TRUE(lurca_->RemediateBuffer(c.content.data(), static_cast<std::uint32_t>(c.content.size()), "mem",
                                        &RemedyProbeCb, &buffer));
    EXPECT_EQ(buffer.phases, c.phases);
    EXPECT_EQ(buffer.status, c.status);
    EXPECT_EQ(buffer.cleaned, c.cleaned);

    // Written anew for each row, because a successful row has changed the file.
    WriteHostFile("C:\\data\\f.exe", c.content);
    RemedyProbe file;
    file.verdictAnswer = c.verdictAnswer;
    file.backupAnswer = c.backupAnswer;
    EXPECT_TRUE(lurca_->RemediateFile("C:\\data\\f.exe", false, &RemedyProbeCb, &file));
    EXPECT_EQ(file.phases, c.phases);
    EXPECT_EQ(file.status, c.status);
    // A file is rewritten only on success; after a refusal, a stop or a failed repair it must
    // still hold its original bytes.
    EXPECT_EQ(ReadHostFile("C:\\data\\f.exe"), c.status == LURCA_RC_SUCCESS ? c.cleaned : c.content);
  }

  // The request forms: plain file, archive member, buffer; AV disabled adds 0x200.
  Real() = lurca_->Dispatcher();
  // FlagWatcher forwards through Real(), so the true dispatcher has to be stored there before the
  // watcher is installed.
  lurca_->SetDispatcher(&FlagWatcher);
  RemedyProbe probe;
  lurca_->RemediateFile("C:\\data\\f.exe", false, &RemedyProbeCb, &probe);
  EXPECT_EQ(SeenFlags(), 0x20u | LURCA_OF_REMEDIATE);
  // No such archive was written, so the call fails, but the request has already passed the watcher
  // and its flags can be checked.
  EXPECT_FALSE(lurca_->RemediateFile("C:\\data\\box.zip|x.exe", true, &RemedyProbeCb, &probe));
  EXPECT_EQ(SeenFlags(), static_cast<std::uint32_t>(LURCA_OF_REMEDIATE));
  lurca_->SetAVEnabled(false);
  lurca_->RemediateBuffer(infected.data(), static_cast<std::uint32_t>(infected.size()), "mem", &RemedyProbeCb, &probe);
  EXPECT_EQ(SeenFlags(), 0x23u | LURCA_OF_REMEDIATE | LURCA_OF_AV_DISABLED);
}

}  // namespace
