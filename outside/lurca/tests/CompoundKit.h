// Compound files for tests, written at test time by libgsf (through Debian's python3),
// and the listing of an independent reader (python3-olefile) to compare with.
#pragma once

#include <string>
#include <vector>

namespace lurca::testkit {

struct CompoundItem {
  std::string path;   // "a/b/c", UTF-8; storages on the way are made as needed
  std::string bytes;  // a stream's content
  bool storage = false;
};

// Whether the writer and the oracle can run here.
bool CompoundToolsAvailable();

// Writes the file at hostPath and returns its bytes (empty when the writer failed).
// classId: 32 hex digits as stored; block: 512 or 4096.
std::string WriteCompound(const std::string& hostPath, const std::vector<CompoundItem>& items,
                          const std::string& classId = "", int block = 512);

// What the oracle lists: "S path" per storage, "F path size hex" per stream (sorted by
// path), then "C" and the root's class id.
std::string OracleListing(const std::string& hostPath);

// Runs a command, returning its standard output and whether it exited 0.
bool RunCommand(const std::string& command, std::string& output);

std::string Hex(const std::string& bytes);

}  // namespace lurca::testkit
