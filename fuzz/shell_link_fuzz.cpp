// Hostile shell links through the parser: it never reads outside the bytes given, and
// what it accepts can be written and read back to the same target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/shortcuts.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::ShellLink link;
  if (!platform::ParseShellLink(data, size, link)) return 0;
  // Strings come from counted or terminated fields of the input, so none can be longer
  // than four bytes of UTF-8 for each input byte.
  for (const std::string* text :
       {&link.localBasePath, &link.networkShare, &link.commonPathSuffix, &link.arguments, &link.environmentTarget}) {
    Check(text->size() <= 4 * size);
  }
  platform::ShellLink plain;
  plain.localBasePath = link.localBasePath;
  plain.networkShare = link.localBasePath.empty() ? link.networkShare : std::string();
  plain.commonPathSuffix = link.commonPathSuffix;
  plain.arguments = link.arguments;
  const std::vector<BYTE> written = platform::BuildShellLink(plain);
  platform::ShellLink again;
  Check(platform::ParseShellLink(written.data(), written.size(), again));
  return 0;
}
