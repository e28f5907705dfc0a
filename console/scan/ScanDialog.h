// The window that follows one scan run: the scanner's stage and item, every threat the
// moment it is reported, pause, resume and stop; in prompt mode the list of the threats
// found, an action chosen per threat, and the cleaner document sent back (or no clean);
// at the end the scan result dialog. It steers the scan through the host's driver and
// takes the scan's events 1324 to 1328.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "xml/HwResults.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace hwconsole {

class ScanHost;
class ScanResultDialog;

class ScanDialog : public QDialog {
  Q_OBJECT

 public:
  // scanKind: the profile (0 custom, 1 quick, 2 full); runType: 1 manual, 2 scheduled
  // (the safe-mode scanner's scans are manual); owner gets 1524 when the scan is over.
  ScanDialog(ScanHost& host, int scanKind, int runType, QObject* owner, QWidget* parent = nullptr);
  ~ScanDialog() override;

  // The result dialog, once the scan has ended.
  ScanResultDialog* ResultDialog() const;
  bool Choosing() const { return mode_ == kChoosing; }
  bool Ended() const { return ended_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The close box never closes the window: it stops the scan, or ends the choice without
  // cleaning; the window goes when the results arrive.
  void closeEvent(QCloseEvent* event) override;

 private:
  enum Mode { kScanning = 0, kChoosing = 1 };

  void Build();
  void ScannerResultsReady(const QString& document);
  void EnterChoosing(const QString& document);
  void End(const QString& results, bool nothingToChoose);
  void Choose(int code, bool keepSelection);
  void PauseOrResume();
  void Stop();
  void Clean();
  void Cancel();
  void ShowThreatDetails();
  // The item, shortened in its middle to the room the label has.
  void ShowItem(const QString& text);
  // Label 1205: the minutes part of the time since the dialog opened.
  void ShowElapsed();
  void Record(const char* manual, const char* scheduled, bool stateBalloon, const char* manualBalloon,
              const char* scheduledBalloon);

  ScanHost& host_;
  const int scanKind_;
  const int runType_;
  QPointer<QObject> owner_;
  Mode mode_ = kScanning;
  int actionSetting_ = 2;
  bool listReady_ = false;
  bool aborted_ = false;
  bool paused_ = false;
  bool ended_ = false;
  bool opened_ = false;
  int currentAction_ = 0;
  std::int64_t startMillis_ = 0;  // when the dialog opened, by the platform's clock
  QString scannerResults_;
  std::unique_ptr<CHwResultsFactory> results_;
  std::vector<std::unique_ptr<CHwThreat>> threats_;
  QPointer<ScanResultDialog> result_;

  QGroupBox* group_ = nullptr;
  QLabel* stage_ = nullptr;
  QLabel* item_ = nullptr;
  QString itemText_;
  QLabel* elapsed_ = nullptr;
  QLabel* listLabel_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* stop_ = nullptr;
  QComboBox* choice_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QPushButton* details_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* clean_ = nullptr;
  QMenu* menu_ = nullptr;
  QPixmap logo_;
};

}  // namespace hwconsole
