// Recording seams for tests: each call is written to a SeamLog as one line ("name
// arg ..."), and the recording windows keep the console events they receive.
#pragma once

#include <QDialog>
#include <QMutex>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

#include "console/ConsoleEvents.h"
#include "console/Prompts.h"
#include "console/Seams.h"

namespace hwconsole {

// A received console event, as the recording windows keep it.
struct ReceivedEvent {
  int number = 0;
  long wParam = 0;
  QString text;
  std::shared_ptr<const void> record;  // a copy of the record, when the event had one
  const ScanThreatInfo* ScanThreat() const;
};

// Lines written by the recording seams; safe to use from any thread.
class SeamLog {
 public:
  void Add(const QString& line);
  QStringList Lines() const;
  // Whether a line equal to line, or starting with line followed by a blank, was written.
  bool Has(const QString& line) const;
  void Clear();

 private:
  mutable QMutex mutex_;
  QStringList lines_;
};

// A window that keeps every console event posted to it.
class RecordingWindow : public QDialog {
  Q_OBJECT

 public:
  explicit RecordingWindow(QWidget* parent = nullptr);
  const std::vector<ReceivedEvent>& Received() const { return received_; }
  // Numbers of the events received, in order.
  QList<int> Numbers() const;

 protected:
  bool event(QEvent* event) override;

 private:
  std::vector<ReceivedEvent> received_;
};

// The default scan dialog: records its events, posts kScanDialogClosed to its owner (wParam
// 0) when it is closed.
class RecordingScanDialog : public RecordingWindow {
  Q_OBJECT

 public:
  RecordingScanDialog(int kind, int runType, QWidget* owner);
  int Kind() const { return kind_; }
  int RunType() const { return runType_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int kind_;
  int runType_;
  Target owner_;
};

// Every seam recording into log.
ConsoleSeams RecordingSeams(std::shared_ptr<SeamLog> log);

// Page names of the sheet, by index (the objectName of the default pages).
QString PageName(int index);

}  // namespace hwconsole
