// The sinks: every service signal becomes a console event with its own copies of the
// signal's data, posted to the target that wants it (an empty or closed target gets
// nothing). Detections of the protection service are counted, kept for the real-time
// page, handed to the detail thread, and announced to the quarantine report.
#pragma once

#include <QObject>
#include <QString>

#include "console/ConsoleEvents.h"

namespace hwconsole {

class Console;

class ServiceSinks : public QObject {
  Q_OBJECT

 public:
  // Follows the signals of console.Links() from now on, until destroyed.
  explicit ServiceSinks(Console& console, QObject* parent = nullptr);

  // What the detail thread hands back, on this (the main) thread: the real-time record
  // named name was written (empty when it could not be: the user is told once), with the
  // balloon's threat name and the action.
  Q_INVOKABLE void RealtimeRecordSaved(const QString& name, const QString& threatName, int action);

 private:
  void OnApThreatDetected(const ApThreatInfo& threat, const QString& quarantineId);
  void OnUpdateLogGenerated(const QString& fileName);

  Console& console_;
};

}  // namespace hwconsole
