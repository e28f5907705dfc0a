#include "console/settings/ConsoleSettingsPorts.h"

#include <QDialog>
#include <QStringList>

#include "console/ConsoleEvents.h"
#include "console/status/ConfigureDialog.h"

namespace hwconsole {

bool ConsoleSettingsLinks::ApApplySettings() { return console_.Links().ApplyApSettings(); }
bool ConsoleSettingsLinks::UpdateApplySettings() { return console_.Links().ApplyUpdateSettings(); }
bool ConsoleSettingsLinks::EnableScheduler() { return console_.Links().EnableScheduler(); }
SettingsSaveAnswer ConsoleSettingsLinks::SaveSettings(const std::string& name, const std::string& content) {
  return console_.Links().SaveSettings(QString::fromStdString(name), QByteArray::fromStdString(content));
}
bool ConsoleSettingsLinks::DisableScheduler() { return console_.Links().DisableScheduler(); }

bool ConsoleSettingsLinks::ApplyUpdate(const std::string& packagePath) {
  return console_.Links().ApplyUpdate(QString::fromStdString(packagePath)).has_value();
}

std::optional<long> ConsoleSettingsLinks::GetSecurityStatus(long id) { return console_.Links().GetSecurityStatus(id); }

bool ConsoleSettingsLinks::SetSecurityStatus(long id, long status) {
  return console_.Links().SetSecurityStatus(id, status);
}

void ConsoleSettingsLinks::StoreBadApplicationAction(int action) { console_.Ap().badApplicationAction = action; }

void ConsoleSettingsLinks::ApSettingsSaved(bool protectionEnabled) {
  const long on = protectionEnabled ? 1 : 0;
  PostTo(console_.Ap().realtimePage, kApStateChanged, on);
  PostTo(console_.StatusPage(), settings_events::kStatusApRefresh, on);
}

void ConsoleSettingsLinks::UpdateSettingsSaved() {
  PostTo(console_.UpdateSlots().updatePage, settings_events::kUpdateSettingsChanged);
  PostTo(console_.StatusPage(), settings_events::kStatusUpdateSettingsRefresh);
}

void ConsoleSettingsLinks::ScheduleSaved() { PostTo(console_.StatusPage(), settings_events::kStatusScheduleRefresh); }

void ConsoleSettingsLinks::SetNotificationSwitches(const NotificationSwitches& switches) {
  console_.Switches() = switches;
}

void ConsoleSettingsLinks::SetManualUpdateTarget(QObject* target) {
  console_.UpdateSlots().updateSettingsPage = target;
}

void ConsoleSettingsLinks::RunMonitorConfiguration(QWidget* parent) {
  // The real-time protection page's dialog ("150"), as that page runs it.
  ConfigureRTProtectionDialog dialog(parent);
  console_.PromptsPort().RunModal(dialog);
}

void ConsoleSettingsPrompts::Message(QWidget* parent, const std::string& text) {
  console_.PromptsPort().Box(parent, QString::fromStdString(text), QStringLiteral("Harrowind"), BoxIcon::kNone,
                             BoxButtons::kOk);
}

std::optional<std::string> ConsoleSettingsPrompts::OpenFile(QWidget* parent, const std::string& filter) {
  const QString path =
      console_.PromptsPort().ChooseOpenFile(parent, QStringLiteral("Open"), QString(), ChooserFilter(filter));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

std::optional<std::string> ConsoleSettingsPrompts::ChooseFolder(QWidget* parent, const std::string& title) {
  const QString path = console_.PromptsPort().ChooseFolder(parent, QString::fromStdString(title), QString());
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

bool ConsoleSettingsPrompts::PasswordGate(QWidget* parent) { return console_.PasswordGate(parent); }

int ConsoleSettingsPrompts::RunModal(QDialog& dialog) {
  return console_.PromptsPort().RunModal(dialog) == kIdOk ? kDialogOk : kDialogCancel;
}

QString ChooserFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  }
  return filters.join(";;");
}

}  // namespace hwconsole
