// The events of the update control, one raising operation per event. The bus binding
// emits them as signals; tests record them.
#pragma once

#include <string>

namespace updsvc {

// ThreatDefDownload statuses the service raises itself.
inline constexpr int kDownloadDeferred = 4;  // a scan goes on: nothing was done
inline constexpr int kDownloadFailed = 7;

// Why a run that is not automatic failed, raised just before its status 7.
inline constexpr const char* kNoServerReason = "no update server is configured";
inline constexpr const char* kNotReachedReason = "the update server could not be reached";
inline constexpr const char* kDownloadReason = "the update could not be downloaded";
inline constexpr const char* kRefusedReason = "the update's signature was refused";
// A run whose definitions' version cannot be read, before or after, cannot tell what it did.
inline constexpr const char* kVersionUnknownReason = "the definitions' version cannot be read";

class IUpdateEvents {
 public:
  virtual void NotifyThreatDefDownload(const std::string& version, int status, long total, long soFar) = 0;
  virtual void NotifyUpdateLogGenerated(const std::string& fileName) = 0;
  virtual void NotifyAutomaticUpdateStarted() = 0;
  virtual void NotifyAutomaticUpdateCompleted() = 0;
  virtual void NotifyManualUpdateCompleted() = 0;
  virtual void NotifyUpdateFailed(const std::string& reason) = 0;

 protected:
  ~IUpdateEvents() = default;
};

}  // namespace updsvc
