#include "console/Console.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include "console/ConsoleSettings.h"
#include "console/PasswordPrompt.h"
#include "console/ProgramFolder.h"
#include "console/TimeStamps.h"
#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwEventRecord.h"

namespace hwconsole {

namespace {

const QString kTrayTitle = QStringLiteral("Harrowind Antivirus System");
const QString kTipDisabled = QStringLiteral("Harrowind Antivirus System\nRealtime Protection is Disabled");

}  // namespace

Console::Console(ServiceLinks& links, Tray& tray, Prompts& prompts, ConsoleSeams seams)
    : links_(links), tray_(tray), prompts_(prompts), seams_(std::move(seams)) {}

Console::~Console() = default;

bool Console::ProtectionRunning() { return links_.GetApStatus().value_or(0) == 1; }

void Console::CreateTrayIcon(QObject* owner) {
  switches_ = ReadNotificationSwitches();
  const bool running = ProtectionRunning();
  tray_.Add(owner, running ? kIconProtected : kIconUnprotected, running ? kTrayTitle : kTipDisabled);
}

void Console::ShowTray(int icon, const QString& tip, const QString* balloonText, bool enabled) {
  if (balloonText && enabled) {
    TrayBalloon balloon{kTrayTitle, *balloonText, 10000};
    tray_.Modify(icon, tip, &balloon);
  } else {
    tray_.Modify(icon, tip, nullptr);
  }
}

void Console::RefreshTrayIcon() {
  const bool running = ProtectionRunning();
  ShowTray(running ? kIconProtected : kIconUnprotected, running ? kTrayTitle : kTipDisabled, nullptr, false);
}

void Console::ShowScanBalloon(const QString& text) {
  const bool running = ProtectionRunning();
  ShowTray(kIconScan, running ? kTrayTitle : kTipDisabled, &text, switches_.scan);
}

void Console::ShowScanStateBalloon(const QString& text) {
  const bool running = ProtectionRunning();
  ShowTray(running ? kIconProtected : kIconUnprotected, running ? kTrayTitle : kTipDisabled, &text, switches_.scan);
}

void Console::ShowUpdateBalloon(const QString& text) {
  const bool running = ProtectionRunning();
  ShowTray(kIconUpdate, running ? kTrayTitle : kTipDisabled, &text, switches_.update);
}

void Console::ShowUpdateStateBalloon(const QString& text) {
  const bool running = ProtectionRunning();
  ShowTray(running ? kIconProtected : kIconUnprotected, running ? kTrayTitle : kTipDisabled, &text, switches_.update);
}

void Console::ShowRealtimeBalloon(const QString& text) {
  // With the switch off nothing changes.
  if (!switches_.realtime) return;
  ShowTray(kIconProtected, kTrayTitle, &text, true);
}

bool Console::PasswordGate(QWidget* owner) {
  const PasswordSetting setting = ReadPasswordSetting();
  if (!setting.readable) {
    // Whether a password guards this act is unknown: it is refused, never let through.
    prompts_.Box(owner,
                 QStringLiteral("The console settings (HwMisc.xml) cannot be read, so the console password cannot be "
                                "checked. The action is refused."),
                 QStringLiteral("System Protection Settings"), BoxIcon::kError, BoxButtons::kOk);
    return false;
  }
  if (!setting.password) return true;
  PasswordPrompt prompt(*setting.password, prompts_, owner);
  return prompts_.RunModal(prompt) == kIdOk;
}

const CurrentThreatDefInfo& Console::GetThreatDefInfoForConsole() {
  CurrentThreatDefInfo info;
  if (auto version = links_.GetUpdateVersion()) {
    info.version = version->first;
    info.releaseDate = FormatReleaseDate(version->second);
  }
  info.coreVersion = ReadCoreVersion();
  defInfo_ = info;
  return defInfo_;
}

bool Console::ManagementConsoleEnabled() const { return ReadManagementConsoleEnabled(); }

bool Console::WriteEventRecord(const QString& module, const QString& event) {
  QString name;
  try {
    CHwEventLogFactory factory;
    if (factory.Initialize() != 0) return false;
    auto record = factory.GetEventLog();
    if (!record) return false;
    record->SetModule(module.toStdString());
    record->SetEvent(event.toStdString());
    name = FreeRecordName(QStringLiteral("Event"), QDateTime::currentDateTime());
    factory.Save(name.toStdString());
    factory.Close();
  } catch (const CHwComError& error) {
    platform::OutputDebugString("WriteEventRecord: error " + std::to_string(error.Error()));
    return false;
  }
  // Only a saved record is uploaded: for one that failed the uploader would find no file.
  if (ManagementConsoleEnabled() && seams_.uploads) seams_.uploads->UploadEventLog(name);
  return true;
}

}  // namespace hwconsole
