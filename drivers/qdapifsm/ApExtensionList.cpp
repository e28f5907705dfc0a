#include "drivers/qdapifsm/ApExtensionList.h"

#include <mutex>

#include "drivers/qdapifsm/ApLimits.h"
#include "platform/text.h"

namespace qdapifsm {

std::string_view ApExtensionOf(std::string_view name) {
  const std::size_t slash = name.find_last_of('\\');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view{} : last.substr(dot + 1);
}

void ApExtensionList::ResetLocked() {
  entries_.clear();
  allFiles_ = true;
  withoutExtension_ = false;
}

NTSTATUS ApExtensionList::Set(const std::uint8_t* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  ResetLocked();
  std::size_t offset = 0;
  while (offset < size) {
    if (size - offset < 2) {
      ResetLocked();
      return STATUS_INVALID_PARAMETER;
    }
    const auto at = [&](std::size_t i) { return static_cast<char16_t>(data[i] | (data[i + 1] << 8)); };
    if (at(offset) == u'*') {
      withoutExtension_ = true;
      allFiles_ = false;
      offset += 4;
      continue;
    }
    std::u16string text;
    bool ended = false;
    while (size - offset >= 2) {
      const char16_t c = at(offset);
      offset += 2;
      if (c == 0) {
        ended = true;
        break;
      }
      text.push_back(c);
    }
    if (!ended || text.size() > kExtensionMaxChars || entries_.size() >= kExtensionCapacity) {
      ResetLocked();
      return STATUS_INVALID_PARAMETER;
    }
    entries_.push_back(platform::Utf16ToUtf8(text));
    allFiles_ = false;
  }
  return STATUS_SUCCESS;
}

bool ApExtensionList::Watched(std::string_view name) const {
  std::shared_lock lock(mutex_);
  if (allFiles_) return true;
  const std::string_view extension = ApExtensionOf(name);
  if (extension.empty()) return withoutExtension_;
  for (const std::string& entry : entries_) {
    if (platform::EqualsNoCase(entry, extension)) return true;
  }
  return false;
}

}  // namespace qdapifsm
