// Hostile results documents through the reader, then the writer over whatever was read.
// A document whose threats the reader takes as a stream is read a second time as a tree
// (a comment the stream declines put before the threats element, among the root's children,
// where the tree skips it): both must agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/CommonTrace.h"
#include "engine/results/StreamedThreats.h"
#include "engine/results/tests/ResultsContext.h"
#include "platform/clock.h"

namespace {
BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }

// Whether the text reads, and what is written from what was read.
std::string ReadAndWrite(const std::string& text) {
  ResultsContext::ResetProcessWide();
  ResultsContext context;
  std::string outcome = "refused";
  if (context.results.ToXML(text.c_str())) {
    context.results.Cleanup();
    const char* written = context.results.ToXML();
    if (written == nullptr) __builtin_trap();  // whatever was read must be writable again
    outcome = written;
  }
  ResultsContext::ResetProcessWide();
  return outcome;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  // The writer stamps times it lacks with the clock: both reads must see the same one.
  platform::SetFixedClock(1205485507000);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string streamed = ReadAndWrite(text);
  results_read::StreamedThreats threats;
  // The reader sees the text up to its first NUL.
  const std::string read(text.c_str());
  if (results_read::ReadStreamedThreats(read, threats)) {
    std::string tree = read;
    const auto content = static_cast<std::size_t>(threats.content.data() - read.data());
    tree.insert(read.rfind('<', content - 1), "<!---->");
    if (ReadAndWrite(tree) != streamed) __builtin_trap();
  }
  return 0;
}
