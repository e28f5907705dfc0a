// The archive benchmarks' peer: one process that opens each archive named on its command
// line with libarchive and reads every member into memory, as a scan must before it looks
// at a member. Exit status 0 when every archive was read to its end.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char> member;
  unsigned long long sum = 0;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    struct archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    if (archive_read_open_filename(a, argv[i], 1 << 16) != ARCHIVE_OK) {
      std::fprintf(stderr, "%s: %s\n", argv[i], archive_error_string(a));
      status = 1;
      archive_read_free(a);
      continue;
    }
    struct archive_entry* e = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      member.resize(archive_entry_size_is_set(e) ? static_cast<std::size_t>(archive_entry_size(e)) : 0);
      if (member.empty()) member.resize(1 << 16);
      la_ssize_t got = 0;
      while ((got = archive_read_data(a, member.data(), member.size())) > 0)
        sum += static_cast<unsigned char>(member[0]);
      if (got < 0) rc = ARCHIVE_FATAL;
      if (rc != ARCHIVE_OK) break;
    }
    if (rc != ARCHIVE_EOF) {
      std::fprintf(stderr, "%s: %s\n", argv[i], archive_error_string(a));
      status = 1;
    }
    archive_read_free(a);
  }
  // Keeps the reads from being left out.
  return status != 0 ? status : static_cast<int>(sum & 0);
}
