// The reason a service gave for a call it did not carry out, as hwscanctl tells it: the
// service's message without the method name it starts with ("UnQuarantine: no ...").
#pragma once

#include <string>
#include <string_view>

namespace hwscanctl {

std::string ReasonOf(std::string_view message);

}  // namespace hwscanctl
