// Hostile messages through the mail plug-in's set-up: the kit's parse, the collection of
// leaf parts within the nesting bound and of text holding parts lost to damage, each
// member's decoding and name, and the uuencode split on the raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugins/ArchPlugin.h"
#include "plugins/mimesplit/MailMessage.h"
#include "plugins/mimesplit/UuBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mimesplit::StartKit();
  const char* text = reinterpret_cast<const char*>(data);
  mimesplit::UuFile file;
  if (mimesplit::SplitUuencoded(std::string_view(text, size), file) && file.text.size() > size) std::abort();

  mimesplit::MailMessage message;
  const std::uint32_t status = message.Setup(text, size);
  if (status != STAT_OK) {
    if (status != STAT_FATAL_PARSE) std::abort();
    return 0;
  }
  if (message.count() == 0) std::abort();
  std::uint32_t walked = 0;
  do {
    const std::string* bytes = nullptr;
    const std::uint32_t read = message.Content(bytes);
    if (read != STAT_OK && read != STAT_FAILED && read != STAT_FATAL_LIMIT && read != STAT_FATAL_PARSE) std::abort();
    if (message.Name().rfind("EmbeddedItem_", 0) != 0) std::abort();
    ++walked;
  } while (message.Step());
  if (walked != message.count()) std::abort();
  return 0;
}
