// One hostile record file in a quarantine folder beside a good record: the history, the
// single record text and the id walk must never crash, must always end, and must always
// still show the good record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "engine/common/CommonTrace.h"
#include "engine/quarantine/QuarantineHistory.h"
#include "platform/machine.h"

namespace {

BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }

constexpr const char* kFolder = "C:\\Quarantine";
constexpr const char* kHostileId = "{00000000-0000-0000-0000-000000000001}";
constexpr const char* kGoodId = "{FFFFFFFF-0000-0000-0000-000000000002}";
constexpr const char* kGoodRecord =
    R"(<QdfwQuarantineRecordXML threatId="2" name="Good" level="1" category="c" type="t" quarantineId="{FFFFFFFF-0000-0000-0000-000000000002}" )"
    R"(adviseType="3" canQuarantine="true" author="a" optionalScan="0" dateTimeStampUTC="2026-01-01T00:00:00" )"
    R"(scanGUID="{S}" quarantineLocation="C:\Quarantine" Source="0" BufferOnly="false"><fixes>)"
    R"(<fix traceType="4" actionType="0" isTransient="false" dispValue="C:\a"><originalAttributes path="C:\a"/>)"
    R"(<quarantineAttributes quarantineName="{AAAAAAAA-0000-0000-0000-000000000001}" isEncrypted="true"/></fix>)"
    R"(</fixes></QdfwQuarantineRecordXML>)";

struct Machine {
  std::filesystem::path root;
  std::filesystem::path hostile;

  Machine() {
    std::random_device random;
    root = std::filesystem::temp_directory_path() / ("hw-history-fuzz-" + std::to_string(random()));
    const std::filesystem::path folder = root / "c" / "Quarantine";
    std::filesystem::create_directories(folder);
    std::ofstream(root / "drives") << "C: " << (root / "c").string() << "\n";
    std::ofstream(folder / (std::string("QR") + kGoodId + "2.xml"), std::ios::binary) << kGoodRecord;
    // Listed before the good record, so that it is the one that could hide it.
    hostile = folder / (std::string("QR") + kHostileId + "1.xml");
    platform::SetMachineRoot(root.string());
  }
  ~Machine() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Machine machine;
  CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  {
    std::ofstream out(machine.hostile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  std::string text;
  if (!quarantine::BuildQuarantineHistory(kFolder, text) || text.find(kGoodId) == std::string::npos) std::abort();

  bool found = false;
  quarantine::GetQuarantineRecordXML(kFolder, kHostileId, text, found);
  if (!found) std::abort();

  std::string cursor;
  bool sawGood = false;
  for (int step = 0;; ++step) {
    if (step > 4) std::abort();  // two records give at most two ids
    std::string next;
    if (!quarantine::GetNextQuarantineID(kFolder, cursor, next)) break;
    sawGood = sawGood || next == kGoodId;
    cursor = next;
  }
  if (!sawGood) std::abort();
  return 0;
}
