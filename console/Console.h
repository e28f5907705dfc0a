// What the console's windows, threads and seams share: the service links, the tray and
// prompts ports, the seams, the sinks' target slots, the scan-running flag and the tray
// operations. One lives for the console's run; everything here is used on the main
// thread unless said otherwise.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "console/ConsoleEvents.h"
#include "console/NotificationSwitches.h"
#include "console/Prompts.h"
#include "console/Seams.h"
#include "console/ServiceLinks.h"
#include "console/Tray.h"

namespace hwconsole {

// Targets of the scan service's events.
struct ScanSinkSlots {
  Target scanDialog;        // 1: the scan dialog open now
  Target quarantinePage;    // 2: the quarantine report page
  Target manualScanReport;  // 3: the manual-scan report page
  Target mainWindow;        // 4
};

// Targets of the update control's events.
struct UpdateSinkSlots {
  Target progressDialog;      // 1: the update progress dialog
  Target updatePage;          // 2
  Target updateReport;        // 3: the update report page
  Target updateSettingsPage;  // 4: while that page exists
};

// Targets of the protection service's detections, and what the console keeps of them.
// The real-time actions, as the settings and the service's notices name them.
inline constexpr int kApActionBlocked = 2;
inline constexpr int kApActionQuarantined = 4;

// The thread slots hold an object living in that worker thread (events posted to it run
// there).
struct ApSinkState {
  Target realtimePageThread;         // 1
  Target detailThread;               // 2
  Target quarantineReportThread;     // 3
  Target realtimeReportThread;       // 4
  Target realtimePage;               // the real-time protection page window (kApStateChanged)
  std::optional<ApThreatInfo> kept;  // the last detection while the real-time page has no thread
  long blocked = 0;
  long quarantined = 0;
  int badApplicationAction = 0;  // 2 block, 4 quarantine
};

// The protection state as the service last answered it.
enum class ProtectionState {
  kOn,
  kPartial,  // on, with some mount below a drive not watched
  kOff,
  kNoAnswer,  // absent or not answering in time
  kRefused,   // the user may not see it: outside the group harrowind
};

// What the console shows where the services refused the user a state.
QString NotAMemberText();

// The definitions as the console shows them.
struct CurrentThreatDefInfo {
  QString coreVersion;
  QString version;
  QString releaseDate;  // "%a %b %d %Y, %I:%M:%S %p", or "N/A"
};

class Console {
 public:
  Console(ServiceLinks& links, Tray& tray, Prompts& prompts, ConsoleSeams seams);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  ServiceLinks& Links() { return links_; }
  Tray& TrayPort() { return tray_; }
  Prompts& PromptsPort() { return prompts_; }
  ConsoleSeams& Seams() { return seams_; }

  ScanSinkSlots& ScanSlots() { return scanSlots_; }
  UpdateSinkSlots& UpdateSlots() { return updateSlots_; }
  ApSinkState& Ap() { return ap_; }
  // Target of kUpdateStatusRefresh: the system status page.
  Target& StatusPage() { return statusPage_; }
  QWidget* MainWindow() const { return mainWindow_.data(); }
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }

  // Set while a scan dialog the console opened is open.
  bool ScanRunning() const { return scanRunning_; }
  void SetScanRunning(bool running) { scanRunning_ = running; }

  NotificationSwitches& Switches() { return switches_; }

  // Tray operations.
  void CreateTrayIcon(QObject* owner);
  void RefreshTrayIcon();
  void ShowScanBalloon(const QString& text);
  void ShowScanStateBalloon(const QString& text);
  void ShowUpdateBalloon(const QString& text);
  void ShowUpdateStateBalloon(const QString& text);
  void ShowRealtimeBalloon(const QString& text);
  // Whether protection runs (GetApStatus answered 1); when the service does not answer,
  // the last known state.
  bool ProtectionRunning();
  // Asks the service for the protection state; the state it answered, or why there is none.
  ProtectionState ReadProtection();
  // The last known state and whether the protection service answers, without a call.
  bool LastProtectionState() const { return protectionOn_; }
  ProtectionState Protection() const;
  // Whether the service gave a state once and does not refuse it to this user: else no
  // state is known, and nothing may claim one (a switch's "Enable" claims protection off).
  bool ProtectionKnown() const { return stateHeard_ && apRead_ != CallAnswer::kRefused; }
  bool ProtectionServiceAnswering() const { return apAnswering_; }
  // The state's words: "Enabled", "Partial", "Disabled", "Not responding" or NotAMemberText().
  static QString ProtectionText(ProtectionState state);
  // What stands where the protection service gave no answer: NotAMemberText() when it
  // refuses the user, else "Not responding".
  QString NoAnswerText() const;
  // Starts or stops protection and keeps the state in HwApConfig.xml; kDone only when the
  // service then reports the state asked for.
  CallAnswer SwitchProtection(bool enable);
  // Why a protection switch did not happen; state: the one read after it (a user refused
  // the state too is outside the group).
  static QString SwitchRefusedText(CallAnswer answer, ProtectionState state = ProtectionState::kOn);

  // The password gate: true when password protection is off, or when the user typed the
  // console's password in the prompt (letter case ignored); false with a message when the
  // setting cannot be read.
  bool PasswordGate(QWidget* owner);

  // The definitions' versions and release date; the last one built is kept.
  const CurrentThreatDefInfo& GetThreatDefInfoForConsole();
  const CurrentThreatDefInfo& LastThreatDefInfo() const { return defInfo_; }

  // Writes an event record (Module, Event) into the Event folder and uploads it when the
  // management console is enabled; false when it could not be written, which the user is
  // told once a run.
  bool WriteEventRecord(const QString& module, const QString& event);

  // Whether the management console is enabled in HwMisc.xml.
  bool ManagementConsoleEnabled() const;

  // A record of this user's could not be written, or a list of them could not be read:
  // the user is told once a run for each (later ones fail the same way).
  void RecordNotWritten();
  void RecordsNotRead();

 private:
  void ShowTray(int icon, const QString& tip, const QString* balloonText, bool enabled);
  // A balloon with the text, unless said was set; sets it.
  void SayOnce(bool& said, const QString& text);
  int TrayIcon() const;
  QString TrayTip() const;

  ServiceLinks& links_;
  Tray& tray_;
  Prompts& prompts_;
  ConsoleSeams seams_;
  ScanSinkSlots scanSlots_;
  UpdateSinkSlots updateSlots_;
  ApSinkState ap_;
  Target statusPage_;
  QPointer<QWidget> mainWindow_;
  bool scanRunning_ = false;
  NotificationSwitches switches_;
  CurrentThreatDefInfo defInfo_;
  bool protectionOn_ = false;
  bool stateHeard_ = false;  // the service gave a state once
  bool protectionPartial_ = false;
  CallAnswer apRead_ = CallAnswer::kDone;  // how the last read of the state fared
  bool apAnswering_ = true;
  bool trayAdded_ = false;
  bool recordFailureShown_ = false;
  bool recordReadFailureShown_ = false;
  QMetaObject::Connection answering_;
};

}  // namespace hwconsole
