#include "platform/debug_output.h"

#include <syslog.h>

#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex gMutex;
bool gCapturing = false;
std::vector<std::string> gCaptured;

}  // namespace

void OutputDebugString(std::string_view text) {
  const std::string line(text.substr(0, text.find('\0')));
  {
    std::lock_guard lock(gMutex);
    if (gCapturing) {
      gCaptured.push_back(line);
      return;
    }
  }
  ::syslog(LOG_USER | LOG_DEBUG, "%s", line.c_str());
}

void StartDebugOutputCapture() {
  std::lock_guard lock(gMutex);
  gCapturing = true;
  gCaptured.clear();
}

std::vector<std::string> StopDebugOutputCapture() {
  std::lock_guard lock(gMutex);
  gCapturing = false;
  return std::exchange(gCaptured, {});
}

}  // namespace platform
