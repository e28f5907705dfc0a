#include "engine/quarantine/QuarantineFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/common/MD5.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "platform/data_regions.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/unique_handle.h"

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

}  // namespace

bool WritePrivateFile(const std::string& path, std::string_view bytes) {
  const std::size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || slash + 1 >= path.size()) {
    platform::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::string name = path.substr(slash + 1);
  const platform::UniqueHandle folder(platform::OpenFolderNoFollow(path.substr(0, slash == 2 ? 3 : slash),
                                                                   platform::NameMatch::AsScanned));
  if (folder.get() == INVALID_HANDLE_VALUE) return false;
  std::string guid;
  StringManipUtils::createNewGuid(guid);
  const std::string temp = name + "." + guid + ".tmp";
  platform::UniqueHandle ownedFile(guid.empty() ? INVALID_HANDLE_VALUE : platform::CreateFileAt(folder.get(), temp));
  // Still tells below whether the temp file was made, once it is closed.
  const HANDLE file = ownedFile.get();
  bool ok = file != INVALID_HANDLE_VALUE &&
            WriteBytes(file, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) &&
            platform::FlushFileBuffers(file);
  ownedFile.reset();
  ok = ok && platform::MoveFileAt(folder.get(), temp, folder.get(), name, MOVEFILE_REPLACE_EXISTING);
  DWORD error = platform::GetLastError();
  if (ok) {
    // The rename is done and reported; the sync only hastens it to the disk.
    static_cast<void>(platform::FlushFolder(folder.get()));
  } else if (file != INVALID_HANDLE_VALUE) {
    // The write's failure is the one reported; a temporary file left holds no name in use.
    static_cast<void>(platform::DeleteFileAt(folder.get(), temp, nullptr));
  }
  platform::SetLastError(error);
  return ok;
}

bool IsQuarantineName(std::string_view name) {
  static constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (name.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'X' ? !IsHex(name[i]) : name[i] != kShape[i]) return false;
  }
  return true;
}

bool DeleteIfPresent(const std::string& path) {
  if (platform::DeleteFile(path)) return true;
  const DWORD error = platform::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
  return DigestText(context);
}

std::string DigestText(MD5Context& context) {
  unsigned char digest[16];
  MD5Final(digest, &context);
  return HexUpper(digest, sizeof digest);
}

bool IsContentDigest(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), IsHex);
}

bool WriteBytes(HANDLE to, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    DWORD written = 0;
    if (!platform::WriteFile(to, bytes, chunk, &written) || written != chunk) return false;
    bytes += chunk;
    length -= chunk;
  }
  return true;
}

bool CopyPieces(HANDLE from, HANDLE to, std::uint64_t count, MD5Context* digest) {
  constexpr DWORD kPiece = 1u << 20;
  static const unsigned char kZeros[1u << 16] = {};
  const bool toEnd = count == UINT64_MAX;
  bool hole = false;  // the destination's position was moved past zeros not written
  std::uint64_t copied = 0;
  platform::DataRegionReader reader(from, kPiece, count);
  for (platform::FilePiece piece; reader.Next(piece);) {
    copied += piece.size;
    if (piece.bytes == nullptr) {
      // A hole of the source is never read: its zeros are counted and skipped.
      for (std::uint64_t left = piece.size; digest != nullptr && left > 0;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof kZeros));
        MD5Update(digest, kZeros, chunk);
        left -= chunk;
      }
    } else if (digest != nullptr) {
      MD5Update(digest, piece.bytes, static_cast<std::size_t>(piece.size));
    }
    if (to == nullptr) continue;  // only the digest is wanted
    if (piece.bytes == nullptr ||
        std::all_of(piece.bytes, piece.bytes + piece.size, [](unsigned char c) { return c == 0; })) {
      if (!platform::SetFilePointerEx(to, static_cast<LONGLONG>(piece.size), nullptr, FILE_CURRENT)) return false;
      hole = true;
    } else {
      if (!WriteBytes(to, piece.bytes, static_cast<std::size_t>(piece.size))) return false;
      hole = false;
    }
  }
  if (reader.Failed()) return false;
  if (!toEnd && copied != count) {
    platform::SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  // A file ending in zeros gets its length from the end mark, not from a write.
  return !hole || platform::SetEndOfFile(to);
}

bool ScheduleNextBootDelete(DuviroDigineUtils* utils, const std::string& path, const NextBootDeletion& what) {
  RebootCleanerSetup* setup = utils != nullptr ? utils->pRebootCleanerSetup : nullptr;
  if (setup == nullptr || !setup->FileListOpen() || path.empty()) return false;
  setup->AddFileForRebootCleaner(path.c_str(), what);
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

bool IsRecordablePath(std::string_view path, bool stream) {
  std::size_t start = 0;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\') {
    start = 3;
  } else if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
    start = 2;  // the server and share are checked as components, and against the machine
  } else {
    return false;
  }
  if (path.find('/') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::string_view rest = path.substr(start);
  if (rest.empty()) return false;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    const std::string_view part = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (part.empty() || part == "." || part == "..") return false;
    const std::size_t colon = part.find(':');
    if (colon != std::string_view::npos &&
        (!stream || !last || colon == 0 || part.find(':', colon + 1) != std::string_view::npos)) {
      return false;
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  // Of this machine: its drive or share exists here.
  std::string host;
  const std::string withoutStream(stream ? path.substr(0, path.find(':', start)) : path);
  return platform::ToHostPath(withoutStream, host);
}

std::string ModeText(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool ParseOwnership(std::string_view owner, std::string_view group, std::string_view mode,
                    platform::FileOwnership& ownership) {
  if (mode.size() < 2 || mode.size() > 5 || mode[0] != '0') return false;
  std::uint32_t bits = 0;
  for (const char c : mode.substr(1)) {
    if (c < '0' || c > '7') return false;
    bits = bits * 8 + static_cast<std::uint32_t>(c - '0');
  }
  if (!ParseUnsigned(owner, ownership.owner) || !ParseUnsigned(group, ownership.group)) return false;
  ownership.mode = bits;
  ownership.known = true;
  return true;
}

}  // namespace quarantine
