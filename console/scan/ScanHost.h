// What the scan pages and dialogs need of the program they run in: the console (scan
// service, tray, records, uploads) or the safe-mode scanner (the scan worker in process,
// none of the rest). Main thread only.
#pragma once

#include <QString>

class QWidget;

namespace hwconsole {

class IScanDriver;
class Prompts;

class ScanHost {
 public:
  virtual ~ScanHost() = default;

  // The safe-mode scanner's texts and behaviour.
  virtual bool SafeMode() const = 0;
  virtual Prompts& PromptsPort() = 0;
  virtual IScanDriver& Driver() = 0;

  // One scan at a time in the whole program.
  virtual bool ScanRunning() const = 0;
  virtual void SetScanRunning(bool running) = 0;
  // Starts the scan of a page's kind (0 custom, 1 quick, 2 full) once its scan dialog
  // exists; false when it did not start (the dialog is then closed unused).
  virtual bool StartScan(int kind, QWidget* scanDialog, QWidget* page) = 0;
  // The page's scan dialog has closed: the host forgets the scan.
  virtual void ScanEnded() = 0;

  // Records and notices of a scan; the safe-mode scanner keeps none.
  virtual void WriteEventRecord(const QString& module, const QString& event) = 0;
  virtual void ShowScanBalloon(const QString& text) = 0;
  virtual void ShowScanStateBalloon(const QString& text) = 0;
  // A scan record was saved in the ManualScan folder under this name (empty: it could not
  // be written).
  virtual void RecordSaved(const QString& name) = 0;
  virtual void RefreshStatus() = 0;
  // The user confirmed the result of a scan: upload the record (when the management
  // console is enabled) and run the post-scan recovery.
  virtual void ConfirmScanRecord(const QString& name) = 0;
};

}  // namespace hwconsole
