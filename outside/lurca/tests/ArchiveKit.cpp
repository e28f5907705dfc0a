#include "ArchiveKit.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace lurca::testkit {
namespace {

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A rar block: its checksum (the low half of the CRC of what follows it), then the rest.
std::string RarBlock(const std::string& rest) { return Le(Crc32(rest) & 0xFFFF, 2) + rest; }

la_ssize_t Append(struct archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string MakeArchive(ArchiveKind kind, const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  switch (kind) {
    case ArchiveKind::Zip: archive_write_set_format_zip(a); break;
    case ArchiveKind::StoredZip:
      archive_write_set_format_zip(a);
      archive_write_set_options(a, "zip:compression=store");
      break;
    case ArchiveKind::EncryptedZip:
      archive_write_set_format_zip(a);
      archive_write_set_options(a, "zip:encryption=zipcrypt");
      archive_write_set_passphrase(a, "secret");
      break;
    case ArchiveKind::Tar: archive_write_set_format_pax_restricted(a); break;
    case ArchiveKind::TarGz:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
      break;
    case ArchiveKind::Gzip:
      archive_write_set_format_raw(a);
      archive_write_add_filter_gzip(a);
      break;
    case ArchiveKind::SevenZip: archive_write_set_format_7zip(a); break;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, &Append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& [name, content] : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    for (std::size_t at = 0; at < content.size();) {
      const la_ssize_t n = archive_write_data(a, content.data() + at, content.size() - at);
      if (n <= 0) throw std::runtime_error(archive_error_string(a));
      at += static_cast<std::size_t>(n);
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string MakeZeroZip(const std::string& name, unsigned long long size) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, &Append, nullptr);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  archive_write_header(a, e);
  const std::string zeros(1 << 20, '\0');
  for (unsigned long long at = 0; at < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(zeros.size(), size - at));
    at += static_cast<unsigned long long>(archive_write_data(a, zeros.data(), n));
  }
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string MakeStoredRar(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out("Rar!\x1A\x07\x00", 7);
  out += RarBlock(std::string("\x73\x00\x00", 3) + Le(13, 2) + Le(0, 2) + Le(0, 4));
  for (const auto& [name, content] : members) {
    // Type 0x74, flags 0x8000 (the data follows), stored (0x30), made for version 2.0.
    const std::string fields = Le(content.size(), 4) + Le(content.size(), 4) + Le(0, 1) + Le(Crc32(content), 4) +
                               Le(0x58210000, 4) + Le(20, 1) + Le(0x30, 1) + Le(name.size(), 2) + Le(0x20, 4) + name;
    out += RarBlock(std::string("\x74\x00\x80", 3) + Le(7 + fields.size(), 2) + fields) + content;
  }
  out += RarBlock(std::string("\x7B\x00\x40", 3) + Le(7, 2));
  return out;
}

std::string MakeStoredCab(const std::vector<std::pair<std::string, std::string>>& members) {
  constexpr std::size_t kBlock = 32768;
  std::string all, files;
  for (const auto& [name, content] : members) {
    files +=
        Le(content.size(), 4) + Le(all.size(), 4) + Le(0, 2) + Le(0x5821, 2) + Le(0, 2) + Le(0x20, 2) + name + '\0';
    all += content;
  }
  std::string blocks;
  std::size_t count = 0;
  for (std::size_t at = 0; at < all.size() || count == 0; at += kBlock, ++count) {
    const std::string piece = all.substr(std::min(at, all.size()), kBlock);
    // A checksum of zero is not checked.
    blocks += Le(0, 4) + Le(piece.size(), 2) + Le(piece.size(), 2) + piece;
  }
  const std::size_t filesAt = 36 + 8;
  const std::size_t dataAt = filesAt + files.size();
  const std::string header = "MSCF" + Le(0, 4) + Le(dataAt + blocks.size(), 4) + Le(0, 4) + Le(filesAt, 4) + Le(0, 4) +
                             Le(3, 1) + Le(1, 1) + Le(1, 2) + Le(members.size(), 2) + Le(0, 2) + Le(84, 2) + Le(0, 2);
  const std::string folder = Le(dataAt, 4) + Le(count, 2) + Le(0, 2);
  return header + folder + files + blocks;
}

}  // namespace lurca::testkit
