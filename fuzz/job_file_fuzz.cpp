// Hostile work-item files: whatever their counts and offsets claim, parsing stays inside
// the bytes, and what parses builds again into a file that parses the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/job_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  JobFile job;
  if (!platform::ParseJobFile(data, size, job)) return 0;
  const std::vector<BYTE> rebuilt = platform::BuildJobFile(job);
  JobFile again;
  // Texts with unpaired surrogates may not survive the round trip; the structure must.
  if (!platform::ParseJobFile(rebuilt.data(), rebuilt.size(), again) || again.triggers.size() != job.triggers.size() ||
      again.status != job.status) {
    std::abort();
  }
  return 0;
}
