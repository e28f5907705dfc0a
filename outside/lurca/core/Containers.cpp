#include "Containers.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CompoundContainers.h"
#include "ContainerLimits.h"
#include "InstallerMailProbes.h"
#include "MemberBuffer.h"
#include "Plugins.h"
#include "ReadOnlyStream.h"
#include "SelfExtractors.h"
#include "VfsTree.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/opened_files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace lurca {
namespace {

constexpr int kPhaseMember = 6;

// The size of an open file; its position is kept. A regular file's is asked of the
// descriptor: seeking the stream to its end and back drops its buffer and reads again.
std::int64_t FileLength(std::FILE* file) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  const off_t at = ::ftello(file);
  if (at < 0 || ::fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ::ftello(file);
  ::fseeko(file, at, SEEK_SET);
  return end;
}

// A stream of the plug-in frame over the core's open file, for ArchOpenStream. It reads
// at a position of its own: a file's descriptor may be shared (a temporary copy is read
// by the engine too meanwhile), and its position with it.
class HandleStream final : public ReadOnlyStream {
 public:
  explicit HandleStream(std::FILE* file) : file_(file) {
    const off_t at = ::ftello(file);
    at_ = at > 0 ? at : 0;
  }
  std::uint32_t read(void* buffer, std::uint32_t low, std::uint32_t high, ArchCount* moved) override {
    SetCount(moved, 0);
    const std::uint64_t count = (std::uint64_t{high} << 32) | low;
    if (buffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
    auto* into = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, SSIZE_MAX));
    while (got < want) {
      const ssize_t n = ::pread(::fileno(file_), into + got, want - got, static_cast<off_t>(at_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return STAT_FATAL_IO_READ;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    at_ += got;
    SetCount(moved, got);
    return got == 0 ? STAT_NO_DATA : STAT_OK;
  }
  std::int64_t length() override { return FileLength(file_); }
  std::uint32_t seek(std::int64_t offset, std::uint32_t origin) override {
    if (origin > 2) return STAT_FATAL_BAD_PARAMETER;
    const std::int64_t base = origin == 0 ? 0 : origin == 1 ? at_ : length();
    if (base < 0 || (offset < 0 ? offset < -base : offset > INT64_MAX - base)) return STAT_FATAL_IO_SEEK;
    at_ = base + offset;
    return STAT_OK;
  }
  std::int64_t tell() override { return at_; }

 private:
  std::FILE* file_;
  std::int64_t at_ = 0;
};

// A stream of the plug-in frame over a file's bytes read whole, answering as HandleStream
// does over the file.
class HeldStream final : public ReadOnlyStream {
 public:
  explicit HeldStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t read(void* buffer, std::uint32_t low, std::uint32_t high, ArchCount* moved) override {
    SetCount(moved, 0);
    const std::uint64_t count = (std::uint64_t{high} << 32) | low;
    if (buffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
    const std::uint64_t left = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
    const auto got = static_cast<std::size_t>(std::min(count, left));
    if (got == 0) return STAT_NO_DATA;
    std::memcpy(buffer, bytes_.data() + at_, got);
    at_ += got;
    SetCount(moved, got);
    return STAT_OK;
  }
  std::int64_t length() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::uint32_t seek(std::int64_t offset, std::uint32_t origin) override {
    if (origin > 2) return STAT_FATAL_BAD_PARAMETER;
    const std::int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<std::int64_t>(at_) : length();
    // Past the end is a place to stand, as for a file; before the start is not.
    if (offset < 0 ? offset < -base : offset > INT64_MAX - base) return STAT_FATAL_IO_SEEK;
    at_ = static_cast<std::uint64_t>(base + offset);
    return STAT_OK;
  }
  std::int64_t tell() override { return static_cast<std::int64_t>(at_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

// A private temporary copy of this process in the machine's temporary folder
// (platform::GetTempPath: never one another user can write). It has no name: the core
// writes and reads it through what it holds, so no open by a name reaches real-time
// protection (which would take the suite's own copy of a threat for a detection), and a
// crash leaves nothing behind. Its path is a label only: while a Held() guard lives, this
// thread's opens of it for reading (the engine's digest, a scan by path) read the copy.
// A copy a plug-in must be given a path to write is named, made empty (the plug-in's open
// has nothing to judge), and loses its name once written, before anything reads it.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    static_cast<void>(Unname());
    if (fd_ >= 0) ::close(fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Create(bool named = false) {
    std::string folder;
    if (platform::GetTempPath(folder) == 0) return false;
    folder_.reset(platform::OpenFolderNoFollow(folder, platform::NameMatch::Exact));
    if (folder_.get() == INVALID_HANDLE_VALUE) return false;
    static std::atomic<std::uint32_t> counter{0};
    std::random_device random;
    std::string label;
    for (int attempt = 0; attempt < 100; ++attempt) {
      label = "QDS_member_" + std::to_string(random()) + "_" + std::to_string(++counter);
      file_.reset(named ? platform::CreateFileAt(folder_.get(), label) : platform::CreateUnnamedFileAt(folder_.get()));
      if (file_.get() != INVALID_HANDLE_VALUE || !named) break;
    }
    if (file_.get() == INVALID_HANDLE_VALUE) return false;
    if (named) {
      name_ = label;
      if (!platform::GetFileIdentity(file_.get(), identity_)) return false;
    } else {
      folder_.reset();
    }
    fd_ = platform::DuplicateHostDescriptor(file_.get());
    path_ = folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + label;
    wide_ = platform::Utf8ToUtf16(path_);
    return fd_ >= 0 && platform::ToHostPath(path_, host_);
  }
  bool Write(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      DWORD put = 0;
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      if (!platform::WriteFile(file_.get(), p, n, &put) || put == 0) return false;
      p += put;
      size -= put;
    }
    return true;
  }
  // The handle goes, the descriptor stays: a plug-in opening the named copy to write it
  // must not meet the core's handle open for writing.
  void LetGo() { file_.reset(); }
  // Removes a named copy's entry while it still is the copy made here. False when the
  // name was given another file meanwhile: what was written there is not the copy's.
  bool Unname() {
    if (name_.empty()) return true;
    const bool same = platform::DeleteFileAt(folder_.get(), name_, &identity_) != FALSE;
    if (!same) static_cast<void>(platform::DeleteFileAt(folder_.get(), name_, nullptr));
    name_.clear();
    folder_.reset();
    return same;
  }
  std::int64_t Length() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  }
  bool ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
      const ssize_t got = ::pread(fd_, p, size, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }
  // A stream over the copy, for the container readers (which read at offsets of their own).
  std::FILE* Reader() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr && fd >= 0) ::close(fd);
    return file;
  }
  std::unique_ptr<platform::ScopedOpenedFile> Held() const {
    return std::make_unique<platform::ScopedOpenedFile>(host_, fd_);
  }
  const char16_t* wide() const { return wide_.c_str(); }

 private:
  platform::UniqueHandle folder_;  // a named copy's folder
  platform::UniqueHandle file_;
  int fd_ = -1;
  platform::FileIdentity identity_;
  std::string name_;  // a named copy's, until it is unnamed
  std::string path_;
  std::string host_;
  std::u16string wide_;
};

// One member's bytes: in memory, or spilled to a temporary file when large.
struct MemberData {
  MemberBuffer bytes;
  std::unique_ptr<TempFile> spill;
  std::uint64_t size = 0;
  int limit = 0;  // 0, or the disposition of a bound that was hit while reading
  // Its scan's work on bytes, started ahead; last, so it ends before bytes go.
  std::unique_ptr<ScanAhead> ahead;

  // Appends, moving to a temporary file past the memory bound. False when that fails:
  // what was read stays, in memory when no temporary file could be made.
  bool Append(const void* data, std::size_t n) {
    size += n;
    if (spill == nullptr && bytes.size() + n <= limits::kMaxMemberInMemory) {
      bytes.append(data, n);
      return true;
    }
    if (spill == nullptr) {
      spill = std::make_unique<TempFile>();
      if (!spill->Create() || !spill->Write(bytes.data(), bytes.size())) {
        spill.reset();
        size = bytes.size();
        return false;
      }
      bytes.clear();
      bytes.shrink_to_fit();
    }
    return spill->Write(data, n);
  }
};

// Buffers of members, kept by this thread from one walk to the next.
struct KeptBuffers {
  std::vector<MemberBuffer> buffers;
  std::uint64_t bytes = 0;
};
thread_local KeptBuffers tKept;

// The state of one object's walk, all levels together.
struct Walk {
  // The thread's kept buffers are taken; a walk begun from a callback meanwhile finds none.
  Walk() : spare(std::move(tKept.buffers)), spareBytes(std::exchange(tKept.bytes, 0)) { tKept.buffers.clear(); }
  ~Walk() {
    for (MemberBuffer& bytes : spare) {
      if (tKept.bytes + bytes.capacity() > limits::kKeptMemberBytes) continue;
      tKept.bytes += bytes.capacity();
      tKept.buffers.push_back(std::move(bytes));
    }
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  LurcaObjectRequest* request = nullptr;
  const ObjectScan* scan = nullptr;
  std::shared_ptr<PluginSet> plugins;
  std::uint64_t members = 0;
  std::uint64_t expanded = 0;
  bool stopped = false;  // the member bound was hit: nothing more is examined
  // Buffers of members already scanned, read into again: memory new to the process costs
  // a page fault a page, more than the decompression that fills it.
  std::vector<MemberBuffer> spare;
  std::uint64_t spareBytes = 0;
};

// The walk's spare buffers are kept in order of their room.
bool RoomBelow(const MemberBuffer& bytes, std::size_t size) { return bytes.capacity() < size; }

// Gives bytes room for size bytes from the walk's spare buffers: the smallest that is large
// enough, so that the large ones are left for large members (a member that finds none costs
// new memory, a page fault a page).
void Reuse(Walk& walk, MemberBuffer& bytes, std::size_t size) {
  if (bytes.capacity() >= size) return;
  const auto at = std::lower_bound(walk.spare.begin(), walk.spare.end(), size, RoomBelow);
  if (at == walk.spare.end()) return;
  walk.spareBytes -= at->capacity();
  bytes.swap(*at);
  walk.spare.erase(at);
}

// Keeps a scanned member's buffer for the next ones, up to the bound of one batch.
void Recycle(Walk& walk, MemberBuffer& bytes) {
  if (bytes.capacity() == 0 || walk.spareBytes + bytes.capacity() > limits::kMaxBatchBytes) return;
  walk.spareBytes += bytes.capacity();
  bytes.clear();
  const auto at = std::lower_bound(walk.spare.begin(), walk.spare.end(), bytes.capacity(), RoomBelow);
  walk.spare.insert(at, std::move(bytes));
}

// What libarchive reads: bytes in memory, or an open file by its descriptor at offsets of its
// own (the stream's position is left alone), the same way for both: readers that need to
// seek (7z, a zip's central directory) can, whatever the size.
struct ArchiveSource {
  const std::uint8_t* bytes = nullptr;  // else the file
  int fd = -1;
  std::int64_t base = 0;  // where the archive begins; offsets below are from there
  std::int64_t size = 0;
  std::int64_t at = 0;
  std::unique_ptr<std::uint8_t[]> block;  // a file's bytes read last, from blockAt on
  std::int64_t blockAt = 0;
  std::int64_t blockSize = 0;
};

// An open container: libarchive's reader or a plug-in's context.
struct Opened {
  struct archive* archive = nullptr;
  std::unique_ptr<ArchiveSource> source;  // what libarchive reads
  bool atEnd = false;                     // libarchive's container holds no member at all
  // libarchive answered a read with ARCHIVE_FATAL: nothing more is read from it (its readers
  // are not made to go on from there: a cabinet's crashes), only what it found is asked.
  bool fatal = false;
  const Plugin* plugin = nullptr;
  ArchContext context{};
  std::uint32_t formatId = 0;
  std::uint64_t size = 0;  // the container's own bytes
  int limit = 0;           // refused: its disposition (formatId the format that refused it), nothing opened
  std::unique_ptr<cfb::HostStorage> storage;  // a compound file's, read by the plug-in until closed
  std::unique_ptr<VfsTree> tree;              // members unpacked here, walked by vfswalk
  // The tree's members in the order vfswalk lists them, with their names, lent to the scan
  // of each in turn rather than read out through the plug-in a second time.
  std::vector<std::pair<const std::string*, MemberData*>> unpacked;
  ~Opened() {
    if (archive != nullptr) archive_read_free(archive);
    if (plugin != nullptr) plugin->close(&context);
  }
};

// Filters libarchive runs inside itself only where it was built with their library;
// otherwise it would start the outside program, and then they are left out.
struct BuiltInFilters {
  bool zstd = false;
  bool lzip = false;
};

const BuiltInFilters& TheBuiltInFilters() {
  static const BuiltInFilters filters = [] {
    BuiltInFilters f;
    if (struct archive* a = archive_read_new()) {
      f.zstd = archive_read_support_filter_zstd(a) == ARCHIVE_OK;
      f.lzip = archive_read_support_filter_lzip(a) == ARCHIVE_OK;
      archive_read_free(a);
    }
    return f;
  }();
  return filters;
}

// rawOnly: the stream behind the filters is read as one member, whatever it holds.
struct archive* NewReader(bool rawOnly = false) {
  struct archive* a = archive_read_new();
  if (a == nullptr) return nullptr;
  // Filters that run inside the library only: none starts an outside program.
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_compress(a);
  const BuiltInFilters& builtIn = TheBuiltInFilters();
  if (builtIn.zstd) archive_read_support_filter_zstd(a);
  if (builtIn.lzip) archive_read_support_filter_lzip(a);
  if (rawOnly) {
    archive_read_support_format_raw(a);
    return a;
  }
  archive_read_support_format_zip(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_raw(a);
  // An empty stream behind a filter is chosen by this one: no other format bids on nothing.
  archive_read_support_format_empty(a);
  return a;
}

std::uint32_t FormatIdOf(struct archive* a) {
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP: return FILETYPE_ZIP;
    case ARCHIVE_FORMAT_TAR: return FILETYPE_TAR;
    case ARCHIVE_FORMAT_RAW:
    case ARCHIVE_FORMAT_EMPTY: return FILETYPE_GZIP;
    case ARCHIVE_FORMAT_7ZIP: return FILETYPE_7Z;
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5: return FILETYPE_RAR;
    default: return FILETYPE_OTHER_ARCHIVE;
  }
}

constexpr char kZipEndRecord[] = "PK\x05\x06";

#if defined(__x86_64__)
// Where the search below goes on after passing over [p, end) 32 places at a time; null
// when a record lies in what it passed.
__attribute__((target("avx2"))) const std::uint8_t* SkipWithoutZipEndRecord(const std::uint8_t* p,
                                                                            const std::uint8_t* end) {
  const __m256i first = _mm256_set1_epi8('P');
  const __m256i last = _mm256_set1_epi8(6);
  for (; end - p >= 35; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
    for (auto m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first),
                                                                              _mm256_cmpeq_epi8(d, last))));
         m != 0; m &= m - 1) {
      if (std::memcmp(p + __builtin_ctz(m), kZipEndRecord, 4) == 0) return nullptr;
    }
  }
  return p;
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Whether a zip end record's signature lies in [p, end). Plain bytes hold its first byte
// every 256 or so, so its first and last bytes are looked for together, 32 or 16 places at
// a time.
bool HoldsZipEndRecord(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__x86_64__)
  if (kHasAvx2 && (p = SkipWithoutZipEndRecord(p, end)) == nullptr) return true;
  const __m128i first = _mm_set1_epi8('P');
  const __m128i last = _mm_set1_epi8(6);
  for (; end - p >= 19; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    for (auto m =
             static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(d, last))));
         m != 0; m &= m - 1) {
      if (std::memcmp(p + __builtin_ctz(m), kZipEndRecord, 4) == 0) return true;
    }
  }
#endif
  for (const void* at = p;
       (at = std::memchr(at, 'P', static_cast<std::size_t>(end - static_cast<const std::uint8_t*>(at)))) != nullptr;
       at = static_cast<const std::uint8_t*>(at) + 1) {
    if (end - static_cast<const std::uint8_t*>(at) >= 4 && std::memcmp(at, kZipEndRecord, 4) == 0) return true;
  }
  return false;
}

}  // namespace

namespace {
bool TarHeaderHolds(const std::uint8_t* data, std::size_t size);
}  // namespace

namespace {

// Where an archive lies behind a program held in memory; 0 when none.
std::uint64_t BehindProgram(const std::uint8_t* data, std::size_t size) {
  return ArchiveBehindProgram(
      [&](std::uint64_t at, void* into, std::size_t n) {
        const std::size_t got = at < size ? static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at)) : 0;
        if (got > 0) std::memcpy(into, data + at, got);
        return got;
      },
      size);
}

// The same for an open file, read beside its stream.
std::uint64_t BehindProgram(std::FILE* file, std::uint64_t size) {
  return ArchiveBehindProgram(
      [&](std::uint64_t at, void* into, std::size_t n) {
        const ssize_t got = ::pread(::fileno(file), into, n, static_cast<off_t>(at));
        return got > 0 ? static_cast<std::size_t>(got) : std::size_t{0};
      },
      size);
}

}  // namespace

// Whether the bytes can be a container libarchive reads: a known signature at the start,
// a tar header whose checksum holds, a zip end record near the end, or a program with an
// archive behind it. Saves handing every plain member to every reader's probe.
bool MayBeArchive(const std::uint8_t* data, std::size_t size) {
  static const struct {
    const char* bytes;
    std::size_t size;
  } kSignatures[] = {
      {"PK\x03\x04", 4},
      {"PK\x05\x06", 4},
      {"PK\x07\x08", 4},  // zip
      {"\x1F\x8B", 2},    // gzip
      {"BZh", 3},         // bzip2
      {"\xFD"
       "7zXZ\x00",
       6},                        // xz
      {"\x5D\x00\x00", 3},        // lzma
      {"\x1F\x9D", 2},            // compress
      {"7z\xBC\xAF\x27\x1C", 6},  // 7z
      {"Rar!\x1A\x07", 6},        // rar, rar5
      {"\x28\xB5\x2F\xFD", 4},    // zstd
      {"LZIP", 4},                // lzip
      {"MSCF\0\0\0\0", 8},        // cabinet
  };
  for (const auto& s : kSignatures)
    if (size >= s.size && std::memcmp(data, s.bytes, s.size) == 0) return true;
  if (TarHeaderHolds(data, size)) return true;
  const std::size_t tail = std::min<std::size_t>(size, 65536 + 22);
  return HoldsZipEndRecord(data + size - tail, data + size) || BehindProgram(data, size) != 0;
}

namespace {

// Whether the bytes begin with a tar header whose checksum holds.
bool TarHeaderHolds(const std::uint8_t* data, std::size_t size) {
  if (size >= 512) {
    // A tar header: the checksum at 148 counts the header with that field as blanks. The
    // field is read first: most data has no octal digits there, and needs no sum.
    unsigned stored = 0;
    bool digits = false;
    for (std::size_t i = 148; i < 156; ++i) {
      if (data[i] >= '0' && data[i] <= '7') {
        stored = stored * 8 + static_cast<unsigned>(data[i] - '0');
        digits = true;
      } else if (digits || (data[i] != ' ' && data[i] != 0)) {
        break;
      }
    }
    if (digits) {
      unsigned sum = 8 * ' ';
      for (std::size_t i = 0; i < 148; ++i) sum += data[i];
      for (std::size_t i = 156; i < 512; ++i) sum += data[i];
      if (stored == sum) return true;
    }
  }
  return false;
}

// Back to the start of the stream, its flags cleared; no seek when it is there already:
// each reader that looks at a file and declines it would otherwise cost the next one a
// dropped buffer.
void Rewind(std::FILE* file) {
  if (::ftello(file) == 0) {
    std::clearerr(file);
    return;
  }
  std::rewind(file);
}

la_ssize_t ReadSource(struct archive*, void* client, const void** block) {
  auto* source = static_cast<ArchiveSource*>(client);
  if (source->bytes != nullptr) {
    // Handed over in blocks: given as one block, the readers copy what is left of it again
    // and again (twenty times slower on a zip of large members).
    const auto n = static_cast<la_ssize_t>(std::min<std::int64_t>(std::max<std::int64_t>(0, source->size - source->at),
                                                                  limits::kMemoryBlock));
    *block = source->bytes + source->base + std::min(source->at, source->size);
    source->at += n;
    return n;
  }
  // A seek into the bytes read last (a zip's next member, read by its central directory,
  // lies right after the one before) is served from them, not read again.
  if (source->at >= source->blockAt && source->at < source->blockAt + source->blockSize) {
    const std::int64_t n = source->blockAt + source->blockSize - source->at;
    *block = source->block.get() + (source->at - source->blockAt);
    source->at += n;
    return static_cast<la_ssize_t>(n);
  }
  if (source->block == nullptr) source->block = std::make_unique_for_overwrite<std::uint8_t[]>(limits::kReadChunk);
  *block = source->block.get();
  for (;;) {
    const ssize_t got = ::pread(source->fd, source->block.get(), limits::kReadChunk, source->base + source->at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ARCHIVE_FATAL;
    source->blockAt = source->at;
    source->blockSize = got;
    source->at += got;
    return got;
  }
}

// Skips at most to the end: a reader that wants more meets the end in its next read.
la_int64_t SkipSource(struct archive*, void* client, la_int64_t request) {
  auto* source = static_cast<ArchiveSource*>(client);
  const la_int64_t skipped = std::clamp<la_int64_t>(request, 0, std::max<la_int64_t>(0, source->size - source->at));
  source->at += skipped;
  return skipped;
}

la_int64_t SeekSource(struct archive*, void* client, la_int64_t offset, int whence) {
  auto* source = static_cast<ArchiveSource*>(client);
  const la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->at : source->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return ARCHIVE_FATAL;
  if (offset < 0 ? offset < -base : offset > INT64_MAX - base) return ARCHIVE_FATAL;
  source->at = base + offset;
  return source->at;
}

// What a container is opened from: bytes in memory (file null), or an open file (read from
// its start) with its bytes when they were read whole.
struct Source {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ContainerFile file;
  bool notArchive = false;  // the bytes were found to be no container libarchive reads
};

// Whether the bytes begin as a container libarchive reads: a signature no plain file is
// likely to begin with, or a tar header whose checksum holds. Such bytes that libarchive then
// cannot open are a damaged container, never a plain file. Raw lzma has no signature to
// speak of, and a zip end record near the end may be any file's bytes: neither counts.
bool SignedAsArchive(const std::uint8_t* data, std::size_t size) {
  static const std::string_view kSignatures[] = {{"PK\x03\x04", 4},
                                                 {"PK\x05\x06", 4},
                                                 {"PK\x07\x08", 4},
                                                 {"\x1F\x8B\x08", 3},
                                                 {"BZh", 3},
                                                 {"\xFD"
                                                  "7zXZ\x00",
                                                  6},
                                                 {"\x1F\x9D", 2},
                                                 {"7z\xBC\xAF\x27\x1C", 6},
                                                 {"Rar!\x1A\x07", 6},
                                                 {"\x28\xB5\x2F\xFD", 4},
                                                 {"LZIP", 4},
                                                 {"MSCF\0\0\0\0", 8}};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string_view s : kSignatures)
    if (bytes.starts_with(s)) return true;
  return TarHeaderHolds(data, size);
}

constexpr std::string_view kZipLocalHeader("PK\x03\x04", 4);

bool BeginsWith(const std::uint8_t* data, std::size_t size, std::string_view prefix) {
  return std::string_view(reinterpret_cast<const char*>(data), size).starts_with(prefix);
}

// The same for an open file, read beside its stream.
bool FileBeginsWith(std::FILE* file, std::string_view prefix) {
  char head[16];
  const ssize_t got = ::pread(::fileno(file), head, std::min(sizeof head, prefix.size()), 0);
  return got >= 0 && std::string_view(head, static_cast<std::size_t>(got)).starts_with(prefix);
}

// The same for an open file, from its first bytes.
bool FileSignedAsArchive(std::FILE* file) {
  std::uint8_t head[512];
  const ssize_t got = ::pread(::fileno(file), head, sizeof head, 0);
  return got > 0 && SignedAsArchive(head, static_cast<std::size_t>(got));
}

// Opens the data as a container, by its content alone: the plug-ins first, then
// libarchive. Null when it is none. The first header of a libarchive container is read.
// Bytes signed as a container that libarchive cannot open give one with the limit
// "corrupted" (or "encrypted"): reported, never passed as a plain file.
std::unique_ptr<Opened> Open(const Walk& walk, const Source& source, struct archive_entry** first) {
  const std::uint8_t* data = source.data;
  const std::size_t size = source.size;
  std::FILE* file = source.file.file;
  auto opened = std::make_unique<Opened>();
  // A file read whole is probed from its bytes, and plug-ins read them through a stream as
  // they would the file: no more calls to the system for it.
  const std::span<const std::uint8_t> held = file != nullptr ? source.file.bytes : std::span<const std::uint8_t>();
  const std::uint8_t* probed = held.empty() ? data : held.data();
  const std::size_t probedSize = held.empty() ? size : held.size();
  std::FILE* probedFile = held.empty() ? file : nullptr;
  if (probedFile != nullptr) {
    opened->size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, FileLength(file)));
  } else {
    opened->size = probedSize;
  }
  if (std::optional<OpenedCompound> compound = OpenCompound(walk.plugins.get(), probed, probedSize, probedFile)) {
    if (compound->limit != 0) {
      opened->limit = compound->limit;
      opened->formatId = compound->formatId;
      return opened;
    }
    opened->storage = std::move(compound->storage);
    opened->plugin = compound->plugin;
    opened->context = compound->context;
    opened->formatId = opened->plugin->formatId;
    return opened;
  }
  if (walk.plugins != nullptr) {
    for (const std::uint32_t kind : kContentFormats) {
      std::uint32_t status = STAT_NOT_THIS_FORMAT;
      // A plug-in is bound only once a container of its kind is met.
      if (!ProbeContentKind(kind, probed, probedSize, probedFile)) continue;
      const Plugin* found = walk.plugins->Find(kind);
      if (found == nullptr) continue;
      const Plugin& p = *found;
      opened->context = ArchContext{};
      if (!held.empty()) {
        HeldStream stream(held);
        status = p.openStream(&opened->context, &stream);
      } else if (file != nullptr) {
        Rewind(file);
        HandleStream stream(file);
        status = p.openStream(&opened->context, &stream);
      } else if (p.opensBytes && size > 0) {
        status = p.openBuffer(&opened->context, data, static_cast<std::uint32_t>(size),
                              static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32));
      }
      if (status == STAT_OK) {
        opened->plugin = &p;
        opened->formatId = p.formatId;
        return opened;
      }
      p.close(&opened->context);
      opened->limit = InstallerOrMailOpenFailure(p.formatId, status);
      if (opened->limit != 0) {
        opened->formatId = p.formatId;
        return opened;
      }
    }
  }
  if (file == nullptr && (source.notArchive || !MayBeArchive(data, size))) return nullptr;
  // A self-extractor is opened from the archive behind its program, as the file it was made of.
  const std::uint64_t behind =
      probedFile != nullptr ? BehindProgram(probedFile, opened->size) : BehindProgram(probed, probedSize);
  // Opens the source from its start with a new reader, and reads its first header. Bytes in
  // memory and a file alike are read through a source that seeks. formatChosen: the open
  // succeeded, so a reader was chosen and may be asked about what it read.
  bool formatChosen = false;
  // seekable false: read as a stream, a zip by its local headers one after another.
  const auto openFromStart = [&](bool rawOnly, bool seekable = true) {
    if (opened->archive != nullptr) archive_read_free(opened->archive);
    opened->source.reset();
    formatChosen = false;
    opened->archive = NewReader(rawOnly);
    if (opened->archive == nullptr) return ARCHIVE_FATAL;
    if (probedFile == nullptr && probedSize == 0) return ARCHIVE_FATAL;
    opened->source = std::make_unique<ArchiveSource>();
    opened->source->bytes = probedFile != nullptr ? nullptr : probed;
    opened->source->fd = probedFile != nullptr ? ::fileno(probedFile) : -1;
    opened->source->base = static_cast<std::int64_t>(behind);
    opened->source->size = static_cast<std::int64_t>(opened->size - behind);
    archive_read_set_callback_data(opened->archive, opened->source.get());
    archive_read_set_read_callback(opened->archive, &ReadSource);
    archive_read_set_skip_callback(opened->archive, &SkipSource);
    if (seekable) archive_read_set_seek_callback(opened->archive, &SeekSource);
    const int rc = archive_read_open1(opened->archive);
    if (rc != ARCHIVE_OK) return rc;
    formatChosen = true;
    return archive_read_next_header(opened->archive, first);
  };
  const auto baseFormat = [&] { return formatChosen ? archive_format(opened->archive) & ARCHIVE_FORMAT_BASE_MASK : 0; };
  int rc = openFromStart(false);
  if (opened->archive == nullptr) return nullptr;
  if (rc == ARCHIVE_EOF && baseFormat() == ARCHIVE_FORMAT_TAR && archive_filter_count(opened->archive) >= 2) {
    // A compressed stream that begins with a tar's end blocks (zeros) is no tar with nothing
    // in it: the rest of the stream would go unread. It is read whole as one member.
    rc = openFromStart(true);
    if (opened->archive == nullptr) return nullptr;
  }
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN && baseFormat() == ARCHIVE_FORMAT_ZIP && behind == 0 &&
      (probedFile != nullptr ? FileBeginsWith(probedFile, kZipLocalHeader)
                             : BeginsWith(probed, probedSize, kZipLocalHeader))) {
    // A zip whose central directory does not hold, or lists nothing, while a member begins
    // it: its members are read one after another, as the standard tools read them.
    rc = openFromStart(false, false);
    if (opened->archive == nullptr) return nullptr;
  }
  // Signed as a container by its first bytes, or by the reader that took it: a zip by its
  // central directory, a 7z whose start header's checksum holds, a rar or a cabinet found
  // behind a program.
  const auto signedAsArchive = [&] {
    switch (baseFormat()) {
      case ARCHIVE_FORMAT_ZIP:
      case ARCHIVE_FORMAT_7ZIP:
      case ARCHIVE_FORMAT_RAR:
      case ARCHIVE_FORMAT_RAR_V5:
      case ARCHIVE_FORMAT_CAB: return true;
      default: return probedFile != nullptr ? FileSignedAsArchive(probedFile) : SignedAsArchive(probed, probedSize);
    }
  };
  if (rc == ARCHIVE_EOF) {
    // Read to its end with no member: an empty archive, or an empty stream behind a filter,
    // is a container with nothing in it; bytes no reader signed (zeros read as a tar's end,
    // an empty file) are none.
    const bool emptyStream = baseFormat() == ARCHIVE_FORMAT_EMPTY && archive_filter_count(opened->archive) >= 2;
    if (!emptyStream && (baseFormat() == ARCHIVE_FORMAT_EMPTY || !signedAsArchive())) return nullptr;
    opened->atEnd = true;
    opened->formatId = FormatIdOf(opened->archive);
    return opened;
  }
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    if (!signedAsArchive()) return nullptr;
    // Only a reader that opened may be asked what it found: a failed open chose none.
    opened->limit = formatChosen && archive_read_has_encrypted_entries(opened->archive) > 0 ? LURCA_RC_ENCRYPTED_OBJECT
                                                                                            : LURCA_RC_CORRUPTED_OBJECT;
    return opened;
  }
  // Raw data is a container only behind a decompression filter (a gzip file).
  if (baseFormat() == ARCHIVE_FORMAT_RAW && archive_filter_count(opened->archive) < 2) return nullptr;
  opened->formatId = FormatIdOf(opened->archive);
  return opened;
}

struct ReadAhead;
void Walk_(Walk& walk, Opened& container, LurcaObjectDescriptor& parent, struct archive_entry* first, int depth,
           ReadAhead* ahead = nullptr);

// The container a member is read from, with its descriptor and nesting depth.
struct Level {
  Opened& container;
  LurcaObjectDescriptor& parent;
  int depth = 1;
  // The parent's path in the form its members' paths begin with, made once for all of them.
  std::u16string parentPath;
};

// A descriptor's path as its members' paths begin: read as UTF-8 and back, as their names are.
std::u16string PathOfParent(const LurcaObjectDescriptor& parent) {
  return parent.fullPath != nullptr ? platform::Utf8ToUtf16(platform::Utf16ToUtf8(std::u16string_view(parent.fullPath)))
                                    : std::u16string();
}

// What the scan of one member sees: the request's own callback, with the member's place
// in the container filled in and a member threat reported as known bad.
struct MemberView {
  Walk* walk = nullptr;
  LurcaObjectDescriptor* member = nullptr;  // kept up to date for nested containers
  MemberData* data = nullptr;
  std::unique_ptr<TempFile> copy;                    // a bad member's copy, for its digest
  std::unique_ptr<platform::ScopedOpenedFile> held;  // the copy, read through the core's descriptor
};

void MemberPhase(int phase, LurcaObjectDescriptor* d) {
  auto* view = static_cast<MemberView*>(d->context);
  LurcaObjectDescriptor& m = *view->member;
  d->context = m.context;
  d->parent = m.parent;
  d->archiveType = m.archiveType;
  d->memberName = m.memberName;
  d->fullPath = m.fullPath;
  d->fileName = nullptr;
  if (phase == LURCA_PHASE_VERDICT) {
    const bool threat =
        d->threatId != 0 && (d->disposition == LURCA_RC_THREAT_FOUND || d->disposition == LURCA_RC_KNOWN_BAD);
    if (threat) {
      // The engine records members it is told are known bad, with the list they come from.
      d->disposition = LURCA_RC_KNOWN_BAD;
      if (view->data->spill != nullptr) {
        d->fileName = view->data->spill->wide();
      } else {
        view->copy = std::make_unique<TempFile>();
        if (view->copy->Create() && view->copy->Write(view->data->bytes.data(), view->data->bytes.size())) {
          view->held = view->copy->Held();
          d->fileName = view->copy->wide();
        }
      }
    } else if (view->data->limit != 0) {
      d->disposition = view->data->limit;
    }
  }
  view->walk->request->dispositionCallback(phase, d);
  view->held.reset();
  const std::int32_t stop = d->stop;
  const auto* fileName = d->fileName;
  m = *d;
  m.fileName = fileName;
  d->context = view;
  d->stop = stop;
}

// Tells the callback the verdict of a member that could not be scanned.
void DirectVerdict(Walk& walk, LurcaObjectDescriptor& m, int disposition) {
  m.disposition = disposition;
  m.threatId = 0;
  m.listType = 0;
  m.stop = 0;
  walk.request->dispositionCallback(LURCA_PHASE_VERDICT, &m);
}

// Reads a libarchive member within the bounds.
// Counts got more bytes of the member against the bounds; false (with the member's
// disposition set) when one is hit.
bool WithinBounds(Walk& walk, const Opened& container, MemberData& data, std::uint64_t got) {
  walk.expanded += got;
  const std::uint64_t total = data.size + got;
  if (walk.expanded > limits::kMaxExpanded) {
    data.limit = LURCA_RC_EXPANSION_LIMIT;
    return false;
  }
  if (total > limits::kRatioFloor && total > limits::kMaxRatio * std::max<std::uint64_t>(container.size, 1)) {
    data.limit = LURCA_RC_RATIO_LIMIT;
    return false;
  }
  return true;
}

// The next header of a libarchive container, unless a read of it failed for good.
int NextHeader(Opened& container, struct archive_entry** entry) {
  if (container.fatal) return ARCHIVE_FATAL;
  const int rc = archive_read_next_header(container.archive, entry);
  container.fatal = rc == ARCHIVE_FATAL;
  return rc;
}

// The disposition of a member whose data could not be read.
int ReadFailure(const Opened& container) {
  return archive_read_has_encrypted_entries(container.archive) > 0 ? LURCA_RC_ENCRYPTED_OBJECT
                                                                   : LURCA_RC_CORRUPTED_OBJECT;
}

// Reads a libarchive member within the bounds, block by block as the reader hands them
// out: a block that comes with a warning (a checksum that does not hold) is kept and the
// member named damaged, and the holes of a sparse member are read as zeros.
void ReadArchiveMember(Walk& walk, Opened& container, struct archive_entry* entry, MemberData& data) {
  if (archive_entry_is_data_encrypted(entry) || archive_entry_is_metadata_encrypted(entry)) {
    data.limit = LURCA_RC_ENCRYPTED_OBJECT;
    return;
  }
  // A member of known size that fits in memory is read into room made once, from a buffer
  // used before where one is large enough.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) <= limits::kMaxMemberInMemory) {
    const auto declared = static_cast<std::size_t>(archive_entry_size(entry));
    Reuse(walk, data.bytes, declared);
    data.bytes.resize(std::max(declared, data.bytes.size()));
    data.bytes.clear();
  }
  bool warned = false;
  for (;;) {
    const void* block = nullptr;
    std::size_t got = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(container.archive, &block, &got, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      container.fatal = rc == ARCHIVE_FATAL;
      data.limit = ReadFailure(container);
      return;
    }
    warned |= rc == ARCHIVE_WARN;
    // A warning with nothing more is the member's end.
    if (rc == ARCHIVE_WARN && got == 0) break;
    // A block before what was read already: the member does not hold together.
    if (offset < 0 || static_cast<std::uint64_t>(offset) < data.size) {
      data.limit = LURCA_RC_CORRUPTED_OBJECT;
      return;
    }
    if (const std::uint64_t hole = static_cast<std::uint64_t>(offset) - data.size; hole > 0) {
      if (!WithinBounds(walk, container, data, hole)) return;
      const std::uint8_t zeros[4096] = {};
      for (std::uint64_t left = hole; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof zeros));
        if (!data.Append(zeros, n)) {
          data.limit = LURCA_RC_NO_TEMP_SPACE;
          return;
        }
        left -= n;
      }
    }
    if (got == 0) continue;
    if (!WithinBounds(walk, container, data, got)) return;
    if (!data.Append(block, got)) {
      data.limit = LURCA_RC_NO_TEMP_SPACE;
      return;
    }
  }
  // Ended short of its declared size: what was read is scanned, and the member is reported
  // as not read whole.
  const bool endedShort = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0 &&
                          data.size < static_cast<std::uint64_t>(archive_entry_size(entry));
  if (warned || endedShort) data.limit = LURCA_RC_CORRUPTED_OBJECT;
}

// Has the plug-in write its current member to a private temporary file: kept as the
// member's spill when large, else read back into memory.
void ReadPluginMemberToFile(Walk& walk, Opened& container, MemberData& data) {
  auto spill = std::make_unique<TempFile>();
  if (!spill->Create(true)) {
    data.limit = LURCA_RC_NO_TEMP_SPACE;
    return;
  }
  spill->LetGo();
  ArchCount written{};
  const std::uint32_t status =
      container.plugin->readToFile(&container.context, spill->wide(), container.context.currentSize, 0, &written);
  // Read back through the descriptor the core made it with: a file put in its place is not
  // the member's.
  const std::int64_t length = spill->Unname() ? spill->Length() : -1;
  if (length < 0) {
    data.limit = LURCA_RC_CORRUPTED_OBJECT;
    return;
  }
  if (!WithinBounds(walk, container, data, static_cast<std::uint64_t>(length))) return;
  data.size = static_cast<std::uint64_t>(length);
  if (data.size > limits::kMaxMemberInMemory) {
    data.spill = std::move(spill);
  } else {
    data.bytes.resize(static_cast<std::size_t>(data.size));
    if (!spill->ReadAt(data.bytes.data(), data.bytes.size(), 0)) {
      data.bytes.clear();
      data.size = 0;
      data.limit = LURCA_RC_CORRUPTED_OBJECT;
      return;
    }
  }
  if (status == STAT_FATAL_LIMIT) {
    data.limit = LURCA_RC_READER_LIMIT;
  } else if (RSLT_IS_FATAL(status)) {
    data.limit = LURCA_RC_CORRUPTED_OBJECT;
  }
}

// The member of the core's own tree that vfswalk is at, when it is the one read ahead
// under that name; else nullptr, and the plug-in reads it.
MemberData* Unpacked(const Opened& container, const std::string& name) {
  const std::uint32_t at = container.context.currentIndex;
  if (container.tree == nullptr || at >= container.unpacked.size()) return nullptr;
  const auto& [kept, data] = container.unpacked[at];
  return *kept == name && data->size == data->bytes.size() && data->size == container.context.currentSize ? data
                                                                                                          : nullptr;
}

// A member's bytes lent by the batch that holds them for the length of its scan; the
// tree's content still points at them.
class MemberLoan {
 public:
  MemberLoan() = default;
  MemberLoan(const MemberLoan&) = delete;
  MemberLoan& operator=(const MemberLoan&) = delete;
  ~MemberLoan() {
    if (owner_ != nullptr) owner_->bytes.swap(to_->bytes);
  }
  void Lend(MemberData& owner, MemberData& to) {
    owner_ = &owner;
    to_ = &to;
    to.bytes.swap(owner.bytes);
    to.size = to.bytes.size();
  }

 private:
  MemberData* owner_ = nullptr;
  MemberData* to_ = nullptr;
};

// Scans one member: phase 6, its bytes, its verdict, and what it holds in turn.
void ScanMember(Walk& walk, const Level& level, const std::string& name, struct archive_entry* entry,
                MemberData* preread = nullptr) {
  Opened& container = level.container;
  LurcaObjectDescriptor& parent = level.parent;
  const int depth = level.depth;
  if (++walk.members > limits::kMaxMembers) walk.stopped = true;
  const std::u16string memberName = platform::Utf8ToUtf16(name);
  std::u16string fullPath;
  fullPath.reserve(level.parentPath.size() + 1 + memberName.size());
  fullPath.append(level.parentPath).append(1, u'|').append(memberName);
  LurcaObjectDescriptor m{};
  m.size = sizeof m;
  m.context = walk.request->callbackContext;
  m.parent = &parent;
  m.archiveType = static_cast<std::int16_t>(container.formatId);
  m.memberName = memberName.c_str();
  m.fullPath = fullPath.c_str();
  if (walk.stopped) {
    DirectVerdict(walk, m, LURCA_RC_MEMBER_COUNT_LIMIT);
    return;
  }
  walk.request->dispositionCallback(kPhaseMember, &m);
  if (m.stop != 0) return;

  MemberData data;
  MemberLoan loan;  // after data: its bytes go back before data is gone
  ScanAhead* ahead = nullptr;
  if (preread != nullptr) {
    data = std::move(*preread);
    ahead = data.ahead.get();
  } else if (entry != nullptr) {
    ReadArchiveMember(walk, container, entry, data);
  } else {
    const Plugin& p = *container.plugin;
    const std::uint64_t size = container.context.currentSize;
    if (MemberData* kept = Unpacked(container, name)) {
      loan.Lend(*kept, data);
      ahead = kept->ahead.get();
      walk.expanded += data.size;
      // Reading is what moves vfswalk on; this member was not read through it.
      if (p.readMovesOn) p.nextItem(&container.context);
    } else if (size > limits::kMaxMemberInMemory || walk.expanded + size > limits::kMaxExpanded) {
      data.limit = LURCA_RC_EXPANSION_LIMIT;
      // Not read, so stepped over where reading is what moves on.
      if (p.readMovesOn) p.nextItem(&container.context);
    } else if (p.readsToFile) {
      ReadPluginMemberToFile(walk, container, data);
    } else {
      // An empty member is read too: reading is what moves some plug-ins on.
      data.bytes.resize(static_cast<std::size_t>(std::max<std::uint64_t>(size, 1)));
      ArchCount stored{};
      const std::uint32_t status = p.readToBuffer(&container.context, data.bytes.data(),
                                                  static_cast<std::uint32_t>(data.bytes.size()), 0, &stored);
      data.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(CountValue(stored), size)));
      data.size = data.bytes.size();
      walk.expanded += data.size;
      if (status == STAT_FATAL_LIMIT) {
        data.limit = LURCA_RC_READER_LIMIT;
      } else if (RSLT_IS_FATAL(status) || status == STAT_FAILED) {
        data.limit = LURCA_RC_CORRUPTED_OBJECT;
      }
    }
  }
  m.objectSize = data.size;

  // Whether the member is a container itself, decided before its verdict so that one
  // nested too deep is reported as such.
  std::unique_ptr<Opened> inner;
  struct archive_entry* innerFirst = nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> spillFile(nullptr, &std::fclose);
  if (data.limit == 0 && data.size > 0) {
    if (data.spill != nullptr) spillFile.reset(data.spill->Reader());
    // The helper looked for archive signatures in the bytes along with its matching.
    if (ahead != nullptr) ahead->Wait();
    const bool notArchive = ahead != nullptr && ahead->data == data.bytes.data() && ahead->size == data.bytes.size() &&
                            !ahead->mayBeArchive;
    if (data.spill == nullptr || spillFile != nullptr)
      inner = Open(walk,
                   Source{.data = data.bytes.data(),
                          .size = data.bytes.size(),
                          .file = {spillFile.get(), {}},
                          .notArchive = notArchive},
                   &innerFirst);
    if (inner != nullptr && inner->limit != 0) {
      data.limit = inner->limit;
      // The verdict names the kind of container that could not be read: this one.
      m.archiveType = static_cast<std::int16_t>(inner->formatId);
      inner.reset();
    }
    if (inner != nullptr && depth + 1 > limits::kMaxDepth) {
      inner.reset();
      data.limit = LURCA_RC_CONTAINER_RECURSION_LIMIT;
    }
  }

  if (data.size == 0) {
    if (data.limit != 0) DirectVerdict(walk, m, data.limit);
    return;
  }
  MemberView view;
  view.walk = &walk;
  view.member = &m;
  view.data = &data;
  LurcaObjectRequest request{};
  request.size = sizeof request;
  // The member's own containers are walked here, level by level.
  request.flags = (walk.request->flags & ~LURCA_OBJ_KIND_MASK) | LURCA_OF_NO_CONTAINERS;
  if (data.spill != nullptr) {
    request.flags |= LURCA_OBJ_FILE_PATH;
    request.objectName = data.spill->wide();
  } else {
    request.flags |= LURCA_OBJ_MEMORY_BUFFER;
    request.data = data.bytes.data();
    request.dataLength = static_cast<std::uint32_t>(data.bytes.size());
    request.objectName = m.fullPath;
  }
  request.dispositionCallback = &MemberPhase;
  request.callbackContext = &view;
  int result = LURCA_RC_SUCCESS;
  {
    // A spilled member is scanned by its path, which only this thread's guard serves; the
    // guard ends with the scan, before its own members are copied in the same folder.
    const std::unique_ptr<platform::ScopedOpenedFile> held = data.spill != nullptr ? data.spill->Held() : nullptr;
    result = walk.scan->scan(request, ahead);
  }
  if (result != LURCA_RC_SUCCESS && data.limit == 0) {
    DirectVerdict(walk, m, LURCA_RC_CORRUPTED_OBJECT);
    return;
  }
  m.context = walk.request->callbackContext;
  m.parent = &parent;
  m.memberName = memberName.c_str();
  m.fullPath = fullPath.c_str();
  if (inner == nullptr || m.stop != 0) return;
  m.stop = 0;
  m.flags |= LURCA_DESC_CONTAINER;
  m.archiveType = static_cast<std::int16_t>(inner->formatId);
  walk.request->dispositionCallback(LURCA_PHASE_CONTAINER, &m);
  if (m.stop != 0) return;
  Walk_(walk, *inner, m, innerFirst, depth + 1);
}

// Members of an archive read ahead, to be walked through vfswalk as the core's tree.
struct Batch {
  explicit Batch(const Plugin& plugin) : vfs(plugin) {}
  const Plugin& vfs;  // the plug-in that walks them
  std::vector<std::pair<std::string, std::unique_ptr<MemberData>>> members;
  std::uint64_t bytes = 0;
};

const Plugin* VfsPlugin(const Walk& walk) {
  return walk.plugins != nullptr ? walk.plugins->Find(FILETYPE_VFS) : nullptr;
}

// Walks the members read ahead through vfswalk, over a tree of the core's own.
void FlushBatch(Walk& walk, const Level& level, Batch& batch) {
  if (batch.members.empty()) return;
  const Plugin& vfs = batch.vfs;
  Opened& container = level.container;
  Opened tree;
  tree.tree = std::make_unique<VfsTree>();
  for (const auto& [name, data] : batch.members) {
    tree.tree->AddFile(platform::Utf8ToUtf16(name), data->bytes.data(), data->bytes.size());
    tree.unpacked.emplace_back(&name, data.get());
  }
  tree.size = container.size;
  tree.formatId = container.formatId;
  // ArchOpenBuffer of vfswalk takes the tree.
  const auto open = reinterpret_cast<ArchOpenHostVfsFn>(reinterpret_cast<void (*)()>(vfs.openBuffer));
  if (open(&tree.context, tree.tree.get()) == STAT_OK) {
    tree.plugin = &vfs;
    // The bytes are counted again as the plug-in hands them over.
    walk.expanded -= std::min(walk.expanded, batch.bytes);
    Walk_(walk, tree, level.parent, nullptr, level.depth);
  } else {
    vfs.close(&tree.context);
    for (auto& [name, data] : batch.members) ScanMember(walk, level, name, nullptr, data.get());
  }
  for (auto& [name, data] : batch.members) {
    data->ahead.reset();
    Recycle(walk, data->bytes);
  }
  batch.members.clear();
  batch.bytes = 0;
}

// How a member read for a batch stands.
enum class Joined {
  kYes,   // joined it
  kFull,  // joined it, and the batch is to be walked now
  kNot,   // could not join it (too large, spilled, or past a bound): scanned on its own after the batch
};

// Reads one archive member, into the batch when it can join it (else into data); calls
// nothing back.
Joined ReadIntoBatch(Walk& walk, Opened& container, Batch& batch, std::string& name, struct archive_entry* entry,
                     std::unique_ptr<MemberData>& data) {
  std::replace(name.begin(), name.end(), '/', '\\');
  data = std::make_unique<MemberData>();
  ReadArchiveMember(walk, container, entry, *data);
  if (data->spill != nullptr || data->limit != 0 || batch.bytes + data->size > limits::kMaxBatchBytes)
    return Joined::kNot;
  batch.bytes += data->size;
  // Matched and digested on the helper while the next members are read.
  data->ahead = walk.scan->ahead(data->bytes.data(), data->bytes.size());
  batch.members.emplace_back(std::move(name), std::move(data));
  return batch.members.size() >= limits::kVfsBatchMembers || batch.bytes >= limits::kVfsBatchBytes ? Joined::kFull
                                                                                                   : Joined::kYes;
}

// What reading a member left to do: the batch walked when full, or walked and then the
// member that could not join it scanned.
void AfterRead(Walk& walk, const Level& level, Batch& batch, Joined joined, const std::string& name, MemberData* data) {
  if (joined == Joined::kYes) return;
  FlushBatch(walk, level, batch);
  if (joined == Joined::kNot) ScanMember(walk, level, name, nullptr, data);
}

// Reads one archive member into the batch, or scans it on its own after the batch.
void BatchMember(Walk& walk, const Level& level, Batch& batch, std::string name, struct archive_entry* entry) {
  std::unique_ptr<MemberData> data;
  const Joined joined = ReadIntoBatch(walk, level.container, batch, name, entry, data);
  AfterRead(walk, level, batch, joined, name, data.get());
}

bool IsMemberFile(struct archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFREG || archive_entry_filetype(entry) == 0;
}

// A libarchive member's name in UTF-8. A name of ASCII alone is the same in every
// encoding libarchive may hold it in, and asking for the UTF-8 form costs a converter
// opened and closed for each member.
std::string MemberName(struct archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  if (raw != nullptr) {
    std::size_t i = 0;
    while (raw[i] != 0 && static_cast<unsigned char>(raw[i]) < 0x80) ++i;
    if (raw[i] == 0 && i > 0) return std::string(raw, i);
  }
  const char* utf8 = archive_entry_pathname_utf8(entry);
  return utf8 != nullptr ? utf8 : raw != nullptr ? raw : "data";
}

// A file's first members read before its verdict, while its own scan ran on the helper,
// and where reading stopped: at a member still to be dealt with (joined), or past the
// last with the next header's answer (rc).
struct ReadAhead {
  bool started = false;
  std::optional<Batch> batch;
  struct archive_entry* entry = nullptr;
  Joined joined = Joined::kYes;
  std::string name;                  // of the member that did not join
  std::unique_ptr<MemberData> data;  // and its bytes
  bool atHeader = false;
  int rc = ARCHIVE_OK;
};

// Reads members into the first batch up to where the walk would first call back.
void ReadFirstBatch(Walk& walk, Opened& container, struct archive_entry* entry, ReadAhead& ahead) {
  const Plugin* vfs = VfsPlugin(walk);
  if (vfs == nullptr || container.archive == nullptr || container.atEnd) return;
  ahead.started = true;
  ahead.batch.emplace(*vfs);
  for (;;) {
    ahead.entry = entry;
    if (IsMemberFile(entry)) {
      ahead.name = MemberName(entry);
      ahead.joined = ReadIntoBatch(walk, container, *ahead.batch, ahead.name, entry, ahead.data);
      if (ahead.joined != Joined::kYes) return;
    }
    ahead.rc = NextHeader(container, &entry);
    if (ahead.rc != ARCHIVE_OK && ahead.rc != ARCHIVE_WARN) {
      ahead.entry = entry;
      ahead.atHeader = true;
      return;
    }
  }
}

void Walk_(Walk& walk, Opened& container, LurcaObjectDescriptor& parent, struct archive_entry* first, int depth,
           ReadAhead* ahead) {
  const Level level{container, parent, depth, PathOfParent(parent)};
  if (container.archive != nullptr) {
    if (container.atEnd) return;
    std::optional<Batch> batch;
    struct archive_entry* entry = first;
    int rc = ARCHIVE_OK;
    bool haveRc = false;  // rc is the answer for the next header, read already
    if (ahead != nullptr && ahead->started) {
      batch.emplace(std::move(*ahead->batch));
      entry = ahead->entry;
      if (!ahead->atHeader) {
        AfterRead(walk, level, *batch, ahead->joined, ahead->name, ahead->data.get());
        ahead->rc = NextHeader(container, &entry);
      }
      rc = ahead->rc;
      haveRc = true;
    } else if (const Plugin* vfs = VfsPlugin(walk)) {
      batch.emplace(*vfs);
    }
    for (;;) {
      if (!haveRc) {
        if (walk.stopped) {
          if (batch) FlushBatch(walk, level, *batch);
          return;
        }
        if (IsMemberFile(entry)) {
          std::string name = MemberName(entry);
          if (batch)
            BatchMember(walk, level, *batch, std::move(name), entry);
          else
            ScanMember(walk, level, name, entry);
        }
        rc = NextHeader(container, &entry);
      }
      haveRc = false;
      if (batch && (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)) FlushBatch(walk, level, *batch);
      if (rc == ARCHIVE_EOF) return;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
        // The rest of the container cannot be read: it is reported, never passed as clean.
        LurcaObjectDescriptor broken = parent;
        broken.stop = 0;
        DirectVerdict(walk, broken,
                      archive_read_has_encrypted_entries(container.archive) > 0 ? LURCA_RC_ENCRYPTED_OBJECT
                                                                                : LURCA_RC_CORRUPTED_OBJECT);
        return;
      }
    }
  }
  const Plugin& p = *container.plugin;
  for (std::uint32_t i = 0; i < container.context.itemCount && !walk.stopped; ++i) {
    const char16_t* current = container.context.currentName;
    std::string name = current != nullptr ? platform::Utf16ToUtf8(std::u16string_view(current)) : std::string();
    if (name.empty()) name = "member" + std::to_string(i);
    ScanMember(walk, level, name, nullptr);
    if (!p.readMovesOn && p.nextItem(&container.context) != STAT_OK) break;
    if (p.readMovesOn && container.context.currentIndex >= container.context.itemCount) break;
  }
}

}  // namespace

struct OpenedAhead {
  Walk walk;                          // first: the rest holds its plug-ins
  std::unique_ptr<Opened> container;  // null when the file is none
  struct archive_entry* first = nullptr;
  ReadAhead read;
};

void OpenedAheadEnd::operator()(OpenedAhead* opened) const { delete opened; }

OpenedAheadPtr OpenContainerAhead(const ContainerFile& file, const ObjectScan& scan) {
  OpenedAheadPtr opened(new OpenedAhead);
  Walk& walk = opened->walk;
  walk.scan = &scan;
  walk.plugins = CurrentPlugins();
  // A buffer request's bytes are opened as memory, a file's through its stream.
  opened->container =
      Open(walk,
           file.file != nullptr ? Source{.file = file}
                                : Source{.data = file.bytes.data(), .size = file.bytes.size(), .file = {}},
           &opened->first);
  return opened;
}

void ReadMembersAhead(OpenedAhead& opened) {
  if (opened.container != nullptr && opened.container->limit == 0)
    ReadFirstBatch(opened.walk, *opened.container, opened.first, opened.read);
}

void WalkContainer(LurcaObjectRequest& request, LurcaObjectDescriptor& object, const ContainerFile& file,
                   const ObjectScan& scan, OpenedAhead* opened) {
  Walk local;
  Walk& walk = opened != nullptr ? opened->walk : local;
  walk.request = &request;
  walk.scan = &scan;
  struct archive_entry* first = nullptr;
  std::unique_ptr<Opened> container;
  if (opened != nullptr) {
    container = std::move(opened->container);
    first = opened->first;
  } else {
    walk.plugins = CurrentPlugins();
    const auto* data = static_cast<const std::uint8_t*>(request.data);
    const bool byFile = file.file != nullptr;
    container =
        Open(walk, Source{.data = byFile ? nullptr : data, .size = byFile ? 0 : request.dataLength, .file = file},
             &first);
  }
  if (container == nullptr) return;
  if (container->limit != 0) {
    // Refused at a bound: reported, never passed as clean.
    LurcaObjectDescriptor refused = object;
    refused.stop = 0;
    refused.archiveType = static_cast<std::int16_t>(container->formatId);
    DirectVerdict(walk, refused, container->limit);
    return;
  }
  object.stop = 0;
  object.flags |= LURCA_DESC_CONTAINER;
  object.archiveType = static_cast<std::int16_t>(container->formatId);
  request.dispositionCallback(LURCA_PHASE_CONTAINER, &object);
  if (object.stop != 0) return;
  Walk_(walk, *container, object, first, 1, opened != nullptr ? &opened->read : nullptr);
}

}  // namespace lurca
