// The seams: the parts of the console that other folders build (scan dialog and pages,
// status and report pages, update progress, uploads, listener, rotation, hourly status,
// settings sheet). Each is a factory or an abstract interface held in ConsoleSeams, which
// the folders' installers fill (InstallSeams.cpp); tests fill them with the test kit's
// recording seams.
#pragma once

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace hwconsole {

class Console;

// Sheet page indexes of the main window.
enum PageIndex : int {
  kStatusPage = 0,
  kRealtimePage = 1,
  kManualScanPage = 2,
  kUpdatePage = 3,
  kReportsPage = 4,
  kToolsPage = 5,
  kPageCount = 6,
};

// Scan kinds of the scan dialog and the scan pages: 0 custom, 1 quick, 2 full.
enum ScanKind : int { kCustomScan = 0, kQuickScan = 1, kFullScan = 2 };

// A sheet page, made once when the main window is created; parent is the sheet. The
// widget's objectName is the page's name; the main window shows it by index.
using PageFactory = std::function<QWidget*(Console& console, QWidget* parent)>;

// What the main window asks of the manual scan page beyond showing it. The page widget
// made for kManualScanPage implements it when it can (found by dynamic_cast).
class ManualScanPageHooks {
 public:
  virtual ~ManualScanPageHooks() = default;
  // Before a remote scan of this kind: the custom page saves its tree into the custom
  // scan settings and disables its Scan button, the quick page disables its Scan button.
  virtual void PrepareRemoteScan(int kind) = 0;
  // The scan dialogs the custom, quick and full pages opened and that are still open.
  virtual QList<QWidget*> OpenScanDialogs() = 0;
};

// The scan dialog: a modeless window the caller places, titles and shows. It posts
// kScanDialogClosed to owner when it closes. runType: 1 manual, 2 scheduled.
using ScanDialogFactory = std::function<QWidget*(Console& console, int kind, int runType, QWidget* owner)>;

// Modal windows: the update progress dialog, the advanced settings sheet (whose opener
// keeps its own busy flag and runs the password gate itself); they answer the dialog's
// result (kIdOk, kIdCancel).
using ModalRunner = std::function<int(Console& console, QWidget* owner)>;

// The log uploads: each starts a short worker with its own copy of the file name and
// returns at once.
class Uploads {
 public:
  virtual ~Uploads() = default;
  virtual void UploadManualScanLog(const QString& name) = 0;
  virtual void UploadRealtimeLog(const QString& name) = 0;
  virtual void UploadUpdateLog(const QString& name) = 0;
  virtual void UploadEventLog(const QString& name) = 0;
  virtual void UploadQuarantineLog(const QString& name) = 0;
};

// The remote-management listener; it posts its commands (kStartCustomScan ...) to the
// main window. Destroying it stops it.
class Listener {
 public:
  virtual ~Listener() = default;
  // Binds; false when it cannot (no remote management until the next start).
  virtual bool Listen() = 0;
  // Accepts clients on its own worker from now on.
  virtual void StartAccepting() = 0;
};
using ListenerFactory = std::function<std::unique_ptr<Listener>(Console& console, QObject* mainWindow)>;

// The hourly status upload: runs from its creation (first upload at once) until destroyed.
class HourlyStatus {
 public:
  virtual ~HourlyStatus() = default;
};
using HourlyStatusFactory = std::function<std::unique_ptr<HourlyStatus>(Console& console, QObject* mainWindow)>;

// Deletes old records and has the protection service purge old quarantine items.
using RotationRunner = std::function<void(Console& console)>;

struct ConsoleSeams {
  std::array<PageFactory, kPageCount> pages;
  ScanDialogFactory scanDialog;
  ModalRunner updateProgress;
  ModalRunner settingsSheet;
  std::shared_ptr<Uploads> uploads;
  ListenerFactory listener;
  HourlyStatusFactory hourlyStatus;
  RotationRunner rotateLogs;
};

// Every seam, as the folders install them.
ConsoleSeams BuiltSeams();

// Installers, one per folder that fills seams; each is defined by its folder's library
// and called by BuiltSeams().
void InstallScanSeams(ConsoleSeams& seams);      // console/scan
void InstallStatusSeams(ConsoleSeams& seams);    // console/status
void InstallRemoteSeams(ConsoleSeams& seams);    // console/remote
void InstallSettingsSeams(ConsoleSeams& seams);  // console/settings

}  // namespace hwconsole
