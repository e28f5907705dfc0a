#include "outside/qdap/src/JudgedFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/posix/opened_file.h"

namespace qdap {

std::shared_ptr<const JudgedFile> JudgedFile::Held(const std::string& windowsPath) {
  std::string host;
  if (!platform::HeldHostOf(windowsPath, host)) return nullptr;
  platform::UniqueFd copy(platform::HeldCopyOf(host));
  if (!copy) return nullptr;
  return std::make_shared<const JudgedFile>(std::move(copy));
}

std::optional<std::string> JudgedFile::Elsewhere(const std::string& windowsPath) const {
  struct stat judged {};
  if (::fstat(descriptor_.get(), &judged) != 0)
    return std::string("the file judged cannot be asked about: ") + std::strerror(errno);
  platform::FileIdentity named, folder;
  if (!platform::GetPathIdentity(windowsPath, named, folder)) {
    // Gone from every folder (another event's quarantine took it): nothing is left to take,
    // nor to keep a quarantine from; the block stands as it was logged.
    if (judged.st_nlink == 0) return std::nullopt;
    return "its name leads to no file now (error " + std::to_string(platform::GetLastError()) + ")";
  }
  // The platform tells a file by its device and inode.
  if (named.volume != static_cast<std::uint64_t>(judged.st_dev) ||
      named.fileIndex != static_cast<std::uint64_t>(judged.st_ino)) {
    return std::string("its name leads to another file than the one judged");
  }
  return std::nullopt;
}

bool JudgedFile::StillNamed() const {
  struct stat judged {};
  // One that cannot be asked about is taken as still there: nothing is claimed for it.
  return ::fstat(descriptor_.get(), &judged) != 0 || judged.st_nlink > 0;
}

}  // namespace qdap
