#include "QdreTestKit.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "Overlay.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace qdre::testkit {
namespace {

std::mutex& LinesMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void RootkitMachine::SetUp() {
  MachineFixture::SetUp();
  setenv("HARROWIND_MACHINE", root_.c_str(), 1);  // the engine reads the machine from the setting
  std::lock_guard lock(LinesMutex());
  LoggedLines().clear();
}

void RootkitMachine::TearDown() {
  unsetenv("HARROWIND_MACHINE");
  MachineFixture::TearDown();
}

void RootkitMachine::WriteOverlay(std::string_view lines) const {
  std::ofstream(root_ + "/" + kOverlayFileName, std::ios::binary) << "qdre-overlay 1\n" << lines;
}

std::string RootkitMachine::OverlayText() const {
  std::ifstream in(root_ + "/" + kOverlayFileName, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> RootkitMachine::ActionLog() const {
  std::ifstream in(root_ + "/" + kActionLogFileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string>& RootkitMachine::LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

bool RootkitMachine::Logged(std::string_view text) {
  std::lock_guard lock(LinesMutex());
  for (const std::string& line : LoggedLines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::int32_t RootkitMachine::CollectLog(const QDREWChar* tag, std::int32_t level, const QDREWChar* text) {
  std::lock_guard lock(LinesMutex());
  LoggedLines().push_back(std::to_string(level) + "|" + Narrow(tag) + "|" + Narrow(text));
  return 1;
}

void RootkitMachine::SetHostLastError(std::uint32_t error) { platform::SetLastError(error); }

Wide::Wide(std::string_view text) : text_(platform::Utf8ToUtf16(text)) {}

}  // namespace qdre::testkit
