// The five security options (autorun, autorun.inf, USB write protection, drive hiding,
// USB storage): their state lives in the registry, read and written here.
#pragma once

#include <string>

namespace scansvc {

inline constexpr long SECURITY_OPTION_DISABLE_AUTORUN = 2001;
inline constexpr long SECURITY_OPTION_BLOCK_AUTORUN_INF = 2002;
inline constexpr long SECURITY_OPTION_USB_WRITE_PROTECT = 2003;
inline constexpr long SECURITY_OPTION_HIDE_DRIVES = 2004;
inline constexpr long SECURITY_OPTION_USB_STORAGE = 2005;

// 1 when the option is on, else 0 (also for an unknown id or an unreadable value).
long GetSecurityOptionStatus(long id);
// status 1 turns it on, any other value off; an unknown id does nothing.
void SetSecurityOptionStatus(long id, long status);

// "XP", "Vista", "2003", "2000" or empty, from the version of the NT system.
std::string SystemName();

}  // namespace scansvc
