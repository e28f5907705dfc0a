// Text sent on the bus must be valid UTF-8: file names and documents from the engine are
// repaired (each malformed byte becomes U+FFFD), never dropped.
#pragma once

#include <string>
#include <string_view>

namespace svcframe {

std::string RepairUtf8(std::string_view text);

}  // namespace svcframe
