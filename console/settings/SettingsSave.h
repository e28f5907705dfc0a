// A page's save: the document's text handed to the protection service under its file
// name. Raises CHwComError as a failed save of the file would, so the pages report it
// and keep the user's changes: E_ACCESSDENIED when the change needs an authority the
// user was not given, E_FAIL when the service did not save it.
#pragma once

#include <string>

#include "console/settings/SettingsLinks.h"

namespace hwconsole {

void SaveSettingsFile(SettingsLinks& links, const char* name, const std::string& text);

}  // namespace hwconsole
