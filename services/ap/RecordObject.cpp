#include "services/ap/RecordObject.h"

#include <pugixml.hpp>

#include "platform/files.h"

namespace apsvc {

std::string RecordObjectText(std::string_view record) {
  pugi::xml_document document;
  if (!document.load_buffer(record.data(), record.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return "an object not named";
  }
  // The objects as the fixes name them, else as the traces do.
  pugi::xpath_node_set objects = document.select_nodes("//fixes/fix");
  if (objects.empty()) objects = document.select_nodes("//traces/trace");
  const char* first = objects.empty() ? "" : objects.first().node().attribute("dispValue").value();
  if (*first == '\0') return "an object not named";
  std::string text = platform::HostPathText(first);
  if (objects.size() > 1) text += " (and " + std::to_string(objects.size() - 1) + " more)";
  return text;
}

}  // namespace apsvc
