// HwUpdateConfig.xml as an update run reads it, taken in one go.
#pragma once

#include <string>
#include <vector>

#include "services/update/UpdateHost.h"

namespace updsvc {

// Hours between automatic updates: the period in milliseconds stays a positive 32-bit number.
inline constexpr int kMinIntervalHours = 1;
inline constexpr int kMaxIntervalHours = 596;

struct LocalServer {
  std::string name;
  int port = 0;
  bool active = false;
};

struct UpdateSettings {
  bool loaded = false;  // false: the file is missing or unreadable (the rest as default)
  int profile = 0;
  bool automatic = false;
  int intervalHours = 0;
  GlobalServer global;
  std::vector<LocalServer> localServers;
};

UpdateSettings ReadUpdateSettings();
int ClampedIntervalHours(int hours);
// The last active local server (empty name and port 0 when none is active).
LocalServer LastActiveLocalServer(const UpdateSettings& settings);

// Whether a global server's address names a server: not when it is empty or its host is
// a name reserved for examples (".example", "example.com", ".net", ".org"), as the shipped
// settings' is until the admin names the real one.
bool ServerConfigured(const std::string& url);

}  // namespace updsvc
