// The sizes of the files a scan reports, for the progress line and the summary. A file the
// walk has just listed costs no look of its own (the listing's is used); any other is
// looked at relative to its folder, which stays open while the scan is in it: one look and
// no resolution of its whole path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_handles.h"
#include "platform/unique_handle.h"

namespace hwscan {

class FileSizes {
 public:
  // The size of the file a full Windows path names (through a link: its target's); 0 when
  // there is none.
  std::uint64_t Of(std::string_view path);
  // Whether the path names a plain file (no link) that the folder held reaches, with its
  // identity from that one look.
  bool PlainFile(std::string_view path, platform::FileIdentity& identity);

 private:
  std::string folder_;                   // the folder held, as the paths give it
  platform::UniqueHandle folderHandle_;  // not valid when it could not be opened
};

}  // namespace hwscan
