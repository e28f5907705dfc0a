// The scan worker's runs: the order of the events, prompt answers, stops, pauses, the
// automatic modes, refusals and the starting client leaving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testkit/ThreadState.h"
#include "services/scan/ScanConfiguration.h"
#include "services/scan/ScanControl.h"
#include "services/scan/ScanWorker.h"
#include "services/scan/tests/ScanTestKit.h"

namespace scansvc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;

// Runs a real ScanWorker, driven through ScanControl as bus clients would, against a fake engine,
// a table of profiles and a recorder of events. A test sets the engine and the action first,
// starts a scan in the name of a client such as ":1.5", and may stop, pause or answer it while it
// goes on in the background. WaitIdle is the point after which the engine's records can be read,
// since the run uses the same engine object. The default action 2 makes a run with a listed threat
// wait for an answer, so such a test must give one; actions 0 and 1 go on to cleaning by
// themselves.
class ScanWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.items = {{4, "C:\\Data\\clean.txt"}, {4, "C:\\Data\\eicar.com", "EICAR", "Virus", 5000001}};
    // The document lists the same id the second item reports, with advice 3. Whether a run prompts
    // depends on this document and not on the reported items, so both have to agree for a normal
    // run.
    engine_.scannerDocument = ResultsDocument({{5000001, 3}});
    engine_.cleanItems = {"C:\\Data\\eicar.com"};
    SetAction(2);
  }
  // Sets all three profiles, so a test gets the action whichever kind of scan it starts. Call it
  // before the start.
  void SetAction(int action) {
    for (int profile : {kCustomProfile, kQuickProfile, kDeepProfile}) profiles_.profiles[profile].action = action;
  }
  std::string ScannerArgument() const { return events_.Argument("ScannerResultsReady"); }

  // The worker works on these three objects while a run goes on, so they are declared before it
  // and destroyed after it. The control comes last because it uses the worker.
  FakeEngine engine_;
  TableProfiles profiles_;
  RecordingEvents events_;
  ScanWorker worker_{engine_, profiles_, events_, "C:\\Program"};
  ScanControl control_{worker_, nullptr};
};

TEST_F(ScanWorkerTest, AQuarantiningRunRaisesItsEventsInOrder) {
  SetAction(0);
  ASSERT_TRUE(control_.DoCustomScan(":1.5"));
  ASSERT_TRUE(events_.WaitFor("CleanerResultsReady"));
  // The last event comes before the run is over. The engine's closed flag is safe to read only
  // once the worker is idle.
  ASSERT_TRUE(WaitIdle(worker_));
  const std::string scanner = engine_.scannerDocument;
  // ElementsAre compares the whole list, so an extra, missing or swapped event fails. The threat's
  // event has to follow its own item's, and the scanner's document has to come before the first
  // cleaning event.
  EXPECT_THAT(events_.Lines(),
              ElementsAre("CurrentScanItem 4 C:\\Data\\clean.txt", "CurrentScanItem 4 C:\\Data\\eicar.com",
                          "ThreatDetected EICAR|C:\\Data\\eicar.com|Virus|5000001|2|3",
                          "ScannerResultsReady " + scanner, "CurrentClean C:\\Data\\eicar.com",
                          "QurantinedItem {quarantined} C:\\Data\\eicar.com",
                          "CleanerResultsReady cleaned:" + *engine_.cleanedDocument.value()));
  EXPECT_EQ(engine_.openedDefinitions, "C:\\Program\\Definitions");
  EXPECT_EQ(engine_.openedQuarantine, "C:\\Program\\quarantine");
  EXPECT_TRUE(engine_.closed);
}

// Both modes turn advice 5 into request 3. They differ for advice 1: action 0 requests 3, action 1
// requests -1.
TEST_F(ScanWorkerTest, AutomaticModesRequestQuarantineForAThreatAdvisedIgnoreAlways) {
  const struct {
    int action;
    const char* requested;  // of the threats advised 5 and 1
  } cases[] = {{0, "3,3"}, {1, "3,-1"}};
  for (const auto& c : cases) {
    SetAction(c.action);
    engine_.scannerDocument = ResultsDocument({{7, 5}, {8, 1}});
    // Forgets the first round's document, so the second round cannot pass on it.
    engine_.cleanedDocument.reset();
    ASSERT_TRUE(control_.DoQuickScan(":1.5"));
    ASSERT_TRUE(WaitIdle(worker_));
    // Two levels of optional: the outer one is empty when the cleaner was not called, the inner
    // one when it was called without a document. Both are checked before the double dereference
    // below.
    ASSERT_TRUE(engine_.cleanedDocument.has_value() && engine_.cleanedDocument->has_value());
    const std::string& cleaned = **engine_.cleanedDocument;
    const std::string requested(c.requested);
    // The pair is cut by position: from "3,-1", substr(0, 1) gives "3" for threat 7 and substr(2)
    // gives "-1" for threat 8.
    EXPECT_THAT(cleaned, HasSubstr("id=\"7\" adviseType=\"5\" actionRequested=\"" + requested.substr(0, 1) + "\""));
    EXPECT_THAT(cleaned, HasSubstr("id=\"8\" adviseType=\"1\" actionRequested=\"" + requested.substr(2) + "\""));
  }
}

// An automatic mode has to parse the document to fill in its requests. When that fails the cleaner
// is not called, but the client still gets the closing event, with the document as it was.
TEST_F(ScanWorkerTest, AnUnreadableDocumentInAnAutomaticModeEndsTheRunWithoutCleaning) {
  SetAction(1);
  engine_.scannerDocument = "<not closed";
  ASSERT_TRUE(control_.DoQuickScan(":1.5"));
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_FALSE(engine_.cleanedDocument.has_value());
  EXPECT_EQ(events_.Argument("CleanerResultsReady"), "<not closed");
}

TEST_F(ScanWorkerTest, AFailedScanRaisesBothDocumentsAndCleansNothing) {
  SetAction(0);
  engine_.scanResult = 0;
  engine_.scannerDocument = "";
  ASSERT_TRUE(control_.DoDeepScan(":1.5"));
  ASSERT_TRUE(WaitIdle(worker_));
  // The counts matter here: the expected argument is empty, so the text alone would say little
  // about whether the event came.
  EXPECT_EQ(events_.Count("ScannerResultsReady"), 1);
  EXPECT_EQ(events_.Count("CleanerResultsReady"), 1);
  EXPECT_EQ(events_.Argument("CleanerResultsReady"), "");
  EXPECT_FALSE(engine_.cleanedDocument.has_value());
  EXPECT_TRUE(engine_.closed);
}

// An engine that does not open scans nothing: the client's run ends as a failed scan ends,
// and the worker takes the next one.
TEST_F(ScanWorkerTest, AnEngineThatDoesNotOpenEndsTheRunWithEmptyDocuments) {
  engine_.opens = false;
  bool scanned = false;
  // The hook stays in place for the second run, where the same flag must become true.
  engine_.beforeScan = [&] { scanned = true; };
  ASSERT_TRUE(control_.DoDeepScan(":1.5"));
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_FALSE(scanned);
  EXPECT_TRUE(engine_.paths.empty());
  EXPECT_EQ(events_.Count("ScannerResultsReady"), 1);
  EXPECT_EQ(ScannerArgument(), "");
  EXPECT_EQ(events_.Count("CleanerResultsReady"), 1);
  EXPECT_EQ(events_.Argument("CleanerResultsReady"), "");
  EXPECT_FALSE(engine_.cleanedDocument.has_value());
  // An engine that did not open is not closed either.
  EXPECT_FALSE(engine_.closed);

  engine_.opens = true;
  engine_.scannerDocument = ResultsDocument({});  // nothing found: no prompt to wait for
  ASSERT_TRUE(control_.DoDeepScan(":1.5"));
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_TRUE(scanned);
  // The recorder keeps the events of both runs: one from the failed start and one from this scan.
  EXPECT_EQ(events_.Count("ScannerResultsReady"), 2);
}

TEST_F(ScanWorkerTest, PromptModeWaitsForTheClientsDocumentAndCleansWithIt) {
  ASSERT_TRUE(control_.DoCustomScan(":1.5"));
  ASSERT_TRUE(events_.WaitFor("ScannerResultsReady"));
  control_.ClientLeft(":1.9");  // not the starting client: changes nothing
  control_.RunCleanner(std::string("<client document/>"));
  ASSERT_TRUE(WaitIdle(worker_));
  // A run that had not waited, or had taken the other client's leaving for an answer, would
  // have ended with the scanner's document, and the client's document would be lost.
  EXPECT_EQ(engine_.cleanedDocument, std::optional<std::string>("<client document/>"));
  EXPECT_EQ(events_.Count("CleanerResultsReady"), 1);
  EXPECT_EQ(events_.Argument("CleanerResultsReady"), "cleaned:<client document/>");
}

TEST_F(ScanWorkerTest, PromptRunsEndWithTheScannerDocumentWhenToldOrWhenNothingWasFound) {
  const struct {
    const char* name;
    std::function<void(ScanControl&)> answer;  // after ScannerResultsReady; none: the run ends alone
    bool reported;                             // the engine reported a threat while scanning
  } cases[] = {
      {"StopScannerWithoutClean", [](ScanControl& control) { control.StopScannerWithoutClean(); }, true},
      {"StopScan", [](ScanControl& control) { control.StopScan(); }, true},
      {"starting client left", [](ScanControl& control) { control.ClientLeft(":1.5"); }, true},
      {"nothing found", nullptr, false},
      // The document decides, as it does for the scan dialogs: it lists no threat.
      {"reported, but the document lists none", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine, recorder and worker for each case keep one case's events out of the next.
    // The shared profiles still hold action 2 from SetUp.
    FakeEngine engine;
    engine.items = {{4, "C:\\a"}};
    if (c.reported) engine.items.push_back({4, "C:\\b", "T", "C", 9});
    // The cases with an answer need a listed threat, or the run would end before the answer
    // mattered. The others keep the fake engine's own document.
    if (c.answer) engine.scannerDocument = ResultsDocument({{9, 3}});
    RecordingEvents events;
    ScanWorker worker(engine, profiles_, events, "C:\\Program");
    ScanControl control(worker, nullptr);
    ASSERT_TRUE(control.DoCustomScan(":1.5"));
    ASSERT_TRUE(events.WaitFor("ScannerResultsReady"));
    if (c.answer) c.answer(control);
    // In the cases without an answer this wait is the check itself: a run that prompted would not
    // become idle.
    ASSERT_TRUE(WaitIdle(worker));
    EXPECT_EQ(events.Argument("CleanerResultsReady"), engine.scannerDocument);
    EXPECT_FALSE(engine.cleanedDocument.has_value());
  }
}

TEST_F(ScanWorkerTest, StopScanAbortsAtTheNextItemAndCancelCleanStopsTheCleaner) {
  SetAction(0);
  // Two latches fix the order: the scan reports that it has begun, then waits until the stop has
  // been requested. Without them the three items could be over before StopScan was called.
  Latch scanning, stopped;
  engine_.items = {{4, "C:\\1"}, {4, "C:\\2"}, {4, "C:\\3"}};
  engine_.cleanItems = {"C:\\x", "C:\\y"};
  engine_.beforeScan = [&] {
    scanning.Open();
    stopped.Wait();
  };
  ASSERT_TRUE(control_.DoQuickScan(":1.5"));
  scanning.Wait();
  control_.StopScan();
  stopped.Open();
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_EQ(events_.Count("CurrentScanItem"), 1);  // the first item answers "stop"
  EXPECT_EQ(events_.Count("CleanerResultsReady"), 1);
  EXPECT_EQ(engine_.cleaned.size(), 2u);  // the automatic mode still cleans what was found

  // CancelClean during cleaning: the cleaner stops at its next item, the results still come.
  engine_.beforeScan = nullptr;
  // Drops the two files the first run cleaned, so an empty list below speaks for the second run
  // alone.
  engine_.cleaned.clear();
  // The cancel is called from inside the run, just before cleaning, so it must not wait for that
  // run to end.
  engine_.beforeClean = [this] { control_.CancelClean(); };
  ASSERT_TRUE(control_.DoQuickScan(":1.5"));
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_TRUE(engine_.cleaned.empty());
  EXPECT_EQ(events_.Count("CleanerResultsReady"), 2);
}

TEST_F(ScanWorkerTest, PauseHoldsTheRunUntilEveryPauseIsResumed) {
  SetAction(0);
  // Holds the scan before its first item, so the pauses and the first resume are in place when it
  // goes on.
  HeldScan held(engine_);
  ASSERT_TRUE(control_.DoQuickScan(":1.5"));
  control_.PauseScan();
  control_.PauseScan();
  // Pauses are counted: two pauses and one resume leave one, so the run must still sleep. The
  // second resume brings the count to zero.
  control_.ResumeScan();
  ASSERT_TRUE(held.ReleaseIntoSleep());  // asleep in the pause
  EXPECT_EQ(events_.Count("CurrentScanItem"), 0);
  EXPECT_TRUE(worker_.Running());
  control_.ResumeScan();
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_EQ(events_.Count("CurrentScanItem"), 2);
  EXPECT_EQ(events_.Count("CleanerResultsReady"), 1);
}

TEST_F(ScanWorkerTest, ASecondStartIsRefusedAndTheFirstRunGoesOn) {
  Latch go;
  engine_.beforeScan = [&] { go.Wait(); };
  ASSERT_TRUE(control_.DoQuickScan(":1.5"));
  EXPECT_FALSE(control_.DoQuickScan(":1.6"));
  // The refusal does not depend on the kind of scan: a context scan is turned away like a quick
  // one.
  EXPECT_FALSE(control_.RunContextScanner(":1.6", "C:\\x"));
  EXPECT_TRUE(control_.Busy());
  go.Open();
  ASSERT_TRUE(events_.WaitFor("ScannerResultsReady"));
  control_.StopScannerWithoutClean();
  ASSERT_TRUE(WaitIdle(worker_));
  // One event shows that the refused starts were dropped and not kept for later.
  EXPECT_EQ(events_.Count("ScannerResultsReady"), 1);
  engine_.beforeScan = nullptr;
  EXPECT_TRUE(control_.DoQuickScan(":1.6"));  // the next one starts
  ASSERT_TRUE(events_.WaitFor("ScannerResultsReady"));
  control_.StopScannerWithoutClean();
  EXPECT_TRUE(WaitIdle(worker_));
}

TEST_F(ScanWorkerTest, TheStartingClientLeavingLiftsAPause) {
  HeldScan held(engine_);
  ASSERT_TRUE(control_.DoQuickScan(":1.5"));
  control_.PauseScan();
  ASSERT_TRUE(held.ReleaseIntoSleep());
  EXPECT_EQ(events_.Count("CurrentScanItem"), 0);
  // The leaving client does two things here: it lifts the pause, so both items are scanned, and it
  // stands as the answer to the prompt, so nothing is cleaned. StopScan on a paused run lets
  // through one item instead.
  control_.ClientLeft(":1.5");
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_EQ(events_.Count("CurrentScanItem"), 2);
  EXPECT_EQ(events_.Argument("CleanerResultsReady"), engine_.scannerDocument);
  EXPECT_TRUE(control_.DoQuickScan(":1.7"));
  control_.StopScannerWithoutClean();
  EXPECT_TRUE(WaitIdle(worker_));
}

// A stopped run ends without a resume: whoever stopped it need not resume it.
TEST_F(ScanWorkerTest, StopScanEndsAPausedRunWithoutAResume) {
  HeldScan held(engine_);
  ASSERT_TRUE(control_.DoQuickScan(":1.5"));
  control_.PauseScan();
  ASSERT_TRUE(held.ReleaseIntoSleep());  // asleep in the pause
  EXPECT_EQ(events_.Count("CurrentScanItem"), 0);
  control_.StopScan();
  ASSERT_TRUE(WaitIdle(worker_));
  EXPECT_EQ(events_.Count("CurrentScanItem"), 1);  // the first item answers "stop"
  // Prompt mode: the queued stop ends the run with the scanner document.
  EXPECT_EQ(events_.Argument("CleanerResultsReady"), engine_.scannerDocument);
  EXPECT_TRUE(engine_.cleaned.empty());
}

TEST_F(ScanWorkerTest, ShutdownEndsAWaitingOrPausedRunAndRefusesNewOnes) {
  for (bool paused : {false, true}) {
    FakeEngine engine;
    engine.items = {{4, "C:\\b", "T", "C", 9}};
    RecordingEvents events;
    ScanWorker worker(engine, profiles_, events, "C:\\Program");
    // Starts the worker directly, without a ScanControl or a named client.
    ASSERT_TRUE(worker.StartScanWorker(kQuickScan, {}));
    if (paused) {
      worker.PauseScan();
    } else {
      ASSERT_TRUE(events.WaitFor("ScannerResultsReady"));
    }
    worker.Shutdown();
    // Checked with no wait in between, so Shutdown must not return before the run has ended and
    // the engine is closed.
    EXPECT_FALSE(worker.Running());
    EXPECT_TRUE(engine.closed);
    EXPECT_FALSE(worker.StartScanWorker(kQuickScan, {}));
  }
}

}  // namespace
}  // namespace scansvc
