// The next-boot white list file (QDWL.dat), rewritten whole from copies of the user-known
// entities and the ignored threat ids, so the boot-time program leaves alone what the
// user marked as safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/threat/adapters/UserKnownEntities.h"

// The writer of the next-boot white list file. It receives copies, never the live lists,
// so the engine critical section is not held while the file is written.
class BootWhiteListFileWriter {
 public:
  virtual ~BootWhiteListFileWriter() = default;
  virtual bool Write(const std::vector<UserKnownMatch>& entities, const std::vector<std::int32_t>& ignoredIds) = 0;
};

class NextBootWhiteListFile : public BootWhiteListFileWriter {
 public:
  // Sections in the order full path, full-path pattern, file name, file-name pattern,
  // folder, each only with a value; only known-good entities (types 1 and 4); then the
  // ignored threat ids. False when the file cannot be opened.
  bool Write(const std::vector<UserKnownMatch>& entities, const std::vector<std::int32_t>& ignoredIds) override;

 private:
  std::mutex mutex_;  // one rewrite at a time
};

// The process's writer.
NextBootWhiteListFile& GetNextBootWhiteListFile();
