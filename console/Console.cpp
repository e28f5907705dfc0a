#include "console/Console.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include "console/ConsoleLimits.h"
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
const QString kTipNotResponding =
    QStringLiteral("Harrowind Antivirus System\nThe protection service is not responding");
const QString kApService = QStringLiteral("org.harrowind.HarrowindAPSvc");

}  // namespace

QString NotAMemberText() { return QStringLiteral("you may not see this: ask to join the group harrowind"); }

Console::Console(ServiceLinks& links, Tray& tray, Prompts& prompts, ConsoleSeams seams)
    : links_(links), tray_(tray), prompts_(prompts), seams_(std::move(seams)) {
  // The tip says at once when the protection service stops answering, with no call.
  answering_ =
      QObject::connect(&links_, &ServiceLinks::Answering, &links_, [this](const QString& service, bool answering) {
        if (service != kApService || answering == apAnswering_) return;
        apAnswering_ = answering;
        if (trayAdded_) ShowTray(TrayIcon(), TrayTip(), nullptr, false);
      });
}

Console::~Console() { QObject::disconnect(answering_); }

bool Console::ProtectionRunning() {
  ReadProtection();
  return protectionOn_;
}

ProtectionState Console::ReadProtection() {
  const ApStatusAnswer read = links_.ReadApStatus();
  apRead_ = read.answer;
  // A service that does not answer keeps the last known state.
  if (read.answer == CallAnswer::kDone) {
    stateHeard_ = true;
    protectionOn_ = ProtectionOn(read.status);
    protectionPartial_ = read.status == kApStatusPartial;
  }
  return Protection();
}

ProtectionState Console::Protection() const {
  if (apRead_ == CallAnswer::kRefused) return ProtectionState::kRefused;
  if (apRead_ != CallAnswer::kDone || !apAnswering_) return ProtectionState::kNoAnswer;
  if (!protectionOn_) return ProtectionState::kOff;
  return protectionPartial_ ? ProtectionState::kPartial : ProtectionState::kOn;
}

QString Console::ProtectionText(ProtectionState state) {
  switch (state) {
    case ProtectionState::kOn: return QStringLiteral("Enabled");
    case ProtectionState::kPartial: return QStringLiteral("Partial");
    case ProtectionState::kOff: return QStringLiteral("Disabled");
    case ProtectionState::kNoAnswer: return QStringLiteral("Not responding");
    case ProtectionState::kRefused: return NotAMemberText();
  }
  return QString();
}

QString Console::NoAnswerText() const {
  return ProtectionText(apRead_ == CallAnswer::kRefused ? ProtectionState::kRefused : ProtectionState::kNoAnswer);
}

int Console::TrayIcon() const {
  // A user refused the state, or a service never heard from, knows no state: the icon says
  // neither protected nor unprotected.
  if (!ProtectionKnown()) return kIconUnknown;
  return protectionOn_ ? kIconProtected : kIconUnprotected;
}

QString Console::TrayTip() const {
  // Refused is no state of protection: the user is told what it may not see, and why.
  if (apRead_ == CallAnswer::kRefused) return kTrayTitle + u'\n' + NotAMemberText();
  if (!apAnswering_ || !stateHeard_) return kTipNotResponding;
  return protectionOn_ ? kTrayTitle : kTipDisabled;
}

CallAnswer Console::SwitchProtection(bool enable) {
  CallAnswer answer = enable ? links_.SartAp() : links_.StopAp();
  const bool on = ProtectionRunning();
  if (answer == CallAnswer::kDone && on != enable) answer = CallAnswer::kFailed;
  // The service starts as the user left it.
  if (answer == CallAnswer::kDone && !SaveApEnabled(links_, enable)) {
    platform::OutputDebugString("The protection state was not saved in HwApConfig.xml");
  }
  return answer;
}

QString Console::SwitchRefusedText(CallAnswer answer, ProtectionState state) {
  switch (answer) {
    case CallAnswer::kRefused:
      // The service refuses the user everything, not only this change.
      if (state == ProtectionState::kRefused) {
        return QStringLiteral("The Realtime Protection was not changed: the protection service refused it (ask to "
                              "join the group harrowind)");
      }
      return QStringLiteral("The Realtime Protection was not changed: the protection service refused it (an "
                            "administrator's authorisation is needed)");
    case CallAnswer::kNoAnswer:
      return QStringLiteral("The Realtime Protection was not changed: the protection service is not responding");
    default:
      return QStringLiteral("The Realtime Protection can not be changed: the protection service does not answer");
  }
}

void Console::CreateTrayIcon(QObject* owner) {
  switches_ = ReadNotificationSwitches();
  ProtectionRunning();
  tray_.Add(owner, TrayIcon(), TrayTip());
  trayAdded_ = true;
}

void Console::ShowTray(int icon, const QString& tip, const QString* balloonText, bool enabled) {
  if (balloonText && enabled) {
    TrayBalloon balloon{kTrayTitle, *balloonText, kBalloonTimeoutMs};
    tray_.Modify(icon, tip, &balloon);
  } else {
    tray_.Modify(icon, tip, nullptr);
  }
}

void Console::RefreshTrayIcon() {
  ProtectionRunning();
  ShowTray(TrayIcon(), TrayTip(), nullptr, false);
}

void Console::ShowScanBalloon(const QString& text) {
  ProtectionRunning();
  ShowTray(kIconScan, TrayTip(), &text, switches_.scan);
}

void Console::ShowScanStateBalloon(const QString& text) {
  ProtectionRunning();
  ShowTray(TrayIcon(), TrayTip(), &text, switches_.scan);
}

void Console::ShowUpdateBalloon(const QString& text) {
  ProtectionRunning();
  ShowTray(kIconUpdate, TrayTip(), &text, switches_.update);
}

void Console::ShowUpdateStateBalloon(const QString& text) {
  ProtectionRunning();
  ShowTray(TrayIcon(), TrayTip(), &text, switches_.update);
}

void Console::ShowRealtimeBalloon(const QString& text) {
  // With the switch off nothing changes.
  if (!switches_.realtime) return;
  ShowTray(kIconProtected, kTrayTitle, &text, true);
}

bool Console::PasswordGate(QWidget* owner) {
  const PasswordSetting setting = ReadPasswordSetting();
  if (!setting.readable) {
    // A user who may not read the file is not root. What the console lets such a user do,
    // the services check with the user's own rights (the user's own files and quarantine
    // items; an administrator's authorisation for the rest): the password, root's lock on
    // root's console, has nothing more to guard, and the user may do what it may anyway.
    if (SettingsFileIsRoots("HwMisc.xml")) return true;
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

void Console::SayOnce(bool& said, const QString& text) {
  // Once a run: every later record fails the same way.
  if (said) return;
  said = true;
  TrayBalloon balloon{kTrayTitle, text, kBalloonTimeoutMs};
  tray_.Modify(TrayIcon(), TrayTip(), &balloon);
}

void Console::RecordNotWritten() {
  SayOnce(recordFailureShown_, QStringLiteral("The console's records cannot be written with this account's rights: "
                                              "they are not kept."));
}

void Console::RecordsNotRead() {
  SayOnce(recordReadFailureShown_, QStringLiteral("The console's records cannot be read with this account's rights: "
                                                  "the reports are incomplete."));
}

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
    RecordNotWritten();
    return false;
  }
  // Only a saved record is uploaded: for one that failed the uploader would find no file.
  if (ManagementConsoleEnabled() && seams_.uploads) seams_.uploads->UploadEventLog(name);
  return true;
}

}  // namespace hwconsole
