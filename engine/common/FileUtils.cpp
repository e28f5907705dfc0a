/*
 * Queries, hashes, searches, rewrites, renames, maps and creates files and folders through the
 * platform wrappers. Nothing is remembered between calls, so an answer describes the disk only at
 * the moment it was asked. Text files go through LineReader a whole line at a time, and output
 * goes through WriteToFile, whose byte count callers must compare with what they asked for.
 * RenameAndMutate moves a file first and then lets MutateFile change it under its new name.
 * MemMapFile opens a file and has MemMapFileHandle map it; FreeMappedFle ends that mapping.
 */
#include "engine/common/FileUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/common/MD5.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/LogName.h"
#include "platform/drives.h"
#include "platform/data_regions.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "platform/modules.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/version_info.h"

namespace {

// Serves both as the block size given to the region reader and as the size of the zero block in
// GetFileMD5, so one MD5Update over a hole cannot run past the zeros.
constexpr std::size_t kDigestBlock = 256 * 1024;
// This limit and the next count UTF-16 units, not bytes. Longer text is cut to the limit rather
// than refused.
constexpr std::size_t kMaxSearchUnits = 2047;
constexpr std::size_t kMaxReplacementUnits = 4095;
constexpr std::size_t kMaxSubBlockUnits = 257;  // a buffer of 258 with its terminator
constexpr std::size_t kReadChunk = 64 * 1024;
// A line longer than this is not held in memory: the file is refused, not half-handled.
constexpr std::size_t kMaxLineBytes = 64u << 20;

// The C run time's errno for a system error, as its file functions report it.
int CrtErrno(DWORD error) {
  // Anything not listed becomes 22; GetFileMD5 relies on that when it passes
  // ERROR_INVALID_PARAMETER for a null path.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME: return 2;  // ENOENT
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return 13;        // EACCES
    case ERROR_TOO_MANY_OPEN_FILES: return 24;  // EMFILE
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return 12;  // ENOMEM
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return 17;  // EEXIST
    default: return 22;                    // EINVAL
  }
}
// Reported when a read fails after the file was opened; CrtErrno covers only failures to open.
constexpr int kCrtEio = 5;

// Whole lines of an open file, line end included, read in chunks.
class LineReader {
 public:
  explicit LineReader(HANDLE file) : file_(file), chunk_(kReadChunk) {}

  // False at the end of the file, or with failed() set on a read error or an overlong line.
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == size_) {
        // A last line without a line feed is still handed out once. The next call clears the line,
        // arrives here again with nothing gathered and returns false.
        if (end_) return !line.empty();
        DWORD read = 0;
        if (!platform::ReadFile(file_, chunk_.data(), static_cast<DWORD>(chunk_.size()), &read)) {
          failed_ = true;
          error_ = platform::GetLastError();
          return false;
        }
        pos_ = 0;
        size_ = read;
        // Zero bytes read means the end of the file. Going round the loop again lets the end_ test
        // above decide whether a partial line is still owed to the caller.
        if (read == 0) {
          end_ = true;
          continue;
        }
      }
      const char* start = chunk_.data() + pos_;
      const void* lf = std::memchr(start, '\n', size_ - pos_);
      // The line feed counts as part of the line: a chunk "ab\ncd" gives 3 bytes and returns, then
      // the next call takes "cd" and reads on, because a line may span chunks.
      const std::size_t take = lf ? static_cast<const char*>(lf) - start + 1 : size_ - pos_;
      // Written as a subtraction so that no sum can overflow. The line never exceeds the limit, so
      // the difference cannot wrap; a line of exactly 67108864 bytes still passes.
      if (take > kMaxLineBytes - line.size()) {
        failed_ = true;
        tooLong_ = true;
        return false;
      }
      line.append(start, take);
      pos_ += take;
      if (lf) return true;
    }
  }

  bool failed() const { return failed_; }
  bool tooLong() const { return tooLong_; }
  DWORD error() const { return error_; }

 private:
  HANDLE file_;
  std::vector<char> chunk_;
  // The unread bytes of the chunk are those from pos_ up to size_; when the two are equal, Next
  // must read again.
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool end_ = false;
  bool failed_ = false;
  bool tooLong_ = false;
  // Set only by a failed read. After an overlong line it is still ERROR_SUCCESS, so callers test
  // tooLong() before they report this code.
  DWORD error_ = ERROR_SUCCESS;
};

// Compares without regard to ASCII case, but raises only the line: the needle must already be in
// upper case, as UpperLimited returns it.
bool LineContains(const std::string& line, const std::string& upperNeedle) {
  if (upperNeedle.size() > line.size()) return false;
  // The size test above keeps this unsigned subtraction from wrapping. A 4-byte line and a 2-byte
  // needle give 2, so the offsets 0, 1 and 2 are tried.
  const std::size_t last = line.size() - upperNeedle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    std::size_t k = 0;
    while (k < upperNeedle.size() && platform::AsciiUpper(line[i + k]) == upperNeedle[k]) ++k;
    if (k == upperNeedle.size()) return true;
  }
  return false;
}

std::string UpperLimited(const char* text, std::size_t maxUnits) {
  std::string copy(text);
  platform::TruncateToUtf16Units(copy, maxUnits);
  return platform::ToUpperAscii(copy);
}

// Sharing write access lets a file be read while another program has it open for writing. Delete
// access is not shared, so the file cannot be replaced until this handle is closed.
HANDLE OpenForReading(const char* path) {
  return platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN);
}

// A name beside path that no other writer uses.
std::string TemporaryNameFor(const std::string& path) {
  GUID guid{};
  std::string unique;
  if (SUCCEEDED(platform::CoCreateGuid(&guid))) {
    unique = platform::StringFromGUID(guid);
    // Strips the braces around the GUID text.
    if (unique.size() > 2) unique = unique.substr(1, unique.size() - 2);
  }
  // If no GUID could be made, the name is just the path and "..tmp". The caller creates the file
  // with CREATE_NEW, so a file already bearing that name is refused, not overwritten.
  return Format("%s.%s.tmp", path, unique);
}

// Splits a full path into its root ("C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share")
// and the text after it.
bool SplitFolderRoot(const std::string& full, std::string& root, std::string& rest) {
  std::string prefix;
  std::string body = full;
  bool unc = false;
  if (body.rfind("\\\\?\\UNC\\", 0) == 0) {
    prefix = body.substr(0, 8);
    body.erase(0, 8);
    unc = true;
  } else if (body.rfind("\\\\?\\", 0) == 0 || body.rfind("\\??\\", 0) == 0) {
    prefix = body.substr(0, 4);
    body.erase(0, 4);
  } else if (body.rfind("\\\\", 0) == 0) {
    prefix = "\\\\";
    body.erase(0, 2);
    unc = true;
  }
  if (unc) {
    // For \\server\share\a\b the body is server\share\a\b, with separators found at 6 and 12. The
    // root becomes \\server\share and the rest a\b.
    const std::size_t server = body.find('\\');
    if (server == std::string::npos || server == 0) return false;
    const std::size_t share = body.find('\\', server + 1);
    root = prefix + body.substr(0, share);
    rest = share == std::string::npos ? std::string() : body.substr(share + 1);
    // Two backslashes in a row after the server mean an empty share name, which is no root.
    return share != server + 1;
  }
  if (body.size() < 2 || body[1] != ':') return false;
  root = prefix + body.substr(0, 2);
  // Skips the backslash at index 2, which a full path has there: C:\a\b leaves a\b.
  rest = body.size() > 2 ? body.substr(3) : std::string();
  return true;
}

}  // namespace

// True for folders as well, since any attributes will do. An error other than "not found" is
// logged and also gives false, so false does not prove that the path is absent.
bool FileUtils::CheckFileExists(const char* path) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr) return false;
  if (platform::GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = platform::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    trace.LogErrorCode(error, "%s: GetFileAttributes failed for <%s>\n", trace.Name(), path);
  }
  return false;
}

bool FileUtils::CheckFileExistsStr(const std::string& path) { return CheckFileExists(path.c_str()); }

bool FileUtils::CheckFolderExists(const char* path) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr) {
    trace.LogError("%s: NULL path\n", trace.Name());
    return false;
  }
  const DWORD attributes = platform::GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = platform::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      trace.LogErrorCode(error, "%s: GetFileAttributes failed for <%s>\n", trace.Name(), path);
    }
    return false;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Returns 0 with readOnly set, or -1 with readOnly left as the caller had it, so the flag means
// something only after a 0.
int FileUtils::IsFileReadOnly(const char* path, bool& readOnly) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr) return -1;
  const DWORD attributes = platform::GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = platform::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      trace.LogErrorCode(error, "%s: GetFileAttributes failed for <%s>\n", trace.Name(), path);
    }
    return -1;
  }
  readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return 0;
}

// Goes by the last four characters of the name alone and never opens the file. False is returned
// only for a null path; an unknown extension is a success with kFileTypeOther.
bool FileUtils::GetFileType(const char* path, int& type) {
  type = kFileTypeOther;
  if (path == nullptr) return false;
  const std::string_view text(path);
  // A bare ".exe" has 4 units and stays kFileTypeOther, while "a.exe" has 5 and is looked up. The
  // test also guarantees that the substr below does not start before the text.
  if (platform::Utf16Length(text) <= 4) return true;
  const std::string_view last = text.substr(text.size() - 4);
  const struct {
    const char* extension;
    int code;
  } kTypes[] = {{".EXE", kFileTypeExe}, {".DLL", kFileTypeDll}, {".OCX", kFileTypeOcx}, {".SYS", kFileTypeSys}};
  for (const auto& entry : kTypes) {
    if (platform::EqualsNoCase(last, entry.extension)) {
      type = entry.code;
      break;
    }
  }
  return true;
}

// Zero can mean an empty file, a null path or a failure. The error is written only when the
// attribute query fails, so a caller who needs the difference must preset it.
ULONGLONG FileUtils::GetFileLength(const char* path, DWORD* error) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr) return 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!platform::GetFileAttributesEx(path, &data)) {
    if (error != nullptr) *error = platform::GetLastError();
    return 0;
  }
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
  // and low 16 give 4294967312.
  return (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Tries to open the path for writing while sharing nothing, which fails as long as another handle
// to its data is open. Any failure to open counts as locked, and the probe's own handle is closed
// on return.
bool FileUtils::IsFileLocked(const char* path, bool& exists) {
  exists = CheckFileExists(path);
  if (!exists) return false;
  const platform::UniqueHandle file(platform::CreateFile(path, GENERIC_WRITE, 0, OPEN_EXISTING,
                                                         FILE_FLAG_BACKUP_SEMANTICS));
  if (file.get() == INVALID_HANDLE_VALUE) return true;
  return false;
}

// Unlike IsFileLocked this shares read, write and delete, so other users of the file do not matter
// as long as they share access too. Nothing is written; only the open is tried.
bool FileUtils::IsFileWritable(const char* path, bool& exists) {
  exists = CheckFileExists(path);
  if (!exists) return false;
  const platform::UniqueHandle file(
      platform::CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_RANDOM_ACCESS));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  return true;
}

bool FileUtils::IsFixedOrRemovableDrive(const char* root) {
  if (root == nullptr) return false;
  const UINT type = platform::GetDriveType(root);
  return type == DRIVE_REMOVABLE || type == DRIVE_FIXED;
}

// On success md5 holds 32 upper-case hex digits; on failure it keeps its old value. The error is a
// C errno number, not a system error code.
bool FileUtils::GetFileMD5(const char* path, std::string& md5, int* error) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr) {
    if (error != nullptr) *error = CrtErrno(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) {
    if (error != nullptr) *error = CrtErrno(platform::GetLastError());
    return false;
  }
  MD5Context context;
  MD5Init(&context);
  bool failed = false;
  {
    // Holes are digested as the zeros they read as, without reading them.
    static const std::vector<unsigned char> zeros(kDigestBlock, 0);
    platform::DataRegionReader reader(file, kDigestBlock);
    for (platform::FilePiece piece; reader.Next(piece);) {
      for (std::uint64_t left = piece.size; left > 0;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDigestBlock));
        // The offset piece.size - left walks through the piece. A hole of 600 KiB is digested as
        // 256, 256 and 88 KiB of zeros, giving the same result as reading them.
        MD5Update(&context, piece.bytes != nullptr ? piece.bytes + (piece.size - left) : zeros.data(), count);
        left -= count;
      }
    }
    // A read that failed part way is not the digest of the file.
    failed = reader.Failed();
  }
  std::fclose(file);
  if (failed) {
    trace.LogError("%s: read error in <%s>\n", trace.Name(), path);
    if (error != nullptr) *error = kCrtEio;
    return false;
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  std::string text;
  for (unsigned char byte : digest) text += Format("%02X", byte);
  md5 = text;
  return true;
}

// Returns 0 on success and -1 on failure, when value is left empty. Only one language's string
// table is tried, with no second attempt if the name is not in it.
int FileUtils::GetMyVersionStr(const char* fileName, const char* valueName, std::string& value, bool upperCase) {
  ScopeTrace trace(HW_LOG_NAME);
  value.clear();
  if (fileName == nullptr || valueName == nullptr) return -1;
  DWORD handle = 0;
  const DWORD size = platform::GetFileVersionInfoSize(fileName, &handle);
  if (size == 0) return -1;
  std::vector<BYTE> block;
  try {
    block.resize(size);
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: could not allocate %lu bytes\n", trace.Name(), size);
    return -1;
  }
  if (!platform::GetFileVersionInfo(fileName, handle, size, block.data())) {
    trace.LogErrorCode(platform::GetLastError(), "%s: GetFileVersionInfo failed for <%s>\n", trace.Name(), fileName);
    return -1;
  }
  const void* found = nullptr;
  UINT length = 0;
  std::string subBlock;
  // Exactly one language and code page pair is 4 bytes long. A table with two pairs is 8 bytes and
  // takes the branch below, which uses the user's default language instead.
  if (platform::VerQueryValue(block.data(), size, "\\VarFileInfo\\Translation", &found, &length) && length == 4) {
    BYTE translation[4];
    std::memcpy(translation, found, sizeof translation);
    const unsigned language = translation[0] | (translation[1] << 8);
    const unsigned codePage = translation[2] | (translation[3] << 8);
    subBlock = Format("\\StringFileInfo\\%02X%02X%02X%02X\\%s", language >> 8, language & 0xFF, codePage >> 8,
                      codePage & 0xFF, valueName);
  } else {
    subBlock = Format("\\StringFileInfo\\%04X04B0\\%s", platform::GetUserDefaultLangID(), valueName);
  }
  // The fixed part of the path takes 25 units (16 for \StringFileInfo\, 8 hex digits and a
  // backslash), which leaves 232 for the value name.
  if (platform::Utf16Length(subBlock) > kMaxSubBlockUnits) {
    trace.LogError("%s: value name too long <%s>\n", trace.Name(), valueName);
    return -1;
  }
  if (!platform::VerQueryValue(block.data(), size, subBlock, &found, &length)) {
    trace.LogError("%s: VerQueryValue failed for <%s>\n", trace.Name(), subBlock);
    return -1;
  }
  // For a string value the length is in UTF-16 units, while the conversion takes bytes, hence the
  // doubling.
  std::string text = platform::Utf16LeToUtf8(static_cast<const BYTE*>(found), std::size_t{length} * 2);
  // The counted length can take in the terminator and whatever follows it, so the text ends at the
  // first NUL.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  value = upperCase ? platform::ToUpperAscii(text) : text;
  return 0;
}

// Repeats WriteFile until everything is written, an error occurs or no progress is made. A null
// written is allowed, but then a short write cannot be told from a full one.
int FileUtils::WriteToFile(HANDLE file, const BYTE* data, DWORD count, DWORD* written) {
  ScopeTrace trace(HW_LOG_NAME);
  if (written != nullptr) *written = 0;
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD total = 0;
  int result = 0;
  while (total < count) {
    const DWORD remaining = count - total;
    DWORD done = 0;
    if (!platform::WriteFile(file, data + total, remaining, &done)) {
      trace.LogErrorCode(platform::GetLastError(), "%s: WriteFile failed, requested<%lu> remaining<%lu> written<%lu>\n",
                         trace.Name(), count, remaining, total + done);
      total += done;
      result = -1;
      break;
    }
    // A write that succeeds with no bytes would loop for ever. Stopping here still returns 0, so
    // callers check that written equals their count as well as the result.
    if (done == 0) break;
    total += done;
  }
  if (written != nullptr) *written = total;
  return result;
}

// False covers a missing file and a read error as well as no match. The search works line by line,
// so text that continues past a line feed is not found.
bool FileUtils::SearchStringInFile(const char* path, const char* search) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr || search == nullptr || *search == '\0') return false;
  const platform::UniqueHandle file(OpenForReading(path));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  const std::string needle = UpperLimited(search, kMaxSearchUnits);
  LineReader reader(file.get());
  std::string line;
  bool found = false;
  while (reader.Next(line)) {
    if (LineContains(line, needle)) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      trace.LogDebug("%s: <%s> found in line <%s>\n", trace.Name(), search, line);
      found = true;
      break;
    }
  }
  if (reader.tooLong())
    trace.LogError("%s: a line of <%s> is longer than %lu bytes\n", trace.Name(), path, kMaxLineBytes);
  return found;
}

// Drops or replaces each line that contains the search text, ignoring ASCII case. True also means
// that no line matched, in which case the file is not touched; when something fails, the temporary
// file is deleted again.
bool FileUtils::RemoveLineFromFile(const char* path, const char* search, const char* replacement, bool removeOnly) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr || search == nullptr || *search == '\0') return false;
  const std::string needle = UpperLimited(search, kMaxSearchUnits);
  std::string replacementText;
  // A null or empty replacement has the same effect as removeOnly: matching lines are dropped.
  const bool replace = !removeOnly && replacement != nullptr && *replacement != '\0';
  if (replace) {
    replacementText = replacement;
    platform::TruncateToUtf16Units(replacementText, kMaxReplacementUnits);
  }

  // First pass: only a file with a matching line is rewritten.
  platform::UniqueHandle source(OpenForReading(path));
  if (source.get() == INVALID_HANDLE_VALUE) {
    trace.LogErrorCode(platform::GetLastError(), "%s: could not open <%s>\n", trace.Name(), path);
    return false;
  }
  bool matched = false;
  {
    LineReader reader(source.get());
    std::string line;
    while (!matched && reader.Next(line)) matched = LineContains(line, needle);
    if (reader.failed()) {
      if (reader.tooLong()) {
        trace.LogError("%s: a line of <%s> is longer than %lu bytes\n", trace.Name(), path, kMaxLineBytes);
      } else {
        trace.LogErrorCode(reader.error(), "%s: could not read <%s>\n", trace.Name(), path);
      }
      return false;
    }
  }
  if (!matched) {
    return true;
  }

  // Second pass: the kept lines go to a temporary file beside the original.
  const std::string temporary = TemporaryNameFor(path);
  // Kept in the same folder, so the final move is a rename within one volume and the original is
  // whole until then. It is shared with nobody while it is being written.
  platform::UniqueHandle target(platform::CreateFile(temporary, GENERIC_WRITE, 0, CREATE_NEW,
                                                     FILE_FLAG_SEQUENTIAL_SCAN));
  if (target.get() == INVALID_HANDLE_VALUE) {
    trace.LogErrorCode(platform::GetLastError(), "%s: could not create <%s>\n", trace.Name(), temporary);
    return false;
  }
  // The first pass left the file pointer somewhere past the matching line. The second pass needs
  // both this rewind and a fresh LineReader, whose chunk starts empty.
  bool ok = platform::SetFilePointerEx(source.get(), 0, nullptr, FILE_BEGIN) != FALSE;
  {
    LineReader reader(source.get());
    std::string line;
    while (ok && reader.Next(line)) {
      const std::string* out = &line;
      if (LineContains(line, needle)) {
        if (!replace) continue;
        // The replacement stands for the whole line, including its line end, and is written
        // exactly as given. A caller who wants a line break must put one in it.
        out = &replacementText;
      }
      DWORD written = 0;
      ok = WriteToFile(target.get(), reinterpret_cast<const BYTE*>(out->data()), static_cast<DWORD>(out->size()),
                       &written) == 0 &&
           written == out->size();
    }
    // Next also returns false on an error, so without this test a half-read file would replace the
    // original.
    if (reader.failed()) ok = false;
  }
  // The data is flushed before the move gives it the original's name. Both handles must then be
  // closed, because neither was opened with delete sharing and the move would fail.
  ok = ok && platform::FlushFileBuffers(target.get());
  target.reset();
  source.reset();

  DWORD attributes = ok ? platform::GetFileAttributes(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) ok = false;
  // MoveFileEx does not replace a read-only file. The attribute is not put back afterwards:
  // attributes 0x23 (read-only, hidden, archive) end up as 0x22.
  if (ok && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    attributes &= ~FILE_ATTRIBUTE_READONLY;
    if (!platform::SetFileAttributes(path, attributes)) {
      trace.LogErrorCode(platform::GetLastError(), "%s: could not clear read-only of <%s>\n", trace.Name(), path);
      ok = false;
    }
  }
  if (ok && !platform::MoveFileEx(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    trace.LogErrorCode(platform::GetLastError(), "%s: could not replace <%s>\n", trace.Name(), path);
    ok = false;
  }
  if (!ok) {
    if (!platform::DeleteFile(temporary)) {
      trace.LogWarning("%s: could not delete <%s>\n", trace.Name(), temporary);
    }
    return false;
  }
  // The new file keeps the hidden, system and archive attributes of the old one.
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (kept != 0 && !platform::SetFileAttributes(path, kept))
    trace.LogWarning("%s: could not keep the attributes of <%s>\n", trace.Name(), path);
  return true;
}

// Tries a move, then a copy followed by deleting the old file. True means that the file is at
// newPath and gone from oldPath.
bool FileUtils::RenameFile(const char* oldPath, const char* newPath, bool deleteTargetFirst) {
  ScopeTrace trace(HW_LOG_NAME);
  if (oldPath == nullptr || newPath == nullptr) return false;
  // Failing to delete the target is only worth a warning, because both the move and the copy below
  // overwrite an existing file anyway.
  if (deleteTargetFirst && !platform::DeleteFile(newPath)) {
    const DWORD error = platform::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      trace.LogWarning("%s: could not delete <%s>; errorCode=<%d>\n", trace.Name(), newPath, error);
    }
  }
  if (platform::MoveFileEx(oldPath, newPath,
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  trace.LogWarning("%s: MoveFileEx <%s> to <%s> failed; errorCode=<%d>; copying\n", trace.Name(), oldPath, newPath,
                   platform::GetLastError());
  if (!platform::CopyFile(oldPath, newPath, FALSE)) {
    trace.LogErrorCode(platform::GetLastError(), "%s: CopyFile <%s> to <%s> failed\n", trace.Name(), oldPath, newPath);
    return false;
  }
  if (platform::DeleteFile(oldPath)) return true;
  trace.LogErrorCode(platform::GetLastError(), "%s: could not delete <%s> after copying it\n", trace.Name(), oldPath);
  // The old file could not be deleted, so the copy is taken back rather than leaving the file
  // under both names.
  if (!platform::DeleteFile(newPath))
    trace.LogErrorCode(platform::GetLastError(), "%s: could not remove the copy <%s>\n", trace.Name(), newPath);
  return false;
}

// Appends the block to the file, or cuts count bytes from its end without looking at the block.
// Any other kind is a success that does not even open the file.
bool FileUtils::MutateFile(const char* path, const BYTE* block, DWORD count, int kind) {
  ScopeTrace trace(HW_LOG_NAME);
  if (kind != kMutateAppend && kind != kMutateCut) return true;
  if (path == nullptr) return false;
  const platform::UniqueHandle file(platform::CreateFile(path, GENERIC_READ | GENERIC_WRITE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_RANDOM_ACCESS));
  if (file.get() == INVALID_HANDLE_VALUE) {
    trace.LogErrorCode(platform::GetLastError(), "%s: could not open <%s>\n", trace.Name(), path);
    return false;
  }
  bool ok = false;
  LONGLONG end = 0;
  // Moves to the end and keeps the old size in end, which is where a failed append is cut back to.
  if (platform::SetFilePointerEx(file.get(), 0, &end, FILE_END)) {
    if (kind == kMutateAppend) {
      DWORD written = 0;
      ok = WriteToFile(file.get(), block, count, &written) == 0 && written == count;
      if (!ok) {
        // Nothing of a failed append stays behind.
        const DWORD error = platform::GetLastError();
        if (!platform::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !platform::SetEndOfFile(file.get()))
          trace.LogErrorCode(platform::GetLastError(), "%s: could not cut a failed append from <%s>\n", trace.Name(),
                             path);
        // The clean-up calls overwrite the last error, so the write's own code is restored for the
        // log line below.
        platform::SetLastError(error);
      }
    } else {
      // Cutting 100 bytes from a file of 1000 moves to 900 and ends the file there. A count above
      // the size would give a negative position; the seek then fails and the file keeps its
      // length. The cast comes before the minus because count is unsigned.
      ok = platform::SetFilePointerEx(file.get(), -static_cast<LONGLONG>(count), nullptr, FILE_END) &&
           platform::SetEndOfFile(file.get());
    }
  }
  if (!ok) trace.LogErrorCode(platform::GetLastError(), "%s: kind %d of <%s> failed\n", trace.Name(), kind, path);
  return ok;
}

// The rename comes first, so when only the change fails the result is false although the file is
// already at newPath.
bool FileUtils::RenameAndMutate(const char* oldPath, const char* newPath, const FileMutation& mutation) {
  ScopeTrace trace(HW_LOG_NAME);
  const auto [kind, block, count, clearReadOnly] = mutation;
  if (oldPath == nullptr || newPath == nullptr) return false;
  // A cut needs a non-null block too, even though only its count is used.
  if (kind != kMutateNone && (block == nullptr || count == 0)) return false;
  if (clearReadOnly) {
    bool readOnly = false;
    // Must happen before the rename, since a read-only file can be neither deleted after a copy
    // nor opened for writing by MutateFile. FILE_ATTRIBUTE_NORMAL clears the other settable
    // attributes along with it.
    if (IsFileReadOnly(oldPath, readOnly) == 0 && readOnly &&
        !platform::SetFileAttributes(oldPath, FILE_ATTRIBUTE_NORMAL)) {
      trace.LogErrorCode(platform::GetLastError(), "%s: could not clear read-only of <%s>\n", trace.Name(), oldPath);
      return false;
    }
  }
  switch (kind) {
    case kMutateNone: return RenameFile(oldPath, newPath, true);
    case kMutateAppend:
    case kMutateCut: return RenameFile(oldPath, newPath, true) && MutateFile(newPath, block, count, kind);
    default: return true;
  }
}

// Creates each missing folder from the root downwards. For C:\a\b the levels tried are C:\a and
// C:\a\b; the root itself is never created.
bool FileUtils::FolderCreate(const char* path) {
  ScopeTrace trace(HW_LOG_NAME);
  if (path == nullptr) {
    trace.LogError("%s: Bad value of folder path\n", trace.Name());
    return false;
  }
  // The full path keeps a UNC root and puts a relative path below the current folder.
  std::string full;
  if (platform::GetFullPathName(path, full) == 0) {
    trace.LogErrorCode(platform::GetLastError(), "%s: GetFullPathName failed for <%s>\n", trace.Name(), path);
    return false;
  }
  std::string level;
  std::string rest;
  if (!SplitFolderRoot(full, level, rest)) {
    trace.LogError("%s: no root in <%s>\n", trace.Name(), full);
    return false;
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '\\') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != '\\') ++i;
    // Only backslashes were left, as after a trailing one, so there is no further name to add.
    if (i == start) continue;
    level += "\\";
    level.append(rest, start, i - start);
    if (CheckFolderExists(level.c_str())) continue;
    // Another program may create the folder between the check and this call, so "already exists"
    // is no failure. If a plain file has that name, the check at the end returns false.
    if (!platform::CreateDirectory(level) && platform::GetLastError() != ERROR_ALREADY_EXISTS) {
      trace.LogErrorCode(platform::GetLastError(), "%s: CreateDirectory failed for <%s>\n", trace.Name(), level);
      break;
    }
  }
  // The result rests on the folder being there now, not on which of the steps above succeeded.
  return CheckFolderExists(path);
}

bool FileUtils::GetBaseDir(char* buffer, DWORD chars) {
  ScopeTrace trace(HW_LOG_NAME);
  if (buffer == nullptr || chars == 0) return false;
  std::string program;
  if (platform::GetModuleFileName(nullptr, program) == 0) {
    trace.LogErrorCode(platform::GetLastError(), "%s: GetModuleFileName failed\n", trace.Name());
    return false;
  }
  const std::size_t slash = program.rfind('\\');
  if (slash == std::string::npos) return false;
  // A drive's root keeps its backslash.
  program.resize(slash == 2 && program[1] == ':' ? slash + 1 : slash);
  // The buffer size includes the terminator, so C:\app needs 7. A buffer that is too small is left
  // untouched.
  if (program.size() + 1 > chars) {
    trace.LogError("%s: buffer of %lu too small for <%s>\n", trace.Name(), chars, program);
    return false;
  }
  std::memcpy(buffer, program.c_str(), program.size() + 1);
  return true;
}

// On success the caller owns three things: the returned mapping, the file and the view. Failure is
// INVALID_HANDLE_VALUE, not null, and leaves nothing to free.
HANDLE FileUtils::MemMapFile(const char* path, ULONGLONG length, const BYTE** view, HANDLE* file, DWORD* error) {
  ScopeTrace trace(HW_LOG_NAME);
  // The outputs are reset before any check can fail, so the caller never sees stale handles.
  if (file != nullptr) *file = INVALID_HANDLE_VALUE;
  if (view != nullptr) *view = nullptr;
  if (path == nullptr || view == nullptr || file == nullptr) return INVALID_HANDLE_VALUE;
  platform::UniqueHandle opened(platform::CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN));
  if (opened.get() == INVALID_HANDLE_VALUE) {
    const DWORD code = platform::GetLastError();
    if (error != nullptr) *error = code;
    trace.LogErrorCode(code, "%s: could not open <%s>\n", trace.Name(), path);
    CommonTrace::GetInstance().SendEngineEvent(1, path, static_cast<int>(code));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE mapping = MemMapFileHandle(opened.get(), length, view, error);
  // The file goes to the caller with its mapping, to be freed with FreeMappedFle.
  if (mapping != INVALID_HANDLE_VALUE) *file = opened.release();
  return mapping;
}

// Maps a file the caller has already opened and leaves that handle with the caller, whether it
// succeeds or not. The error is written only on failure.
HANDLE FileUtils::MemMapFileHandle(HANDLE file, ULONGLONG length, const BYTE** view, DWORD* error) {
  ScopeTrace trace("FileUtils::MemMapFile");
  if (view == nullptr) return INVALID_HANDLE_VALUE;
  *view = nullptr;
  // In a 32-bit process a length above 4294967295 would be cut short by the size_t cast below and
  // map only part of the file.
  if (length > SIZE_MAX) {
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  // The length is passed as two 32-bit halves: 4294967312 becomes 1 and 16. Windows takes a length
  // of 0 as the file's current size, and fails if the file is empty.
  platform::UniqueHandle mapping(platform::CreateFileMapping(file, PAGE_READONLY, static_cast<DWORD>(length >> 32),
                                                             static_cast<DWORD>(length)));
  // CreateFileMapping signals failure with a null handle, unlike CreateFile, so a comparison with
  // INVALID_HANDLE_VALUE alone would miss it.
  if (!mapping.valid()) {
    const DWORD code = platform::GetLastError();
    if (error != nullptr) *error = code;
    trace.LogErrorCode(code, "%s: CreateFileMapping failed\n", trace.Name());
    return INVALID_HANDLE_VALUE;
  }
  const void* mapped = platform::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<std::size_t>(length));
  if (mapped == nullptr) {
    const DWORD code = platform::GetLastError();
    if (error != nullptr) *error = code;
    trace.LogErrorCode(code, "%s: MapViewOfFile failed\n", trace.Name());
    return INVALID_HANDLE_VALUE;
  }
  *view = static_cast<const BYTE*>(mapped);
  return mapping.release();
}

// Takes ownership of all three arguments, so call it once per mapping and use no pointer into the
// view afterwards. A file handle that was mapped through MemMapFileHandle is closed here too if it
// is passed.
bool FileUtils::FreeMappedFle(HANDLE mapping, HANDLE file, const void* view) {
  // Taken over here and let go in the reverse order: the view, its mapping, the file.
  const platform::UniqueHandle ownedFile(file);
  const platform::UniqueHandle ownedMapping(mapping);
  const platform::UniqueView ownedView(view);
  return true;
}

// Windows raises this exception when a page of a mapped view cannot be read from its file, so code
// reading a view meets a read error as an exception and not as a return value.
int FileUtils::IsInPageError(DWORD exceptionCode) { return exceptionCode == STATUS_IN_PAGE_ERROR ? 1 : 0; }
