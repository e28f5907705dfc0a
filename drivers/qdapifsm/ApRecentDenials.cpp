#include "drivers/qdapifsm/ApRecentDenials.h"

#include <algorithm>

#include "platform/text.h"

namespace qdapifsm {

namespace {

bool EqualsNoCase16(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

NTSTATUS ApRecentDenials::Remember(std::string_view name, std::int64_t nowMs) {
  std::u16string text = platform::Utf8ToUtf16(name);
  if (text.empty()) return STATUS_INVALID_PARAMETER;
  text.resize(std::min(text.size(), kRecentDenialMaxBytes / 2));
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (!entry.name.empty()) continue;
    entry.timeMs = nowMs;
    entry.name = std::move(text);
    ++count_;
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

bool ApRecentDenials::Check(std::string_view name, std::int64_t nowMs) {
  const std::u16string text = platform::Utf8ToUtf16(name);
  std::lock_guard lock(mutex_);
  if (count_ == 0) return false;
  bool found = false;
  for (Entry& entry : entries_) {
    if (entry.name.empty()) continue;
    const bool stale = nowMs - entry.timeMs > kRecentDenialMs;
    const bool match = !stale && !found && EqualsNoCase16(entry.name, text);
    if (stale || match) {
      entry.name.clear();
      --count_;
    }
    found = found || match;
  }
  return found;
}

}  // namespace qdapifsm
