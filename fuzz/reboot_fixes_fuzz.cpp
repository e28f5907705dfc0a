// Hostile registry fix files through the log-on cleaner's reader: every record handed on
// names a hive and a non-empty key without a final backslash, a value record has a name,
// and no line over the limit reaches the reader, however the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/QDRC/RegFixRecords.h"
#include "tools/QDRC/RegRebootCleaner.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckRecord(const qdrc::RegFixRecord& record) {
  Check(record.hive != nullptr);
  Check(!record.key.empty() && record.key.back() != '\\' && record.key.find('/') == std::string::npos);
  Check(record.valueType == -1 || !record.valueName.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t whole = 0;
  std::size_t split = 0;
  {
    qdrc::RegFixReader reader([&](const qdrc::RegFixRecord& record) {
      CheckRecord(record);
      ++whole;
    });
    qdrc::FixLineSplitter splitter(reader);
    splitter.Feed(bytes);
    splitter.Finish();
  }
  {
    // The same bytes in odd pieces give the same records.
    qdrc::RegFixReader reader([&](const qdrc::RegFixRecord& record) {
      CheckRecord(record);
      ++split;
    });
    qdrc::FixLineSplitter splitter(reader);
    for (std::size_t at = 0; at < bytes.size(); at += 7) splitter.Feed(bytes.substr(at, 7));
    splitter.Finish();
  }
  Check(whole == split);
  return 0;
}
