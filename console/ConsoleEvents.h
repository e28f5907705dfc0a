// The console's posted events. Every message a service, a thread or a window sends to a
// console window or worker is a QEvent whose type is the message's number (all of them
// lie in Qt's user range), posted with QCoreApplication::postEvent. The event owns its
// data: the sender copies what it got, the receiver reads it, Qt frees it after delivery.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>

namespace hwconsole {

// Message numbers.
enum EventNumber : int {
  // From the service sinks.
  kScanCurrentItem = 1324,       // text: the item; wParam: scanner state
  kScanThreatDetected = 1325,    // record: ScanThreatInfo
  kCleanerResultsReady = 1326,   // text: cleaner results XML
  kScannerResultsReady = 1327,   // text: scanner results XML
  kCurrentClean = 1328,          // text: the item being cleaned
  kDefsDownloadProgress = 1329,  // record: DefsDownloadInfo
  kApThreatForPage = 1330,       // record: ApThreatInfo (to the real-time page's thread)
  kApStateChanged = 1331,        // wParam: 1 started, 0 stopped (to the real-time page)
  kQuarantinedItem = 1333,       // text: quarantine id or item
  kApThreatDetails = 1334,       // record: ApThreatDetails (to the detail thread)
  kRealtimeRecordSaved = 1335,   // text: the real-time record's file name
  kUpdateLogGenerated = 1336,    // text: the update record's file name
  kTrayNotify = 1337,            // the tray's callback
  kAutoUpdateStarted = 1338,
  kAutoUpdateCompleted = 1339,
  kStartScheduledScan = 1340,
  kContextScan = 1341,  // text: the path (null text: no path)
  kUpdateStatusRefresh = 1343,
  kManualUpdateCompleted = 1347,
  kStartFirstUpdate = 1348,    // to the update page at the first run
  kUpdateFailedReason = 1349,  // text: why the update run failed (to the progress dialog)
  kScanDialogClosed = 1524,
  kAlertTimeout = 3042,
  kStartCustomScan = 4025,  // remote scans and update
  kStartQuickScan = 4026,
  kStartFullScan = 4027,
  kStartUpdate = 4030,
};

constexpr QEvent::Type EventType(int number) { return static_cast<QEvent::Type>(number); }

// Records the messages carry (copies; the receiver owns them).
struct ScanThreatInfo {
  QString name;
  QString object;
  QString category;
  long threatId = 0;
  long riskLevel = 0;
  long adviseType = 0;
};

struct DefsDownloadInfo {
  QString version;
  long status = 0;
  long toDownload = 0;
  long downloaded = 0;
};

struct ApThreatInfo {
  QString name;
  QString category;
  QString object;
  long level = 0;
  long threatId = 0;
};

struct ApThreatDetails {
  QString name;
  QString category;
  QString object;
  long level = 0;
  long threatId = 0;
  QString description;  // filled by the detail thread
  QString advice;
  QString definitions;
};

// A message: its number, wParam and (for text messages) the text. A null text (the
// default) stands for a null lParam.
class HwEvent : public QEvent {
 public:
  explicit HwEvent(int number, long wParam = 0, QString text = QString())
      : QEvent(EventType(number)), wParam_(wParam), text_(std::move(text)) {}
  int Number() const { return static_cast<int>(type()); }
  long WParam() const { return wParam_; }
  const QString& Text() const { return text_; }

 private:
  long wParam_;
  QString text_;
};

// A message carrying a record.
template <typename Record>
class RecordEvent : public HwEvent {
 public:
  RecordEvent(int number, Record record, long wParam = 0) : HwEvent(number, wParam), record_(std::move(record)) {}
  const Record& Get() const { return record_; }
  Record& Get() { return record_; }

 private:
  Record record_;
};

// The record of an event, or null when the event carries another kind.
template <typename Record>
const Record* RecordOf(const QEvent* event) {
  auto* typed = dynamic_cast<const RecordEvent<Record>*>(event);
  return typed ? &typed->Get() : nullptr;
}

inline const HwEvent* AsHwEvent(const QEvent* event) { return dynamic_cast<const HwEvent*>(event); }

// A target held weakly: a window or a worker that was closed gets nothing. Targets are
// destroyed on the main thread, where every poster of this kind runs.
using Target = QPointer<QObject>;

// Posts the event to target when it lives; true when posted (the event is freed otherwise).
bool PostTo(const Target& target, std::unique_ptr<HwEvent> event);
inline bool PostTo(const Target& target, int number, long wParam = 0, QString text = QString()) {
  return PostTo(target, std::make_unique<HwEvent>(number, wParam, std::move(text)));
}

}  // namespace hwconsole
