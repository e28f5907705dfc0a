// What a settings text would load as, asked before the text replaces a settings file, so
// that a file is never replaced by one its readers refuse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xml/HwXmlApi.h"

namespace hwxml {

// The name of the document element when the UTF-8 text loads as the library loads its
// files (one well-formed document within its limits, no DTD); none otherwise.
HWXML_API std::optional<std::string> DocumentRootName(std::string_view text);

}  // namespace hwxml
