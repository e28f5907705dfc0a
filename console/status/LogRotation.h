// Rotation at start: records older than the configured age go, and the protection
// service purges old quarantine items.
#pragma once

namespace hwstatus {

// The active-protection service's quarantine control, as far as rotation needs it.
class QuarantinePurge {
 public:
  virtual ~QuarantinePurge() = default;
  // Purges the items whose record is at least age days old.
  virtual void DeleteQuarantine(long age) = 0;
};

// Reads HwLogRotation.xml. Unless the logs' DeleteAllFiles is set, deletes the records
// of the four folders whose time stamp is earlier than now less Age days; unless the
// quarantine's is set, asks for the purge with its Age. A missing file or policy, or an
// age below 0, leaves that part alone.
void RotateLogs(QuarantinePurge& quarantine);

}  // namespace hwstatus
