// Reading the reporting service's answer: the operation's response element with its
// boolean result, or a SOAP fault. The answer comes from the network: anything else is
// refused as unparsable.
#pragma once

#include <string_view>

namespace hwul {

enum class AnswerKind { Result, Fault, Unparsable };

struct SoapAnswer {
  AnswerKind kind = AnswerKind::Unparsable;
  bool result = false;  // with kind Result
};

// Expects soap:Envelope / soap:Body / <operation>Response / <operation>Result, the last
// two in the service's namespace, the result "true", "false", "1" or "0" (white space
// around it allowed). A Fault in the body is a fault whatever else the body holds.
SoapAnswer ParseSoapAnswer(std::string_view body, std::string_view serviceNamespace, std::string_view operation);

}  // namespace hwul
