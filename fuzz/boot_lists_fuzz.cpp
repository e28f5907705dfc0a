// Hostile next-boot lists through the boot-time program's readers: spec-file records
// never exceed their limit, the white list holds only what its sections allow, its
// matches end whatever the patterns, and a BootExecute value left without our entries
// is always a terminated list that holds none of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/QDBD/BootEntry.h"
#include "tools/QDBD/Limits.h"
#include "tools/QDBD/SpecRecords.h"
#include "tools/QDBD/WhiteList.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qdbd::WhiteList list;
  std::vector<std::string> records;
  qdbd::SpecRecordSplitter splitter([&](std::string_view record, bool tooLong) {
    Check(record.size() <= qdbd::kMaxRecordChars);
    Check(!tooLong || record.empty());
    if (!tooLong) {
      list.AddRecord(record);
      if (records.size() < 64) records.emplace_back(record);
    }
  });
  splitter.Feed(bytes);
  splitter.Finish();
  for (const qdbd::WhiteEntry& entry : list.Entries()) {
    Check(entry.section >= qdbd::WhiteSection::FullPath && entry.section <= qdbd::WhiteSection::Folder);
    Check(entry.section != qdbd::WhiteSection::Folder || entry.text.back() == '\\');
  }
  for (const std::string& record : records) {
    list.ProtectsFile(record);
    list.ProtectsFolder(record);
  }

  // The same bytes as a BootExecute value.
  const std::vector<std::uint8_t> value(data, data + size);
  std::vector<std::uint8_t> kept;
  if (qdbd::RemoveOwnEntries(value, kept) == qdbd::ListError::None) {
    Check(kept.size() >= 4 && kept.size() % 2 == 0);
    // The last string's NUL and the list's own: two NUL characters end it.
    for (std::size_t i = kept.size() - 4; i < kept.size(); ++i) Check(kept[i] == 0);
    for (const std::string& entry : qdbd::SplitMultiString(kept)) Check(!qdbd::IsOwnEntry(entry));
  }
  if (const auto entry = qdbd::FindOwnEntry(value)) {
    Check(qdbd::IsOwnEntry(*entry));
    qdbd::ParseBootSwitches(*entry);
  }
  return 0;
}
