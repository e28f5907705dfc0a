#include "services/ap/SettingsStore.h"

#include <optional>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/xml_dom.h"
#include "services/ap/SettingsRules.h"
#include "services/frame/Authority.h"

namespace apsvc {

SettingsStore::SettingsStore(std::string programFolder) : programFolder_(std::move(programFolder)) {}

SettingsSaveResult SettingsStore::Save(std::string_view name, std::string_view content,
                                       const std::function<bool(const char* action)>& granted) const {
  const SettingsFileKind* kind = SettingsFileNamed(name);
  if (kind == nullptr) return {SettingsSave::kUnknownFile, "not a settings file of the service"};
  if (!LoadsAsSettings(*kind, content)) {
    return {SettingsSave::kMalformed, "does not load as " + std::string(kind->name) + " (<" + kind->root +
                                          ">, at most " + std::to_string(kMaxSettingsBytes) + " bytes)"};
  }
  const std::string path = programFolder_ + "\\" + kind->name;
  std::string current;
  // Only a file that is there is replaced: a new one would not have the mode its kind needs.
  if (dom::ReadFileBytes(path, kMaxSettingsBytes, current) != dom::FileRead::kRead) {
    const DWORD error = platform::GetLastError();
    return {SettingsSave::kFailed, "the file as it is cannot be read", error != 0 ? error : ERROR_INVALID_DATA};
  }
  // A file that does not load now gives nothing to compare with: as weakening.
  const std::optional<SettingsJudgement> judgement = JudgeSettingsChange(*kind, current, content);
  const bool weakens = !judgement || judgement->weakens;
  const std::string what = !judgement ? std::string("the file as it is does not load") : judgement->what;
  if (kind->holdsSecret || weakens) {
    if (!granted(kind->action)) {
      const std::string why = kind->holdsSecret ? std::string("holds a password") : what + " weakens protection";
      return {SettingsSave::kRefused, why + ", needs root or " + kind->action};
    }
  } else if (judgement->enablesRecovery && !granted(svcframe::kActionRunRecoveryTools) &&
             !granted(svcframe::kActionChangeSettings)) {
    return {SettingsSave::kRefused, std::string("a recovery option switched on needs root or ") +
                                        svcframe::kActionRunRecoveryTools + " or " + svcframe::kActionChangeSettings};
  }
  if (!platform::ReplaceFileContents(path, content))
    return {SettingsSave::kFailed, "the file could not be replaced", platform::GetLastError()};
  return {SettingsSave::kSaved, {}, 0};
}

}  // namespace apsvc
