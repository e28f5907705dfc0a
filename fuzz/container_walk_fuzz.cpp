// Hostile containers through the core's walk: any bytes, scanned as a buffer by a started
// core with the disk-image plug-in in its folder. Every member verdict names a member of
// its parent, and no walk goes deeper than the bound. No member is clean unread, and a
// container the archive library reads a member of whole is never clean with no member.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "LurcaEvents.h"
#include "outside/lurca/core/ContainerLimits.h"
#include "outside/lurca/tests/LurcaTestKit.h"

extern "C" unsigned char lurcaEventDispatcher(int event, void* block);

namespace {

bool StartCore() {
  char folder[] = "/tmp/hw-container-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  const std::string root = folder;
  std::filesystem::create_directories(root + "/c/Temp");
  std::ofstream(root + "/drives") << "C: " << root << "/c\n";
  std::ofstream(root + "/profile") << "[environment]\nTEMP = C:\\Temp\n";
  setenv("HARROWIND_MACHINE", root.c_str(), 1);
  static std::string machine = root;
  lurca::testkit::WriteDefinitionsFolder(root + "/c/Defs", lurca::testkit::SampleDefinitions());
  std::filesystem::copy_file(DISKIMAGE_LIBRARY, root + "/c/Defs/libdiskimage.so");
  LurcaStartupBlock block{};
  block.size = sizeof block;
  block.three = 3;
  block.coreFolder = u"C:\\Defs";
  const bool started = lurcaEventDispatcher(LURCA_EV_STARTUP, &block) != 0;
  // Registered after the core's first call, so it runs before the core's statics end.
  std::atexit([] {
    lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(machine, ignored);
  });
  return started;
}

int Depth(const LurcaObjectDescriptor* d) {
  int depth = 0;
  for (; d->parent != nullptr; d = d->parent) ++depth;
  return depth;
}

// The member whose bytes were last checksummed (phase 4): a member is read before it is judged.
std::u16string tChecksummed;
// What the walk of one input said: its members' verdicts, and the object's own.
int tMemberVerdicts = 0;
int tObjectVerdict = -1;

// Members with bytes that the archive library, with the formats and filters the core hands
// it, reads to their end without an error.
int WholeMembers(const std::uint8_t* data, std::size_t size) {
  archive* reader = archive_read_new();
  if (reader == nullptr) return 0;
  for (auto* support :
       {&archive_read_support_filter_gzip, &archive_read_support_filter_bzip2, &archive_read_support_filter_xz,
        &archive_read_support_filter_lzma, &archive_read_support_filter_compress, &archive_read_support_filter_zstd,
        &archive_read_support_filter_lzip, &archive_read_support_format_zip, &archive_read_support_format_tar,
        &archive_read_support_format_7zip, &archive_read_support_format_rar, &archive_read_support_format_rar5,
        &archive_read_support_format_cab}) {
    support(reader);
  }
  int whole = 0;
  if (archive_read_open_memory(reader, data, size) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    char buffer[16384];
    // A few members tell; the core's own member bound lies far above.
    for (int n = 0; n < 16 && archive_read_next_header(reader, &entry) == ARCHIVE_OK; ++n) {
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      la_ssize_t got = 0;
      std::int64_t read = 0;
      while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) read += got;
      if (got < 0) break;
      if (read > 0) ++whole;
    }
  }
  archive_read_free(reader);
  return whole;
}

void Check(int phase, LurcaObjectDescriptor* d) {
  if (d->parent != nullptr) {
    if (d->memberName == nullptr || d->fullPath == nullptr) std::abort();
    if (Depth(d) > lurca::limits::kMaxDepth) std::abort();
    if (phase == LURCA_PHASE_VERDICT && d->disposition == LURCA_RC_THREAT_FOUND) std::abort();
    if (phase == LURCA_PHASE_CRC32) tChecksummed = d->fullPath;
    // Never clean without its bytes read: a verdict of no threat follows its own checksum.
    if (phase == LURCA_PHASE_VERDICT && d->disposition == LURCA_RC_NO_THREAT && tChecksummed != d->fullPath)
      std::abort();
    if (phase == LURCA_PHASE_VERDICT) ++tMemberVerdicts;
  } else if (phase == LURCA_PHASE_VERDICT) {
    tObjectVerdict = static_cast<int>(d->disposition);
  }
  d->stop = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartCore();
  if (!started) std::abort();
  if (size == 0) return 0;
  LurcaObjectRequest request{};
  request.size = sizeof request;
  request.flags = LURCA_OBJ_MEMORY_BUFFER;
  request.data = data;
  request.dataLength = static_cast<std::uint32_t>(size);
  request.objectName = u"C:\\fuzzed";
  request.dispositionCallback = &Check;
  tMemberVerdicts = 0;
  tObjectVerdict = -1;
  lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &request);
  // Clean with no member while a member could be read whole: bytes the scan never read.
  if (tObjectVerdict == LURCA_RC_NO_THREAT && tMemberVerdicts == 0 && WholeMembers(data, size) > 0) std::abort();
  return 0;
}
