#include "clients/uploader/SoapAnswer.h"

#include <pugixml.hpp>

#include <string>

namespace hwul {
namespace {

constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

std::string_view LocalName(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace an element's prefix (or the default) is bound to where it stands; empty
// when unbound.
std::string_view NamespaceOf(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  const std::string declaration =
      colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node at = node; at.type() == pugi::node_element; at = at.parent()) {
    const pugi::xml_attribute bound = at.attribute(declaration.c_str());
    if (bound) return bound.value();
  }
  return {};
}

bool Is(const pugi::xml_node& node, std::string_view ns, std::string_view localName) {
  return node.type() == pugi::node_element && LocalName(node) == localName && NamespaceOf(node) == ns;
}

pugi::xml_node FirstElementChild(const pugi::xml_node& node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) return child;
  }
  return {};
}

pugi::xml_node ChildNamed(const pugi::xml_node& node, std::string_view ns, std::string_view localName) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (Is(child, ns, localName)) return child;
  }
  return {};
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

SoapAnswer ParseSoapAnswer(std::string_view body, std::string_view serviceNamespace, std::string_view operation) {
  pugi::xml_document document;
  // No DOCTYPE is accepted: pugixml loads no entity, and a declared one is refused here.
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
  if (!parsed) return {};
  pugi::xml_node envelope;
  for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_doctype) return {};
    if (child.type() == pugi::node_element) {
      if (envelope) return {};
      envelope = child;
    }
  }
  if (!Is(envelope, kSoapEnvelopeNamespace, "Envelope")) return {};
  const pugi::xml_node soapBody = ChildNamed(envelope, kSoapEnvelopeNamespace, "Body");
  if (!soapBody) return {};
  if (ChildNamed(soapBody, kSoapEnvelopeNamespace, "Fault")) return {AnswerKind::Fault, false};

  const std::string operationName(operation);
  const pugi::xml_node response = FirstElementChild(soapBody);
  if (!Is(response, serviceNamespace, operationName + "Response")) return {};
  const pugi::xml_node result = ChildNamed(response, serviceNamespace, operationName + "Result");
  if (!result || FirstElementChild(result)) return {};
  const std::string_view text = Trimmed(result.child_value());
  if (text == "true" || text == "1") return {AnswerKind::Result, true};
  if (text == "false" || text == "0") return {AnswerKind::Result, false};
  return {};
}

}  // namespace hwul
