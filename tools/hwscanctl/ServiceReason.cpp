#include "tools/hwscanctl/ServiceReason.h"

namespace hwscanctl {

std::string ReasonOf(std::string_view message) {
  const std::size_t colon = message.find(": ");
  // Only a leading method name goes: a reason that holds ": " itself is kept whole.
  if (colon == std::string_view::npos || colon == 0 || message.substr(0, colon).find(' ') != std::string_view::npos)
    return std::string(message);
  return std::string(message.substr(colon + 2));
}

}  // namespace hwscanctl
