// The registry fix file the engine leaves for the next log-on: lines of one field each,
// gathered into records from BEGIN to END. Only a record read whole and in order is
// handed on; anything out of order drops the record it belongs to.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace qdrc {

// A line holds at most this many characters; a longer one is dropped with its record.
inline constexpr std::size_t kMaxFixLineChars = 1023;

enum class FixKeyword { Begin = 0, Hive = 1, Key = 2, ValueName = 3, ValueData = 4, ValueType = 5, End = 6, Other = 7 };

// The keyword whose text starts the line, without regard to case.
FixKeyword ClassifyFixLine(std::string_view line);

struct RegFixRecord {
  HKEY hive = nullptr;
  std::string key;        // below the hive, backslashes only, no final backslash
  std::string valueName;  // empty: the record names the key itself
  std::string dataHex;
  int valueType = -1;  // -1: no VALUETYPE line, the value is deleted
};

class RegFixReader {
 public:
  using ApplyFn = std::function<void(const RegFixRecord&)>;
  explicit RegFixReader(ApplyFn apply) : apply_(std::move(apply)) {}

  // One line without its line end.
  void Line(std::string_view line);
  // A line that did not fit: its record is dropped, whatever its text would have been.
  void LineTooLong() { state_ = FixKeyword::End; }

 private:
  void Reset();

  ApplyFn apply_;
  FixKeyword state_ = FixKeyword::Other;
  RegFixRecord record_;
  bool hasValueName_ = false;
};

}  // namespace qdrc
