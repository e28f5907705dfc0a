// The generated tree of the scan benchmarks: in a fresh temporary machine root whose drive
// C: is its "c" folder, 20,000 files (about 500 MB, 1 to 49 KiB each, in 200 folders of
// 100 files under C:\Tree, 5 of them detections) and definitions of 10,000 MD5 entries
// (sizes drawn like the tree's, so some files must be hashed) and 1,000 byte patterns,
// written as lurca.def into an engine folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GeneratedTree {
  std::string root;                    // the machine root (host path)
  std::vector<std::string> hostFiles;  // the tree's files
  std::uint64_t bytes = 0;
};

// engineFolder: relative to drive C: ("Engine" is C:\Engine); its lurca.def is written.
GeneratedTree MakeGeneratedTree(const std::string& namePrefix, const std::string& engineFolder);
