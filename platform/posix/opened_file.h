// The descriptor a ScopedOpenedFile of this thread holds for a host path; -1 when none.
#pragma once

#include <string>

namespace platform {

int HeldDescriptorOf(const std::string& host);

}  // namespace platform
