// Hostile `trace` elements through the file and registry traces: read the class
// attributes, write them back, and build the key texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/CommonTrace.h"
#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/RegistryTrace.h"

namespace {
BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }

void RoundTrip(Trace& trace, CustomXMLParser& parser, XmlNode element) {
  if (!trace.ParseTraceInfo(&parser, element)) return;
  std::string text;
  trace.BuildTraceKey(text);
  text = trace.GetTraceKey() + trace.GetTraceData();
  CustomXMLParser out;
  if (out.InitializeNewDocument() != 0) return;
  XmlNode copy = out.AddDocElement("trace", *out.Document());
  if (copy) trace.AddTraceInfoToXML(&out, copy);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  CustomXMLParser parser;
  if (parser.Initialize(std::string_view(reinterpret_cast<const char*>(data), size), false) != 0) return 0;
  XmlNode element;
  if (parser.GetDocMatchingNode("//trace", element) != 0) return 0;
  FileTrace file;
  RoundTrip(file, parser, element);
  RegistryTrace registry;
  RoundTrip(registry, parser, element);
  return 0;
}
