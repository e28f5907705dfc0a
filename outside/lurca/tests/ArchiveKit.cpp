#include "ArchiveKit.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <stdexcept>

namespace lurca::testkit {
namespace {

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

}  // namespace lurca::testkit
