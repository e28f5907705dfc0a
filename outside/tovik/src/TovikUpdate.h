// The download behind both exports, with the limits it keeps to: the exports use the
// defaults, tests give short deadlines.
#pragma once

#include <chrono>
#include <string>

#include "outside/tovik/include/TovikDownload.h"

namespace tovik {

// How long the server may make an update wait, and how slowly it may send.
struct TransferLimits {
  std::chrono::milliseconds connect{30'000};     // to reach the server (or the proxy)
  std::chrono::milliseconds index{60'000};       // the index, latest.txt
  std::chrono::milliseconds package{1'800'000};  // the package, and its signature
  long minimumRate = 1024;                       // bytes a second, averaged over...
  std::chrono::seconds rateWindow{60};           // ...this long, below which a transfer ends
};

struct Proxy {
  std::string server;
  int port = 0;
  std::string user;
  std::string password;
};

// Where the exports fetch an update from and where they put it.
struct UpdateSource {
  const char16_t* url = nullptr;
  const char16_t* component = nullptr;
  const char16_t* language = nullptr;
  const char16_t* downloadFolder = nullptr;
};

// Whom the exports tell how an update goes.
struct UpdateProgress {
  TovikProgressCallback callback = nullptr;
  void* context = nullptr;
};

// ThreatUpdate (no proxy) or ThreatUpdateViaProxy within the limits; output as theirs.
int Update(const Proxy* proxy, const UpdateSource& source, const UpdateProgress& progress, int* output,
           const TransferLimits& limits);

}  // namespace tovik
