#include "MatcherLibrary.h"

#include <dlfcn.h>
#include <hs.h>

#include <mutex>

namespace {

struct MatcherCalls {
  decltype(&::hs_compile_ext_multi) compile_ext_multi = nullptr;
  decltype(&::hs_free_compile_error) free_compile_error = nullptr;
  decltype(&::hs_serialize_database) serialize_database = nullptr;
  decltype(&::hs_deserialize_database) deserialize_database = nullptr;
  decltype(&::hs_free_database) free_database = nullptr;
  decltype(&::hs_alloc_scratch) alloc_scratch = nullptr;
  decltype(&::hs_clone_scratch) clone_scratch = nullptr;
  decltype(&::hs_free_scratch) free_scratch = nullptr;
  decltype(&::hs_scan) scan = nullptr;
  decltype(&::hs_open_stream) open_stream = nullptr;
  decltype(&::hs_scan_stream) scan_stream = nullptr;
  decltype(&::hs_close_stream) close_stream = nullptr;
};

template <typename F>
bool Bind(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(::dlsym(library, name));
  return to != nullptr;
}

struct Binding {
  MatcherCalls calls;
  bool bound = false;
  std::string error;
};

// Bound once by the first thread to ask, and kept for the process's life, as its link
// would have kept it.
const Binding& TheBinding() {
  static std::once_flag once;
  static Binding binding;
  std::call_once(once, [] {
    void* library = ::dlopen("libhs.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      binding.error = std::string("cannot load the pattern matcher library: ") + (why != nullptr ? why : "unknown");
      return;
    }
    MatcherCalls& c = binding.calls;
    binding.bound =
        Bind(library, "hs_compile_ext_multi", c.compile_ext_multi) &&
        Bind(library, "hs_free_compile_error", c.free_compile_error) &&
        Bind(library, "hs_serialize_database", c.serialize_database) &&
        Bind(library, "hs_deserialize_database", c.deserialize_database) &&
        Bind(library, "hs_free_database", c.free_database) && Bind(library, "hs_alloc_scratch", c.alloc_scratch) &&
        Bind(library, "hs_clone_scratch", c.clone_scratch) && Bind(library, "hs_free_scratch", c.free_scratch) &&
        Bind(library, "hs_scan", c.scan) && Bind(library, "hs_open_stream", c.open_stream) &&
        Bind(library, "hs_scan_stream", c.scan_stream) && Bind(library, "hs_close_stream", c.close_stream);
    if (!binding.bound) binding.error = "the pattern matcher library lacks a call the core needs";
  });
  return binding;
}

const MatcherCalls* Calls() {
  const Binding& b = TheBinding();
  return b.bound ? &b.calls : nullptr;
}

}  // namespace

namespace lurca {

bool MatcherLibraryBound(std::string& error) {
  const Binding& b = TheBinding();
  if (!b.bound) error = b.error;
  return b.bound;
}

}  // namespace lurca

// Databases, scratch spaces and streams come only from a bound library; the calls that
// make them fail when it is not there, so the others always find it.
extern "C" {

hs_error_t hs_compile_ext_multi(const char* const* expressions, const unsigned* flags, const unsigned* ids,
                                const hs_expr_ext_t* const* ext, unsigned elements, unsigned mode,
                                const hs_platform_info_t* platform, hs_database_t** db, hs_compile_error_t** error) {
  const MatcherCalls* c = Calls();
  if (c == nullptr) {
    if (error != nullptr) *error = nullptr;
    return HS_INVALID;
  }
  return c->compile_ext_multi(expressions, flags, ids, ext, elements, mode, platform, db, error);
}

hs_error_t hs_free_compile_error(hs_compile_error_t* error) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? (error == nullptr ? HS_SUCCESS : HS_INVALID) : c->free_compile_error(error);
}

hs_error_t hs_serialize_database(const hs_database_t* db, char** bytes, size_t* length) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->serialize_database(db, bytes, length);
}

hs_error_t hs_deserialize_database(const char* bytes, const size_t length, hs_database_t** db) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->deserialize_database(bytes, length, db);
}

hs_error_t hs_free_database(hs_database_t* db) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->free_database(db);
}

hs_error_t hs_alloc_scratch(const hs_database_t* db, hs_scratch_t** scratch) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->alloc_scratch(db, scratch);
}

hs_error_t hs_clone_scratch(const hs_scratch_t* src, hs_scratch_t** dest) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->clone_scratch(src, dest);
}

hs_error_t hs_free_scratch(hs_scratch_t* scratch) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->free_scratch(scratch);
}

hs_error_t hs_scan(const hs_database_t* db, const char* data, unsigned length, unsigned flags, hs_scratch_t* scratch,
                   match_event_handler onEvent, void* context) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->scan(db, data, length, flags, scratch, onEvent, context);
}

hs_error_t hs_open_stream(const hs_database_t* db, unsigned flags, hs_stream_t** stream) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->open_stream(db, flags, stream);
}

hs_error_t hs_scan_stream(hs_stream_t* id, const char* data, unsigned length, unsigned flags, hs_scratch_t* scratch,
                          match_event_handler onEvent, void* context) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->scan_stream(id, data, length, flags, scratch, onEvent, context);
}

hs_error_t hs_close_stream(hs_stream_t* id, hs_scratch_t* scratch, match_event_handler onEvent, void* context) {
  const MatcherCalls* c = Calls();
  return c == nullptr ? HS_INVALID : c->close_stream(id, scratch, onEvent, context);
}

}  // extern "C"
