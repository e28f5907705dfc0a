// The protection, update, tools, rotation and misc settings files on small fixtures:
// their spellings as stored files have them, the list edits, and files that lack an
// element.
#include <gtest/gtest.h>

#include <functional>

#include "xml/HwFactory.h"
#include "xml/HwXml.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

class HwSettingsFilesTest : public HwXmlFixture {};

// The names are those of files already in use, misspellings and letter case included: a
// corrected spelling finds nothing. Each case: the file, what is done, what it raises
// (S_OK: it works), and for lookups that give null instead, whether the view is found.
TEST_F(HwSettingsFilesTest, SpellingsAreThoseOfTheStoredFiles) {
  const auto apSettings = [] {
    CHwApSettingsFactory factory;
    EXPECT_EQ(factory.Initialize(), 1);
    return factory.GetApSetting();
  };
  const auto rotation = [] {
    CHwLogRotationFactory factory;
    EXPECT_EQ(factory.Initialize(), 1);
    return factory;
  };
  const auto notifications = [] {
    CHwMiscSettingsFactory factory;
    EXPECT_EQ(factory.Initailize(), 1);
    return factory.GetNotifications();
  };
  const auto password = [] {
    CHwMiscSettingsFactory factory;
    EXPECT_EQ(factory.Initailize(), 1);
    return factory.GetPasswordSettings();
  };
  const auto tools = [] {
    CHwToolsFactory factory;
    EXPECT_EQ(factory.Initialize(""), 1);
    return factory;
  };
  const struct {
    const char* what;
    const char* file;
    const char* text;
    std::function<void()> operation;
    HRESULT raises;
  } cases[] = {
      {"ExcludeRowRiskThreats", "HwApConfig.xml", "<ApConfig ExcludeRowRiskThreats=\"TRUE\"/>",
       [&] {
         EXPECT_EQ(apSettings()->ExcludeLowRiskThreats(), 1);
         apSettings()->SetExcludeLowRiskThreats(0);
       },
       S_OK},
      {"ExcludeLowRiskThreats read", "HwApConfig.xml", "<ApConfig ExcludeLowRiskThreats=\"true\"/>",
       [&] { apSettings()->ExcludeLowRiskThreats(); }, E_POINTER},
      {"ExcludeLowRiskThreats written", "HwApConfig.xml", "<ApConfig ExcludeLowRiskThreats=\"true\"/>",
       [&] { apSettings()->SetExcludeLowRiskThreats(1); }, E_POINTER},
      {"UserExtensions enabled", "HwApConfig.xml", "<ApConfig><UserExtensions enabled=\"true\"/></ApConfig>",
       [&] { EXPECT_EQ(apSettings()->GetExtensions()->Enabled(), 1); }, S_OK},
      {"UserExtensions Enabled", "HwApConfig.xml", "<ApConfig><UserExtensions Enabled=\"true\"/></ApConfig>",
       [&] { apSettings()->GetExtensions()->Enabled(); }, E_POINTER},
      {"UserExtension Enabled", "HwApConfig.xml",
       "<ApConfig><UserExtensions><UserExtension Extension=\"EXE\" Source=\"1\" Enabled=\"True\"/>"
       "<UserExtension Extension=\"DLL\" Source=\"1\" enabled=\"true\"/></UserExtensions></ApConfig>",
       [&] {
         const auto listed = apSettings()->GetExtensions()->GetExtensions();
         EXPECT_EQ(listed.at(0)->Enabled(), 1);
         listed.at(1)->Enabled();
       },
       E_POINTER},
      {"Quranantine", "HwLogRotation.xml", "<Rotation><Quranantine CanDelete=\"True\" Age=\"7\"/></Rotation>",
       [&] {
         const auto policy = rotation().GetQtLogRotationPolicy();
         ASSERT_NE(policy, nullptr);
         EXPECT_EQ(policy->DeleteAllFiles(), 1);
         EXPECT_EQ(policy->Age(), 7);
       },
       S_OK},
      {"Quarantine", "HwLogRotation.xml", "<Rotation><Quarantine CanDelete=\"true\" Age=\"7\"/></Rotation>",
       [&] { EXPECT_EQ(rotation().GetQtLogRotationPolicy(), nullptr); }, S_OK},
      {"notifications enable", "HwMisc.xml", "<HwMisc><notifications><scan enable=\"TRUE\"/></notifications></HwMisc>",
       [&] { EXPECT_EQ(notifications()->ScanNotifications(), 1); }, S_OK},
      {"notifications Enable", "HwMisc.xml", "<HwMisc><notifications><scan Enable=\"true\"/></notifications></HwMisc>",
       [&] { notifications()->ScanNotifications(); }, E_POINTER},
      {"Console Enabled", "HwMisc.xml", "<HwMisc><Console Enabled=\"true\"/></HwMisc>",
       [&] { EXPECT_EQ(notifications()->ConsoleEnabled(), 1); }, S_OK},
      {"Console enabled", "HwMisc.xml", "<HwMisc><Console enabled=\"true\"/></HwMisc>",
       [&] { notifications()->ConsoleEnabled(); }, E_POINTER},
      {"HwQd enabled", "HwMisc.xml", "<HwMisc><HwQd enabled=\"true\" text=\"\"/></HwMisc>",
       [&] { EXPECT_EQ(password()->Enabled(), 1); }, S_OK},
      {"HwQd Enabled", "HwMisc.xml", "<HwMisc><HwQd Enabled=\"true\" text=\"\"/></HwMisc>",
       [&] { password()->Enabled(); }, E_POINTER},
      {"HwSb", "HwMisc.xml", "<HwMisc><HwSb enabled=\"true\" text=\"\"/></HwMisc>",
       [&] { EXPECT_EQ(password(), nullptr); }, S_OK},
      {"HwRecoveryOption", "HwTools.xml",
       "<HwTools><HwRecovery><hwRecoveryOption id=\"1\" name=\"a\" enabled=\"true\"/>"
       "<HwRecoveryOption id=\"2\" name=\"b\" enabled=\"true\"/></HwRecovery></HwTools>",
       [&] {
         const auto options = tools().GetRecoveryOptions();
         ASSERT_EQ(options.size(), 1u);
         EXPECT_EQ(options[0]->Id(), 2);
       },
       S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteProgramFile(c.file, c.text);
    EXPECT_EQ(Raised(c.operation), c.raises);
  }
}

// The console's list edits: new entries are off until the user names them, removal
// matches without regard to case, and both reach the file.
TEST_F(HwSettingsFilesTest, AddedAndRemovedEntriesSurviveASave) {
  WriteProgramFile("HwApConfig.xml",
                   "<ApConfig><UserExtensions enabled=\"true\"><UserExtension Extension=\"exe\" Source=\"1\" "
                   "Enabled=\"true\"/><UserExtension Extension=\"DLL\" Source=\"1\" Enabled=\"true\"/>"
                   "</UserExtensions></ApConfig>");
  WriteProgramFile("HwUpdateConfig.xml",
                   "<UpdateConfig><localserver><Server name=\"Update1\" port=\"21\" active=\"true\"/>"
                   "</localserver></UpdateConfig>");
  {
    CHwApSettingsFactory factory;
    ASSERT_EQ(factory.Initialize(), 1);
    std::unique_ptr<CHwApUserExtensions> extensions = factory.GetApSetting()->GetExtensions();
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<CHwApUserExtension> added = extensions->AddExtension();
      EXPECT_EQ(added->Name(), " ");
      EXPECT_EQ(added->Source(), 2);
      EXPECT_EQ(added->Enabled(), 0);
    }
    EXPECT_EQ(extensions->GetExtensions().size(), 4u);
    // What goes is chosen by the given entry's name, here one of another document.
    bool loaded = false;
    const auto other = hwxml::LoadText("<UserExtension Extension=\"EXE\" Source=\"2\" Enabled=\"true\"/>", loaded);
    const CHwApUserExtension exe(other->Wrap(other->Root()));
    extensions->RemoveExtension(&exe);
    EXPECT_EQ(exe.Name(), "EXE");
    EXPECT_EQ(Raised([&] { extensions->RemoveExtension(nullptr); }), E_POINTER);
    factory.Save();

    CHwUpdateSettingsFactory update;
    ASSERT_EQ(update.Initailize(), 0);
    std::unique_ptr<CHwUpdateLocalServer> local = update.GetUpdateSettings()->GetLocalServer();
    std::unique_ptr<CHwUpdateServer> first = local->CreateUpdateServer();
    std::unique_ptr<CHwUpdateServer> second = local->CreateUpdateServer();
    for (const CHwUpdateServer* server : {first.get(), second.get()}) {
      EXPECT_EQ(server->Server(), "");
      EXPECT_EQ(server->Port(), 1111);
      EXPECT_EQ(server->Active(), 0);
    }
    second->SetPort(2222);
    local->RemoveServer(second.get());  // the empty name: the first of the two goes
    std::unique_ptr<CHwUpdateServer> named = std::move(local->GetUpdateServers().at(0));
    named->SetServer("UPDATE1");
    local->RemoveServer(named.get());  // removes update1 itself
    update.Save();
  }
  CHwApSettingsFactory ap;
  ASSERT_EQ(ap.Initialize(), 1);
  std::vector<std::pair<std::string, int>> extensions;
  for (const auto& extension : ap.GetApSetting()->GetExtensions()->GetExtensions()) {
    extensions.emplace_back(extension->Name(), extension->Source());
  }
  EXPECT_EQ(extensions, (std::vector<std::pair<std::string, int>>{{"DLL", 1}, {" ", 2}, {" ", 2}}));
  CHwUpdateSettingsFactory update;
  ASSERT_EQ(update.Initailize(), 0);
  const auto servers = update.GetUpdateSettings()->GetLocalServer()->GetUpdateServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]->Server(), "");
  EXPECT_EQ(servers[0]->Port(), 2222);
}

TEST_F(HwSettingsFilesTest, AnEntryWithoutItsNameStopsTheRemoval) {
  WriteProgramFile("HwUpdateConfig.xml",
                   "<UpdateConfig><localserver><Server port=\"1\" active=\"false\"/><Server name=\"a\" port=\"2\" "
                   "active=\"false\"/></localserver></UpdateConfig>");
  CHwUpdateSettingsFactory factory;
  ASSERT_EQ(factory.Initailize(), 0);
  std::unique_ptr<CHwUpdateLocalServer> local = factory.GetUpdateSettings()->GetLocalServer();
  const auto servers = local->GetUpdateServers();
  EXPECT_EQ(Raised([&] { local->RemoveServer(servers[1].get()); }), E_POINTER);
  EXPECT_EQ(Raised([&] { local->RemoveServer(servers[0].get()); }), E_POINTER);
  EXPECT_EQ(local->GetUpdateServers().size(), 2u);
}

// Files without `notifications`, `Console`, `HwMiscSettings`, `HwQd` or `AllLogs`: the
// getters give their defaults and the setters leave the saved file as it was.
TEST_F(HwSettingsFilesTest, WithoutTheirElementsGettersGiveDefaultsAndSettersChangeNothing) {
  WriteProgramFile("HwMisc.xml", "<HwMisc><Other enable=\"true\"/></HwMisc>");
  WriteProgramFile("HwLogRotation.xml", "<Rotation><Quranantine CanDelete=\"true\" Age=\"3\"/></Rotation>");
  CHwMiscSettingsFactory misc;
  ASSERT_EQ(misc.Initailize(), 1);
  misc.Save();
  const std::string miscBefore = ReadProgramFile("HwMisc.xml");
  std::unique_ptr<CHwMiscNotifications> notifications = misc.GetNotifications();
  EXPECT_EQ(notifications->RealTimeNotificationsEnabled(), 0);
  EXPECT_EQ(notifications->ScanNotifications(), 0);
  EXPECT_EQ(notifications->UpdateNotifications(), 0);
  EXPECT_EQ(notifications->NotificationTimeInterval(), -1);
  EXPECT_EQ(notifications->GetServer(), "");
  EXPECT_EQ(notifications->GetPolicyPort(), 0);
  EXPECT_EQ(notifications->ConsoleEnabled(), 0);
  std::unique_ptr<CHwMiscSettings> settings = misc.GetMiscSettings();
  EXPECT_EQ(settings->FirstRun(), 0);
  EXPECT_EQ(misc.GetPasswordSettings(), nullptr);
  notifications->SetRealTimeNotificationsEnabled(1);
  notifications->SetScanNotifications(1);
  notifications->SetUpdateNotifications(1);
  notifications->SetNotificationTimeInterval(9);
  notifications->SetServer("console.example");
  notifications->SetPolicyPort(1212);
  notifications->SetConsoleEnabled(1);
  settings->FirstRunValue(1);
  misc.Save();
  EXPECT_EQ(ReadProgramFile("HwMisc.xml"), miscBefore);

  CHwLogRotationFactory rotation;
  ASSERT_EQ(rotation.Initialize(), 1);
  EXPECT_EQ(rotation.GetAllLogRotationPolicy(), nullptr);
  ASSERT_NE(rotation.GetQtLogRotationPolicy(), nullptr);
  // A policy finds its element at every call: on a document that lacks it (its element
  // removed after the policy was made) it answers as above.
  bool loaded = false;
  const std::shared_ptr<hwxml::HwDocument> document = hwxml::LoadText(ReadProgramFile("HwLogRotation.xml"), loaded);
  ASSERT_TRUE(loaded);
  const std::string rotationBefore = document->Text();
  CHwAllLogRotationPolicy all(document->WrapDocument());
  EXPECT_EQ(all.DeleteAllFiles(), 0);
  EXPECT_EQ(all.Age(), -1);
  all.SetDeleteAllFiles(1);
  all.SetAge(0);
  EXPECT_EQ(document->Text(), rotationBefore);

  // Without a document at all the views raise; the factory gives no notifications.
  CHwMiscSettingsFactory empty;
  EXPECT_EQ(empty.GetNotifications(), nullptr);
  EXPECT_EQ(Raised([&] { empty.GetMiscSettings()->FirstRun(); }), E_POINTER);
  EXPECT_EQ(Raised([&] { empty.GetPasswordSettings(); }), E_POINTER);
}

TEST_F(HwSettingsFilesTest, PasswordsKeepTheirTextExactly) {
  const std::string password = "Mixed Case \xC3\xBC <&\"'> \t end";
  InstallDefaults();
  {
    CHwMiscSettingsFactory misc;
    ASSERT_EQ(misc.Initailize(), 1);
    misc.GetPasswordSettings()->SetText(password);
    misc.Save();
    CHwUpdateSettingsFactory update;
    ASSERT_EQ(update.Initailize(), 0);
    update.GetUpdateSettings()->GetGlobalServer()->GetProxyServerDetails()->SetPassword(password);
    update.Save();
  }
  CHwMiscSettingsFactory misc;
  ASSERT_EQ(misc.Initailize(), 1);
  EXPECT_EQ(misc.GetPasswordSettings()->Text(), password);
  CHwUpdateSettingsFactory update;
  ASSERT_EQ(update.Initailize(), 0);
  EXPECT_EQ(update.GetUpdateSettings()->GetGlobalServer()->GetProxyServerDetails()->Password(), password);
}

// Close on the factories that insist on a document, and on those that do not.
TEST_F(HwSettingsFilesTest, CloseReleasesOnceAndSomeInsistOnADocument) {
  InstallDefaults();
  const struct {
    const char* factory;
    std::function<void(int closes)> run;
    HRESULT second;
  } cases[] = {
      {"CHwApSettingsFactory",
       [](int n) {
         CHwApSettingsFactory f;
         f.Initialize();
         while (n--) f.Close();
       },
       E_POINTER},
      {"CHwUpdateSettingsFactory",
       [](int n) {
         CHwUpdateSettingsFactory f;
         f.Initailize();
         while (n--) f.Close();
       },
       E_POINTER},
      {"CHwLogRotationFactory",
       [](int n) {
         CHwLogRotationFactory f;
         f.Initialize();
         while (n--) f.Close();
       },
       E_POINTER},
      {"CHwToolsFactory",
       [](int n) {
         CHwToolsFactory f;
         f.Initialize("");
         while (n--) f.Close();
       },
       S_OK},
      {"CHwMiscSettingsFactory",
       [](int n) {
         CHwMiscSettingsFactory f;
         f.Initailize();
         while (n--) f.Close();
       },
       S_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Raised([&] { c.run(1); }), S_OK) << c.factory;
    EXPECT_EQ(Raised([&] { c.run(2); }), c.second) << c.factory;
  }
}

}  // namespace
