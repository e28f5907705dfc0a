#include "engine/quarantine/QuarantineFiles.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cleaner/RebootCleanerSetup.h"
#include "engine/common/DuviroDigineUtils.h"
#include "engine/common/MD5.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace quarantine {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string HexUpper(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Flush(const std::string& path, DWORD flags) {
  HANDLE handle = platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = platform::FlushFileBuffers(handle) != FALSE;
  platform::CloseHandle(handle);
  return ok;
}

}  // namespace

bool IsQuarantineName(std::string_view name) {
  static constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (name.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'X' ? !IsHex(name[i]) : name[i] != kShape[i]) return false;
  }
  return true;
}

bool SyncFile(const std::string& path) {
  if (!Flush(path, 0)) return false;
  // The folder entry too, where the host lets a folder be synced: a synced file that no
  // folder names is lost in a crash.
  const std::string folder = ParentOf(path);
  if (!folder.empty()) Flush(folder, FILE_FLAG_BACKUP_SEMANTICS);
  return true;
}

bool DeleteIfPresent(const std::string& path) {
  if (platform::DeleteFile(path)) return true;
  const DWORD error = platform::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool SameContents(const std::string& a, const std::string& b) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fa(platform::OpenFile(a, "rb"), &std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fb(platform::OpenFile(b, "rb"), &std::fclose);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16);
  std::vector<char> bb(1 << 16);
  for (;;) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa.get());
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb.get());
    if (na != nb || std::ferror(fa.get()) || std::ferror(fb.get())) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), na) != 0) return false;
  }
}

std::string ContentMD5(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path, "rb"), &std::fclose);
  if (!file) return {};
  MD5Context context;
  MD5Init(&context);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n == 0) break;
    MD5Update(&context, buffer.data(), n);
  }
  if (std::ferror(file.get())) return {};
  unsigned char digest[16];
  MD5Final(digest, &context);
  return HexUpper(digest, sizeof digest);
}

std::string ContentMD5(const unsigned char* bytes, std::size_t length) {
  MD5Context context;
  MD5Init(&context);
  if (length != 0) MD5Update(&context, bytes, length);
  unsigned char digest[16];
  MD5Final(digest, &context);
  return HexUpper(digest, sizeof digest);
}

bool ScheduleNextBootDelete(DuviroDigineUtils* utils, const std::string& path, bool isFolder, bool hidden) {
  RebootCleanerSetup* setup = utils != nullptr ? utils->pRebootCleanerSetup : nullptr;
  if (setup == nullptr || !setup->FileListOpen() || path.empty()) return false;
  setup->AddFileForRebootCleaner(path.c_str(), isFolder, hidden);
  return setup->IsRebootRequired() != FALSE;
}

bool ParseUnsigned(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 0xFFFFFFFFu) return false;
  value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace quarantine
