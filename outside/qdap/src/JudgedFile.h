// The file a finding was judged on, held by a descriptor of its own. What is done about
// the finding afterwards finds the file by its name (a quarantine), and a name may lead
// elsewhere by then (a rename, a case-alike decoy): it acts only while the name still leads
// to this file, and counts as done only once this file has lost that name.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/posix/unique_fd.h"

namespace qdap {

class JudgedFile {
 public:
  // The file this thread's scan read for windowsPath (the descriptor of the event being
  // judged); none when no descriptor is held for it (a filter in another process, whose
  // notifications were judged by their name).
  static std::shared_ptr<const JudgedFile> Held(const std::string& windowsPath);
  explicit JudgedFile(platform::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}

  // Why windowsPath, as a quarantine looks it up, does not lead to this file now; none
  // when it does.
  std::optional<std::string> Elsewhere(const std::string& windowsPath) const;
  // Whether this file still has a name: whatever was removed, it was not this file alone.
  bool StillNamed() const;

 private:
  platform::UniqueFd descriptor_;
};

}  // namespace qdap
