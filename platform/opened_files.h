// A file this thread already holds open, read in place of the file its host path names
// while the guard lives. A filter asked about an open then scans the very file being
// opened, not whatever the path names by the time it looks, and its own open of the file
// waits on no one (an open of a watched file would wait for the filter's own verdict).
// Only opens for reading of exactly that path (host or Windows, as the drive map writes
// it), made by this thread, are served; the path is never looked up again.
#pragma once

#include <string>

namespace platform {

class ScopedOpenedFile {
 public:
  // descriptor: the host's descriptor of the file, open for reading; it stays the caller's.
  ScopedOpenedFile(std::string hostPath, int descriptor);
  ~ScopedOpenedFile();
  ScopedOpenedFile(const ScopedOpenedFile&) = delete;
  ScopedOpenedFile& operator=(const ScopedOpenedFile&) = delete;

 private:
  std::string hostPath_;
  std::string windowsPath_;
  int descriptor_;
  const std::string* outerPath_;
  const std::string* outerWindowsPath_;
  int outerDescriptor_;
};

}  // namespace platform
