#include "lookup/domainlist/DomainList.h"

#include <string>

#include "lookup/domainlist/KeyList.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

std::u16string_view Terminated(const WCHAR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace

extern "C" {

BOOL LoadBadDomains(const WCHAR* path) {
  try {
    const std::u16string_view wide = Terminated(path);
    if (wide.empty()) {
      platform::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Read aside: a bad update must not leave the machine without its list.
    std::vector<domainlist::DomainKey> keys;
    if (!domainlist::ReadKeyFile(platform::Utf16ToUtf8(wide), keys)) return FALSE;
    domainlist::TheList().Replace(std::move(keys));
    return TRUE;
  } catch (...) {
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL IsBadDomain(const WCHAR* url) {
  try {
    const std::u16string_view wide = Terminated(url);
    if (wide.empty()) return FALSE;
    return domainlist::TheList().ContainsAnyCandidate(wide) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

void ClearBadDomains() { domainlist::TheList().Clear(); }
}
