#include "InstallerMailProbes.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "LurcaEvents.h"
#include "plugins/ArchPlugin.h"

namespace lurca {
namespace {

constexpr std::uint64_t kFirstCandidate = 0x4000;
constexpr std::uint64_t kCandidateStep = 512;
constexpr std::uint8_t kSignature[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                         's',  'o',  'f',  't',  'I', 'n', 's', 't'};
// The start of a message that is examined for header lines.
constexpr std::size_t kMailWindow = 4096;
constexpr std::size_t kFileChunk = std::size_t{1} << 20;

// Reads up to `size` bytes at `offset` of the file, beside its stream: the stream's
// position and buffer stay as they were (a seek there would drop the buffer).
std::size_t ReadAt(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  const int fd = ::fileno(file);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// A signature at a boundary, in bytes that hold the object from offset `base` on.
bool SignatureIn(const std::uint8_t* bytes, std::size_t size, std::uint64_t base) {
  std::uint64_t candidate = kFirstCandidate;
  if (base > kFirstCandidate)
    candidate += (base - kFirstCandidate + kCandidateStep - 1) / kCandidateStep * kCandidateStep;
  for (; candidate + 4 - base <= size && sizeof kSignature <= size - (candidate + 4 - base);
       candidate += kCandidateStep)
    if (std::memcmp(bytes + (candidate + 4 - base), kSignature, sizeof kSignature) == 0) return true;
  return false;
}

bool ProbeInstaller(const std::uint8_t* data, std::size_t size, std::FILE* file) {
  // The installer is a Windows program: its stub comes first.
  if (file == nullptr) return size >= 2 && data[0] == 'M' && data[1] == 'Z' && SignatureIn(data, size, 0);
  std::uint8_t stub[2];
  if (ReadAt(file, 0, stub, 2) != 2 || stub[0] != 'M' || stub[1] != 'Z') return false;
  std::vector<std::uint8_t> chunk(kFileChunk + sizeof kSignature + 4);
  // Chunks overlap by a signature's length so none is missed at a seam.
  for (std::uint64_t base = kFirstCandidate;; base += kFileChunk) {
    const std::size_t got = ReadAt(file, base, chunk.data(), chunk.size());
    if (SignatureIn(chunk.data(), got, base)) return true;
    if (got < chunk.size()) return false;
  }
}

bool FieldNameChar(std::uint8_t c) { return c > 32 && c < 127 && c != ':'; }

bool KnownField(std::string_view name) {
  static constexpr std::string_view kFields[] = {
      "from",         "to",           "cc",       "subject",      "date",
      "received",     "reply-to",     "sender",   "message-id",   "return-path",
      "mime-version", "content-type", "x-mailer", "delivered-to", "content-transfer-encoding"};
  for (std::string_view f : kFields) {
    if (f.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < f.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == f[i];
    }
    if (same) return true;
  }
  return false;
}

// Header lines first: "Name: value" fields (folded lines allowed) up to a blank line,
// one of them a field every message carries.
bool ProbeMail(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), std::min(size, kMailWindow));
  constexpr std::string_view kMilter = "From clamav-milter\n";
  if (text.substr(0, kMilter.size()) == kMilter) text.remove_prefix(kMilter.size());
  // A mailbox's separator line.
  if (text.substr(0, 5) == "From ") {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
  int fields = 0;
  bool known = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (fields == 0) return false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 76) break;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return FieldNameChar(static_cast<std::uint8_t>(c)); }))
      break;
    ++fields;
    known = known || KnownField(name);
  }
  return fields > 0 && known;
}

// A disk image's signature: "TD" (plain) or "td" (compressed) and a zero byte; the
// plug-in refuses anything else before reading more.
bool ProbeDiskImage(const std::uint8_t* start) {
  return (start[0] | 0x20) == 't' && (start[1] | 0x20) == 'd' && start[2] == 0;
}

}  // namespace

bool ProbeContentKind(std::uint32_t formatId, const std::uint8_t* data, std::size_t size, std::FILE* file) {
  if (formatId == FILETYPE_NSIS) return ProbeInstaller(data, size, file);
  if (formatId == FILETYPE_TELEDISK) {
    std::uint8_t start[3];
    if (file == nullptr) return size >= sizeof start && ProbeDiskImage(data);
    return ReadAt(file, 0, start, sizeof start) == sizeof start && ProbeDiskImage(start);
  }
  if (formatId != FILETYPE_EMAIL) return false;
  if (file == nullptr) return ProbeMail(data, size);
  std::uint8_t start[kMailWindow];
  return ProbeMail(start, ReadAt(file, 0, start, sizeof start));
}

int InstallerOrMailOpenFailure(std::uint32_t formatId, std::uint32_t status) {
  if (status == STAT_FATAL_LIMIT) return LURCA_RC_READER_LIMIT;
  if (status == STAT_FATAL_NO_TEMP) return LURCA_RC_NO_TEMP_SPACE;
  // The mail plug-in refuses a message it cannot take in whole.
  if (formatId == FILETYPE_EMAIL && status == STAT_FATAL_NO_MEMORY) return LURCA_RC_READER_LIMIT;
  // Only a plug-in that says so puts the object back among plain files: the probe found
  // the format's marks, so any other refusal is a damaged object, never a clean one.
  if (status == STAT_NOT_THIS_FORMAT) return 0;
  return LURCA_RC_CORRUPTED_OBJECT;
}

}  // namespace lurca
