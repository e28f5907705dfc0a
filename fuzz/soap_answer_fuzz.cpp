// Hostile answers of the reporting service: the reader never crashes, calls only the
// operation's own response a result, and reads the same bytes the same way. The same
// bytes as field text: the envelope writer's escape always leaves well-formed XML
// without a character XML forbids.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "clients/uploader/SoapAnswer.h"
#include "clients/uploader/SoapEnvelope.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kOperations[] = {"UploadManualScanLogData", "UploadClientLogData",
                                            "UploadUpdateLogData",     "UploadEventLogData",
                                            "UploadQuarantineLogData", "UploadSystemStatusLogData",
                                            "UploadRealTimeLogData"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view operation = kOperations[data[0] % std::size(kOperations)];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  const hwul::SoapAnswer first = hwul::ParseSoapAnswer(body, "http://tempuri.org/", operation);
  const hwul::SoapAnswer again = hwul::ParseSoapAnswer(body, "http://tempuri.org/", operation);
  Check(first.kind == again.kind && first.result == again.result);
  if (first.kind == hwul::AnswerKind::Result) {
    Check(body.find(std::string(operation) + "Response") != std::string_view::npos);
    Check(body.find(std::string(operation) + "Result") != std::string_view::npos);
  }
  if (first.kind != hwul::AnswerKind::Result) Check(!first.result);

  const std::string escaped = hwul::EscapeXmlText(body);
  for (const char c : escaped) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte >= 0x20 || byte == '\t' || byte == '\n');
    Check(c != '<' && c != '>');
  }
  const std::string element = "<a>" + escaped + "</a>";
  pugi::xml_document document;
  Check(static_cast<bool>(document.load_buffer(element.data(), element.size(), pugi::parse_default,
                                               pugi::encoding_utf8)));
  return 0;
}
