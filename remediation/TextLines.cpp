// Lines of the system's text files (hosts, SYSTEM.INI, WIN.INI) that name a detected
// file. A line names the path only where the path stands as a whole token: "a.exe" does
// not name "a.exe.bak" or "xa.exe".
#include <string>
#include <string_view>

#include "engine/common/ScopeTrace.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "remediation/Derivatives.h"

namespace rem {

namespace {

// The system's text files are small; a larger file is not read whole into memory.
constexpr std::uint64_t kMaxTextFile = 16 * 1024 * 1024;

bool IsBoundary(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case ',':
    case ';':
    case '=':
    case '|':
    case '<':
    case '>':
    case '(':
    case ')':
    case '\0': return true;
    default: return false;
  }
}

// The file's bytes, read through its folder's handle with no link followed.
bool ReadWhole(const std::string& path, std::string& bytes) {
  const std::size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos) return false;
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(path.substr(0, slash), platform::NameMatch::AsScanned));
  if (folder.get() == nullptr || folder.get() == INVALID_HANDLE_VALUE) return false;
  std::string name;
  platform::UniqueHandle file;
  if (platform::ResolveNameAt(folder.get(), path.substr(slash + 1), platform::NameMatch::AsScanned, name)) {
    file.reset(platform::OpenFileAt(folder.get(), name, GENERIC_READ));
  }
  folder.reset();
  if (file.get() == nullptr || file.get() == INVALID_HANDLE_VALUE) return false;
  LONGLONG size = 0;
  bool ok = platform::GetFileSizeEx(file.get(), &size) && size >= 0 && static_cast<std::uint64_t>(size) <= kMaxTextFile;
  if (ok) {
    bytes.assign(static_cast<std::size_t>(size), '\0');
    DWORD read = 0;
    ok = bytes.empty() || (platform::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read) &&
                           read == bytes.size());
  }
  return ok;
}

}  // namespace

bool LineNamesPath(std::string_view line, std::string_view path) {
  if (path.empty() || path.size() > line.size()) return false;
  for (std::size_t at = 0; at + path.size() <= line.size(); ++at) {
    if (!platform::EqualsNoCase(line.substr(at, path.size()), path)) continue;
    const bool startOk = at == 0 || IsBoundary(line[at - 1]);
    const std::size_t end = at + path.size();
    const bool endOk = end == line.size() || IsBoundary(line[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

bool FileHasLineNaming(const std::string& file, const std::string& path) {
  std::string bytes;
  if (!ReadWhole(file, bytes)) return false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t stop = end == std::string::npos ? bytes.size() : end;
    if (LineNamesPath(std::string_view(bytes).substr(start, stop - start), path)) return true;
    start = stop + 1;
  }
  return false;
}

bool RemoveLinesNaming(const std::string& file, const std::string& path) {
  ScopeTrace trace("FileUtils::RemoveLineFromFile");
  std::string bytes;
  if (!ReadWhole(file, bytes)) {
    trace.LogError("%s: could not read <%s>\n", trace.Name(), file);
    return false;
  }
  std::string kept;
  bool removed = false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t stop = end == std::string::npos ? bytes.size() : end + 1;
    const std::string_view line = std::string_view(bytes).substr(start, stop - start);
    if (LineNamesPath(line, path)) {
      removed = true;
    } else {
      kept += line;
    }
    start = stop;
  }
  if (!removed) return true;
  // A read-only file loses its read-only attribute first, as the system's tools do.
  const DWORD attributes = platform::GetFileAttributes(file);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // A refusal shows as the rewrite's failure below.
    static_cast<void>(platform::SetFileAttributes(file, attributes & ~FILE_ATTRIBUTE_READONLY));
  }
  if (!platform::ReplaceFileContents(file, kept)) {
    trace.LogError("%s: could not rewrite <%s>, errorCode<%d>\n", trace.Name(), file, platform::GetLastError());
    return false;
  }
  return true;
}

}  // namespace rem
