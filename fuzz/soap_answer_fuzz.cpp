// Hostile answers of the reporting service: the reader never crashes, calls only the
// operation's own response a result, and reads the same bytes the same way. The same
// bytes as field text: the envelope writer always leaves well-formed XML without a
// character XML forbids, and text XML allows reads back as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "clients/uploader/SoapAnswer.h"
#include "clients/uploader/SoapEnvelope.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kOperations[] = {
    "UploadManualScanLogData", "UploadClientLogData",       "UploadUpdateLogData",  "UploadEventLogData",
    "UploadQuarantineLogData", "UploadSystemStatusLogData", "UploadRealTimeLogData"};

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

  const std::optional<std::string> value{std::string(body)};
  const hwul::NamedField field[] = {{"Field", &value}};
  hwul::SoapEnvelopeWriter writer("http://tempuri.org/", operation);
  writer.WriteFields(field);
  const std::string envelope = writer.Finish();
  for (const char c : envelope) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte >= 0x20 || byte == '\t' || byte == '\n');
  }
  pugi::xml_document document;
  // (Text of white space alone is text too.)
  Check(static_cast<bool>(document.load_buffer(envelope.data(), envelope.size(),
                                               pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8)));
  const pugi::xml_node read = document.document_element().first_child().first_child().child("Field");
  Check(static_cast<bool>(read));
  // Text of plain ASCII characters XML allows reads back exactly, a carriage return included.
  const bool plain = std::all_of(body.begin(), body.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (byte >= 0x20 || c == '\t' || c == '\n' || c == '\r');
  });
  if (plain) Check(body == read.text().get());
  return 0;
}
