#include "console/remote/PolicyCommands.h"

#include <string>

#include "console/remote/PolicyProtocol.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/program_folder.h"
#include "xml/HwDocumentRoot.h"

namespace hwremote {

bool PolicyCommands::Run(int command) {
  switch (command) {
    case POLICY_CMD_RESTART_ALERT: return RestartMessage();
    case POLICY_CMD_REBOOT: RebootComputer(); return true;
    case POLICY_CMD_SHUTDOWN_ALERT: return ShutDownMessage();
    case POLICY_CMD_SHUTDOWN: ShutDownComputer(); return true;
    case POLICY_CMD_QUICK_SCAN: PostStartQuickScan(); return true;
    case POLICY_CMD_FULL_SCAN: PostStartFullScan(); return true;
    case POLICY_CMD_CUSTOM_SCAN: PostStartCustomScan(); return true;
    case POLICY_CMD_UPDATE: PostStartUpdate(); return true;
    default: return false;
  }
}

void PolicyCommands::ShutDownComputer() {
  if (!power_.PowerOff()) platform::OutputDebugString("ShutDownFailed");
}

void PolicyCommands::RebootComputer() {
  if (!power_.Reboot()) platform::OutputDebugString("RebootFailed");
}

bool PolicyCommands::ShutDownMessage() {
  platform::OutputDebugString("ShutDownMessage Called");
  return window_.RunAlert("SHUTDOWNMSG");
}

bool PolicyCommands::RestartMessage() {
  platform::OutputDebugString("RestartMessage Called");
  return window_.RunAlert("REBOOTMSG");
}

void PolicyCommands::PostStartQuickScan() {
  platform::OutputDebugString("WM_STARTQuickSCAN Called");
  window_.Post(WM_STARTQuickSCAN);
}

void PolicyCommands::PostStartFullScan() {
  platform::OutputDebugString("WM_STARTFullCAN Called");
  window_.Post(WM_STARTFullCAN);
}

void PolicyCommands::PostStartCustomScan() {
  platform::OutputDebugString("WM_STARTCustomSCAN Called");
  window_.Post(WM_STARTCustomSCAN);
}

void PolicyCommands::PostStartUpdate() {
  platform::OutputDebugString("WM_STARTUPDATE Called");
  window_.Post(WM_STARTUPDATE);
}

bool SaveClientSettingsIntoXMLFile(std::string_view body, int kind, std::string* refusal) {
  const auto refuse = [refusal](std::string why) {
    if (refusal != nullptr) *refusal = std::move(why);
    return false;
  };
  platform::OutputDebugString("SaveClientSettingsIntoXMLFile called");
  const std::optional<PolicyFile> file = PolicyFileOf(kind);
  if (!file) return refuse("no settings file of that kind");
  const std::string folder = platform::ProgramFolder();
  if (folder.empty()) return refuse("no program folder");
  const std::string path = folder + file->fileName;
  if (*file->label != '\0') platform::OutputDebugString(file->label);
  platform::OutputDebugString(path);
  // A body its readers would refuse, or a document of another file, would leave the
  // suite without its settings: the file stays as it is.
  const std::optional<std::string> root = hwxml::DocumentRootName(body);
  if (!root || *root != file->rootName) {
    platform::OutputDebugString("Policy body refused: not a " + std::string(file->rootName) + " document");
    return refuse("not a " + std::string(file->rootName) + " document");
  }
  if (!platform::ReplaceFileContents(path, body)) return refuse("cannot write " + path);
  platform::OutputDebugString(path);
  return true;
}

}  // namespace hwremote
