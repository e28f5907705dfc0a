// Hostile results documents through the reader, then the writer over whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/common/CommonTrace.h"
#include "engine/results/tests/ResultsContext.h"

namespace {
BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  ResultsContext::ResetProcessWide();
  const std::string text(reinterpret_cast<const char*>(data), size);
  ResultsContext context;
  if (context.results.ToXML(text.c_str())) {
    context.results.Cleanup();
    const char* written = context.results.ToXML();
    if (written == nullptr) __builtin_trap();  // whatever was read must be writable again
  }
  ResultsContext::ResetProcessWide();
  return 0;
}
