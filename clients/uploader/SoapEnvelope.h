// The request envelope of the reporting service: SOAP 1.1, document/literal, one
// operation element in the service's namespace, unset fields as nil elements.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hwul {

// One field of a structure, in the order the service expects it; no value is nil.
struct NamedField {
  std::string_view name;
  const std::optional<std::string>* value;
};

class SoapEnvelopeWriter {
 public:
  // Opens the envelope and the operation element.
  SoapEnvelopeWriter(std::string_view serviceNamespace, std::string_view operation);

  void OpenElement(std::string_view name);
  void CloseElement(std::string_view name);
  // Each field as <Name>text</Name>, or <Name xsi:nil="1"/> when unset.
  void WriteFields(std::span<const NamedField> fields);
  // Closes the operation and the envelope and hands over the text.
  std::string Finish();

 private:
  std::string operation_;
  std::string text_;
};

// Text as XML character data: "&", "<" and ">" escaped, a carriage return as "&#13;" so
// it survives, and every character XML 1.0 forbids (control characters, malformed
// UTF-8, surrogates, U+FFFE and U+FFFF) replaced by U+FFFD.
std::string EscapeXmlText(std::string_view text);

}  // namespace hwul
