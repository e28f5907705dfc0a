// Hostile module headers through the PE check and the section walk: a size is only
// answered for headers that lie inside the bytes given, and looking an address up in a
// module whose headers claim anything never reads outside the block read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/ProcessUtils.h"
#include "platform/process_table.h"

namespace {

constexpr std::uint64_t kBase = 0x10000000;
constexpr DWORD kPid = 100;

BOOL DiscardLine(const WCHAR*, int, const WCHAR*) { return TRUE; }

void Check(bool condition) {
  if (!condition) std::abort();
}

platform::ProcessTable& Table() {
  static const std::shared_ptr<platform::ProcessTable> table = [] {
    auto made = std::make_shared<platform::ProcessTable>();
    platform::SetProcessTable(made);
    CommonTrace::GetInstance().SetLoggerCallback(&DiscardLine, "FUZZ");
    return made;
  }();
  return *table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const auto length = static_cast<DWORD>(size);
  // An exact copy, so that a read past the end is one past the allocation.
  std::vector<BYTE> copy(data, data + size);
  for (bool withSections : {false, true}) {
    const DWORD headers = ProcessSig::IsPEImage(copy.data(), length, withSections);
    Check(headers <= length);
    Check(headers == 0 || headers >= 24);
  }
  // The same bytes as a module's first 8192 bytes in a process.
  platform::FixtureProcess process;
  process.id = kPid;
  process.image = "C:\\fuzz.exe";
  std::vector<BYTE> memory(8192, 0);
  if (size > 0) std::memcpy(memory.data(), copy.data(), std::min<std::size_t>(size, memory.size()));
  process.memory = {{kBase, memory}};
  Table().Add(process);
  std::uint32_t offset = 0;
  if (size >= 4) std::memcpy(&offset, data + size - 4, 4);
  ProcessSig::LookupAddress(kPid, reinterpret_cast<const void*>(kBase + offset), reinterpret_cast<const void*>(kBase));
  return 0;
}
