// Where the library's files live: the folder of the running program's executable (not of
// the library), asked afresh at each load and save.
#pragma once

#include <string>
#include <string_view>

#include "xml/HwXmlApi.h"

namespace hwxml {

// "<program folder>\<relativePath>". False, with the last error, when the program lies
// outside every drive or its path names no folder: the caller then loads nothing and
// saves nothing, rather than use the current drive's root.
bool ProgramFilePath(std::string_view relativePath, std::string& path);

// "<program folder>\<folder>\<name>" for a record the caller names. E_INVALIDARG for a
// name that is empty or would leave the folder (a separator, a drive, "." or ".."), the
// system's error when there is no program folder. Exported for the log uploader, which
// reads records by the names its callers give.
HWXML_API std::string RecordFilePath(std::string_view folder, std::string_view name);

}  // namespace hwxml
