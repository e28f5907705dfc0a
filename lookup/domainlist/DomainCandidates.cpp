#include "lookup/domainlist/DomainCandidates.h"

namespace domainlist {

namespace {

// A scheme of at most six characters: "://" must start below this index.
constexpr std::size_t kSchemeLimit = 7;

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'?' || c == u'&'; }

}  // namespace

bool ForEachCandidate(std::u16string_view url, const std::function<bool(std::u16string_view)>& visit) {
  std::u16string lowered(url);
  for (char16_t& c : lowered)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  std::u16string_view s = lowered;

  const std::size_t scheme = s.find(u"://");
  if (scheme != std::u16string_view::npos && scheme < kSchemeLimit) s.remove_prefix(scheme + 3);

  const std::size_t firstSlash = s.find(u'/');
  if (firstSlash != std::u16string_view::npos) {
    if (visit(s)) return true;
    // Prefixes cut at each separator, longest first; the cut at the first separator is
    // the host's turn below.
    std::size_t first = 0;
    while (first < s.size() && !IsPathSeparator(s[first])) ++first;
    for (std::size_t cut = s.size(); cut-- > first + 1;) {
      if (IsPathSeparator(s[cut]) && visit(s.substr(0, cut))) return true;
    }
  }

  std::u16string_view host = s.substr(0, firstSlash);
  if (visit(host)) return true;
  const std::size_t colon = host.rfind(u':');
  if (colon != std::u16string_view::npos) {
    host = host.substr(0, colon);
    if (visit(host)) return true;
  }

  // Parent domains: the text after each '.' that another '.' follows, longest first.
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] != u'.') continue;
    if (host.find(u'.', i + 1) == std::u16string_view::npos) break;
    if (visit(host.substr(i + 1))) return true;
  }
  return false;
}

}  // namespace domainlist
