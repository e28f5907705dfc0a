// Hostile XML text through the document helper: load, query, read text and attributes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/common/CommonTrace.h"
#include "engine/common/XMLParser/CustomXMLParser.h"

namespace {
BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  CustomXMLParser parser;
  if (parser.Initialize(std::string_view(reinterpret_cast<const char*>(data), size), false) != 0) return 0;
  XmlNode node;
  for (const char* path : {"//threat", "//fixes/fix[@isTransient='true']", "//attr[@n=\"path\"]"}) {
    if (parser.GetDocMatchingNode(path, node) == 0) {
      std::string text;
      parser.GetElemText(node, text);
      XmlAttributeMap attributes;
      parser.GetNodeAttribNameValues(node, attributes);
      parser.AddDocAttribute(node, "seen", "1");
      parser.AddDocElement("child", node);
    }
  }
  std::string root;
  parser.GetElemText(*parser.Document(), root);
  return 0;
}
