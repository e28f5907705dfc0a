// Debug output kept for a test instead of the system log (PlatformHooks.h).
#include "platform/posix/debug_output_capture.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/testkit/PlatformHooks.h"

namespace platform {

namespace {

struct Capture {
  std::mutex mutex;
  bool on = false;
  std::vector<std::string> texts;
};

Capture& TheCapture() {
  static Capture capture;
  return capture;
}

}  // namespace

bool CapturedOutput(std::string_view text) {
  Capture& c = TheCapture();
  std::lock_guard lock(c.mutex);
  // Tested under the same lock as the append, so no text is added once StopDebugOutputCapture has
  // returned, unless a new capture starts.
  if (!c.on) return false;
  c.texts.emplace_back(text);
  return true;
}

void StartDebugOutputCapture() {
  Capture& c = TheCapture();
  std::lock_guard lock(c.mutex);
  c.on = true;
  // Texts left by a capture that was started but not stopped are dropped here.
  c.texts.clear();
}

std::vector<std::string> StopDebugOutputCapture() {
  Capture& c = TheCapture();
  std::lock_guard lock(c.mutex);
  c.on = false;
  // Hands the texts over and leaves the list empty.
  return std::exchange(c.texts, {});
}

}  // namespace platform
