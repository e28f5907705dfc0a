// A program that uses the shared library as the suite's programs do, run by the tests
// from a folder of a test machine (HARROWIND_MACHINE), so its program folder is its own.
//   hwxml_probe read      prints what Initailize answers and the quick scan's priority
//   hwxml_probe save N    sets the quick scan's priority and saves
//   hwxml_probe raise     prints the error of a factory used before Initailize
//   hwxml_probe counts N  sets the statistics' counts to 1 ... N, checking after each
//                         that the last ones are still there; prints the first loss or "kept"
//   hwxml_probe stamp N   stamps the update time N times, then prints the stamp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xml/HwXml.h"

namespace {

int Read() {
  CHwScanSettingsFactory factory;
  const int loaded = factory.Initailize();
  std::unique_ptr<CHwScanSettings> quick = loaded == 1 ? factory.GetScanConfig(1) : nullptr;
  std::printf("%d %d\n", loaded, quick ? quick->Priority() : -1);
  return 0;
}

int Save(int priority) {
  CHwScanSettingsFactory factory;
  if (factory.Initailize() != 1) return 3;
  factory.GetScanConfig(1)->SetPriority(priority);
  factory.Save();
  std::printf("saved\n");
  return 0;
}

int Raise() {
  CHwScanSettingsFactory factory;
  factory.GetScanConfig(1);
  return 3;
}

int Counts(int rounds) {
  for (int i = 1; i <= rounds; ++i) {
    std::int32_t blocked = 0, quarantined = 0;
    if (i > 1) {
      CHwApStatistics::GetStatistics(blocked, quarantined);
      if (blocked != i - 1 || quarantined != 2 * (i - 1)) {
        std::printf("lost %d: %d %d\n", i - 1, blocked, quarantined);
        return 4;
      }
    }
    CHwApStatistics::SetStatistics(i, 2 * i);
  }
  std::printf("kept\n");
  return 0;
}

int Stamp(int rounds) {
  for (int i = 0; i < rounds; ++i) CHwApStatistics::SetLastUpdatePerfomed();
  std::printf("%s\n", CHwApStatistics::GetLastUpdatePerfomed().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  try {
    if (std::strcmp(argv[1], "read") == 0) return Read();
    if (std::strcmp(argv[1], "save") == 0 && argc == 3) return Save(std::atoi(argv[2]));
    if (std::strcmp(argv[1], "raise") == 0) return Raise();
    if (std::strcmp(argv[1], "counts") == 0 && argc == 3) return Counts(std::atoi(argv[2]));
    if (std::strcmp(argv[1], "stamp") == 0 && argc == 3) return Stamp(std::atoi(argv[2]));
  } catch (const CHwComError& error) {
    std::printf("raised 0x%08X\n", static_cast<unsigned>(error.Error()));
    return 1;
  }
  return 2;
}
