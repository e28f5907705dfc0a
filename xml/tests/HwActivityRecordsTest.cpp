// The real-time, update and event records: fresh ones from their templates, saved in
// their folders under names the caller gives, and read back from their paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/testkit/PlatformHooks.h"
#include "xml/HwProgramFolder.h"
#include "xml/HwXml.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

class HwActivityRecordsTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    for (const char* folder : {"RealTime", "Update", "Event"}) MakeHostFolder(Path(folder));
  }
  static std::string Path(std::string_view folder, std::string_view name = {}) {
    std::string path = std::string(kProgramFolder) + "\\" + std::string(folder);
    return name.empty() ? path : path + "\\" + std::string(name);
  }
};

// Each kind: its folder, the saved text of a fresh record, and a save of a fresh one.
struct Kind {
  const char* folder;
  std::string fresh;
  std::function<void(const char* name)> saveFresh;
};

std::vector<Kind> Kinds() {
  return {
      {"RealTime",
       std::string(kDeclaration) +
           "<RealTimeResults ThreatId=\"\" ThreatName=\"\" ThreatCategory=\"\" ThreatLevel=\"\" ActionTaken=\"\" "
           "Trace=\"\" ThreatDef=\"\" DateTime=\"\"><desc/><advice/></RealTimeResults>",
       [](const char* name) {
         CHwApResultsFactory factory;
         ASSERT_EQ(factory.Initialize(), 0);
         std::unique_ptr<CHwApResult> record = factory.GetApResult();
         EXPECT_EQ(record->ThreatName() + record->ThreatCategory() + record->InfectedFile() + record->DefVersion(), "");
         EXPECT_EQ(record->ThreatId() + record->ThreatLevel() + record->ActionTaken(), 0);
         EXPECT_EQ(record->Description(), "");  // the children exist, empty
         EXPECT_EQ(record->Advice(), "");
         factory.Save(name);
       }},
      {"Update", std::string(kDeclaration) + "<HwUpdateLog DownloadedLatestVersion=\"\" Status=\"\" Source=\"\"/>",
       [](const char* name) {
         CHwUpdateLogFactory factory;
         ASSERT_EQ(factory.Initialize(), 0);
         std::unique_ptr<CHwUpdateLog> record = factory.GetUpdateLog();
         EXPECT_EQ(record->LatestDownloadedVersion() + record->Status() + record->Source(), "");
         factory.Save(name);
       }},
      {"Event", std::string(kDeclaration) + "<HwEventLog Module=\"\" Event=\"\"/>",
       [](const char* name) {
         CHwEventLogFactory factory;
         ASSERT_EQ(factory.Initialize(), 0);
         std::unique_ptr<CHwEventLog> record = factory.GetEventLog();
         EXPECT_EQ(record->Module() + record->Event(), "");
         factory.Save(name);
       }},
  };
}

TEST_F(HwActivityRecordsTest, AFreshRecordSavedUnchangedIsItsTemplate) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.folder);
    kind.saveFresh("20240102030405.xml");
    EXPECT_EQ(ReadHostFile(Path(kind.folder, "20240102030405.xml")), kind.fresh);
    WriteHostFile(Path(kind.folder, "old.xml"), "<old/>");
    kind.saveFresh("old.xml");  // a second save under a name overwrites
    EXPECT_EQ(ReadHostFile(Path(kind.folder, "old.xml")), kind.fresh);
  }
}

TEST_F(HwActivityRecordsTest, SetFieldsReadBackThroughThePath) {
  {
    CHwApResultsFactory factory;
    ASSERT_EQ(factory.Initialize(), 0);
    std::unique_ptr<CHwApResult> record = factory.GetApResult();
    record->SetThreatId(-44239);
    record->SetThreatName("Trojan.Test");
    record->SetThreatCategory("Trojan");
    record->SetThreatLevel(3);
    record->SetActionTaken(4);
    record->SetInfectedFile("C:\\Users\\Owner\\a <b>.exe");
    record->SetDefVersion("1.2.3");
    record->SetDescription("bad & worse");
    record->SetAdvice("remove");
    factory.Save("r.xml");
    CHwUpdateLogFactory update;
    ASSERT_EQ(update.Initialize(), 0);
    update.GetUpdateLog()->SetLatestDownloadedVersion("7");
    update.GetUpdateLog()->SetStatus("Success");
    update.GetUpdateLog()->SetSource("ftp://update1");
    update.Save("u.xml");
    CHwEventLogFactory event;
    ASSERT_EQ(event.Initialize(), 0);
    event.GetEventLog()->SetModule("RealTime");
    event.GetEventLog()->SetEvent("Enabled");
    event.Save("e.xml");
  }
  CHwApResultsFactory realTime;
  ASSERT_EQ(realTime.Initialize(Path("RealTime", "r.xml")), 1);
  std::unique_ptr<CHwApResult> record = realTime.GetApResult();
  realTime.Close();
  EXPECT_EQ(record->ThreatId(), -44239);
  EXPECT_EQ(record->ThreatName(), "Trojan.Test");
  EXPECT_EQ(record->ThreatCategory(), "Trojan");
  EXPECT_EQ(record->ThreatLevel(), 3);
  EXPECT_EQ(record->ActionTaken(), 4);
  EXPECT_EQ(record->InfectedFile(), "C:\\Users\\Owner\\a <b>.exe");
  EXPECT_EQ(record->DefVersion(), "1.2.3");
  EXPECT_EQ(record->Description(), "bad & worse");
  EXPECT_EQ(record->Advice(), "remove");
  CHwUpdateLogFactory update;
  ASSERT_EQ(update.Initialize(Path("Update", "u.xml")), 1);
  EXPECT_EQ(update.GetUpdateLog()->LatestDownloadedVersion(), "7");
  EXPECT_EQ(update.GetUpdateLog()->Status(), "Success");
  EXPECT_EQ(update.GetUpdateLog()->Source(), "ftp://update1");
  CHwEventLogFactory event;
  ASSERT_EQ(event.Initialize(Path("Event", "e.xml")), 1);
  EXPECT_EQ(event.GetEventLog()->Module(), "RealTime");
  EXPECT_EQ(event.GetEventLog()->Event(), "Enabled");
}

// No folder is made, nothing is written, and a name cannot leave the folder.
TEST_F(HwActivityRecordsTest, SavingIntoAMissingFolderRaisesAndWritesNothing) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.folder);
    fs::remove(HostPath(Path(kind.folder)));
    EXPECT_EQ(Raised([&] { kind.saveFresh("r.xml"); }), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(HostPath(Path(kind.folder))));
    MakeHostFolder(Path(kind.folder));
    EXPECT_EQ(Raised([&] { kind.saveFresh("..\\HwMisc.xml"); }), E_INVALIDARG);
    EXPECT_FALSE(ProgramFileExists("HwMisc.xml"));
  }
  // A record that did not load is never saved over another.
  CHwUpdateLogFactory update;
  ASSERT_EQ(update.Initialize(Path("Update", "missing.xml")), 0);
  EXPECT_EQ(update.GetUpdateLog(), nullptr);
  EXPECT_EQ(Raised([&] { update.Save("missing.xml"); }), E_POINTER);
  EXPECT_EQ(Raised([] { CHwEventLogFactory().Save("e.xml"); }), E_POINTER);
  EXPECT_EQ(Raised([] { CHwApResultsFactory().GetApResult(); }), E_POINTER);
}

TEST_F(HwActivityRecordsTest, TheEventLoaderTellsTheDebuggerWhatTheParserAnswered) {
  WriteHostFile(Path("Event", "e.xml"), "<HwEventLog Module=\"m\" Event=\"e\"/>");
  platform::StartDebugOutputCapture();
  CHwEventLogFactory event;
  const int loaded = event.Initialize(Path("Event", "e.xml"));
  const int missing = event.Initialize(Path("Event", "none.xml"));
  EXPECT_EQ(platform::StopDebugOutputCapture(), (std::vector<std::string>{"return value -1", "return value 0"}));
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(event.GetEventLog(), nullptr);
  EXPECT_EQ(Raised([] { CHwEventLog(HwNode{}).Module(); }), E_POINTER);
}

// Records loaded from files are whatever the files hold.
TEST_F(HwActivityRecordsTest, LoadedRecordsAreReadAsTheyStand) {
  WriteHostFile(Path("RealTime", "two.xml"),
                "<RealTimeResults ThreatName=\"x\"><DESC>one</DESC><desc>two</desc></RealTimeResults>");
  WriteHostFile(Path("Update", "other.xml"), "<RealTimeResults/>");
  CHwApResultsFactory realTime;
  ASSERT_EQ(realTime.Initialize(Path("RealTime", "two.xml")), 1);
  std::unique_ptr<CHwApResult> record = realTime.GetApResult();
  EXPECT_EQ(record->Advice(), std::nullopt);
  record->SetAdvice("none");  // no `advice` child: nothing is made
  record->SetDescription("both");
  EXPECT_EQ(Raised([&] { record->SetThreatLevel(1); }), E_POINTER);
  realTime.Save("two.xml");
  EXPECT_EQ(ReadHostFile(Path("RealTime", "two.xml")),
            std::string(kDeclaration) +
                "<RealTimeResults ThreatName=\"x\"><DESC>both</DESC><desc>both</desc></RealTimeResults>");
  CHwUpdateLogFactory update;
  EXPECT_EQ(update.Initialize(Path("Update", "other.xml")), 1);
  EXPECT_EQ(update.GetUpdateLog(), nullptr);
}

// Root's records lie in the program folder; anyone else's, who may not write there, in the
// user's own state folder, whose folders are made private on first use.
TEST_F(HwActivityRecordsTest, AUsersRecordsLieInItsOwnStateFolder) {
  MakeHostFolder("C:\\home\\u");
  const std::string home = HostPath("C:\\home\\u");
  const std::string xdg = HostPath("C:\\xdg");
  EXPECT_EQ(hwxml::RecordFolderPathFor(true, "Event", xdg.c_str(), home.c_str()), "C:\\Program\\Event");
  EXPECT_EQ(hwxml::RecordFolderPathFor(false, "Event", nullptr, home.c_str()),
            "C:\\home\\u\\.local\\state\\harrowind\\Event");
  for (const char* made : {"C:\\home\\u\\.local\\state\\harrowind", "C:\\home\\u\\.local\\state\\harrowind\\Event"}) {
    struct stat info {};
    ASSERT_EQ(::lstat(HostPath(made).c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  EXPECT_EQ(hwxml::RecordFolderPathFor(false, "Update", xdg.c_str(), home.c_str()), "C:\\xdg\\harrowind\\Update");
  // A relative XDG_STATE_HOME is ignored; without an absolute place there is none.
  EXPECT_EQ(hwxml::RecordFolderPathFor(false, "Event", "state", home.c_str()),
            "C:\\home\\u\\.local\\state\\harrowind\\Event");
  EXPECT_NE(Raised([] { hwxml::RecordFolderPathFor(false, "Event", "state", nullptr); }), S_OK);
  // A link in the folder's place leads nowhere else.
  fs::remove_all(HostPath("C:\\xdg\\harrowind"));
  MakeHostFolder("C:\\elsewhere");
  fs::create_directory_symlink(HostPath("C:\\elsewhere"), HostPath("C:\\xdg\\harrowind"));
  EXPECT_NE(Raised([&] { hwxml::RecordFolderPathFor(false, "Event", xdg.c_str(), home.c_str()); }), S_OK);
  EXPECT_TRUE(fs::is_empty(HostPath("C:\\elsewhere")));
}

}  // namespace
