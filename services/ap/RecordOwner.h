// Whose a quarantine record is, so that its listing goes only to root and to that user: the
// record's text gives each file's and folder's trace the owner its original had.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace apsvc {

// The one owner of every trace the record names; none when a trace has no owner (a record
// written before owners were kept, a registry or archive fix), when owners differ, when
// there is no trace or when the text is no record: such a record is root's alone.
std::optional<uid_t> RecordOwner(std::string_view record);

}  // namespace apsvc
