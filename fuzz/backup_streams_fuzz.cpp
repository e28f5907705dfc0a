// Hostile backup records through the stream listing: whatever the headers claim, the
// listing ends, reads no more than it was given, and hands over names of at most 259
// characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/BackupStreams.h"
#include "platform/text.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

Input* gInput = nullptr;

void Check(bool condition) {
  if (!condition) std::abort();
}

BOOL Read(HANDLE, BYTE* buffer, DWORD count, DWORD* read, BOOL abort, BOOL, void** context) {
  if (abort) {
    *context = nullptr;
    return TRUE;
  }
  *context = gInput;
  const std::size_t n = std::min<std::size_t>(count, gInput->size - gInput->at);
  if (n > 0) std::memcpy(buffer, gInput->data + gInput->at, n);
  gInput->at += n;
  *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL Seek(HANDLE, DWORD low, DWORD high, DWORD* lowSeeked, DWORD* highSeeked, void**) {
  const std::uint64_t wanted = (std::uint64_t{high} << 32) | low;
  const std::uint64_t skipped = std::min<std::uint64_t>(wanted, gInput->size - gInput->at);
  gInput->at += skipped;
  *lowSeeked = static_cast<DWORD>(skipped);
  *highSeeked = static_cast<DWORD>(skipped >> 32);
  return skipped == wanted;
}

int OnStream(const char* fileName, const char* streamName, const LARGE_INTEGER* size, void* context) {
  Check(std::strcmp(fileName, "f") == 0 && size != nullptr);
  Check(platform::Utf16Length(streamName) <= 259);
  ++*static_cast<int*>(context);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input{data, size, 0};
  gInput = &input;
  int streams = 0;
  ListBackupStreams(nullptr, "C:\\f", "f",
                    {.backupRead = &Read, .backupSeek = &Seek, .callback = &OnStream, .context = &streams});
  Check(input.at <= size);
  Check(static_cast<std::size_t>(streams) <= size / 22);  // every stream has a header and a name
  gInput = nullptr;
  return 0;
}
