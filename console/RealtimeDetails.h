// The real-time detail thread: for each detection (kApThreatDetails) it asks the
// protection service for the threat's description, advice and definitions version,
// waits, writes the real-time record into the RealTime folder, and hands the record's
// name back to the sinks on the main thread (report page, balloon, upload).
#pragma once

#include <QObject>
#include <QThread>

#include <memory>

#include "console/ConsoleEvents.h"

namespace hwconsole {

class ServiceLinks;
class ServiceSinks;

class RealtimeDetails {
 public:
  // Starts the thread; delayMs is the wait before each record is written.
  RealtimeDetails(ServiceLinks& links, ServiceSinks& sinks, int delayMs);
  // Quits the thread and waits for it.
  ~RealtimeDetails();
  RealtimeDetails(const RealtimeDetails&) = delete;
  RealtimeDetails& operator=(const RealtimeDetails&) = delete;

  // The target for kApThreatDetails (an object living in the thread).
  Target Receiver() const;

 private:
  QThread thread_;
  QObject* worker_;
};

// Writes one real-time record; the name it was saved under (empty when it could not be).
QString SaveRealTimeRecord(const ApThreatDetails& details, int action);

}  // namespace hwconsole
