// The bad-domain list's exports. Texts are UTF-16, paths in Windows form.
#pragma once

#include "platform/win_types.h"

#define DOMAINLIST_API __attribute__((visibility("default")))

extern "C" {

// Replaces the list with the keys of the file at path. On any failure the list in use
// stays as it was and FALSE comes back.
DOMAINLIST_API BOOL LoadBadDomains(const WCHAR* path);
// TRUE when the address or one of its parts is listed.
DOMAINLIST_API BOOL IsBadDomain(const WCHAR* url);
// Empties the list.
DOMAINLIST_API void ClearBadDomains();
}
