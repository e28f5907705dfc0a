// pugixml output gathered into a string, for documents written without indentation.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace hwxml {

// The parser turns every line end into a line feed except in processing instructions
// and, in text, one written "&#13;"; pugixml writes a carriage return in text as it is,
// so it goes out as "&#13;" or a load would read it as a line feed. Only for output
// without indentation, where no line break is pugixml's own.
struct StringWriter final : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override {
    const std::string_view bytes(static_cast<const char*>(data), size);
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t cr = std::min(bytes.find('\r', at), bytes.size());
      text.append(bytes.substr(at, cr - at));
      if (cr < bytes.size()) text += "&#13;";
      at = cr + 1;
    }
  }
};

}  // namespace hwxml
