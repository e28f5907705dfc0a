#include "lookup/domainlist/KeyList.h"

#include <algorithm>

#include "lookup/domainlist/DomainCandidates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/unique_handle.h"

namespace domainlist {

namespace {

constexpr std::size_t kKeyBytes = sizeof(DomainKey);
constexpr DWORD kReadChunk = 1u << 20;

}  // namespace

bool IsSorted(const std::vector<DomainKey>& keys) { return std::is_sorted(keys.begin(), keys.end()); }

BOOL ReadKeyFile(std::string_view path, std::vector<DomainKey>& keys) {
  keys.clear();
  platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL));
  if (file.get() == INVALID_HANDLE_VALUE) return FALSE;
  LONGLONG size = 0;
  if (!platform::GetFileSizeEx(file.get(), &size)) return FALSE;
  if (size < static_cast<LONGLONG>(kKeyBytes)) {
    platform::SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const std::uint64_t count = static_cast<std::uint64_t>(size) / kKeyBytes;
  if (count > keys.max_size()) {
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  try {
    keys.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Little-endian bytes of (low, high) read as one 64-bit number are (high << 32 | low).
  auto* bytes = reinterpret_cast<std::uint8_t*>(keys.data());
  std::size_t want = keys.size() * kKeyBytes;
  std::size_t done = 0;
  while (done < want) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(want - done, kReadChunk));
    DWORD read = 0;
    if (!platform::ReadFile(file.get(), bytes + done, chunk, &read)) return FALSE;
    if (read == 0) {
      // The file shrank under us: what was read is not the list that was sized.
      platform::SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
    done += read;
  }
  if (!IsSorted(keys)) {
    platform::SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return TRUE;
}

void KeyList::Replace(std::vector<DomainKey> keys) {
  std::vector<DomainKey> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old.swap(keys_);
    keys_.swap(keys);
  }
}

void KeyList::Clear() { Replace({}); }

bool KeyList::Empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.empty();
}

bool KeyList::ContainsAnyCandidate(std::u16string_view url) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keys_.empty()) return false;
  return ForEachCandidate(url, [this](std::u16string_view text) {
    return std::binary_search(keys_.begin(), keys_.end(), MakeDomainKey(text));
  });
}

KeyList& TheList() {
  static KeyList list;
  return list;
}

}  // namespace domainlist
