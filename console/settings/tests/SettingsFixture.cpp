/*
 * Supplies the recording links, scripted prompts and widget helpers that the settings tests share.
 * The links log each call as text, which tests compare in order, and write saved files for real
 * unless told to refuse. The prompts hand out queued answers instead of opening choosers, but
 * dialogs do run modally, so a test must register its drive before the click that opens one.
 */
#include "console/settings/tests/SettingsFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "platform/atomic_file.h"

namespace hwconsole {

SettingsSaveAnswer RecordingLinks::SaveSettings(const std::string& name, const std::string& content) {
  // Refusal is decided before the write, and the name is recorded only after it, so saves lists
  // just the files that were really replaced.
  if (refuseSaves) return SettingsSaveAnswer::kRefused;
  if (!platform::ReplaceFileContents("C:\\Program\\" + name, content)) return SettingsSaveAnswer::kFailed;
  saves.push_back(name);
  return SettingsSaveAnswer::kSaved;
}

std::optional<long> RecordingLinks::GetSecurityStatus(long id) {
  calls.push_back("GetSecurityStatus " + std::to_string(id));
  // Calling an empty std::function throws, so without a scripted handler the answer is no status.
  return getStatus ? getStatus(id) : std::nullopt;
}

bool RecordingLinks::SetSecurityStatus(long id, long status) {
  calls.push_back("SetSecurityStatus " + std::to_string(id) + " " + std::to_string(status));
  return setStatus ? setStatus(id, status) : false;
}

void RecordingLinks::SetNotificationSwitches(const NotificationSwitches& switches) {
  // The flags are joined in the order realtime, scan, update: with only update off the entry reads
  // "NotificationSwitches 110".
  calls.push_back(std::string("NotificationSwitches ") + (switches.realtime ? "1" : "0") + (switches.scan ? "1" : "0") +
                  (switches.update ? "1" : "0"));
}

std::optional<std::string> ScriptedPrompts::OpenFile(QWidget*, const std::string& filter) {
  // The filter is recorded even when no answer is queued. An empty queue and a queued nullopt both
  // look like a cancelled chooser.
  filters.push_back(filter);
  if (files.empty()) return std::nullopt;
  std::optional<std::string> answer = files.front();
  files.pop_front();
  return answer;
}

std::optional<std::string> ScriptedPrompts::ChooseFolder(QWidget*, const std::string&) {
  if (folders.empty()) return std::nullopt;
  std::optional<std::string> answer = folders.front();
  folders.pop_front();
  return answer;
}

int ScriptedPrompts::RunModal(QDialog& dialog) {
  return dialog.exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

void SettingsFixture::SetUp() {
  // The base set-up comes first; then every configuration file is written again, so no test sees
  // another's edits.
  HwXmlFixture::SetUp();
  for (const char* name :
       {"HwApConfig.xml", "HwScanConfig.xml", "HwUpdateConfig.xml", "HwTools.xml", "HwLogRotation.xml", "HwMisc.xml"})
    WriteProgramFile(name, Shipped(name));
}

// The drive is copied into the timer's handler because it runs after this function has returned.
void SettingsFixture::WhenModal(std::function<void(QWidget*)> drive) {
  // Polls until the dialog's own loop runs; the drive closes it.
  auto* timer = new QTimer;
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, [timer, drive] {
    QWidget* modal = QApplication::activeModalWidget();
    // No dialog is up yet, so the timer tries again at its next tick.
    if (!modal) return;
    // The timer stops before the drive runs. The drive may process events itself, and a further
    // tick would start it a second time.
    timer->stop();
    timer->deleteLater();
    drive(modal);
  });
  timer->start();
}

void SettingsFixture::Click(QWidget* window, const char* id) {
  QAbstractButton* button = Control<QAbstractButton>(window, id);
  if (button) button->click();
}

}  // namespace hwconsole
