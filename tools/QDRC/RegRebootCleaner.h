// The registry repairs the engine could not make while the threat ran: read from the fix
// file in the system folder at log-on, applied record by record, then the file deleted.
#pragma once

#include <string>
#include <string_view>

#include "tools/QDRC/RegFixRecords.h"

namespace qdrc {

inline constexpr const char* kFixFileName = "QDRC.DAT";

// A value record deletes the value or, with a type, writes it; a key record deletes the
// key with its tree. Nothing is created for a deletion; a failure skips the record.
void ApplyRecord(const RegFixRecord& record);

// Feeds the bytes to the reader as lines: a line feed ends a line, a carriage return
// before it goes, the text stops at a NUL byte, and a line over the limit is dropped.
class FixLineSplitter {
 public:
  explicit FixLineSplitter(RegFixReader& reader) : reader_(reader) {}
  void Feed(std::string_view bytes);
  void Finish();

 private:
  void EndLine();
  RegFixReader& reader_;
  std::string line_;
  bool tooLong_ = false;
};

// Processes "QDRC.DAT" of the folder (its name compared without case), reached without
// following a link, and deletes it at the end. False when there is no file to process.
bool ProcessFixFile(std::string_view systemFolder);

}  // namespace qdrc
