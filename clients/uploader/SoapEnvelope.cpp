#include "clients/uploader/SoapEnvelope.h"

#include "platform/text.h"

namespace hwul {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool AllowedInXml(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = platform::DecodeUtf8(text, pos);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      default: platform::AppendUtf8(out, AllowedInXml(c) ? c : kReplacement);
    }
  }
  return out;
}

SoapEnvelopeWriter::SoapEnvelopeWriter(std::string_view serviceNamespace, std::string_view operation)
    : operation_(operation) {
  text_ =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<soap:Body>";
  text_ += "<" + operation_ + " xmlns=\"" + EscapeXmlText(serviceNamespace) + "\">";
}

void SoapEnvelopeWriter::OpenElement(std::string_view name) {
  text_ += '<';
  text_ += name;
  text_ += '>';
}

void SoapEnvelopeWriter::CloseElement(std::string_view name) {
  text_ += "</";
  text_ += name;
  text_ += '>';
}

void SoapEnvelopeWriter::WriteFields(std::span<const NamedField> fields) {
  for (const NamedField& field : fields) {
    if (field.value == nullptr || !field.value->has_value()) {
      text_ += '<';
      text_ += field.name;
      text_ += " xsi:nil=\"1\"/>";
      continue;
    }
    OpenElement(field.name);
    text_ += EscapeXmlText(**field.value);
    CloseElement(field.name);
  }
}

std::string SoapEnvelopeWriter::Finish() {
  CloseElement(operation_);
  text_ += "</soap:Body></soap:Envelope>";
  return std::move(text_);
}

}  // namespace hwul
