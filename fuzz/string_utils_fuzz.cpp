// Hostile bytes through the text toolbox: hex text, registry multi-strings, text bound
// for XML and wildcard pattern/text pairs. Besides not crashing, each operation keeps
// the property its readers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/StringManipUtils.h"
#include "platform/text.h"

namespace {

BOOL DiscardLine(const WCHAR*, int, const WCHAR*) { return TRUE; }

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Failure lines go nowhere rather than to a log file.
  static const bool quiet = (CommonTrace::GetInstance().SetLoggerCallback(&DiscardLine, "FUZZ"), true);
  (void)quiet;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Decoded bytes encode back to the same text, upper-cased.
  std::vector<std::uint8_t> bytes;
  if (StringManipUtils::HexDecode(input, bytes)) {
    std::string hex;
    Check(StringManipUtils::HexEncode(bytes.data(), bytes.size(), hex));
    Check(hex == platform::ToUpperAscii(input));
  } else {
    Check(bytes.empty());
  }

  // A list read from a multi-string survives writing and reading again.
  std::list<std::string> list;
  StringManipUtils::MultiStringToList(data, size, list);
  std::vector<std::uint8_t> multi;
  StringManipUtils::ListToMultiString(list, multi);
  std::list<std::string> again;
  StringManipUtils::MultiStringToList(multi.data(), multi.size(), again);
  Check(again == list);
  if (!list.empty()) Check(StringManipUtils::MultiStringContains(data, size, list.back(), false));
  (void)StringManipUtils::MultiStringContains(data, size, input.substr(0, 3), true);

  // What is left for XML is well-formed and has nothing left to remove.
  std::string xml(input);
  StringManipUtils::RemoveInvalidXMLChars(xml);
  for (std::size_t pos = 0; pos < xml.size();)
    Check(!StringManipUtils::IsInvalidXMLChar(platform::DecodeUtf8(xml, pos)));
  std::string twice = xml;
  Check(StringManipUtils::RemoveInvalidXMLChars(twice) == xml);

  // Pattern, a line feed, then the text.
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  (void)StringManipUtils::WildcardMatch(pattern, text, false);
  (void)StringManipUtils::WildcardMatch(pattern, text, true);
  return 0;
}
