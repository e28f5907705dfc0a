// The shipped settings and the install rule that lays out a program folder with them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "xml/HwFactory.h"
#include "xml/HwXml.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsFiles[] = {
    "HwScanConfig.xml",  "HwApConfig.xml", "HwUpdateConfig.xml",      "HwTools.xml",
    "HwLogRotation.xml", "HwMisc.xml",     "stat\\HwApStatistics.xml"};

class HwDefaultsTest : public HwXmlFixture {
 protected:
  unsigned Mode(std::string_view windowsPath) const {
    struct stat info {};
    EXPECT_EQ(::lstat(HostPath(windowsPath).c_str(), &info), 0) << windowsPath;
    return info.st_mode & 07777;
  }
  static std::string InProgram(std::string_view name) { return std::string(kProgramFolder) + "\\" + std::string(name); }
};

// A fresh program folder gets every file and the record folders; a second run keeps what
// it finds (the user's settings, a folder's mode) and writes nothing through a link.
TEST_F(HwDefaultsTest, TheInstallRuleLaysOutTheProgramFolderAndKeepsWhatIsThere) {
  InstallDefaults();
  for (const char* name : kSettingsFiles) EXPECT_EQ(ReadProgramFile(name), Shipped(name)) << name;
  // Plain-text passwords and records of the user's threats are the installer's alone.
  EXPECT_EQ(Mode(InProgram("HwMisc.xml")), 0600u);
  EXPECT_EQ(Mode(InProgram("HwUpdateConfig.xml")), 0600u);
  EXPECT_EQ(Mode(InProgram("HwApConfig.xml")), 0644u);
  for (const char* folder : {"ManualScan", "RealTime", "Update", "Event"}) {
    EXPECT_EQ(Mode(InProgram(folder)), 0700u) << folder;
  }

  WriteProgramFile("HwMisc.xml", "<HwMisc/>");
  fs::permissions(HostPath(InProgram("RealTime")), fs::perms(0750));
  fs::remove(HostPath(InProgram("HwTools.xml")));
  WriteHostFile("C:\\Elsewhere\\target", "theirs");
  fs::create_symlink(HostPath("C:\\Elsewhere\\target"), HostPath(InProgram("HwTools.xml")));
  InstallDefaults();
  EXPECT_EQ(ReadProgramFile("HwMisc.xml"), "<HwMisc/>");
  EXPECT_EQ(Mode(InProgram("RealTime")), 0750u);
  EXPECT_TRUE(fs::is_symlink(HostPath(InProgram("HwTools.xml"))));
  EXPECT_EQ(ReadHostFile("C:\\Elsewhere\\target"), "theirs");
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), Shipped("HwApConfig.xml"));
}

TEST_F(HwDefaultsTest, EveryFactoryLoadsItsShippedFileWithItsSuccessValue) {
  InstallDefaults();
  const struct {
    const char* factory;
    std::function<int()> initialise;
    int loaded;
  } cases[] = {
      {"CHwScanSettingsFactory", [] { return CHwScanSettingsFactory().Initailize(); }, 1},
      {"CHwApSettingsFactory", [] { return CHwApSettingsFactory().Initialize(); }, 1},
      {"CHwUpdateSettingsFactory", [] { return CHwUpdateSettingsFactory().Initailize(); }, 0},
      {"CHwToolsFactory", [] { return CHwToolsFactory().Initialize(""); }, 1},
      {"CHwLogRotationFactory", [] { return CHwLogRotationFactory().Initialize(); }, 1},
      {"CHwMiscSettingsFactory", [] { return CHwMiscSettingsFactory().Initailize(); }, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.initialise(), c.loaded) << c.factory;
}

// Every attribute the services and the console read or write is in what ships: no setter
// may create one.
TEST_F(HwDefaultsTest, EveryGetterOfEveryClassReadsTheShippedFiles) {
  InstallDefaults();
  CHwApSettingsFactory ap;
  ASSERT_EQ(ap.Initialize(), 1);
  std::unique_ptr<CHwApSettings> apSettings = ap.GetApSetting();
  ASSERT_NE(apSettings, nullptr);
  EXPECT_EQ(apSettings->Enabled(), 1);
  apSettings->SetExcludeLowRiskThreats(apSettings->ExcludeLowRiskThreats());
  EXPECT_EQ(apSettings->BadApplicationAction(), 4);
  apSettings->SetBadApplicationAction(apSettings->BadApplicationAction());
  apSettings->SetSuspiciousApplicationAction(apSettings->SuspiciousApplicationAction());
  apSettings->SetUnknownApplicationAction(apSettings->UnknownApplicationAction());
  apSettings->SetEnabled(apSettings->Enabled());
  std::vector<std::unique_ptr<CHwApMonitor>> monitors = apSettings->GetMonitors();
  EXPECT_EQ(monitors.size(), 15u);
  for (const auto& monitor : monitors) {
    monitor->SetId(monitor->Id());
    monitor->SetEnabled(monitor->Enabled());
    monitor->SetAction(monitor->Action());
  }
  std::unique_ptr<CHwApUserExtensions> extensions = apSettings->GetExtensions();
  ASSERT_NE(extensions, nullptr);
  EXPECT_EQ(extensions->Enabled(), 0);
  extensions->SetEnabled(0);
  std::vector<std::unique_ptr<CHwApUserExtension>> listed = extensions->GetExtensions();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0]->Name(), "EXE");
  for (const auto& extension : listed) {
    EXPECT_EQ(extension->Source(), 1);
    EXPECT_EQ(extension->Enabled(), 1);
    extension->SetEnabled(extension->Enabled());
    extension->SetName(extension->Name());
  }
  std::unique_ptr<CHwExclusions> exclusions = apSettings->GetScanExclusions();
  ASSERT_NE(exclusions, nullptr);
  EXPECT_EQ(exclusions->IsFoldersExcluded() + exclusions->IsFilesExcluded() + exclusions->IsExtensionsExcluded(), 0);
  EXPECT_TRUE(exclusions->ExcludedFolders().empty());

  CHwUpdateSettingsFactory update;
  ASSERT_EQ(update.Initailize(), 0);
  std::unique_ptr<CHwUpdateSettings> updateSettings = update.GetUpdateSettings();
  ASSERT_NE(updateSettings, nullptr);
  updateSettings->SetAutomaticUpdate(updateSettings->AutomaticUpdate());
  updateSettings->SetTimeInterval(updateSettings->TimeInterval());
  updateSettings->SetUpdateProfile(updateSettings->UpdateProfile());
  EXPECT_EQ(updateSettings->TimeInterval(), 4);
  EXPECT_EQ(updateSettings->UpdateProfile(), 2);
  std::unique_ptr<CHwUpdateGlobalServer> global = updateSettings->GetGlobalServer();
  ASSERT_NE(global, nullptr);
  global->ProfileId();
  EXPECT_FALSE(global->Url().empty());
  global->ProductId();
  EXPECT_EQ(global->Vender(), "Harrowind");
  EXPECT_EQ(global->ProxyProfile(), 2);
  global->SetProxyProfile(2);
  std::unique_ptr<CHwUpdateProxy> proxy = global->GetProxyServerDetails();
  ASSERT_NE(proxy, nullptr);
  proxy->SetProxyServer(proxy->ProxyServer());
  proxy->SetPort(proxy->Port());
  proxy->SetUsername(proxy->UserName());
  EXPECT_EQ(proxy->Password(), "");
  proxy->SetPassword("");
  std::unique_ptr<CHwUpdateLocalServer> local = updateSettings->GetLocalServer();
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->GetUpdateServers().empty());

  CHwToolsFactory tools;
  ASSERT_EQ(tools.Initialize(""), 1);
  std::vector<int> ids;
  for (const auto& option : tools.GetRecoveryOptions()) {
    ids.push_back(option->Id());
    EXPECT_FALSE(option->Name().empty());
    EXPECT_EQ(option->Enabled(), 0);  // nothing changes the user's system until asked
    option->SetEnabled(0);
  }
  for (const auto& option : tools.GetSecurityOptions()) {
    ids.push_back(option->Id());
    EXPECT_FALSE(option->Name().empty());
  }
  std::vector<int> expected;
  for (int id = 1001; id <= 1017; ++id) expected.push_back(id);
  for (int id = 2001; id <= 2005; ++id) expected.push_back(id);
  EXPECT_EQ(ids, expected);

  CHwLogRotationFactory rotation;
  ASSERT_EQ(rotation.Initialize(), 1);
  std::unique_ptr<CHwAllLogRotationPolicy> all = rotation.GetAllLogRotationPolicy();
  std::unique_ptr<CHwQtRotationPolicy> quarantine = rotation.GetQtLogRotationPolicy();
  ASSERT_NE(all, nullptr);
  ASSERT_NE(quarantine, nullptr);
  EXPECT_EQ(all->DeleteAllFiles(), 0);
  EXPECT_GT(all->Age(), 0);
  EXPECT_EQ(quarantine->DeleteAllFiles(), 1);  // quarantined threats stay until the user lets them go
  EXPECT_GT(quarantine->Age(), 0);
  all->SetDeleteAllFiles(0);
  all->SetAge(all->Age());
  quarantine->SetDeleteAllFiles(1);
  quarantine->SetAge(quarantine->Age());

  CHwMiscSettingsFactory misc;
  ASSERT_EQ(misc.Initailize(), 1);
  std::unique_ptr<CHwMiscNotifications> notifications = misc.GetNotifications();
  ASSERT_NE(notifications, nullptr);
  notifications->SetRealTimeNotificationsEnabled(notifications->RealTimeNotificationsEnabled());
  EXPECT_GT(notifications->NotificationTimeInterval(), 0);
  notifications->SetNotificationTimeInterval(notifications->NotificationTimeInterval());
  notifications->SetScanNotifications(notifications->ScanNotifications());
  notifications->SetUpdateNotifications(notifications->UpdateNotifications());
  EXPECT_EQ(notifications->GetServer(), "");
  EXPECT_EQ(notifications->GetPolicyPort(), 1212);
  EXPECT_EQ(notifications->ConsoleEnabled(), 0);
  notifications->SetServer("");
  notifications->SetPolicyPort(1212);
  notifications->SetConsoleEnabled(0);
  EXPECT_EQ(misc.GetMiscSettings()->FirstRun(), 1);
  misc.GetMiscSettings()->FirstRunValue(1);
  std::unique_ptr<CHwPasswordSettings> password = misc.GetPasswordSettings();
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->Enabled(), 0);
  EXPECT_EQ(password->Text(), "");
  password->SetEnabled(0);
  password->SetText("");

  std::int32_t blocked = -1, quarantined = -1;
  CHwApStatistics::GetStatistics(blocked, quarantined);
  EXPECT_EQ(blocked, 0);
  EXPECT_EQ(quarantined, 0);
  EXPECT_EQ(CHwApStatistics::GetLastUpdatePerfomed(), "");
  EXPECT_EQ(CHwApStatistics::GetLastScanPerfomed(), "");

  // Each saves; written back unchanged, the settings load as they were.
  ap.Save();
  update.Save();
  EXPECT_EQ(tools.Save(""), 1);
  rotation.Save();
  misc.Save();
  for (const char* name : kSettingsFiles) {
    bool loaded = false;
    EXPECT_EQ(hwxml::LoadText(ReadProgramFile(name), loaded)->Text(), hwxml::LoadText(Shipped(name), loaded)->Text())
        << name;
  }
}

}  // namespace
