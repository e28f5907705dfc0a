// The records of a spec file (the delete list and the white list): 8-bit text, a record
// per line, each trimmed of blanks and line-end characters. A zero byte ends the file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qdbd {

class SpecRecordSplitter {
 public:
  // (record, too long): a too-long record comes empty, to be skipped whole.
  using RecordFn = std::function<void(std::string_view record, bool tooLong)>;
  explicit SpecRecordSplitter(RecordFn onRecord) : onRecord_(std::move(onRecord)) {}

  // False once a zero byte ended the text; later bytes are not looked at.
  bool Feed(std::string_view bytes);
  // Hands on the last line when the text did not end with a line feed.
  void Finish();

 private:
  void EndLine();
  RecordFn onRecord_;
  std::string line_;
  bool tooLong_ = false;
  bool ended_ = false;
};

std::string_view TrimRecord(std::string_view record);

}  // namespace qdbd
