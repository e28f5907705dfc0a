// Named streams of a file or folder reached through an open folder handle: the entry is
// looked up below that handle with no link followed, so a folder swapped for a link
// cannot redirect a stream change. An empty entry name stands for the open folder itself.
// Stream names are single names (no "\", "/", ":" or NUL). Failures set the last error:
// ERROR_FILE_NOT_FOUND for a missing entry or stream, ERROR_STOPPED_ON_SYMLINK for a
// link, ERROR_FILE_INVALID when the entry is no longer the object expected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handles.h"
#include "platform/handles.h"
#include "platform/win_types.h"

namespace platform {

struct NamedStream {
  std::string name;
  std::uint64_t size = 0;
};

// Whether a text can name a stream.
bool IsStreamName(std::string_view name);

// The streams of the entry, in name order without regard to case.
[[nodiscard]] BOOL ListStreamsAt(HANDLE folder, std::string_view name, std::vector<NamedStream>& streams);
// expected (optional): the entry must still be that object.
[[nodiscard]] BOOL ReadStreamAt(HANDLE folder, std::string_view name, std::string_view stream, std::vector<BYTE>& data,
                                const FileIdentity* expected = nullptr);
// Creates the stream or replaces its content.
[[nodiscard]] BOOL WriteStreamAt(HANDLE folder, std::string_view name, std::string_view stream,
                                 const std::vector<BYTE>& data);
// Removing a stream that is not there succeeds.
[[nodiscard]] BOOL DeleteStreamAt(HANDLE folder, std::string_view name, std::string_view stream,
                                  const FileIdentity* expected = nullptr);

}  // namespace platform
