// What a quarantine record holds, as a journal line names it: the first object's original
// path in host form, and how many more the record holds.
#pragma once

#include <string>
#include <string_view>

namespace apsvc {

// "/home/a/x", "/home/a/x (and 2 more)"; "an object not named" when the record names none
// or is no record.
std::string RecordObjectText(std::string_view record);

}  // namespace apsvc
