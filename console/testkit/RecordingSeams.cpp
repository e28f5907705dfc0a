#include "console/testkit/RecordingSeams.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMutexLocker>
#include <QVBoxLayout>

namespace hwconsole {

// The record is held as const void, so the number is what tells its type. The pointer belongs to
// this event's record, and it is null too when an event of that number came without one.
const ScanThreatInfo* ReceivedEvent::ScanThreat() const {
  return number == kScanThreatDetected ? static_cast<const ScanThreatInfo*>(record.get()) : nullptr;
}

void SeamLog::Add(const QString& line) {
  QMutexLocker lock(&mutex_);
  lines_.append(line);
}

QStringList SeamLog::Lines() const {
  QMutexLocker lock(&mutex_);
  return lines_;
}

bool SeamLog::Has(const QString& line) const {
  QMutexLocker lock(&mutex_);
  for (const QString& written : lines_) {
    // The added blank keeps an argument from matching a longer one: "ScanDialog 1" finds
    // "ScanDialog 1 0" but not "ScanDialog 10 0".
    if (written == line || written.startsWith(line + u' ')) return true;
  }
  return false;
}

void SeamLog::Clear() {
  QMutexLocker lock(&mutex_);
  lines_.clear();
}

RecordingWindow::RecordingWindow(QWidget* parent) : QDialog(parent) {}

QList<int> RecordingWindow::Numbers() const {
  QList<int> numbers;
  for (const ReceivedEvent& received : received_) numbers.append(received.number);
  return numbers;
}

bool RecordingWindow::event(QEvent* event) {
  if (const HwEvent* posted = AsHwEvent(event)) {
    ReceivedEvent received{posted->Number(), posted->WParam(), posted->Text(), nullptr};
    // Qt deletes a posted event after delivery, so the record is copied for later reading. An
    // event with a record of some other type is still kept, with a null record.
    if (const auto* threat = RecordOf<ScanThreatInfo>(event)) {
      received.record = std::make_shared<ScanThreatInfo>(*threat);
    } else if (const auto* progress = RecordOf<DefsDownloadInfo>(event)) {
      received.record = std::make_shared<DefsDownloadInfo>(*progress);
    } else if (const auto* info = RecordOf<ApThreatInfo>(event)) {
      received.record = std::make_shared<ApThreatInfo>(*info);
    }
    received_.push_back(std::move(received));
    // True ends the handling here, so QDialog sees only events that are not console events.
    return true;
  }
  return QDialog::event(event);
}

RecordingScanDialog::RecordingScanDialog(int kind, int runType, QWidget* owner)
    : RecordingWindow(owner), kind_(kind), runType_(runType), owner_(owner) {
  setObjectName(QStringLiteral("ScanDialog"));
}

void RecordingScanDialog::closeEvent(QCloseEvent* event) {
  // Sent before the base class handles the close, so it goes out whatever the base does with the
  // event.
  PostTo(owner_, kScanDialogClosed);
  RecordingWindow::closeEvent(event);
}

QString PageName(int index) {
  static const char* const kNames[kPageCount] = {
      "SystemStatusPage", "RealtimeProtectionPage", "ManualScanPage", "UpdatePage", "ReportsPage", "ToolsPage"};
  // An index out of range gives an empty name. If kPageCount grows without a name being added
  // above, the new entry is a null pointer and its name is empty as well.
  return index >= 0 && index < kPageCount ? QString::fromLatin1(kNames[index]) : QString();
}

namespace {

class RecordingUploads : public Uploads {
 public:
  explicit RecordingUploads(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  void UploadManualScanLog(const QString& name) override { log_->Add(QStringLiteral("UploadManualScanLog ") + name); }
  void UploadRealtimeLog(const QString& name) override { log_->Add(QStringLiteral("UploadRealtimeLog ") + name); }
  void UploadUpdateLog(const QString& name) override { log_->Add(QStringLiteral("UploadUpdateLog ") + name); }
  void UploadEventLog(const QString& name) override { log_->Add(QStringLiteral("UploadEventLog ") + name); }
  void UploadQuarantineLog(const QString& name) override { log_->Add(QStringLiteral("UploadQuarantineLog ") + name); }

 private:
  std::shared_ptr<SeamLog> log_;
};

class RecordingListener : public Listener {
 public:
  explicit RecordingListener(std::shared_ptr<SeamLog> log) : log_(std::move(log)) {}
  // No listener is built: nothing binds.
  bool Listen() override {
    log_->Add(QStringLiteral("Listen"));
    return false;
  }
  void StartAccepting() override { log_->Add(QStringLiteral("StartAccepting")); }

 private:
  std::shared_ptr<SeamLog> log_;
};

class RecordingHourlyStatus : public HourlyStatus {};

}  // namespace

ConsoleSeams RecordingSeams(std::shared_ptr<SeamLog> log) {
  ConsoleSeams seams;
  for (int index = 0; index < kPageCount; ++index) {
    // The closure holds its own reference to the log and its own copy of index, so it stays valid
    // after this function returns.
    seams.pages[index] = [log, index](Console&, QWidget* parent) -> QWidget* {
      auto* page = new RecordingWindow(parent);
      // A QDialog is a window of its own by default; this flag lets it sit inside its parent as a
      // page.
      page->setWindowFlags(Qt::Widget);
      page->setObjectName(PageName(index));
      auto* layout = new QVBoxLayout(page);
      layout->addWidget(new QLabel(PageName(index), page));
      log->Add(QStringLiteral("Page ") + QString::number(index));
      return page;
    };
  }
  seams.scanDialog = [log](Console&, int kind, int runType, QWidget* owner) -> QWidget* {
    // Kind 1 with run type 0 is written as "ScanDialog 1 0".
    log->Add(QStringLiteral("ScanDialog ") + QString::number(kind) + u' ' + QString::number(runType));
    return new RecordingScanDialog(kind, runType, owner);
  };
  seams.updateProgress = [log](Console&, QWidget*) {
    log->Add(QStringLiteral("UpdateProgress"));
    return static_cast<int>(kIdOk);
  };
  seams.settingsSheet = [log](Console&, QWidget*) {
    log->Add(QStringLiteral("SettingsSheet"));
    return static_cast<int>(kIdOk);
  };
  seams.uploads = std::make_shared<RecordingUploads>(log);
  // Building the listener writes nothing; its lines come when Listen or StartAccepting is called.
  // The hourly status below is logged on creation instead.
  seams.listener = [log](Console&, QObject*) -> std::unique_ptr<Listener> {
    return std::make_unique<RecordingListener>(log);
  };
  seams.hourlyStatus = [log](Console&, QObject*) -> std::unique_ptr<HourlyStatus> {
    log->Add(QStringLiteral("HourlyStatus"));
    return std::make_unique<RecordingHourlyStatus>();
  };
  seams.rotateLogs = [log](Console&) { log->Add(QStringLiteral("RotateLogs")); };
  return seams;
}

}  // namespace hwconsole
