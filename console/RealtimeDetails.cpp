#include "console/RealtimeDetails.h"

#include <QMetaObject>

#include "console/ProgramFolder.h"
#include "console/ServiceLinks.h"
#include "console/ServiceSinks.h"
#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwRealTimeRecord.h"

namespace hwconsole {

namespace {

class DetailWorker : public QObject {
 public:
  DetailWorker(ServiceLinks& links, ServiceSinks& sinks, int delayMs)
      : links_(links), sinks_(sinks), delayMs_(delayMs) {}

  bool event(QEvent* event) override {
    if (event->type() != EventType(kApThreatDetails)) return QObject::event(event);
    auto* posted = dynamic_cast<RecordEvent<ApThreatDetails>*>(event);
    if (!posted) return true;
    ApThreatDetails& details = posted->Get();
    // A failed query leaves the three texts empty; the record is written all the same.
    if (auto answer = links_.QueryThreatDetails(details.threatId)) {
      details.description = answer->description;
      details.advice = answer->advice;
      details.definitions = answer->definitions;
    }
    QThread::msleep(static_cast<unsigned long>(delayMs_));
    const int action = static_cast<int>(posted->WParam());
    QString name = SaveRealTimeRecord(details, action);
    QMetaObject::invokeMethod(&sinks_, "RealtimeRecordSaved", Qt::QueuedConnection, Q_ARG(QString, name),
                              Q_ARG(QString, details.name), Q_ARG(int, action));
    return true;
  }

 private:
  ServiceLinks& links_;
  ServiceSinks& sinks_;
  int delayMs_;
};

}  // namespace

QString SaveRealTimeRecord(const ApThreatDetails& details, int action) {
  const QString name = FreeRecordName(QStringLiteral("RealTime"), LocalNow());
  try {
    CHwApResultsFactory factory;
    if (factory.Initialize() != 0) return {};
    auto record = factory.GetApResult();
    if (!record) return {};
    record->SetThreatId(static_cast<int32_t>(details.threatId));
    record->SetThreatName(details.name.toStdString());
    record->SetThreatCategory(details.category.toStdString());
    record->SetInfectedFile(details.object.toStdString());
    record->SetThreatLevel(static_cast<int>(details.level));
    record->SetActionTaken(action);
    record->SetDescription(details.description.toStdString());
    record->SetAdvice(details.advice.toStdString());
    record->SetDefVersion(details.definitions.toStdString());
    factory.Save(name.toStdString());
    factory.Close();
  } catch (const CHwComError& error) {
    platform::OutputDebugString("The real-time record " + name.toStdString() +
                                " cannot be saved: " + std::to_string(error.Error()));
    return {};
  }
  return name;
}

RealtimeDetails::RealtimeDetails(ServiceLinks& links, ServiceSinks& sinks, int delayMs)
    : worker_(new DetailWorker(links, sinks, delayMs)) {
  thread_.setObjectName(QStringLiteral("RealtimeDetails"));
  worker_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

RealtimeDetails::~RealtimeDetails() {
  thread_.quit();
  thread_.wait();
}

Target RealtimeDetails::Receiver() const { return Target(worker_); }

}  // namespace hwconsole
