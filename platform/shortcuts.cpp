// The shell link format: a 76-byte header, an optional item list (skipped), optional link
// information, counted strings and extra data blocks. Offsets inside the link
// information count from its start and must stay inside it.
#include "platform/shortcuts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace platform {

namespace {

// 76 bytes: both the size stored in the header's first field and the offset where the optional
// parts begin.
constexpr DWORD kHeaderSize = 0x4C;
constexpr BYTE kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
constexpr DWORD kEnvironmentBlockSignature = 0xA0000001;
// 788 bytes: 8 for size and signature, 260 for the 8-bit text and 520 for the same number of
// UTF-16 units.
constexpr DWORD kEnvironmentBlockSize = 0x314;
constexpr std::size_t kEnvironmentAnsiChars = 260;
// Bounds the walk in ParseExtraData; a link that has not reached its terminal block by then is
// refused.
constexpr std::size_t kMaxExtraBlocks = 256;

// A bounded view of bytes: every read is checked against what is there.
class Bytes {
 public:
  // The view does not own the bytes: the buffer must outlive it and every view cut from it.
  Bytes(const BYTE* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t size() const { return size_; }

  // Copying instead of casting lets a field stand at any offset, aligned or not. On false the
  // value keeps what it held.
  bool U16(std::size_t offset, WORD& value) const { return Copy(offset, &value, sizeof value); }
  bool U32(std::size_t offset, DWORD& value) const { return Copy(offset, &value, sizeof value); }

  // The bytes [offset, offset + length) when they are all there.
  bool Sub(std::size_t offset, std::size_t length, Bytes& out) const {
    // Written as a subtraction because offset + length could wrap around. With size 10 and length
    // 4, offset 6 is the last one accepted.
    if (length > size_ || offset > size_ - length) return false;
    out = Bytes(data_ + offset, length);
    return true;
  }

  // A NUL-terminated 8-bit string starting at offset, ending inside the view.
  bool AnsiZ(std::size_t offset, std::string& text) const {
    if (offset >= size_) return false;
    const void* nul = std::memchr(data_ + offset, 0, size_ - offset);
    if (nul == nullptr) return false;
    text = Ansi(data_ + offset, static_cast<std::size_t>(static_cast<const BYTE*>(nul) - (data_ + offset)));
    return true;
  }

  // A NUL-terminated UTF-16LE string starting at offset, ending inside the view.
  bool WideZ(std::size_t offset, std::string& text) const {
    if (offset >= size_) return false;
    // Steps in whole units counted from offset, so a zero high byte next to a zero low byte of the
    // following unit does not end the text. An odd last byte is ignored.
    for (std::size_t at = offset; size_ - at >= 2; at += 2) {
      if (data_[at] == 0 && data_[at + 1] == 0) {
        text = Utf16LeToUtf8(data_ + offset, at - offset);
        return true;
      }
    }
    return false;
  }

  const BYTE* data() const { return data_; }

  // 8-bit text is this system's ANSI code page, UTF-8; malformed bytes become U+FFFD.
  static std::string Ansi(const BYTE* bytes, std::size_t length) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes), length);
    std::string text;
    // DecodeUtf8 moves pos forward itself, hence the loop without a step.
    for (std::size_t pos = 0; pos < raw.size();) AppendUtf8(text, DecodeUtf8(raw, pos));
    return text;
  }

 private:
  // Same wrap-proof check as in Sub; out is untouched when the range does not fit.
  bool Copy(std::size_t offset, void* out, std::size_t length) const {
    if (length > size_ || offset > size_ - length) return false;
    std::memcpy(out, data_ + offset, length);
    return true;
  }

  const BYTE* data_;
  std::size_t size_;
};

// Reads the volume offset at 12 and the base path offset at 16, both counted from the start of
// info. On false link may be partly filled, which is harmless because ParseShellLink works on a
// local copy.
bool ParseVolumeAndBasePath(const Bytes& info, DWORD headerSize, ShellLink& link) {
  DWORD volumeOffset = 0;
  DWORD baseOffset = 0;
  if (!info.U32(12, volumeOffset) || !info.U32(16, baseOffset)) return false;
  // The volume identifier is not used, but it must lie inside the link information.
  DWORD volumeSize = 0;
  Bytes volume(nullptr, 0);
  if (!info.U32(volumeOffset, volumeSize) || volumeSize < 0x10 || !info.Sub(volumeOffset, volumeSize, volume)) {
    return false;
  }
  // The 8-bit path must be sound even when a Unicode one takes its place.
  if (!info.AnsiZ(baseOffset, link.localBasePath)) return false;
  // A header of 0x24 (36) bytes has room for two more offsets, at 28 and 32, to the Unicode base
  // path and suffix. Offset 0 means there is none, and the 8-bit text stands.
  if (headerSize >= 0x24) {
    DWORD unicodeOffset = 0;
    if (!info.U32(28, unicodeOffset)) return false;
    if (unicodeOffset != 0) return info.WideZ(unicodeOffset, link.localBasePath);
  }
  return true;
}

// The network part is cut out as a view of its own, because the offsets inside it count from its
// start and not from that of info.
bool ParseNetworkLink(const Bytes& info, ShellLink& link) {
  DWORD networkOffset = 0;
  DWORD networkSize = 0;
  Bytes network(nullptr, 0);
  if (!info.U32(20, networkOffset) || !info.U32(networkOffset, networkSize) || networkSize < 0x14 ||
      !info.Sub(networkOffset, networkSize, network)) {
    return false;
  }
  DWORD netNameOffset = 0;
  if (!network.U32(8, netNameOffset)) return false;
  // The fixed part is 0x14 (20) bytes. A name that starts later leaves room for further fields,
  // the first of which, at 20, is the offset of the Unicode name; that name is then used instead.
  if (netNameOffset > 0x14) {
    DWORD unicodeOffset = 0;
    if (!network.U32(20, unicodeOffset)) return false;
    return network.WideZ(unicodeOffset, link.networkShare);
  }
  return network.AnsiZ(netNameOffset, link.networkShare);
}

// Moves at past the whole block as soon as its size is known, so the strings after it are found
// whatever the block holds. With use false the sizes are still checked but link stays as it is.
bool ParseLinkInfo(const Bytes& all, std::size_t& at, ShellLink& link, bool use) {
  DWORD infoSize = 0;
  Bytes info(nullptr, 0);
  if (!all.U32(at, infoSize) || infoSize < 0x1C || !all.Sub(at, infoSize, info)) return false;
  at += infoSize;
  DWORD headerSize = 0;
  DWORD flags = 0;
  // The smallest header, 0x1C (28) bytes, holds seven DWORDs, so the fixed offsets up to 24 can be
  // read.
  if (!info.U32(4, headerSize) || !info.U32(8, flags) || headerSize < 0x1C || headerSize > infoSize) return false;
  if (!use) return true;
  if ((flags & kVolumeIdAndLocalBasePath) != 0 && !ParseVolumeAndBasePath(info, headerSize, link)) return false;
  if ((flags & kCommonNetworkRelativeLinkAndPathSuffix) != 0 && !ParseNetworkLink(info, link)) return false;
  DWORD suffixOffset = 0;
  if (!info.U32(24, suffixOffset)) return false;
  // Some writers leave the suffix out (offset 0) when there is none.
  if (suffixOffset != 0 && !info.AnsiZ(suffixOffset, link.commonPathSuffix)) return false;
  if (headerSize >= 0x24) {
    DWORD unicodeSuffix = 0;
    if (!info.U32(32, unicodeSuffix)) return false;
    if (unicodeSuffix != 0) return info.WideZ(unicodeSuffix, link.commonPathSuffix);
  }
  return true;
}

// The text has a count before it and no terminator. The count is in characters: 5 means 10 bytes
// when unicode is set, else 5.
bool ParseString(const Bytes& all, std::size_t& at, bool unicode, std::string& text) {
  WORD count = 0;
  if (!all.U16(at, count)) return false;
  at += 2;
  const std::size_t bytes = std::size_t{count} * (unicode ? 2 : 1);
  Bytes chars(nullptr, 0);
  if (!all.Sub(at, bytes, chars)) return false;
  at += bytes;
  text = unicode ? Utf16LeToUtf8(chars.data(), bytes) : Bytes::Ansi(chars.data(), bytes);
  return true;
}

// Walks the blocks by their sizes, which include the size field itself. A size below 4 ends the
// list; 4 to 7 is refused, since the signature would not fit. Blocks other than the environment
// one are stepped over.
bool ParseExtraData(const Bytes& all, std::size_t at, ShellLink& link) {
  for (std::size_t blocks = 0; blocks < kMaxExtraBlocks; ++blocks) {
    DWORD blockSize = 0;
    if (!all.U32(at, blockSize)) return false;
    if (blockSize < 4) return true;  // the terminal block
    Bytes block(nullptr, 0);
    if (blockSize < 8 || !all.Sub(at, blockSize, block)) return false;
    DWORD signature = 0;
    block.U32(4, signature);
    if (signature == kEnvironmentBlockSignature && (link.linkFlags & SLDF_HAS_EXP_SZ) != 0) {
      // The exact size guarantees that both fields cut out below lie inside the block, so those
      // results need no check.
      if (blockSize != kEnvironmentBlockSize) return false;
      std::string wide;
      std::string ansi;
      Bytes unicodeField(nullptr, 0);
      block.Sub(8 + kEnvironmentAnsiChars, kEnvironmentAnsiChars * 2, unicodeField);
      Bytes ansiField(nullptr, 0);
      block.Sub(8, kEnvironmentAnsiChars, ansiField);
      // The Unicode text wins; the 8-bit one serves when the other is empty or has no terminator.
      if (unicodeField.WideZ(0, wide) && !wide.empty()) {
        link.environmentTarget = wide;
      } else if (ansiField.AnsiZ(0, ansi)) {
        link.environmentTarget = ansi;
      }
    }
    at += blockSize;
  }
  return false;  // too many blocks for a link
}

void PutU16(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
}

// Shifts put the lowest byte first whatever the host's byte order.
void PutU32(std::vector<BYTE>& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// Overwrites four bytes that must already exist: at + 4 may not exceed the size, and nothing
// checks it. Used for offsets and sizes known only after later data is appended.
void SetU32(std::vector<BYTE>& out, std::size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

// The text goes out as its UTF-8 bytes, which is how Bytes::Ansi reads them back.
void PutAnsiZ(std::vector<BYTE>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void PutWideZ(std::vector<BYTE>& out, std::string_view text) {
  const std::vector<std::uint8_t> wide = Utf8ToUtf16Le(text, true);
  out.insert(out.end(), wide.begin(), wide.end());
}

// Reserves a zeroed header, then appends each part and enters its offset just before. A local path
// takes precedence: with both set, networkShare is not written. Only the local form gets the
// longer header with Unicode copies.
std::vector<BYTE> BuildLinkInfo(const ShellLink& link) {
  std::vector<BYTE> info;
  const bool local = !link.localBasePath.empty();
  const DWORD headerSize = local ? 0x24 : 0x1C;
  info.resize(headerSize);
  SetU32(info, 4, headerSize);
  SetU32(info, 8, local ? kVolumeIdAndLocalBasePath : kCommonNetworkRelativeLinkAndPathSuffix);
  if (local) {
    SetU32(info, 12, static_cast<DWORD>(info.size()));
    // 0x11 (17) bytes are four DWORDs and the one-byte empty label. The volume starts at 36, so
    // the base path starts at 53.
    PutU32(info, 0x11);  // volume: size, fixed drive, serial, label offset, empty label
    PutU32(info, DRIVE_FIXED);
    PutU32(info, 0x12345678);
    PutU32(info, 0x10);
    info.push_back(0);
    SetU32(info, 16, static_cast<DWORD>(info.size()));
    PutAnsiZ(info, link.localBasePath);
    SetU32(info, 24, static_cast<DWORD>(info.size()));
    PutAnsiZ(info, link.commonPathSuffix);
    SetU32(info, 28, static_cast<DWORD>(info.size()));
    PutWideZ(info, link.localBasePath);
    SetU32(info, 32, static_cast<DWORD>(info.size()));
    PutWideZ(info, link.commonPathSuffix);
  } else {
    const std::size_t network = info.size();
    SetU32(info, 20, static_cast<DWORD>(network));
    PutU32(info, 0);     // size, set below
    PutU32(info, 0x2);   // a valid network type
    // Exactly 0x14, not more, so ParseNetworkLink reads the 8-bit name and expects no Unicode
    // offset.
    PutU32(info, 0x14);  // the net name follows the fixed part
    PutU32(info, 0);     // no device name
    PutU32(info, 0x20000);
    PutAnsiZ(info, link.networkShare);
    // This size counts from the start of the network part, so it must be set before the suffix is
    // appended.
    SetU32(info, network, static_cast<DWORD>(info.size() - network));
    SetU32(info, 24, static_cast<DWORD>(info.size()));
    PutAnsiZ(info, link.commonPathSuffix);
  }
  SetU32(info, 0, static_cast<DWORD>(info.size()));
  return info;
}

}  // namespace

// Tries the local path, then the share, then the environment text. The local base and suffix are
// joined without a separator, so the base must bring its own; a share gets one: \\srv\pub and
// a.txt give \\srv\pub\a.txt. Environment text that cannot be expanded is returned as stored.
std::string ShellLink::TargetPath() const {
  if (!localBasePath.empty()) return localBasePath + commonPathSuffix;
  if (!networkShare.empty()) return commonPathSuffix.empty() ? networkShare : networkShare + "\\" + commonPathSuffix;
  if (!environmentTarget.empty()) {
    std::string expanded;
    if (ExpandEnvironmentStrings(environmentTarget, expanded, 32768) != 0 && !expanded.empty()) return expanded;
    return environmentTarget;
  }
  return std::string();
}

// Reads the parts in file order, each starting where the one before ended, so a part that is
// present must be measured even when its content is not used. out is replaced only on success.
bool ParseShellLink(const BYTE* data, std::size_t size, ShellLink& out) {
  if (data == nullptr) return false;
  const Bytes all(data, size);
  DWORD headerSize = 0;
  // The size test must come before memcmp, which reads 16 bytes from offset 4.
  if (!all.U32(0, headerSize) || headerSize != kHeaderSize || size < kHeaderSize ||
      std::memcmp(data + 4, kLinkClsid, sizeof kLinkClsid) != 0) {
    return false;
  }
  ShellLink link;
  all.U32(20, link.linkFlags);
  all.U32(24, link.fileAttributes);
  std::size_t at = kHeaderSize;
  if ((link.linkFlags & SLDF_HAS_ID_LIST) != 0) {
    WORD listSize = 0;
    Bytes list(nullptr, 0);
    if (!all.U16(at, listSize) || !all.Sub(at + 2, listSize, list)) return false;
    // The list's size leaves out its own two bytes: a list of 20 moves at from 76 to 98.
    at += 2 + std::size_t{listSize};
  }
  if ((link.linkFlags & SLDF_HAS_LINK_INFO) != 0 &&
      !ParseLinkInfo(all, at, link, (link.linkFlags & SLDF_FORCE_NO_LINKINFO) == 0)) {
    return false;
  }
  const bool unicode = (link.linkFlags & SLDF_UNICODE) != 0;
  const struct {
    DWORD flag;
    std::string* text;
  } strings[] = {
      {SLDF_HAS_NAME, &link.description},
      {SLDF_HAS_RELPATH, &link.relativePath},
      {SLDF_HAS_WORKINGDIR, &link.workingDirectory},
      {SLDF_HAS_ARGS, &link.arguments},
      {SLDF_HAS_ICONLOCATION, &link.iconLocation},
  };
  // The table's order is the order in the file. A string without its flag takes no bytes at all,
  // not even a count.
  for (const auto& s : strings) {
    if ((link.linkFlags & s.flag) != 0 && !ParseString(all, at, unicode, *s.text)) return false;
  }
  // Extra data is optional: a link may end right after its strings.
  if (at < size && !ParseExtraData(all, at, link)) return false;
  out = std::move(link);
  return true;
}

// Writes the layout ParseShellLink reads, without an item list. The flags come from which fields
// are filled; link.linkFlags is ignored.
std::vector<BYTE> BuildShellLink(const ShellLink& link) {
  DWORD flags = SLDF_UNICODE;
  if (!link.localBasePath.empty() || !link.networkShare.empty()) flags |= SLDF_HAS_LINK_INFO;
  const struct {
    DWORD flag;
    const std::string* text;
  } strings[] = {
      {SLDF_HAS_NAME, &link.description},
      {SLDF_HAS_RELPATH, &link.relativePath},
      {SLDF_HAS_WORKINGDIR, &link.workingDirectory},
      {SLDF_HAS_ARGS, &link.arguments},
      {SLDF_HAS_ICONLOCATION, &link.iconLocation},
  };
  for (const auto& s : strings) {
    if (!s.text->empty()) flags |= s.flag;
  }
  if (!link.environmentTarget.empty()) flags |= SLDF_HAS_EXP_SZ;

  std::vector<BYTE> out;
  PutU32(out, kHeaderSize);
  out.insert(out.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
  PutU32(out, flags);
  PutU32(out, link.fileAttributes);
  // The fields so far take 4 + 16 + 4 + 4 = 28 bytes; zeros fill the header up to 76.
  out.resize(kHeaderSize, 0);  // times, size, icon index, show command, hot key, reserved
  SetU32(out, 0x3C, 1);        // SW_SHOWNORMAL
  if ((flags & SLDF_HAS_LINK_INFO) != 0) {
    const std::vector<BYTE> info = BuildLinkInfo(link);
    out.insert(out.end(), info.begin(), info.end());
  }
  for (const auto& s : strings) {
    if ((flags & s.flag) == 0) continue;
    const std::u16string wide = Utf8ToUtf16(*s.text);
    // The count is 16 bits wide, so longer text is cut to 65535 units here and by the same limit
    // on the bytes below; the two must agree or the parser loses its place.
    PutU16(out, static_cast<WORD>(std::min<std::size_t>(wide.size(), 0xFFFF)));
    const std::vector<std::uint8_t> bytes = Utf8ToUtf16Le(*s.text, false);
    out.insert(out.end(), bytes.begin(), bytes.begin() + 2 * std::min<std::size_t>(wide.size(), 0xFFFF));
  }
  if ((flags & SLDF_HAS_EXP_SZ) != 0) {
    const std::size_t block = out.size();
    PutU32(out, kEnvironmentBlockSize);
    PutU32(out, kEnvironmentBlockSignature);
    // The zero fill also supplies the terminators of both text fields.
    out.resize(block + kEnvironmentBlockSize, 0);
    std::string ansi = link.environmentTarget;
    // 259 of the 260 places may be used, which leaves one for the NUL. Text outside ASCII can take
    // more bytes than units, so the copy has a byte limit too.
    TruncateToUtf16Units(ansi, kEnvironmentAnsiChars - 1);
    std::memcpy(out.data() + block + 8, ansi.data(), std::min(ansi.size(), kEnvironmentAnsiChars - 1));
    const std::u16string wide = Utf8ToUtf16(ansi);
    for (std::size_t i = 0; i < wide.size() && i < kEnvironmentAnsiChars - 1; ++i) {
      out[block + 8 + kEnvironmentAnsiChars + 2 * i] = static_cast<BYTE>(wide[i]);
      out[block + 8 + kEnvironmentAnsiChars + 2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
    }
  }
  PutU32(out, 0);  // the terminal block
  return out;
}

// On failure link keeps its value. A read error, an oversized file and a malformed link each set
// their own last error.
bool LoadShellLink(std::string_view path, ShellLink& link) {
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return false;
  // The one extra byte shows that a file is over the limit without asking for its size.
  std::vector<BYTE> bytes(kMaxShellLinkBytes + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  // Asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    SetLastError(ERROR_CANTREAD);
    return false;
  }
  if (got > kMaxShellLinkBytes) {
    SetLastError(ERROR_FILE_INVALID);
    return false;
  }
  if (!ParseShellLink(bytes.data(), got, link)) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  return true;
}

// Paths with two leading slashes are judged by their text alone; one with a drive letter depends
// on the type of that drive. Anything else, such as a relative path, gives FALSE.
BOOL PathIsNetworkPath(std::string_view path) {
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
    // "\\?\C:\..." and "\\.\device" are local; "\\?\UNC\..." and "\\server\..." are not.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
      return path.size() >= 8 && EqualsNoCase(path.substr(4, 4), "UNC\\") ? TRUE : FALSE;
    }
    return TRUE;
  }
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // Keeps the drive query from changing the caller's last error.
    const DWORD saved = GetLastError();
    const bool remote = GetDriveType(std::string(path.substr(0, 2)) + "\\") == DRIVE_REMOTE;
    SetLastError(saved);
    return remote ? TRUE : FALSE;
  }
  return FALSE;
}

}  // namespace platform
