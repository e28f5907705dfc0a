// What the listener needs of the console around it: the main window (its alert and its
// posted messages) and the machine's power. The console fills them; tests record them.
#pragma once

#include <string_view>

namespace hwremote {

// The main window's messages that start remote scans and updates.
inline constexpr int WM_STARTCustomSCAN = 4025;
inline constexpr int WM_STARTQuickSCAN = 4026;
inline constexpr int WM_STARTFullCAN = 4027;
inline constexpr int WM_STARTUPDATE = 4030;

class PolicyWindow {
 public:
  virtual ~PolicyWindow() = default;
  // Shows the main window's alert in the mode "REBOOTMSG" or "SHUTDOWNMSG" on the GUI
  // thread; returns when it has closed (true) or when the console stops first (false).
  // Called from a connection's thread.
  virtual bool RunAlert(std::string_view mode) = 0;
  // Posts one of the messages above to the main window; returns at once.
  virtual void Post(int message) = 0;
};

// Reboot and shut down, not forced: what the system's session manager allows.
class PowerPort {
 public:
  virtual ~PowerPort() = default;
  // False when the request was refused.
  virtual bool Reboot() = 0;
  virtual bool PowerOff() = 0;
};

}  // namespace hwremote
