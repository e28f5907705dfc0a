#include "services/ap/RecordOwner.h"

#include <charconv>
#include <cstring>
#include <pugixml.hpp>

namespace apsvc {

std::optional<uid_t> RecordOwner(std::string_view record) {
  pugi::xml_document document;
  if (!document.load_buffer(record.data(), record.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  std::optional<uid_t> owner;
  bool shared = true;
  const pugi::xpath_node_set traces = document.select_nodes("//traces/trace");
  for (const pugi::xpath_node& node : traces) {
    const char* text = node.node().attribute("owner").value();
    uid_t uid = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, uid);
    if (*text == '\0' || error != std::errc() || stop != end || (owner && *owner != uid)) {
      shared = false;
      break;
    }
    owner = uid;
  }
  return shared ? owner : std::nullopt;
}

}  // namespace apsvc
