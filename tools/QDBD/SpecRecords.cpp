#include "tools/QDBD/SpecRecords.h"

#include "tools/QDBD/Limits.h"

namespace qdbd {

std::string_view TrimRecord(std::string_view record) {
  const std::size_t last = record.find_last_not_of(std::string_view("\0\t\n\r ", 5));
  if (last == std::string_view::npos) return {};
  record = record.substr(0, last + 1);
  return record.substr(record.find_first_not_of("\t\n\r "));
}

void SpecRecordSplitter::EndLine() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_.size() > kMaxRecordChars) tooLong_ = true;
  if (tooLong_) {
    onRecord_({}, true);
  } else {
    onRecord_(TrimRecord(line_), false);
  }
  line_.clear();
  tooLong_ = false;
}

bool SpecRecordSplitter::Feed(std::string_view bytes) {
  if (ended_) return false;
  while (!bytes.empty()) {
    const std::size_t stop = bytes.find_first_of(std::string_view("\n\0", 2));
    const std::string_view part = bytes.substr(0, stop);
    // Room for the record and a carriage return before its line feed, never more.
    if (!tooLong_ && line_.size() + part.size() > kMaxRecordChars + 1) {
      tooLong_ = true;
      line_.clear();
    } else if (!tooLong_) {
      line_.append(part);
    }
    if (stop == std::string_view::npos) return true;
    if (bytes[stop] == '\0') {
      ended_ = true;
      EndLine();
      return false;
    }
    EndLine();
    bytes.remove_prefix(stop + 1);
  }
  return true;
}

void SpecRecordSplitter::Finish() {
  if (!ended_ && (tooLong_ || !line_.empty())) EndLine();
  ended_ = true;
}

}  // namespace qdbd
