// The tray balloons' switches, read from HwMisc.xml at start; the notification settings
// page changes them when it saves.
#pragma once

namespace hwconsole {

struct NotificationSwitches {
  bool realtime = true;
  bool scan = true;
  bool update = true;
};

}  // namespace hwconsole
