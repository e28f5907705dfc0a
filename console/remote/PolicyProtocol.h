// The remote-management wire format: what one received request means. The peer is
// outside the system, so every request is read as hostile text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hwremote {

// Command numbers.
inline constexpr int POLICY_CMD_RESTART_ALERT = 11;
inline constexpr int POLICY_CMD_REBOOT = 12;
inline constexpr int POLICY_CMD_SHUTDOWN_ALERT = 13;
inline constexpr int POLICY_CMD_SHUTDOWN = 14;
inline constexpr int POLICY_CMD_QUICK_SCAN = 15;
inline constexpr int POLICY_CMD_FULL_SCAN = 16;
inline constexpr int POLICY_CMD_CUSTOM_SCAN = 17;
inline constexpr int POLICY_CMD_UPDATE = 18;

// Policy kinds: which settings file a body replaces.
inline constexpr int POLICY_KIND_AP_CONFIG = 1;
inline constexpr int POLICY_KIND_LOG_ROTATION = 2;
inline constexpr int POLICY_KIND_MISC = 3;
inline constexpr int POLICY_KIND_SCAN_CONFIG = 4;
inline constexpr int POLICY_KIND_TOOLS = 5;
inline constexpr int POLICY_KIND_UPDATE_CONFIG = 6;

// A kind's file in the program folder ("\HwApConfig.xml"), the root element its
// readers expect ("ApConfig") and its debugger label (empty for HwTools).
struct PolicyFile {
  const char* fileName;
  const char* rootName;
  const char* label;
};
// None for a kind outside the table.
std::optional<PolicyFile> PolicyFileOf(int kind);

// One request, read from the bytes of one receive.
struct PolicyRequest {
  enum class Type {
    Close,    // "Close" in any case: end the connection, no reply
    Command,  // a number: 11 to 18 act and are acknowledged, others are ignored
    Deploy,   // "kind:size:" and the first bytes of the body
    Refused,  // a header whose size is no number, 0 or less, or too large: end, no reply
  };
  Type type = Type::Command;
  int number = 0;      // the command, or the policy kind
  long size = 0;       // Deploy: the body's size in bytes
  std::string prefix;  // Deploy: the bytes after the second colon, at most size of them
};

// The text of a received request: its bytes up to the first NUL, as a C string ends.
std::string_view RequestText(std::string_view received);

PolicyRequest ParsePolicyRequest(std::string_view received);

// As the C library's wide-string-to-integer conversion reads: leading blanks, a sign,
// digits; 0 when nothing is readable; clamped to the int range.
int ReadNumber(std::string_view text);

}  // namespace hwremote
