#include "console/settings/SettingsSave.h"

#include "xml/HwComError.h"

namespace hwconsole {

void SaveSettingsFile(SettingsLinks& links, const char* name, const std::string& text) {
  switch (links.SaveSettings(name, text)) {
    case SettingsSaveAnswer::kSaved: return;
    case SettingsSaveAnswer::kRefused: throw CHwComError(E_ACCESSDENIED);
    case SettingsSaveAnswer::kFailed: break;
  }
  throw CHwComError(E_FAIL);
}

}  // namespace hwconsole
