/*
 * Drives the scan engine through its exported C calls and checks return values, the last error,
 * the log and what stays loaded afterwards. The fixture writes sample definitions and installs a
 * factory for fake passes; a scan then runs those fakes, and the file fake reports a threat back
 * through the engine's own callback. Tests and fakes share file-level state: a per-thread list of
 * the passes that ran, and atomic switches a test sets before a scan and resets after it. An open
 * gives the calling thread a share of the engine and a close gives it up, so the threading tests
 * depend on which thread does which. The last two tests load the built library and look up its
 * symbols instead.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/EngineFrame.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/results/ScanErrors.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "include/Qdte.h"
#include "outside/lurca/tests/LurcaTestKit.h"
#include "platform/errors.h"
#include "engine/api/tests/ExportsMachine.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/ThreadState.h"
#include "platform/text.h"
#include "platform/testkit/WaitUntil.h"

namespace {

// What the fake passes of this thread did.
thread_local std::vector<std::string> tRan;
// Set by a test: what the file pass does besides reporting one trace.
std::atomic<bool> gSendEvents{false};
// Makes the file pass ask the holder thread for its close and then wait until that thread sleeps
// or has ended.
std::atomic<bool> gCloseDuringScan{false};
// Written by the file pass while the close is pending and read by the test after the holder is
// joined.
std::atomic<bool> gCoreSeenDuringClose{false};
// The signal the holder thread waits for before it closes. The file pass sets it; the test sets it
// too when the open failed, so that the holder can end and be joined.
std::atomic<bool> gCloseNow{false};
// Stored by the holder before it tries its open. The test waits for the end of that try before it
// scans, so the file pass finds the id already set.
std::atomic<pid_t> gCloser{0};

// One class plays all five passes: the type number picks the stage it announces and the name it
// records, and just the file type goes on to send events and report a threat.
class FakeScanner : public Scanner {
 public:
  explicit FakeScanner(std::uint32_t type) : type_(type) {}
  std::int32_t Scan() override {
    // The type indexes this table and the one in GetName without a check, so it must be 0 to 4.
    // Type 2, for example, announces stage 4 and is named "File".
    static const int kStages[] = {7, 6, 4, 2, 3};
    stage = kStages[type_];
    // Recorded before anything can stop the pass, so a pass that aborts is still in the list. The
    // list belongs to the thread, so a test sees it only for a scan whose passes run on the test's
    // own thread.
    tRan.push_back(GetName());
    NotifyScanStage();
    if (type_ == kFileScanner) {
      if (gSendEvents) {
        // Three events that must end as two error entries: the first two differ only in the case
        // of the path and count as one item, while the third has the same path but another action.
        CommonTrace::GetInstance().SendEngineEvent(34, "C:\\X.EXE", 5);
        CommonTrace::GetInstance().SendEngineEvent(34, "c:\\x.exe", 5);
        CommonTrace::GetInstance().SendEngineEvent(35, "C:\\X.EXE", 5);
      }
      if (gCloseDuringScan) {
        // The engine's last holder closes now; the close must wait for this scan.
        gCloseNow = true;
        WaitAsleep(gCloser.load());  // the close waits, or has ended
        // Looked at only after the wait: by now a close that did not wait for scans would have
        // finished, and the interface would be null.
        gCoreSeenDuringClose = GetLurcaInterface() != nullptr;
      }
      ThreatData threat;
      // The id, the name and the key below are the values RefuseAnsi gets back, so its expected
      // text changes with them.
      threat.threatId = 1002;
      threat.name = "Trojan.Test";
      threat.category = "Trojan";
      FileTrace trace;
      trace.key = "C:\\EVIL.EXE";
      trace.scanner = this;
      // A false answer means the host's detail callback refused to go on. The pass then hands
      // kScanAborted up, which ends the whole scan.
      if (!ReportThreatTraceCb(this, threat, trace)) return kScanAborted;
    }
    return kScanSuccess;
  }
  std::string GetName() const override {
    static const char* kNames[] = {"Rootkit", "Process", "File", "Registry", "Cookie"};
    return kNames[type_];
  }

 private:
  std::uint32_t type_;
};

// The factory given to the engine. Each call returns a new scanner, and the tests neither keep nor
// delete it.
Scanner* MakeFake(std::uint32_t type) { return new FakeScanner(type); }

// Returns a temporary string. Calling c_str() on it inside the argument list is fine because it
// lives until the full call has returned, but the pointer must not be stored.
std::u16string W(std::string_view text) { return platform::Utf8ToUtf16(text); }

// The base fixture brackets this one: its set-up runs first, because the definitions are written
// to a path on its machine, and its tear-down runs last, after the engine is closed.
class EngineApiTest : public ExportsMachine {
 protected:
  void SetUp() override {
    ExportsMachine::SetUp();
    lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Engine"), lurca::testkit::SampleDefinitions());
    EngineContextParts parts;
    parts.makeScanner = &MakeFake;
    // Installed before a test makes its first export call, so that a context made by an open, or
    // on first use by a scan, gets the fake passes.
    SetEngineContextParts(parts);
    // The tests run one after another on the same thread, so without this the list would still
    // hold the passes of the test before.
    tRan.clear();
  }
  void TearDown() override {
    // The close comes first, while the fake factory is still in place. It is also called after
    // tests that have closed already or never opened. The callbacks and the ignored threats are
    // not set through the fixture's context, so they are reset by hand to keep one test's settings
    // from reaching the next.
    QdfwCloseDuviroDigine();
    SetEngineContextParts({});
    SetScanStageEntry(nullptr);
    SetScanDetailEntry(nullptr);
    ScannerOptions::ClearIgnoredThreats();
    ExportsMachine::TearDown();
  }
  // The quarantine folder need not exist beforehand; EachThreadHasItsOwnOptions checks that it is
  // there after the open.
  bool Open() { return QdfwOpenDuviroDigineW(W("C:\\Engine").c_str(), W("C:\\Quarantine").c_str()) != FALSE; }
};

TEST_F(EngineApiTest, ContextExportsBeforeOpenAnswerFalseAndLeaveTheLastError) {
  // A marker value: if one of the three calls set an error of its own, 1234 would be gone at the
  // check below. Passing false to GetEngineContext asks for a context without making one, so the
  // last check does not create what it looks for.
  platform::SetLastError(1234);
  EXPECT_EQ(QdfwRunScanner(), 0);
  EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ARCHIVES, TRUE), FALSE);
  EXPECT_EQ(QdfwAddPathToScanW(W("C:\\x").c_str()), FALSE);
  EXPECT_EQ(platform::GetLastError(), 1234u);
  EXPECT_EQ(engine_frame::GetEngineContext(false), nullptr);  // none made
}

// The quarantine path is the same one that works in other tests, so the engine folder alone fails
// the open. Neither a context nor the quarantine folder may be remembered afterwards.
TEST_F(EngineApiTest, OpenWithMissingEngineFolderFailsWithoutContext) {
  EXPECT_EQ(QdfwOpenDuviroDigineW(W("C:\\Nowhere").c_str(), W("C:\\Quarantine").c_str()), FALSE);
  EXPECT_EQ(engine_frame::GetEngineContext(false), nullptr);
  EXPECT_EQ(engine_frame::GetQuarantineFolder(), "");
}

// Guards the appends made by the callback, which may come from the thread that runs the open. The
// test itself clears the text before it installs the callback and reads it after taking the
// callback out.
std::mutex gLogMutex;
std::string gLogText;
QDFW_BOOL KeepLogLine(const char*, int32_t, const char* line) {
  std::lock_guard lock(gLogMutex);
  gLogText += std::string(line) + "\n";
  return TRUE;
}

// Definitions that are there but do not load fail the open, with the reason in the log
// and in the last error; a pipe in their place is refused at once, never waited on.
TEST_F(EngineApiTest, DefinitionsThatDoNotLoadFailTheOpen) {
  // Kept in memory because the cases destroy the file. It supplies the first half for the
  // truncated case, the bytes that release a stuck reader, and the mended file at the end.
  const std::string good = ReadHostFile("C:\\Engine\\lurca.def");
  const std::string definitions = HostPath("C:\\Engine\\lurca.def");
  // The make functions capture the fixture and the two strings above by reference, so they may run
  // only inside this test.
  struct Case {
    const char* name;
    std::function<void()> make;
    DWORD error;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"truncated", [&] { WriteHostFile("C:\\Engine\\lurca.def", good.substr(0, good.size() / 2)); },
       ERROR_INVALID_DATA, "bad definitions"},
      {"garbage",
       [&] {
         // The length is passed because the bytes contain a zero, where a plain C string would
         // end; 11 is the ten written bytes plus the literal's closing zero. The literal is split
         // because the E would otherwise be read as another hex digit of the escape before it.
         WriteHostFile("C:\\Engine\\lurca.def", std::string("\x7f"
                                                            "ELF\x02\x01\x01\0\xff\xfe",
                                                            11));
       },
       ERROR_INVALID_DATA, "bad definitions"},
      {"empty", [&] { WriteHostFile("C:\\Engine\\lurca.def", ""); }, ERROR_INVALID_DATA, "bad definitions"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(definitions.c_str(), 0600), 0); }, ERROR_ACCESS_DENIED,
       "cannot read the definitions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left: mkfifo fails if the name is taken. A file that is not
    // there makes remove answer false, not throw.
    std::filesystem::remove(definitions);
    std::filesystem::remove(HostPath("C:\\Engine\\lurca.img"));
    c.make();
    gLogText.clear();
    QdfwSetLoggerCallbackA(&KeepLogLine);
    platform::SetLastError(0);
    // On a thread of its own, so a pipe that held the open could still be let go.
    auto open = std::async(std::launch::async, [&] {
      // The last error is read on the thread that made the open, right after it, and carried back
      // with the result, since the test's thread need not see the same value.
      const bool opened = Open();
      return std::make_pair(opened, platform::GetLastError());
    });
    // A stuck open must not hang the whole run: get() below, and even the destructor of a future
    // from std::async, would wait for it without limit. Opening the pipe for writing wakes a
    // reader blocked on it.
    if (open.wait_for(hwtest::kWaitLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits on the pipe";
      std::ofstream(definitions) << good;  // a writer lets the reader go
    }
    const auto [opened, error] = open.get();
    QdfwSetLoggerCallbackA(nullptr);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, c.error);
    EXPECT_THAT(gLogText, ::testing::HasSubstr(c.logged));
    EXPECT_THAT(gLogText, ::testing::HasSubstr("lurca.def"));
    // The quarantine path was good in each case, yet a failed open must not keep it, nor leave an
    // interface behind.
    EXPECT_EQ(GetLurcaInterface(), nullptr);
    EXPECT_EQ(engine_frame::GetQuarantineFolder(), "");
  }
  // Mended definitions open again.
  std::filesystem::remove(definitions);
  WriteHostFile("C:\\Engine\\lurca.def", good);
  EXPECT_TRUE(Open());
}

// A quarantine folder the host names must be usable: the open fails rather than put
// quarantined data elsewhere.
TEST_F(EngineApiTest, AnUnusableQuarantineFolderFailsTheOpen) {
  WriteHostFile("C:\\Taken", "a file where the folder should be");
  platform::SetLastError(0);
  EXPECT_EQ(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Taken"), FALSE);
  // The same number answers an overlong scan path and threat id 0 in
  // OptionErrorsThroughTheExports.
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_EQ(GetLurcaInterface(), nullptr);
  EXPECT_EQ(engine_frame::GetEngineContext(false), nullptr);
}

TEST_F(EngineApiTest, EachThreadHasItsOwnOptions) {
  ASSERT_TRUE(Open());
  EXPECT_TRUE(HostFileExists("C:\\Quarantine"));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_ARCHIVES, TRUE));
  // Starts as the opposite of the expected answer, so FALSE can only have come from the call. The
  // new thread has not opened the engine and still gets a context of its own, with the option at
  // its default.
  QDFW_BOOL other = TRUE;
  std::thread([&] { EXPECT_TRUE(QdfwGetScanOption(QDFW_SCAN_ARCHIVES, &other)); }).join();
  EXPECT_EQ(other, FALSE);
  QDFW_BOOL mine = FALSE;
  ASSERT_TRUE(QdfwGetScanOption(QDFW_SCAN_ARCHIVES, &mine));
  EXPECT_EQ(mine, TRUE);
  // A second open on this thread keeps the folders and starts a fresh context.
  ASSERT_TRUE(QdfwOpenDuviroDigineA("C:\\Other", "C:\\Q2"));
  ASSERT_TRUE(QdfwGetScanOption(QDFW_SCAN_ARCHIVES, &mine));
  EXPECT_EQ(mine, FALSE);
  // C:\Q2 was passed over: while the engine is open, a further open succeeds but does not change
  // the folders.
  EXPECT_EQ(engine_frame::GetQuarantineFolder(), "C:\\Quarantine");
}

// The rootkit engine is looked for beside the program (the build puts it there); the
// program's folder is made a drive of the machine so the engine sees it.
TEST_F(EngineApiTest, RootkitOptionLoadsTheEngineBesideTheProgramAndUnloadsIt) {
  // Resolves the link to the running test program, so the folder is right whatever directory the
  // test was started from.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  // Adds a line of the form "P: folder" to the machine's list of drives. The reload must follow,
  // and both must come before the open, for the new drive to be known when the engine is looked
  // for.
  std::ofstream(root_ + "/drives", std::ios::app) << "P: " << program << "\n";
  ReloadMachine();
  ASSERT_TRUE(Open());
  // The open alone does not load the rootkit engine; setting the option does.
  ASSERT_EQ(GetQDREInterface(), nullptr);
  EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, TRUE), TRUE);
  ASSERT_NE(GetQDREInterface(), nullptr);
  EXPECT_NE(GetRootkitEngineEntry(), nullptr);
  BOOL on = FALSE;
  EXPECT_TRUE(QdfwGetScanOption(QDFW_SCAN_ROOTKITS, &on));
  EXPECT_EQ(on, TRUE);
  // Another thread that turns the option on and off again leaves it to this one.
  std::thread([] {
    // The hold on the loaded engine is counted per thread. FALSE here gives back this thread's
    // hold alone, and the second TRUE is left standing on purpose so that the end of the thread
    // has to release it.
    EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, TRUE), TRUE);
    EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, FALSE), TRUE);
    EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, TRUE), TRUE);  // and its end lets go
  }).join();
  EXPECT_NE(GetQDREInterface(), nullptr);
  // The last hold goes here. Had the other thread's end not released its own, the interface would
  // still be set at the next check.
  EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, FALSE), TRUE);
  EXPECT_EQ(GetQDREInterface(), nullptr);
  EXPECT_EQ(GetRootkitEngineEntry(), nullptr);
  // The close unloads an engine still loaded.
  EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, TRUE), TRUE);
  QdfwCloseDuviroDigine();
  EXPECT_EQ(GetQDREInterface(), nullptr);
}

TEST_F(EngineApiTest, OptionErrorsThroughTheExports) {
  ASSERT_TRUE(Open());
  struct Case {
    QdfwScanOption option;
    DWORD error;
  };
  // Numbers far outside the table too: a C host may pass any.
  for (const Case& c : {Case{static_cast<QdfwScanOption>(5), 16002u}, Case{static_cast<QdfwScanOption>(37), 16002u},
                        Case{static_cast<QdfwScanOption>(1000), 16002u}, Case{static_cast<QdfwScanOption>(-1), 16002u},
                        Case{static_cast<QdfwScanOption>(INT32_MIN), 16002u}}) {
    // Reset before each of the two calls, so the code checked afterwards comes from that call and
    // not from the one before.
    platform::SetLastError(0);
    QDFW_BOOL value = FALSE;
    EXPECT_EQ(QdfwGetScanOption(c.option, &value), FALSE);
    EXPECT_EQ(platform::GetLastError(), c.error);
    platform::SetLastError(0);
    EXPECT_EQ(QdfwSetScanOption(c.option, TRUE), FALSE);
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
  platform::SetLastError(0);
  // Three characters of drive and 258 letters make 261, one more than is accepted. Cut to 260
  // characters, the same path is taken below.
  const std::string tooLong = "C:\\" + std::string(258, 'a');
  EXPECT_EQ(QdfwAddPathToScanW(W(tooLong).c_str()), FALSE);
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_EQ(QdfwAddPathToScanA(tooLong.substr(0, 260).c_str()), TRUE);
  // No rootkit engine in this build: the option stays off.
  EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, TRUE), FALSE);
  EXPECT_EQ(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, FALSE), TRUE);
  platform::SetLastError(0);
  EXPECT_EQ(QdfwAddIgnoredThreat(0), FALSE);
  EXPECT_EQ(platform::GetLastError(), 16007u);
}

TEST_F(EngineApiTest, ScanRunsThePassesInOrder) {
  ASSERT_TRUE(Open());
  // The file pass reports its threat here too, but with no detail callback set nothing refuses it,
  // so the scan goes on through types 0 to 4.
  EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  EXPECT_EQ(tRan, (std::vector<std::string>{"Rootkit", "Process", "File", "Registry", "Cookie"}));
}

// Nothing clears this list, so whoever reads it gets the stages of each scan recorded since the
// program started.
std::vector<int>& Stages() {
  static std::vector<int> stages;
  return stages;
}
QDFW_BOOL RecordStage(int32_t stage) {
  Stages().push_back(stage);
  return TRUE;
}
// For scans on several threads at once: RecordStage pushes into one unguarded vector, while this
// one touches no shared state.
QDFW_BOOL RecordStageQuiet(int32_t) { return TRUE; }
// Counted apart so that the test can tell which of the two detail callbacks the scan really
// called.
std::atomic<int> gWideCalls{0}, gAnsiCalls{0};
std::string gAnsiName;
QDFW_BOOL RefuseWide(int32_t, int32_t, const QDFW_WCHAR*, const QDFW_WCHAR*, const QDFW_WCHAR*, int32_t, int32_t,
                     int32_t) {
  ++gWideCalls;
  return FALSE;
}
// Joins the arguments with bars so that one comparison checks them all, in the order name, item,
// threat id, stage, found. The FALSE it returns is what aborts the scan.
QDFW_BOOL RefuseAnsi(int32_t stage, int32_t, const char* name, const char* item, const char*, int32_t threatId, int32_t,
                     int32_t found) {
  ++gAnsiCalls;
  gAnsiName = std::string(name) + "|" + item + "|" + std::to_string(threatId) + "|" + std::to_string(stage) + "|" +
              std::to_string(found);
  return FALSE;
}

TEST_F(EngineApiTest, DetailCallbackFalseAbortsAndLaterPassesDoNotRun) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(QdfwSetScanProgressStateCallback(&RecordStage));
  ASSERT_TRUE(QdfwSetScanProgressDetailCallbackW(&RefuseWide));
  ASSERT_TRUE(QdfwSetScanProgressDetailCallbackA(&RefuseAnsi));  // replaces the wide one
  // The refusal travels from RefuseAnsi through ReportThreatTraceCb to the file pass, whose
  // kScanAborted becomes the result of the export. Types 0, 1 and 2 have announced stages 7, 6 and
  // 4 by then; the registry and cookie passes do not start.
  EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_ABORTED);
  EXPECT_EQ(tRan, (std::vector<std::string>{"Rootkit", "Process", "File"}));
  EXPECT_EQ(Stages(), (std::vector<int>{7, 6, 4}));
  EXPECT_EQ(gWideCalls.load(), 0);
  EXPECT_EQ(gAnsiCalls.load(), 1);
  EXPECT_EQ(gAnsiName, "Trojan.Test|C:\\EVIL.EXE|1002|4|1");
  // Without a detail callback the adapter answers TRUE and the scan runs to its end.
  ASSERT_TRUE(QdfwSetScanProgressDetailCallbackA(nullptr));
  // The first scan left three names on this thread; without the clear the second would bring the
  // count to 8 instead of 5.
  tRan.clear();
  EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  EXPECT_EQ(tRan.size(), 5u);
}

TEST_F(EngineApiTest, EngineEventsBecomeOneErrorEntryPerActionAndItem) {
  ASSERT_TRUE(Open());
  gSendEvents = true;
  // EXPECT and not ASSERT: after a failure the test must still reach the next line, because the
  // switch is shared by the whole program and would make later scans send events too.
  EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  gSendEvents = false;
  DuviroDigineManager* context = engine_frame::GetEngineContext(false);
  ASSERT_NE(context, nullptr);
  // An ASSERT because the two entries are indexed next. The entry for action 34 keeps the spelling
  // of the event that came first.
  ASSERT_EQ(context->GetScanErrors()->Count(), 2u);
  EXPECT_EQ(context->GetScanErrors()->Errors()[0].GetItem(), "C:\\X.EXE");
  EXPECT_EQ(context->GetScanErrors()->Errors()[1].GetAction(), 35);
  // Outside a scan or clean an event is dropped.
  CommonTrace::GetInstance().SendEngineEvent(36, "HKLM\\X", 0);
  EXPECT_EQ(context->GetScanErrors()->Count(), 2u);
  EXPECT_EQ(context->GetCleanErrors()->Count(), 0u);
}

TEST_F(EngineApiTest, TheLastCloseWaitsForRunningScansOfOtherThreads) {
  // Two flags because a failed open must be told apart from one that is still running: tried is
  // set after opened, so once tried is true the value of opened is final.
  std::atomic<bool> opened{false}, tried{false};
  gCloseNow = false;
  std::thread holder([&] {
    gCloser = ThisThread();
    opened = Open();
    tried = true;
    EXPECT_TRUE(hwtest::WaitUntil([] { return gCloseNow.load(); })) << "the scan to ask for the close";
    QdfwCloseDuviroDigine();
  });
  if (!hwtest::WaitUntil([&] { return tried.load(); }) || !opened.load()) {
    // The holder waits for this flag even when its open failed. It must be joined before FAIL
    // returns from the test, since destroying a thread that is still joinable ends the program.
    gCloseNow = true;
    holder.join();
    FAIL() << "the holder did not open the engine";
  }
  // This thread scans on a context made on first use: it holds no share of the engine.
  gCloseDuringScan = true;
  // During this scan the file pass sets gCloseNow, the holder enters its close and sleeps there,
  // and only the end of the scan lets that close finish. An EXPECT, so that the switch is reset
  // and the holder joined even on failure.
  EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  gCloseDuringScan = false;
  holder.join();
  EXPECT_TRUE(gCoreSeenDuringClose.load());
  EXPECT_EQ(GetLurcaInterface(), nullptr);
  // This thread still has its context from the scan above, but with the engine closed a scan
  // answers 0, as it does before the first open.
  EXPECT_EQ(QdfwRunScanner(), 0);
}

// A close gives up only what its own thread opened: the engine stays while another
// thread that opened it has not closed it, and a thread that ends unclosed lets go too.
TEST_F(EngineApiTest, ACloseLeavesTheEngineToOtherThreadsThatOpenedIt) {
  ASSERT_TRUE(Open());
  // Each thread is joined before the next starts, so the three ways of letting go are tried one at
  // a time while this thread keeps its share. An ASSERT inside a thread's function leaves that
  // function, not the test.
  std::thread([&] {
    ASSERT_TRUE(Open());
    EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
    EXPECT_TRUE(QdfwCloseDuviroDigine());
  }).join();
  std::thread([] {
    EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);  // a context of its own, no share
    // With no share to give up, the close still answers TRUE and leaves the engine to the thread
    // that opened it.
    EXPECT_TRUE(QdfwCloseDuviroDigine());
  }).join();
  std::thread([&] { ASSERT_TRUE(Open()); }).join();  // ends without a close
  EXPECT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  ASSERT_NE(GetLurcaInterface(), nullptr);
  // A second open on this thread takes no second share: one close ends it.
  ASSERT_TRUE(Open());
  EXPECT_TRUE(QdfwCloseDuviroDigine());
  EXPECT_EQ(GetLurcaInterface(), nullptr);
  EXPECT_EQ(QdfwRunScanner(), 0);
}

TEST_F(EngineApiTest, SixteenThreadsOpenScanAndCloseAtOnce) {
  constexpr int kThreads = 16;
  // A starting gate: each thread counts itself in and waits until all 16 are there, so that the
  // opens overlap as much as possible.
  std::atomic<int> ready{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      EXPECT_TRUE(hwtest::WaitUntil([&] { return ready.load() == kThreads; })) << "all threads to start";
      if (!Open()) {
        ++bad;
        return;
      }
      // Neighbours ask for opposite values, thread 3 for TRUE and thread 4 for FALSE, so options
      // shared between threads would show up in the read after the scan. The threat ids run from
      // 100 to 115, one for each thread.
      if (!QdfwSetScanOption(QDFW_SCAN_ARCHIVES, (i % 2) != 0 ? TRUE : FALSE) ||
          !QdfwAddPathToScanA(("C:\\T" + std::to_string(i)).c_str()) || !QdfwAddIgnoredThreat(100 + i) ||
          !QdfwSetScanProgressStateCallback(&RecordStageQuiet))
        ++bad;
      // Another thread's close never takes the engine from this one.
      if (QdfwRunScanner() != QDFW_SCANNING_SUCCESS) ++bad;
      QDFW_BOOL archives = FALSE;
      if (QdfwGetScanOption(QDFW_SCAN_ARCHIVES, &archives) && archives != ((i % 2) != 0 ? TRUE : FALSE)) ++bad;
      QdfwCloseDuviroDigine();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Read after all the joins, when no thread can add to it. The engine must be gone as well, since
  // each thread that opened it has closed it.
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(GetLurcaInterface(), nullptr);
}

TEST(QdteLibraryTest, ExportsTheCFunctionsOnly) {
  // RTLD_NOW resolves the library's function references at load, so a missing one fails here and
  // not at a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
  // afterwards.
  void* library = dlopen(QDTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"QdfwOpenDuviroDigineW", "QdfwOpenDuviroDigineA", "QdfwCloseDuviroDigine",
                           "QdfwSetScanOption", "QdfwGetScanOption", "QdfwAddPathToScanW", "QdfwRunScanner",
                           "QdfwSetLoggerCallbackW", "QdfwSetLoggerCallbackA", "QdfwSetDebugLoggingW"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(library, "_Z18GetLurcaInterfacev"), nullptr);
  // The mangled form of engine_frame::GetEngineContext(bool). It spells out the namespace, the
  // name and the parameter type, so it has to follow the declaration when that changes.
  EXPECT_EQ(dlsym(library, "_ZN12engine_frame16GetEngineContextEb"), nullptr);
  dlclose(library);
}

TEST(QdteLibraryTest, ExportsTheWholeCatalogue) {
  void* library = dlopen(QDTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* const names[] = {"QdfwAddIgnoredThreat",
                               "QdfwAddPathToScanA",
                               "QdfwAddPathToScanW",
                               "QdfwAddThreatCategoryActionA",
                               "QdfwAddThreatCategoryActionW",
                               "QdfwAddUserKnownEntity",
                               "QdfwApplyDefinitionUpdateA",
                               "QdfwApplyDefinitionUpdateW",
                               "QdfwClearIgnoredThreats",
                               "QdfwClearPathsToScan",
                               "QdfwClearThreatCategoryActions",
                               "QdfwClearUserKnownEntityList",
                               "QdfwCloseDuviroDigine",
                               "QdfwDeleteThreatA",
                               "QdfwDeleteThreatW",
                               "QdfwDetectThreatInBuf",
                               "QdfwEnableAV",
                               "QdfwEncryptFileA",
                               "QdfwEncryptFileW",
                               "QdfwFindNextThreatId",
                               "QdfwFreeBuffer",
                               "QdfwGetBootTimeRegistrationStatus",
                               "QdfwGetCleanerResultsA",
                               "QdfwGetCleanerResultsSizeA",
                               "QdfwGetCleanerResultsSizeW",
                               "QdfwGetCleanerResultsW",
                               "QdfwGetDefReleaseDateA",
                               "QdfwGetDefReleaseDateW",
                               "QdfwGetDefVersionA",
                               "QdfwGetDefVersionW",
                               "QdfwGetFileSignatureA",
                               "QdfwGetFileSignatureW",
                               "QdfwGetLowRiskThreatDetection",
                               "QdfwGetQuarantineFolderA",
                               "QdfwGetQuarantineFolderW",
                               "QdfwGetQuarantineHistoryA",
                               "QdfwGetQuarantineHistorySizeA",
                               "QdfwGetQuarantineHistorySizeW",
                               "QdfwGetQuarantineHistoryW",
                               "QdfwGetQuarantineRecordA",
                               "QdfwGetQuarantineRecordSizeA",
                               "QdfwGetQuarantineRecordSizeW",
                               "QdfwGetQuarantineRecordW",
                               "QdfwGetScanOption",
                               "QdfwGetScannerResultsA",
                               "QdfwGetScannerResultsSizeA",
                               "QdfwGetScannerResultsSizeW",
                               "QdfwGetScannerResultsW",
                               "QdfwIsAVEnabled",
                               "QdfwIsCleaning",
                               "QdfwIsScanning",
                               "QdfwOpenDuviroDigineA",
                               "QdfwOpenDuviroDigineW",
                               "QdfwPurgeQuarantine",
                               "QdfwQuarantineBufferA",
                               "QdfwQuarantineBufferW",
                               "QdfwQuarantineFile2A",
                               "QdfwQuarantineFile2W",
                               "QdfwQuarantineFileA",
                               "QdfwQuarantineFileAsync",
                               "QdfwQuarantineFileW",
                               "QdfwQueryQuarantineIDA",
                               "QdfwQueryQuarantineIDW",
                               "QdfwQueryThreatDataA",
                               "QdfwQueryThreatDataW",
                               "QdfwRegisterBootTimeScanner",
                               "QdfwResetScanOptions",
                               "QdfwRunCleanerA",
                               "QdfwRunCleanerW",
                               "QdfwRunScanner",
                               "QdfwScanBuffer",
                               "QdfwScanFileTrace",
                               "QdfwScanRegistryTrace",
                               "QdfwSetCleanerProgressCallbackA",
                               "QdfwSetCleanerProgressCallbackW",
                               "QdfwSetDebugLoggingA",
                               "QdfwSetDebugLoggingW",
                               "QdfwSetLoggerCallbackA",
                               "QdfwSetLoggerCallbackW",
                               "QdfwSetLowRiskThreatDetection",
                               "QdfwSetQuarantineActionCallbackA",
                               "QdfwSetQuarantineActionCallbackW",
                               "QdfwSetScanDescriptionA",
                               "QdfwSetScanDescriptionW",
                               "QdfwSetScanOption",
                               "QdfwSetScanProgressDetailCallbackA",
                               "QdfwSetScanProgressDetailCallbackW",
                               "QdfwSetScanProgressStateCallback",
                               "QdfwUnRegisterBootTimeScanner",
                               "QdfwUnquarantineThreatA",
                               "QdfwUnquarantineThreatW"};
  // The loop below cannot notice a name that was dropped from the list, but this count does. A new
  // export needs both its name above and a higher number here.
  EXPECT_EQ(std::size(names), 91u);
  // EXPECT lets the loop run to its end, so one run reports each missing name.
  for (const char* name : names) EXPECT_NE(dlsym(library, name), nullptr) << name;
  // The scanner and cleaner results size calls are one function.
  EXPECT_EQ(dlsym(library, "QdfwGetScannerResultsSizeW"), dlsym(library, "QdfwGetCleanerResultsSizeW"));
  dlclose(library);
}

}  // namespace
