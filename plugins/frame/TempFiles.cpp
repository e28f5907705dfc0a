#include "plugins/frame/TempFiles.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "plugins/frame/Diagnostics.h"

namespace {

constexpr std::size_t kCapacity = 1024;
constexpr int kTries = 1001;

std::mutex gCounterLock;
std::uint32_t gCounter = 0;

using platform::Narrow;

std::uint32_t NextCounter() {
  std::lock_guard lock(gCounterLock);
  return ++gCounter;
}

}  // namespace

char16_t* ublGenTempW(const char16_t* folderArg, std::uint32_t* capacity, const char16_t* prefixArg,
                      const char16_t* suffixArg) {
  if (capacity != nullptr) *capacity = 0;
  const std::string given = Narrow(folderArg);
  std::string folder = given;
  // The machine's temporary folder, never a shared one: none is no name.
  if (folder.empty() && platform::GetTempPath(folder) == 0) return nullptr;
  std::u16string wideFolder = platform::Utf8ToUtf16(folder);
  if (!wideFolder.empty() && wideFolder.back() == u'\\') wideFolder.pop_back();
  std::u16string prefix = platform::Utf8ToUtf16(Narrow(prefixArg));
  std::u16string suffix = platform::Utf8ToUtf16(Narrow(suffixArg));
  // Room for the fixed parts: drop the suffix, then the prefix, before giving up.
  if (wideFolder.size() + prefix.size() + suffix.size() + 40 > kCapacity) suffix.clear();
  if (wideFolder.size() + prefix.size() + suffix.size() + 40 > kCapacity) prefix.clear();
  // The fixed parts need 34 units and the terminator; only a folder that leaves no room
  // for them fails.
  if (wideFolder.size() + 35 > kCapacity) return nullptr;

  auto* out = new (std::nothrow) char16_t[kCapacity];
  if (out == nullptr) {
    ublDiag("ublGenTempW('%s'): out of memory\n", given.c_str());
    return nullptr;
  }
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds % 1000);
  std::u16string base = wideFolder + u"\\QDS_";
  if (!prefix.empty()) base += prefix + u"_";
  if (!suffix.empty()) base += suffix + u"_";
  base += platform::Utf8ToUtf16(stamp);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    char counter[16];
    std::snprintf(counter, sizeof counter, "_%10u", NextCounter());
    const std::u16string name = base + platform::Utf8ToUtf16(counter);
    platform::UniqueHandle file(platform::CreateFile(platform::Utf16ToUtf8(name), GENERIC_READ, 0, CREATE_NEW,
                                                     FILE_ATTRIBUTE_NORMAL));
    if (file.get() == INVALID_HANDLE_VALUE) continue;
    file.reset();
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    if (capacity != nullptr) *capacity = kCapacity;
    return out;
  }
  ublWarning("%s(in [%s]): too many tries -- giving up\n", "ublGenTempW", given.c_str());
  delete[] out;
  return nullptr;
}

std::uint32_t ublCopyFile(const char16_t* sourceArg, const char16_t* destinationArg, bool replace) {
  const std::string source = Narrow(sourceArg);
  const std::string destination = Narrow(destinationArg);
  if (source.empty() || destination.empty()) return 0xFFFFFFFFu;
  const platform::UniqueHandle in(platform::CreateFile(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  if (in.get() == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
  if (replace && platform::GetFileAttributes(destination) != INVALID_FILE_ATTRIBUTES &&
      !platform::DeleteFile(destination)) {
    return 0xFFFFFFFFu;
  }
  const platform::UniqueHandle out(platform::CreateFile(destination, GENERIC_WRITE, 0,
                                                        replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
  if (out.get() == INVALID_HANDLE_VALUE) {
    return 0xFFFFFFFFu;
  }
  std::vector<std::uint8_t> block(4096);
  std::uint32_t result = 0;
  for (;;) {
    DWORD got = 0;
    if (!platform::ReadFile(in.get(), block.data(), static_cast<DWORD>(block.size()), &got)) {
      result = 0xFFFFFFFFu;
      break;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!platform::WriteFile(out.get(), block.data(), got, &put) || put != got) {
      result = 0xFFFFFFFFu;
      break;
    }
  }
  return result;
}

bool ublRemoveFile(const char16_t* path) {
  const std::string name = Narrow(path);
  return !name.empty() && platform::DeleteFile(name);
}
