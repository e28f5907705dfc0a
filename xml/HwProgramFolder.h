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

// A user's own state folder (a host path): "$XDG_STATE_HOME/harrowind", else
// "$HOME/.local/state/harrowind"; empty when neither is absolute (a relative
// XDG_STATE_HOME is ignored, as the base directory rules say).
HWXML_API std::string UserStateFolder(const char* xdgStateHome, const char* home);

// The folder of this process's records of one kind ("Event"), as a drive path. Root's
// records (the services', root's console's) lie in the program folder. Any other user's
// lie in that user's own state folder, since the program folder's record folders are
// root's alone; there the folders are made (0700) when missing. Raises the system's error
// when there is no such place (no program folder; no state folder, or one on no drive or
// that cannot be made).
HWXML_API std::string RecordFolderPath(std::string_view folder);
// Whether this process's records are the system's (it runs as root).
HWXML_API bool SystemRecords();
// The same for a user who is root or not, from the state folder's variables given.
std::string RecordFolderPathFor(bool root, std::string_view folder, const char* xdgStateHome, const char* home);

// "<record folder>\<name>" for a record the caller names (see RecordFolderPath).
// E_INVALIDARG for a name that is empty or would leave the folder (a separator, a drive,
// "." or ".."), the system's error when there is no record folder. Exported for the log
// uploader, which reads records by the names its callers give.
HWXML_API std::string RecordFilePath(std::string_view folder, std::string_view name);

}  // namespace hwxml
