// Which changes of a settings file weaken protection, judged from what each setting means.
// A member may make a change that leaves protection as strong or stronger; anything else
// needs root or the authority's grant. A difference the rules do not know weakens.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace apsvc {

// A settings file of the program folder that callers save through the service.
struct SettingsFileKind {
  const char* name;  // "HwApConfig.xml"
  const char* root;  // its document element, as the readers select it
  // Holds a password and is root's alone to read: every change by anyone else needs the
  // authority, so that no answer tells what the file holds.
  bool holdsSecret;
  // The authority a weakening change needs.
  const char* action;
};

// The kind of a file name (exactly as the readers name it); none for any other name.
const SettingsFileKind* SettingsFileNamed(std::string_view name);

// Settings files are small; content beyond this is refused before it is parsed.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

struct SettingsJudgement {
  bool weakens = false;
  // A recovery option switched on: the scan service then runs it as root after each scan.
  bool enablesRecovery = false;
  // The first weakening difference ("ApConfig@Enabled"), for the log.
  std::string what;
};

// Whether text loads as the settings library loads its files, with the kind's document
// element.
bool LoadsAsSettings(const SettingsFileKind& kind, std::string_view text);

// The judgement of replacing current by proposed (both UTF-8, or current UTF-16 with its
// byte order mark, as files may be). None when either does not load as a file of the kind.
std::optional<SettingsJudgement> JudgeSettingsChange(const SettingsFileKind& kind, std::string_view current,
                                                     std::string_view proposed);

}  // namespace apsvc
