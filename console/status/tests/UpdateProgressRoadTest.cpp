// The update progress dialog over a real update run: the update control's scheduler with
// the engine and the stand-in core in process, the enterprise client against a pyftpdlib
// server; the run's events reach the dialog as the console's sink posts them.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LurcaTestKit.h"
#include "clients/update/tests/FtpPeer.h"
#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/testkit/RecordingSeams.h"
#include "console/status/ReportPages.h"
#include "console/status/UpdatePages.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "outside/tovik/tests/UpdateProgramMachine.h"
#include "platform/testkit/WaitUntil.h"
#include "services/update/QdteUpdateHost.h"
#include "services/update/UpdateScheduler.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {
namespace {

namespace fs = std::filesystem;

// The update control's links: start and stop reach the scheduler, its events come out
// as the links' signals (from the run's thread, as the bus delivers them).
class RunLinks : public testing::FakeServiceLinks, public updsvc::IUpdateEvents {
 public:
  updsvc::CHwUpdateScheduler* scheduler = nullptr;
  bool StartUpdate() override {
    scheduler->Start();
    return true;
  }
  bool StopUpdate() override {
    scheduler->Stop();
    return true;
  }
  void NotifyThreatDefDownload(const std::string& defsVersion, int status, long total, long soFar) override {
    emit ThreatDefDownload(QString::fromStdString(defsVersion), status, total, soFar);
  }
  void NotifyUpdateLogGenerated(const std::string& fileName) override {
    emit UpdateLogGenerated(QString::fromStdString(fileName));
  }
  void NotifyAutomaticUpdateStarted() override {}
  void NotifyAutomaticUpdateCompleted() override {}
  void NotifyManualUpdateCompleted() override {}
  void NotifyUpdateFailed(const std::string& reason) override {
    if (!reasonless) emit UpdateFailed(QString::fromStdString(reason));
  }
  bool reasonless = false;  // a service that names no reason
};

class UpdateProgressRoadTest : public UpdateProgramMachine<HwXmlFixture> {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    InstallDefaults();
    ASSERT_NO_FATAL_FAILURE(OpenProgramEngine());
    serverRoot_ = root_ + "/served";
    links.scheduler = &scheduler_;
    // The console's update sink: progress records to the progress dialog.
    QObject::connect(&links, &ServiceLinks::ThreatDefDownload, &sinkContext_,
                     [this](const QString& version, long status, long total, long soFar) {
                       PostTo(console.UpdateSlots().progressDialog,
                              std::make_unique<RecordEvent<DefsDownloadInfo>>(
                                  kDefsDownloadProgress, DefsDownloadInfo{version, status, total, soFar}));
                     });
    QObject::connect(&links, &ServiceLinks::UpdateFailed, &sinkContext_, [this](const QString& reason) {
      PostTo(console.UpdateSlots().progressDialog, kUpdateFailedReason, 0, reason);
    });
  }
  void TearDown() override {
    scheduler_.Shutdown();
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    HwXmlFixture::TearDown();
  }
  // A file on the server with its signature beside it.
  void Serve(const std::string& path, const std::string& bytes) {
    lurca::testkit::WriteSignedFile(serverRoot_ + "/" + path, bytes);
  }
  void LocalServer(int port) {
    WriteProgramFile("HwUpdateConfig.xml",
                     "<UpdateConfig AutomaticUpdate=\"false\" TimeInterval=\"4\" UpdateProfile=\"1\"><globalserver "
                     "profileId=\"1\" baseUrl=\"http://unused.example\" productId=\"1\" vendor=\"Harrowind\" "
                     "proxy=\"2\"/><proxy><proxy-profile server=\"\" port=\"8080\" username=\"\" password=\"\"/>"
                     "</proxy><localserver><Server name=\"127.0.0.1\" port=\"" +
                         std::to_string(port) + "\" active=\"true\"/></localserver></UpdateConfig>");
  }
  // Runs an update in the dialog until OK is enabled; the status text it ended with.
  QString RunDialog() {
    UpdateProgressDialog dialog(console, nullptr);
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
    // A whole update from the local server: a few seconds alone.
    constexpr int kBoundMs = static_cast<int>(hwtest::Bound(std::chrono::seconds(30)).count());
    EXPECT_TRUE(QTest::qWaitFor([ok] { return ok->isEnabled(); }, kBoundMs)) << "the update to end";
    // The scheduler may still be closing its run when OK comes on.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !scheduler_.Busy(); }, kBoundMs)) << "the scheduler to be idle";
    return dialog.findChild<QLabel*>(QStringLiteral("1319"))->text();
  }
  QStringList Events() {
    RecordReportPage page(console, hwstatus::RecordKind::Event, nullptr);
    QStringList events;
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i) {
      events << page.List()->topLevelItem(i)->text(1) + u' ' + page.List()->topLevelItem(i)->text(2);
    }
    return events;
  }

  std::string serverRoot_;
  RunLinks links;
  testing::RecordingTray tray;
  testing::ScriptedPrompts prompts;
  Console console{links, tray, prompts, RecordingSeams(std::make_shared<SeamLog>())};
  QObject sinkContext_;
  updsvc::QdteUpdateHost host_{[] {}, nullptr};
  updsvc::CHwUpdateScheduler scheduler_{host_, links};
};

TEST_F(UpdateProgressRoadTest, EachOutcomeEndsTheDialogWithItsBalloonAndRecord) {
  Serve("def/pkg120.upd", "lurca-definitions 1\nupdate incremental 110\nversion 120\nreleased 2024-06-01\n");
  Serve("manifest/manifest.xml",
        "<Tovik><Package PackageVersion=\"120\" URL=\"ftp://x/pkg120.upd\" IsIncrementalPackage=\"1\" "
        "FileSize=\"75\"/><Package PackageVersion=\"110\" URL=\"ftp://x/pkg110.upd\" IsIncrementalPackage=\"0\" "
        "FileSize=\"1\"/></Tovik>");
  {
    FtpPeer peer(serverRoot_);
    LocalServer(peer.Port());
    EXPECT_EQ(RunDialog(), "Completed");
    // The same server again: nothing newer.
    EXPECT_EQ(RunDialog(), "Already upto date. No update necassary");
  }
  // A failure names why: what was asked for, and what the connection said.
  LocalServer(ClosedPort());
  const QString why = "Failed: manifest/manifest.xml: no connection to the server: ";
  const QString failed = RunDialog();
  EXPECT_TRUE(failed.startsWith(why)) << failed.toStdString();

  QStringList balloons;
  for (const auto& shown : tray.Balloons()) balloons << shown.text;
  EXPECT_EQ(balloons, (QStringList{"Update process has started", "Update process has completed",
                                   "Update process has started", "Already upto date. No update necassary",
                                   "Update process has started", "Update process has " + failed}));
  // The Events page lists the newest first.
  EXPECT_EQ(Events(), (QStringList{"Update Failed", "Update Started", "Update Completed", "Update Started",
                                   "Update Completed", "Update Started"}));
}

TEST_F(UpdateProgressRoadTest, TheShippedPlaceholderServerIsNamedAsNoServer) {
  WriteProgramFile("HwUpdateConfig.xml",
                   "<UpdateConfig AutomaticUpdate=\"false\" TimeInterval=\"4\" UpdateProfile=\"2\"><globalserver "
                   "profileId=\"1\" baseUrl=\"https://update.harrowind.example/definitions\" productId=\"1\" "
                   "vendor=\"Harrowind\" proxy=\"2\"/><proxy><proxy-profile server=\"\" port=\"8080\" "
                   "username=\"\" password=\"\"/></proxy><localserver/></UpdateConfig>");
  EXPECT_EQ(RunDialog(), "Failed: no update server is configured");
  // A later run that fails for no reason given says no stale one.
  links.reasonless = true;
  EXPECT_EQ(RunDialog(), "Failed");
}

}  // namespace
}  // namespace hwconsole
