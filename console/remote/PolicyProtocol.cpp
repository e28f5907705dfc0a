#include "console/remote/PolicyProtocol.h"

#include <climits>

#include "console/remote/RemoteLimits.h"

namespace hwremote {
namespace {

constexpr PolicyFile kFiles[] = {
    {"\\HwApConfig.xml", "ApConfig", "HwApConfig"},
    {"\\HwLogRotation.xml", "Rotation", "HwLogRotation"},
    {"\\HwMisc.xml", "HwMisc", "HwMisc"},
    {"\\HwScanConfig.xml", "Scan-Config", "HwScanConfig"},
    {"\\HwTools.xml", "HwTools", ""},
    {"\\HwUpdateConfig.xml", "UpdateConfig", "HwUpdateConfig"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The body size: blanks, a sign and digits, nothing else. None when it is no number or
// lies outside 1 to the body limit.
std::optional<long> ReadBodySize(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  long value = 0;
  for (; at < text.size(); ++at) {
    if (!IsDigit(text[at])) return std::nullopt;
    if (value <= kMaxPolicyBodyBytes) value = value * 10 + (text[at] - '0');
  }
  if (negative || value <= 0 || value > kMaxPolicyBodyBytes) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PolicyFile> PolicyFileOf(int kind) {
  if (kind < POLICY_KIND_AP_CONFIG || kind > POLICY_KIND_UPDATE_CONFIG) return std::nullopt;
  return kFiles[kind - POLICY_KIND_AP_CONFIG];
}

std::string_view RequestText(std::string_view received) { return received.substr(0, received.find('\0')); }

int ReadNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    if (value <= INT_MAX) value = value * 10 + (text[at] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

PolicyRequest ParsePolicyRequest(std::string_view received) {
  const std::string_view text = RequestText(received);
  PolicyRequest request;
  if (EqualsIgnoringCase(text, "close")) {
    request.type = PolicyRequest::Type::Close;
    return request;
  }
  const std::size_t first = text.size() > 1 ? text.find(':', 1) : std::string_view::npos;
  if (first == std::string_view::npos) {
    request.type = PolicyRequest::Type::Command;
    request.number = ReadNumber(text);
    return request;
  }
  const std::size_t second = text.find(':', first + 1);
  const std::optional<long> size =
      second == std::string_view::npos ? std::nullopt : ReadBodySize(text.substr(first + 1, second - first - 1));
  if (!size) {
    request.type = PolicyRequest::Type::Refused;
    return request;
  }
  request.type = PolicyRequest::Type::Deploy;
  request.number = ReadNumber(text.substr(0, first));
  request.size = *size;
  // Bytes past the body have no meaning.
  const std::string_view rest = received.substr(second + 1);
  request.prefix.assign(rest.substr(0, static_cast<std::size_t>(*size)));
  return request;
}

}  // namespace hwremote
