// What the remote commands and policy files do.
#pragma once

#include <string>
#include <string_view>

#include "console/remote/PolicyPorts.h"

namespace hwremote {

class PolicyCommands {
 public:
  PolicyCommands(PolicyWindow& window, PowerPort& power) : window_(window), power_(power) {}

  // Runs command 11 to 18; true when it is to be acknowledged: any other number is
  // ignored, and an alert the console stopped before showing is not acknowledged.
  bool Run(int command);

  void ShutDownComputer();
  void RebootComputer();
  // False when the alert was not shown.
  bool ShutDownMessage();
  bool RestartMessage();
  void PostStartQuickScan();
  void PostStartFullScan();
  void PostStartCustomScan();
  void PostStartUpdate();

 private:
  PolicyWindow& window_;
  PowerPort& power_;
};

// Replaces the kind's settings file in the program folder with the body, byte for byte,
// when the body loads as a document with the kind's root element; a crash leaves the old
// file or the new one. Any other kind, or any other body, writes nothing. True when the
// file was replaced; otherwise refusal (when given) says why.
bool SaveClientSettingsIntoXMLFile(std::string_view body, int kind, std::string* refusal = nullptr);

}  // namespace hwremote
