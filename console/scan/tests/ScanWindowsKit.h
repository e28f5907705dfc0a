// Test doubles of the scan windows' neighbours: a host that records what the windows
// asked of it, a driver that records the steering, and small results documents.
#pragma once

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "console/scan/ScanDriver.h"
#include "console/scan/ScanHost.h"
#include "console/testkit/RecordingPorts.h"

namespace hwconsole::testing {

class RecordingDriver : public IScanDriver {
 public:
  QStringList calls;
  void PauseScan() override { calls << QStringLiteral("PauseScan"); }
  void ResumeScan() override { calls << QStringLiteral("ResumeScan"); }
  void StopScan() override { calls << QStringLiteral("StopScan"); }
  void RunCleaner(const QString& document) override { calls << QStringLiteral("RunCleaner ") + document; }
  void CancelClean() override { calls << QStringLiteral("CancelClean"); }
  void StopWithoutClean() override { calls << QStringLiteral("StopWithoutClean"); }
};

class RecordingScanHost : public ScanHost {
 public:
  bool safeMode = false;
  ScriptedPrompts prompts;
  RecordingDriver driver;
  bool running = false;
  bool startAnswer = true;
  QStringList log;  // "Event Manual Scan|Started", "Balloon ...", "StateBalloon ...", "Saved x", ...

  bool SafeMode() const override { return safeMode; }
  Prompts& PromptsPort() override { return prompts; }
  IScanDriver& Driver() override { return driver; }
  bool ScanRunning() const override { return running; }
  void SetScanRunning(bool value) override { running = value; }
  bool StartScan(int kind, QWidget*, QWidget*) override {
    log << QStringLiteral("Start %1").arg(kind);
    return startAnswer;
  }
  void ScanEnded() override { log << QStringLiteral("Ended"); }
  void WriteEventRecord(const QString& module, const QString& event) override {
    log << QStringLiteral("Event ") + module + u'|' + event;
  }
  void ShowScanBalloon(const QString& text) override { log << QStringLiteral("Balloon ") + text; }
  void ShowScanStateBalloon(const QString& text) override { log << QStringLiteral("StateBalloon ") + text; }
  void RecordSaved(const QString& name) override { log << QStringLiteral("Saved ") + name; }
  void RefreshStatus() override { log << QStringLiteral("Refresh"); }
  void ConfirmScanRecord(const QString& name) override { log << QStringLiteral("Confirm ") + name; }
  // The lines that start with prefix.
  QStringList Lines(const QString& prefix) const {
    return log.filter(QRegularExpression(u'^' + QRegularExpression::escape(prefix)));
  }
};

struct FixtureThreat {
  int id;
  std::string name;
  int level;
  int advice;
  int cleanerResult = -1;
  std::vector<std::pair<int, std::string>> traces = {};  // type, path
};

// A results document with a summary and the threats.
std::string ResultsText(const std::vector<FixtureThreat>& threats, const std::string& start = "2024-01-01T10:00:00",
                        const std::string& end = "2024-01-01T10:05:00");

// Delivers the events posted so far.
inline void Deliver() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
}

}  // namespace hwconsole::testing
