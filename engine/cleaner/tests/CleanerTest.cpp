// The cleaner's run over a detected-threat collection filled in code: action choice,
// run result, counters, host callbacks, next-boot set-up, and the store's restore and
// delete requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cleaner/tests/CleanerTestMachine.h"
#include "engine/common/RegistryUtils.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

using cleaner::kCleanAborted;
using cleaner::kCleanFailed;
using cleaner::kCleanRebootNeeded;
using cleaner::kCleanSuccess;

class CleanerTest : public CleanerTestMachine {};

TEST_F(CleanerTest, EmptyCleaningSucceedsAndLeavesNoNextBootFiles) {
  EXPECT_EQ(cleaner_.Clean(), kCleanSuccess);
  EXPECT_FALSE(HostFileExists(kFileFixes));
  EXPECT_FALSE(HostFileExists(SystemFolder() + "\\QDRC.dat"));
  EXPECT_FALSE(stats_.GetStartTime().empty());
  EXPECT_FALSE(stats_.GetEndTime().empty());
  EXPECT_FALSE(cleaner_.IsCleaning());
  EXPECT_TRUE(Calls().empty());
}

// requested action, then the category's, then "default", then the advised one, then 3.
struct ActionCase {
  const char* name;
  std::int16_t requested;
  const char* category;
  bool categoryEntry;  // "Trojan" -> 4
  bool defaultEntry;   // "default" -> 6
  std::int16_t advised;
  std::int16_t expectedAction;
  std::int16_t expectedCleanerResult;
  std::int16_t expectedStoredRequest;
};

class CleanerActionTest : public CleanerTestMachine, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(CleanerActionTest, ActionFollowsRequestCategoryDefaultAdvisedThenQuarantine) {
  const ActionCase& c = GetParam();
  if (c.categoryEntry) {
    ASSERT_TRUE(CleanerOptions::AddThreatCategoryAction("Trojan", 4));
  }
  if (c.defaultEntry) {
    ASSERT_TRUE(CleanerOptions::AddThreatCategoryAction("default", 6));
  }
  ASSERT_TRUE(CleanerOptions::AddThreatCategoryAction("Adware", 5));  // never this threat's
  ThreatTraces& threat = AddThreat(77, c.requested, c.category, c.advised);

  EXPECT_EQ(cleaner::Cleaner::ResolveThreatAction(threat, CleanerOptions::GetThreatCategoryActions()),
            c.expectedAction);
  threat.SetActionRequested(c.requested);
  EXPECT_EQ(cleaner_.Clean(), kCleanSuccess);
  EXPECT_EQ(threat.GetCleanerResult(), c.expectedCleanerResult);
  EXPECT_EQ(threat.GetRequestedAction(), c.expectedStoredRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Order, CleanerActionTest,
    ::testing::Values(ActionCase{"RequestedWins", 2, "Trojan", true, true, 1, 2, 2, 2},
                      ActionCase{"CategoryWhenNotRequested", 0, "Trojan", true, true, 1, 4, 4, 4},
                      ActionCase{"CategoryWhenRequestNegative", -1, "Trojan", true, true, 1, 4, 4, 4},
                      ActionCase{"DefaultWithoutCategoryEntry", 0, "Trojan", false, true, 1, 6, 6, 6},
                      ActionCase{"CategoryComparedWithCase", 0, "trojan", true, true, 1, 6, 6, 6},
                      ActionCase{"AdvisedWithoutEntries", 0, "Trojan", false, false, 1, 1, 1, 0},
                      ActionCase{"AdvisedIgnoreQuietly", -1, "Trojan", false, false, 5, 5, 4, -1},
                      ActionCase{"QuarantineWhenNothingAdvised", -1, "Trojan", false, false, -1, 3, 3, -1}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(CleanerTest, EachActionCountsAndWritesItsResult) {
  AddThreat(1, 1);
  AddThreat(2, 2);
  AddThreat(3, 3);
  AddThreat(4, 4);
  AddThreat(5, 5);
  AddThreat(6, 6);
  ThreatTraces& unknown = AddThreat(7, 9);
  unknown.SetCleanerResult(-7);
  EXPECT_EQ(cleaner_.Clean(), kCleanSuccess);
  const std::vector<std::int16_t> expected{1, 2, 3, 4, 4, 6, -7};
  for (std::uint32_t id = 1; id <= 7; ++id) {
    EXPECT_EQ(threats_.GetThreats().at(id)->GetCleanerResult(), expected[id - 1]) << id;
  }
  EXPECT_EQ(stats_.GetThreatsDeleted(), 1u);
  EXPECT_EQ(stats_.GetThreatsIgnored(), 2u);
  EXPECT_EQ(stats_.GetThreatsQuarantined(), 2u);
  EXPECT_EQ(stats_.GetThreatsReportOnly(), 1u);
}

TEST_F(CleanerTest, FailureFollowedBySuccessFailsTheRunAndCallbacksSawBoth) {
  WriteHostFile("C:\\data\\second.exe", "second");
  ThreatTraces& first = AddThreat(100, 3);
  AddTrace(first, ScriptedTrace("C:\\DATA\\FIRST.EXE", 0));
  ThreatTraces& second = AddThreat(200, 3);
  AddTrace(second, ScriptedTrace("C:\\DATA\\SECOND.EXE", 1).MovesFile("C:\\data\\second.exe"));

  EXPECT_EQ(cleaner_.Clean(), kCleanFailed);

  ASSERT_EQ(utilities_.progress.size(), 2u);
  EXPECT_EQ(utilities_.progress[0].threatId, 100u);
  EXPECT_EQ(utilities_.progress[1].threatId, 200u);
  EXPECT_EQ(first.GetCleanerResult(), 0);
  EXPECT_TRUE(first.GetQuarantineId().empty());
  EXPECT_EQ(second.GetCleanerResult(), 3);
  ASSERT_FALSE(second.GetQuarantineId().empty());
  EXPECT_TRUE(HostFileExists(RecordPath(second)));
  EXPECT_FALSE(HostFileExists("C:\\data\\second.exe"));
  EXPECT_EQ(stats_.GetThreatsQuarantined(), 1u);
  EXPECT_EQ(Calls(), (std::vector<ActionCall>{{Owner(), "", 1, 0}, {Owner(), second.GetQuarantineId(), 1, 1}}));
}

TEST_F(CleanerTest, SuccessFollowedByFailureFailsTheRunToo) {
  ThreatTraces& first = AddThreat(100, 6);
  AddTrace(first, ScriptedTrace("C:\\A", 1));
  ThreatTraces& second = AddThreat(200, 1);
  AddTrace(second, ScriptedTrace("C:\\B", 0));
  AddThreat(300, 2);
  EXPECT_EQ(cleaner_.Clean(), kCleanFailed);
  EXPECT_EQ(first.GetCleanerResult(), 6);
  EXPECT_EQ(second.GetCleanerResult(), 0);
  EXPECT_EQ(threats_.GetThreats().at(300)->GetCleanerResult(), 2);
}

TEST_F(CleanerTest, HostCancelAbortsAndLeavesLaterThreatsUntouched) {
  WriteHostFile("C:\\data\\one.exe", "one");
  ThreatTraces& first = AddThreat(1, 3);
  AddTrace(first, ScriptedTrace("C:\\DATA\\ONE.EXE", 1).MovesFile("C:\\data\\one.exe"));
  ThreatTraces& second = AddThreat(2, 3);
  AddTrace(second, ScriptedTrace("C:\\CANCEL", 1));
  AddTrace(second, ScriptedTrace("C:\\NEVER", 1));
  ThreatTraces& third = AddThreat(3, 3);
  utilities_.cancelAt = "C:\\CANCEL";

  EXPECT_EQ(cleaner_.Clean(), kCleanAborted);
  EXPECT_EQ(first.GetCleanerResult(), 3);
  EXPECT_EQ(second.GetCleanerResult(), -1);
  EXPECT_EQ(third.GetCleanerResult(), -1);
  ASSERT_EQ(utilities_.progress.size(), 2u);  // C:\NEVER sorts after C:\CANCEL and is skipped
  EXPECT_EQ(Calls().back(), (ActionCall{Owner(), "", 1, 3}));
}

// Nothing recorded: no record file, so no id is handed out, and removal answers as
// quarantine does.
class CleanerNothingRecordedTest : public CleanerTestMachine, public ::testing::WithParamInterface<std::int16_t> {};

TEST_P(CleanerNothingRecordedTest, SucceedsWithoutIdOrRecord) {
  ThreatTraces& threat = AddThreat(10, GetParam());
  AddTrace(threat, ScriptedTrace("C:\\GONE", 2));
  EXPECT_EQ(cleaner_.Clean(), kCleanSuccess);
  EXPECT_EQ(threat.GetCleanerResult(), GetParam());
  EXPECT_TRUE(threat.GetQuarantineId().empty());
  EXPECT_TRUE(QuarantineNames().empty());
  if (GetParam() == 1) {
    EXPECT_TRUE(Calls().empty());
  } else {
    EXPECT_EQ(Calls(), (std::vector<ActionCall>{{Owner(), "", 1, 1}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, CleanerNothingRecordedTest, ::testing::Values(1, 3, 6));

TEST_F(CleanerTest, RemovalDeletesDataAndRecordAtOnce) {
  WriteHostFile("C:\\data\\evil.exe", "evil");
  ThreatTraces& threat = AddThreat(10, 1);
  AddTrace(threat, ScriptedTrace("C:\\DATA\\EVIL.EXE", 1).MovesFile("C:\\data\\evil.exe"));
  EXPECT_EQ(cleaner_.Clean(), kCleanSuccess);
  EXPECT_EQ(threat.GetCleanerResult(), 1);
  EXPECT_EQ(stats_.GetThreatsDeleted(), 1u);
  EXPECT_FALSE(HostFileExists("C:\\data\\evil.exe"));
  EXPECT_TRUE(QuarantineNames().empty());
  EXPECT_TRUE(threat.GetQuarantineId().empty());
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CleanerTest, TraceFailingAfterItsFixStillLeavesARestorableRecord) {
  WriteHostFile("C:\\data\\half.exe", "half");
  ThreatTraces& threat = AddThreat(10, 3);
  AddTrace(threat, ScriptedTrace("C:\\DATA\\HALF.EXE", 0).MovesFile("C:\\data\\half.exe"));
  EXPECT_EQ(cleaner_.Clean(), kCleanFailed);
  ASSERT_FALSE(threat.GetQuarantineId().empty());
  EXPECT_EQ(Calls(), (std::vector<ActionCall>{{Owner(), threat.GetQuarantineId(), 1, 0}}));
  ASSERT_TRUE(cleaner_.UnquarantineThreat(threat.GetQuarantineId(), {}));
  EXPECT_EQ(ReadHostFile("C:\\data\\half.exe"), "half");
}

TEST_F(CleanerTest, PendingNextBootFixRegistersTheBootProgramEvenWhenTheRunFails) {
  WriteHostFile(SystemFolder() + "\\QDBD.exe", "MZ");
  WriteHostFile("C:\\data\\locked.exe", "x");
  ThreatTraces& first = AddThreat(1, 3);
  AddTrace(first, ScriptedTrace("C:\\DATA\\LOCKED.EXE", 1).DefersFile("C:\\data\\locked.exe"));
  ThreatTraces& second = AddThreat(2, 3);
  AddTrace(second, ScriptedTrace("C:\\B", 0));

  EXPECT_EQ(cleaner_.Clean(), kCleanFailed);
  EXPECT_EQ(ReadHostFile(kFileFixes), "\\Device\\HarddiskVolume1\\data\\locked.exe\r\n");
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(RegistryUtils::QueryRegistryValueEx(HKEY_LOCAL_MACHINE, RebootCleanerSetup::kSessionManagerKey,
                                                RebootCleanerSetup::kBootExecuteValue, &type, data),
            0);
  EXPECT_NE(platform::Utf16LeToUtf8(data.data(), data.size()).find("QDBD.exe /d "), std::string::npos);
}

TEST_F(CleanerTest, PendingNextBootFixMakesASuccessfulRunNeedAReboot) {
  WriteHostFile(SystemFolder() + "\\QDBD.exe", "MZ");
  ThreatTraces& threat = AddThreat(1, 3);
  AddTrace(threat, ScriptedTrace("C:\\DATA\\LOCKED.EXE", 1).DefersFile("C:\\data\\locked.exe"));
  WriteHostFile("C:\\data\\locked.exe", "x");
  EXPECT_EQ(cleaner_.Clean(), kCleanRebootNeeded);
  EXPECT_EQ(Calls(), (std::vector<ActionCall>{{Owner(), "", 1, 2}}));
}

// A fix left for the next boot is not done while nothing will apply it or its record is
// not kept: the run fails instead of asking for a reboot.
TEST_F(CleanerTest, NextBootFixThatCannotBeKeptFailsTheRun) {
  struct Case {
    const char* name;
    bool bootProgram;
    bool listWritable;
  };
  // (The boot program, once written, stays for the later cases.)
  const Case cases[] = {{"no boot program", false, true}, {"fix file read-only", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bootProgram) WriteHostFile(SystemFolder() + "\\QDBD.exe", "MZ");
    if (!c.listWritable) {
      WriteHostFile(kFileFixes, "");
      ASSERT_TRUE(platform::SetFileAttributes(kFileFixes, FILE_ATTRIBUTE_READONLY));
    }
    WriteHostFile("C:\\data\\locked.exe", "x");
    ThreatTraces& threat = AddThreat(1, 3);
    AddTrace(threat, ScriptedTrace("C:\\DATA\\LOCKED.EXE", 1).DefersFile("C:\\data\\locked.exe"));
    EXPECT_EQ(cleaner_.Clean(), kCleanFailed);
    if (!c.listWritable) {
      EXPECT_EQ(ReadHostFile(kFileFixes), "");
      ASSERT_TRUE(platform::SetFileAttributes(kFileFixes, FILE_ATTRIBUTE_NORMAL));
    }
  }
}

TEST_F(CleanerTest, RestoreAndDeleteTellTheHost) {
  WriteHostFile("C:\\data\\evil.exe", "evil");
  ThreatTraces& threat = AddThreat(10, 3);
  AddTrace(threat, ScriptedTrace("C:\\DATA\\EVIL.EXE", 1).MovesFile("C:\\data\\evil.exe"));
  ASSERT_EQ(cleaner_.Clean(), kCleanSuccess);
  const std::string id = threat.GetQuarantineId();
  Calls().clear();

  ASSERT_TRUE(cleaner_.UnquarantineThreat(id, {}));
  EXPECT_EQ(ReadHostFile("C:\\data\\evil.exe"), "evil");
  EXPECT_TRUE(QuarantineNames().empty());
  const std::string unknown = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  EXPECT_FALSE(cleaner_.UnquarantineThreat(unknown, {}));
  EXPECT_EQ(platform::GetLastError(), 17007u);
  // Deleting what is not there is no success either.
  EXPECT_FALSE(cleaner_.DeleteThreat(unknown));
  EXPECT_EQ(platform::GetLastError(), 17007u);
  for (const char* malformed : {"", "*", "..\\x", "{*}"}) {
    EXPECT_FALSE(cleaner_.DeleteThreat(malformed)) << malformed;
    EXPECT_EQ(platform::GetLastError(), 16007u) << malformed;
  }
  EXPECT_EQ(Calls(), (std::vector<ActionCall>{{Owner(), id, 2, 1},
                                              {Owner(), unknown, 2, 0},
                                              {Owner(), unknown, 0, 0},
                                              {Owner(), "", 0, 0},
                                              {Owner(), "*", 0, 0},
                                              {Owner(), "..\\x", 0, 0},
                                              {Owner(), "{*}", 0, 0}}));
}

TEST_F(CleanerTest, DisposedCleanerRefusesRequestsWithoutCallingTheHost) {
  cleaner_.Dispose();
  EXPECT_FALSE(cleaner_.UnquarantineThreat("{01234567-89AB-CDEF-0123-456789ABCDEF}", {}));
  EXPECT_EQ(platform::GetLastError(), 16010u);
  EXPECT_FALSE(cleaner_.DeleteThreat("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  EXPECT_EQ(platform::GetLastError(), 16010u);
  EXPECT_FALSE(cleaner_.PurgeQuarantine(0));
  EXPECT_TRUE(Calls().empty());
  cleaner::Cleaner other;
  EXPECT_FALSE(other.Create(&options_, nullptr, &stats_, &threats_));
  EXPECT_EQ(platform::GetLastError(), 16007u);
}

TEST_F(CleanerTest, CategoryActionsRefuseAnEmptyNameAndReplaceOnReAdd) {
  EXPECT_FALSE(CleanerOptions::AddThreatCategoryAction(nullptr, 3));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_FALSE(CleanerOptions::AddThreatCategoryAction("", 3));
  ASSERT_TRUE(CleanerOptions::AddThreatCategoryAction("Adware", 3));
  ASSERT_TRUE(CleanerOptions::AddThreatCategoryAction("Adware", 4));
  EXPECT_EQ(CleanerOptions::GetThreatCategoryActions(), (CleanerOptions::CategoryActions{{"Adware", 4}}));
  EXPECT_EQ(CleanerOptions::GetThreatCategoryAction("Adware"), 4);
  EXPECT_EQ(CleanerOptions::GetThreatCategoryAction("adware"), 0);
  EXPECT_TRUE(CleanerOptions::ClearThreatCategoryActions());
  EXPECT_TRUE(CleanerOptions::GetThreatCategoryActions().empty());
}

}  // namespace
