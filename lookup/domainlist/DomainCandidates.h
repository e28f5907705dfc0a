// The texts a lookup tries for one address, in the order it tries them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace domainlist {

// Lower-cases url (ASCII letters), drops a short scheme and calls visit with each
// candidate in order until visit returns true; returns whether one did.
bool ForEachCandidate(std::u16string_view url, const std::function<bool(std::u16string_view)>& visit);

}  // namespace domainlist
