#include "bench/MixedContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "bench/GeneratedTree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLibraries = 16;
constexpr std::size_t kSmallestLibrary = 128 * 1024;
constexpr std::size_t kLargestLibrary = 16u << 20;
constexpr std::size_t kPoolBytes = 64u << 20;

constexpr std::array<std::string_view, 48> kWords = {
    "the",    "of",      "and",   "to",      "in",      "is",     "for",    "that",    "with",   "on",
    "file",   "folder",  "scan",  "report",  "meeting", "budget", "draft",  "version", "return", "value",
    "int",    "const",   "class", "include", "static",  "void",   "string", "config",  "server", "client",
    "user",   "account", "date",  "total",   "invoice", "page",   "table",  "result",  "error",  "warning",
    "update", "monday",  "march", "project", "notes",   "list",   "item",   "end"};

// The whole of a regular file reached without following a link; empty when it cannot be read.
std::string ReadRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

MixedContent::MixedContent(std::uint64_t seed, const std::string& libraryFolder) {
  std::vector<std::string> candidates;
  std::error_code error;
  for (fs::directory_iterator it(libraryFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find(".so") == std::string::npos || !it->is_regular_file(error) || it->is_symlink(error)) continue;
    const auto size = it->file_size(error);
    if (!error && size >= kSmallestLibrary && size <= kLargestLibrary) candidates.push_back(it->path().string());
  }
  // Directory order differs from one file system to the next; the seed's choice must not.
  std::sort(candidates.begin(), candidates.end());
  std::mt19937_64 rng(seed);
  std::shuffle(candidates.begin(), candidates.end(), rng);
  std::size_t pool = 0;
  for (const std::string& path : candidates) {
    if (libraries_.size() == kLibraries || pool >= kPoolBytes) break;
    std::string bytes = ReadRegular(path);
    if (bytes.size() < kSmallestLibrary) continue;
    pool += bytes.size();
    names_.push_back(path);
    libraries_.push_back(std::move(bytes));
  }
  if (libraries_.empty()) {
    std::fprintf(stderr, "no shared library of %zu KiB to %zu MiB could be read in %s\n", kSmallestLibrary / 1024,
                 kLargestLibrary >> 20, libraryFolder.c_str());
    std::abort();
  }
}

MixedContent::Kind MixedContent::Fill(std::string& out, std::size_t size, std::mt19937_64& rng) const {
  const auto draw = rng() % 10;
  if (draw < 4) {
    FillText(out, size, rng);
    return Kind::kText;
  }
  if (draw < 7) {
    FillLibrary(out, size, rng);
    return Kind::kLibrary;
  }
  FillRandom(out, size, rng);
  return Kind::kRandom;
}

void MixedContent::FillText(std::string& out, std::size_t size, std::mt19937_64& rng) const {
  out.clear();
  out.reserve(size + 16);
  while (out.size() < size) {
    const auto words = 4 + rng() % 11;
    for (std::uint64_t w = 0; w < words; ++w) {
      const std::uint64_t r = rng();
      if (w > 0) out += ' ';
      if (r % 16 == 0)
        out += std::to_string(r >> 40);
      else
        out += kWords[(r >> 8) % kWords.size()];
    }
    out += '\n';
  }
  out.resize(size);
}

void MixedContent::FillLibrary(std::string& out, std::size_t size, std::mt19937_64& rng) const {
  out.clear();
  out.reserve(size);
  while (out.size() < size) {
    const std::string& library = libraries_[rng() % libraries_.size()];
    const std::size_t offset = rng() % library.size();
    const std::size_t take = std::min(size - out.size(), library.size() - offset);
    out.append(library, offset, take);
  }
}
