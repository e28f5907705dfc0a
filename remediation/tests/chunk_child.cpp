// A child for the crash test: cuts one chunk out of a file of the machine that
// HARROWIND_MACHINE names, and is killed somewhere on the way.
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "remediation/Remediation.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  RemInitialize();
  const std::u16string path = platform::Utf8ToUtf16(argv[1]);
  RemFileRemoveChunkParams b{path.c_str(), std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10),
                             REM_FROM_BEGIN, nullptr};
  const RemStatus status = RemFileRemoveChunk(&b);
  RemShutdown();
  return status == REM_OK ? 0 : 1;
}
