#include "tools/hwscan/FileSizes.h"

#include "platform/file_handles.h"
#include "platform/files.h"

namespace hwscan {

bool FileSizes::PlainFile(std::string_view path, platform::FileIdentity& identity) {
  // The file the walk has just listed: the listing's look is this one.
  if (platform::GetListedFileIdentity(path, identity)) return true;
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string_view::npos || slash + 1 >= path.size()) return false;
  // "C:\" keeps its separator; a deeper folder is named without one.
  const std::string_view folder = path.substr(0, slash + (slash == 2 ? 1 : 0));
  if (folder != folder_) {
    folder_.assign(folder);
    folderHandle_.reset(platform::OpenFolderNoFollow(folder_, platform::NameMatch::AsScanned));
  }
  platform::EntryKind kind = platform::EntryKind::None;
  return folderHandle_.valid() && platform::GetEntryAt(folderHandle_.get(), path.substr(slash + 1), kind, identity) &&
         kind == platform::EntryKind::File;
}

std::uint64_t FileSizes::Of(std::string_view path) {
  platform::FileIdentity identity;
  if (PlainFile(path, identity)) return identity.size;
  // A link, a stream, or a path the folder handle does not reach.
  std::uint64_t size = 0;
  return platform::GetFileSize(path, size) ? size : 0;
}

}  // namespace hwscan
