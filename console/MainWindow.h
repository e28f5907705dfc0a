// The console's main window "Harrowind Console": normally hidden, it hosts the page sheet
// below the banner, owns the tray icon and its menu, starts scans and updates on the services'
// and the listener's requests, and starts what the console runs in the background.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <memory>

#include "console/ConsoleLimits.h"

class QAction;
class QMenu;
class QMenuBar;
class QTabWidget;

namespace hwconsole {

class Console;
class HourlyStatus;
class Listener;
class RealtimeDetails;
class ServiceSinks;

// Menu and tray command ids (the objectNames of their actions).
enum Command : int {
  kCmdFileExit = 32784,
  kCmdSystemStatus = 32772,
  kCmdRealtimeProtection = 32773,
  kCmdManualScan = 32780,
  kCmdUpdate = 32775,
  kCmdReports = 32776,
  kCmdRecovery = 32783,
  kCmdSettings = 32785,
  kCmdContactUs = 32800,
  kCmdTrayConsole = 32792,
  kCmdTrayAdvanced = 32793,
  kCmdTrayUpdateNow = 32794,
  kCmdTrayToggle = 32795,
  kCmdTrayExit = 32798,
};

class MainWindow : public QDialog {
  Q_OBJECT

 public:
  struct Options {
    // The program was started without arguments: the window may show.
    bool commandLineEmpty = true;
    // The wait before each real-time record is written.
    int realtimeRecordDelayMs = kRealtimeRecordDelayMs;
    // How often the protection state is asked for.
    int statusPollMs = kStatusPollMs;
  };

  MainWindow(Console& console, ServiceSinks& sinks, Options options);
  ~MainWindow() override;

  QTabWidget* Sheet() const { return sheet_; }
  QMenu* TrayMenu() const { return trayMenu_; }
  QAction* Action(int command) const;
  bool ShowFlag() const { return showFlag_; }
  // Runs a command as its menu item does.
  void RunCommand(int command);
  void setVisible(bool visible) override;

 signals:
  // The user left the console (File Exit, tray Exit).
  void Ended();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class Trigger { kScheduled, kContext, kRemoteCustom, kRemoteQuick, kRemoteFull };

  void BuildMenus();
  void ShowPage(int index);
  void StartScan(Trigger trigger, const QString& path);
  void ScanFinished();
  void Update();
  void ToggleProtection();
  // Reads the protection state and, when it changed, shows it on the pages and the tray.
  void FollowProtection();
  void AdvancedSettings();
  void TrayExit();
  void TrayNotify(long click);
  void ErrorBox(const QString& text);

  Console& console_;
  Options options_;
  bool showFlag_ = false;
  bool following_ = false;  // a read of FollowProtection is out
  QMenuBar* menuBar_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QTabWidget* sheet_ = nullptr;
  QPointer<QWidget> scanDialog_;
  std::unique_ptr<RealtimeDetails> details_;
  std::unique_ptr<Listener> listener_;
  QPixmap banner_;
  std::unique_ptr<HourlyStatus> hourlyStatus_;
};

}  // namespace hwconsole
