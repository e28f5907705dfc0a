// Saving a settings file of the program folder for a caller. The content must load as the
// settings library loads the file; a change the caller may not make alone (SettingsRules)
// needs the authority, and a refusal leaves the file as it was. A save replaces the file
// whole (temporary file, sync, rename), keeping its owner and mode.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace apsvc {

enum class SettingsSave {
  kSaved,
  kUnknownFile,  // not a settings file callers save
  kMalformed,    // does not load as that file, or is too large
  kRefused,      // needs an authority the caller lacks
  kFailed,       // the file could not be read or replaced (error says why)
};

struct SettingsSaveResult {
  SettingsSave outcome = SettingsSave::kFailed;
  std::string detail;  // what weakens, or why it failed
  DWORD error = 0;
};

class SettingsStore {
 public:
  // programFolder: the Windows path of the folder whose settings are saved.
  explicit SettingsStore(std::string programFolder);

  // granted(action): whether the caller is privileged or the authority grants the action;
  // asked only when the change needs it.
  [[nodiscard]] SettingsSaveResult Save(std::string_view name, std::string_view content,
                                        const std::function<bool(const char* action)>& granted) const;

 private:
  std::string programFolder_;
};

}  // namespace apsvc
