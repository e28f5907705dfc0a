// The request envelope of the reporting service: SOAP 1.1, document/literal, one
// operation element in the service's namespace, unset fields as nil elements.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace hwul {

// One field of a structure, in the order the service expects it; no value is nil.
struct NamedField {
  std::string_view name;
  const std::optional<std::string>* value;
};

class SoapEnvelopeWriter {
 public:
  // Opens the envelope and the operation element. Throws std::bad_alloc.
  SoapEnvelopeWriter(std::string_view serviceNamespace, std::string_view operation);

  // An element inside the one open last, open until the matching CloseElement.
  void OpenElement(std::string_view name);
  void CloseElement();
  // Each field as <Name>text</Name>, or <Name xsi:nil="1"/> when unset. Text keeps a
  // carriage return (as "&#13;"); a character XML 1.0 forbids (control characters,
  // malformed UTF-8, surrogates, U+FFFE and U+FFFF) becomes U+FFFD.
  void WriteFields(std::span<const NamedField> fields);
  // Closes the operation and the envelope and hands over the text.
  std::string Finish();

 private:
  pugi::xml_document document_;
  pugi::xml_node open_;
};

}  // namespace hwul
