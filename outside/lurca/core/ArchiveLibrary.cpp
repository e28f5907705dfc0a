// libarchive, bound when the core first opens a container with it rather than when the
// core is loaded: with the XML and Unicode libraries it pulls in, its loading costs more
// than the rest of a start-up on an empty folder. The core calls the functions below by
// libarchive's own names; each forwards to the library's, found by its name under the
// same search its link would have given it.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <mutex>

namespace {

struct ArchiveCalls {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_gzip) filter_gzip = nullptr;
  decltype(&::archive_read_support_filter_bzip2) filter_bzip2 = nullptr;
  decltype(&::archive_read_support_filter_xz) filter_xz = nullptr;
  decltype(&::archive_read_support_filter_lzma) filter_lzma = nullptr;
  decltype(&::archive_read_support_filter_compress) filter_compress = nullptr;
  decltype(&::archive_read_support_filter_zstd) filter_zstd = nullptr;
  decltype(&::archive_read_support_filter_lzip) filter_lzip = nullptr;
  decltype(&::archive_read_support_format_zip) format_zip = nullptr;
  decltype(&::archive_read_support_format_tar) format_tar = nullptr;
  decltype(&::archive_read_support_format_7zip) format_7zip = nullptr;
  decltype(&::archive_read_support_format_rar) format_rar = nullptr;
  decltype(&::archive_read_support_format_rar5) format_rar5 = nullptr;
  decltype(&::archive_read_support_format_raw) format_raw = nullptr;
  decltype(&::archive_read_support_format_cab) format_cab = nullptr;
  decltype(&::archive_read_support_format_empty) format_empty = nullptr;
  decltype(&::archive_read_set_callback_data) set_callback_data = nullptr;
  decltype(&::archive_read_set_read_callback) set_read_callback = nullptr;
  decltype(&::archive_read_set_skip_callback) set_skip_callback = nullptr;
  decltype(&::archive_read_set_seek_callback) set_seek_callback = nullptr;
  decltype(&::archive_read_open1) open1 = nullptr;
  decltype(&::archive_read_next_header) next_header = nullptr;
  decltype(&::archive_read_data_block) read_data_block = nullptr;
  decltype(&::archive_read_has_encrypted_entries) has_encrypted = nullptr;
  decltype(&::archive_format) format = nullptr;
  decltype(&::archive_filter_count) filter_count = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_is_data_encrypted) entry_data_encrypted = nullptr;
  decltype(&::archive_entry_is_metadata_encrypted) entry_metadata_encrypted = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
  decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
};

template <typename F>
bool BindArchiveCall(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(::dlsym(library, name));
  return to != nullptr;
}

// The library's calls, bound once by the first thread to ask; null when it cannot be
// loaded, and then no container libarchive reads is opened.
const ArchiveCalls* TheArchiveCalls() {
  static std::once_flag once;
  static ArchiveCalls calls;
  static bool bound = false;
  std::call_once(once, [] {
    void* library = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    ArchiveCalls& c = calls;
    bound = BindArchiveCall(library, "archive_read_new", c.read_new) &&
            BindArchiveCall(library, "archive_read_free", c.read_free) &&
            BindArchiveCall(library, "archive_read_support_filter_gzip", c.filter_gzip) &&
            BindArchiveCall(library, "archive_read_support_filter_bzip2", c.filter_bzip2) &&
            BindArchiveCall(library, "archive_read_support_filter_xz", c.filter_xz) &&
            BindArchiveCall(library, "archive_read_support_filter_lzma", c.filter_lzma) &&
            BindArchiveCall(library, "archive_read_support_filter_compress", c.filter_compress) &&
            BindArchiveCall(library, "archive_read_support_filter_zstd", c.filter_zstd) &&
            BindArchiveCall(library, "archive_read_support_filter_lzip", c.filter_lzip) &&
            BindArchiveCall(library, "archive_read_support_format_zip", c.format_zip) &&
            BindArchiveCall(library, "archive_read_support_format_tar", c.format_tar) &&
            BindArchiveCall(library, "archive_read_support_format_7zip", c.format_7zip) &&
            BindArchiveCall(library, "archive_read_support_format_rar", c.format_rar) &&
            BindArchiveCall(library, "archive_read_support_format_rar5", c.format_rar5) &&
            BindArchiveCall(library, "archive_read_support_format_raw", c.format_raw) &&
            BindArchiveCall(library, "archive_read_support_format_cab", c.format_cab) &&
            BindArchiveCall(library, "archive_read_support_format_empty", c.format_empty) &&
            BindArchiveCall(library, "archive_read_set_callback_data", c.set_callback_data) &&
            BindArchiveCall(library, "archive_read_set_read_callback", c.set_read_callback) &&
            BindArchiveCall(library, "archive_read_set_skip_callback", c.set_skip_callback) &&
            BindArchiveCall(library, "archive_read_set_seek_callback", c.set_seek_callback) &&
            BindArchiveCall(library, "archive_read_open1", c.open1) &&
            BindArchiveCall(library, "archive_read_next_header", c.next_header) &&
            BindArchiveCall(library, "archive_read_data_block", c.read_data_block) &&
            BindArchiveCall(library, "archive_read_has_encrypted_entries", c.has_encrypted) &&
            BindArchiveCall(library, "archive_format", c.format) &&
            BindArchiveCall(library, "archive_filter_count", c.filter_count) &&
            BindArchiveCall(library, "archive_entry_filetype", c.entry_filetype) &&
            BindArchiveCall(library, "archive_entry_is_data_encrypted", c.entry_data_encrypted) &&
            BindArchiveCall(library, "archive_entry_is_metadata_encrypted", c.entry_metadata_encrypted) &&
            BindArchiveCall(library, "archive_entry_pathname", c.entry_pathname) &&
            BindArchiveCall(library, "archive_entry_pathname_utf8", c.entry_pathname_utf8) &&
            BindArchiveCall(library, "archive_entry_size", c.entry_size) &&
            BindArchiveCall(library, "archive_entry_size_is_set", c.entry_size_is_set);
    // Kept loaded for the process's life, as its link would have kept it.
  });
  return bound ? &calls : nullptr;
}

// Every reader comes from archive_read_new, which fails when the library is missing: the
// other calls are made only with what a bound library gave.
const ArchiveCalls& BoundArchiveCalls() { return *TheArchiveCalls(); }

}  // namespace

extern "C" {

struct archive* archive_read_new() {
  const ArchiveCalls* c = TheArchiveCalls();
  return c != nullptr ? c->read_new() : nullptr;
}
int archive_read_free(struct archive* a) { return BoundArchiveCalls().read_free(a); }
int archive_read_support_filter_gzip(struct archive* a) { return BoundArchiveCalls().filter_gzip(a); }
int archive_read_support_filter_bzip2(struct archive* a) { return BoundArchiveCalls().filter_bzip2(a); }
int archive_read_support_filter_xz(struct archive* a) { return BoundArchiveCalls().filter_xz(a); }
int archive_read_support_filter_lzma(struct archive* a) { return BoundArchiveCalls().filter_lzma(a); }
int archive_read_support_filter_compress(struct archive* a) { return BoundArchiveCalls().filter_compress(a); }
int archive_read_support_filter_zstd(struct archive* a) { return BoundArchiveCalls().filter_zstd(a); }
int archive_read_support_filter_lzip(struct archive* a) { return BoundArchiveCalls().filter_lzip(a); }
int archive_read_support_format_zip(struct archive* a) { return BoundArchiveCalls().format_zip(a); }
int archive_read_support_format_tar(struct archive* a) { return BoundArchiveCalls().format_tar(a); }
int archive_read_support_format_7zip(struct archive* a) { return BoundArchiveCalls().format_7zip(a); }
int archive_read_support_format_rar(struct archive* a) { return BoundArchiveCalls().format_rar(a); }
int archive_read_support_format_rar5(struct archive* a) { return BoundArchiveCalls().format_rar5(a); }
int archive_read_support_format_raw(struct archive* a) { return BoundArchiveCalls().format_raw(a); }
int archive_read_support_format_cab(struct archive* a) { return BoundArchiveCalls().format_cab(a); }
int archive_read_support_format_empty(struct archive* a) { return BoundArchiveCalls().format_empty(a); }
int archive_read_set_callback_data(struct archive* a, void* client) {
  return BoundArchiveCalls().set_callback_data(a, client);
}
int archive_read_set_read_callback(struct archive* a, archive_read_callback* read) {
  return BoundArchiveCalls().set_read_callback(a, read);
}
int archive_read_set_skip_callback(struct archive* a, archive_skip_callback* skip) {
  return BoundArchiveCalls().set_skip_callback(a, skip);
}
int archive_read_set_seek_callback(struct archive* a, archive_seek_callback* seek) {
  return BoundArchiveCalls().set_seek_callback(a, seek);
}
int archive_read_open1(struct archive* a) { return BoundArchiveCalls().open1(a); }
int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
  return BoundArchiveCalls().next_header(a, entry);
}
int archive_read_data_block(struct archive* a, const void** block, size_t* size, la_int64_t* offset) {
  return BoundArchiveCalls().read_data_block(a, block, size, offset);
}
int archive_read_has_encrypted_entries(struct archive* a) { return BoundArchiveCalls().has_encrypted(a); }
int archive_format(struct archive* a) { return BoundArchiveCalls().format(a); }
int archive_filter_count(struct archive* a) { return BoundArchiveCalls().filter_count(a); }
__LA_MODE_T archive_entry_filetype(struct archive_entry* e) { return BoundArchiveCalls().entry_filetype(e); }
int archive_entry_is_data_encrypted(struct archive_entry* e) { return BoundArchiveCalls().entry_data_encrypted(e); }
int archive_entry_is_metadata_encrypted(struct archive_entry* e) {
  return BoundArchiveCalls().entry_metadata_encrypted(e);
}
const char* archive_entry_pathname(struct archive_entry* e) { return BoundArchiveCalls().entry_pathname(e); }
const char* archive_entry_pathname_utf8(struct archive_entry* e) { return BoundArchiveCalls().entry_pathname_utf8(e); }
la_int64_t archive_entry_size(struct archive_entry* e) { return BoundArchiveCalls().entry_size(e); }
int archive_entry_size_is_set(struct archive_entry* e) { return BoundArchiveCalls().entry_size_is_set(e); }

}  // extern "C"
