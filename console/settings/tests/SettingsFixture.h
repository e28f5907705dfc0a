// A throw-away machine whose program folder holds the shipped settings, with the service
// links and prompts recorded and scripted.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPrompts.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {

class RecordingLinks : public SettingsLinks {
 public:
  bool ApApplySettings() override { return Call("ApApplySettings"); }
  bool UpdateApplySettings() override { return Call("UpdateApplySettings"); }
  bool EnableScheduler() override { return Call("EnableScheduler"); }
  bool DisableScheduler() override { return Call("DisableScheduler"); }
  bool ApplyUpdate(const std::string& packagePath) override { return Call("ApplyUpdate " + packagePath); }
  // As the protection service: the content replaces the program folder's file, unless
  // the change is to be refused.
  SettingsSaveAnswer SaveSettings(const std::string& name, const std::string& content) override;
  std::optional<long> GetSecurityStatus(long id) override;
  bool SetSecurityStatus(long id, long status) override;
  void StoreBadApplicationAction(int action) override { Call("BadApplicationAction " + std::to_string(action)); }
  void ApSettingsSaved(bool enabled) override { Call(std::string("ApSettingsSaved ") + (enabled ? "1" : "0")); }
  void UpdateSettingsSaved() override { Call("UpdateSettingsSaved"); }
  void ScheduleSaved() override { Call("ScheduleSaved"); }
  void SetNotificationSwitches(const NotificationSwitches& switches) override;
  void SetManualUpdateTarget(QObject* target) override { manualUpdateTarget = target; }
  void RunMonitorConfiguration(QWidget*) override { Call("RunMonitorConfiguration"); }

  std::vector<std::string> calls;
  // The names of the files saved, in turn; kept apart from the calls the pages make after.
  std::vector<std::string> saves;
  bool refuseSaves = false;
  QObject* manualUpdateTarget = nullptr;
  // The security service: ids it knows with their state; SetStatus on others fails.
  std::function<std::optional<long>(long)> getStatus;
  std::function<bool(long, long)> setStatus;

 private:
  bool Call(const std::string& call) {
    calls.push_back(call);
    return true;
  }
};

class ScriptedPrompts : public SettingsPrompts {
 public:
  void Message(QWidget*, const std::string& text) override { messages.push_back(text); }
  std::optional<std::string> OpenFile(QWidget*, const std::string& filter) override;
  std::optional<std::string> ChooseFolder(QWidget*, const std::string& title) override;
  bool PasswordGate(QWidget*) override {
    ++gates;
    return gateAnswer;
  }
  int RunModal(QDialog& dialog) override;

  std::vector<std::string> messages;
  std::deque<std::optional<std::string>> files;    // answers of OpenFile, in turn
  std::deque<std::optional<std::string>> folders;  // answers of ChooseFolder
  std::vector<std::string> filters;
  bool gateAnswer = true;
  int gates = 0;
};

class SettingsFixture : public HwXmlFixture {
 protected:
  void SetUp() override;

  // A control of the window by its id, failing the test when it is missing.
  template <class T>
  static T* Control(QWidget* window, const char* id) {
    T* control = window->findChild<T*>(id);
    EXPECT_NE(control, nullptr) << id;
    return control;
  }
  // Runs `drive` on the next modal dialog once it is open (from inside its event loop).
  static void WhenModal(std::function<void(QWidget*)> drive);
  // Clicks a button by id.
  static void Click(QWidget* window, const char* id);

  RecordingLinks links_;
  ScriptedPrompts prompts_;
};

}  // namespace hwconsole
