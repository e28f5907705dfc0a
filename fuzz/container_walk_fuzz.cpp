// Hostile containers through the core's walk: any bytes, scanned as a buffer by a started
// core with the plug-ins in its folder. Every member verdict names a member of its parent,
// and no walk goes deeper than the bound. No member is clean unread, and no container is
// clean with no member: not one the archive library reads a member of whole, not one the
// installer or mail probe accepts, not a compound document that holds an object.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CompoundFile.h"
#include "LurcaEvents.h"
#include "outside/lurca/core/ContainerLimits.h"
#include "outside/lurca/core/InstallerMailProbes.h"
#include "outside/lurca/core/SelfExtractors.h"
#include "outside/lurca/tests/LurcaTestKit.h"
#include "plugins/ArchPlugin.h"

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
  for (const char* library : {DISKIMAGE_LIBRARY, SETUPUNPACK_LIBRARY, MIMESPLIT_LIBRARY, DOCSPLIT_LIBRARY,
                              PKGSTREAMS_LIBRARY, VFSWALK_LIBRARY})
    std::filesystem::copy_file(library, root + "/c/Defs/" + std::filesystem::path(library).filename().string());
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
// What the walk of one input said: its members' verdicts, the members it came to, and the
// object's own verdict.
int tMemberVerdicts = 0;
int tMembersMet = 0;
int tObjectVerdict = -1;

// Members with bytes that the archive library, with the formats and filters the core hands
// it, reads to their end without an error.
int WholeMembers(const std::uint8_t* data, std::size_t size) {
  // A program's bytes are not searched for an archive: a 7z, rar or cabinet is read from where
  // its headers put the end of its image, a zip by its central directory, as the core reads a
  // self-extractor.
  const bool program = size >= 4 && (std::memcmp(data, "MZ", 2) == 0 || std::memcmp(data,
                                                                                    "\x7F"
                                                                                    "ELF",
                                                                                    4) == 0);
  std::uint64_t behind = 0;
  if (program) {
    behind = lurca::ArchiveBehindProgram(
        [&](std::uint64_t at, void* into, std::size_t n) -> std::size_t {
          if (at >= size) return 0;
          const std::size_t count = std::min<std::size_t>(n, static_cast<std::size_t>(size - at));
          std::memcpy(into, data + at, count);
          return count;
        },
        size);
    data += behind;
    size -= static_cast<std::size_t>(behind);
  }
  archive* reader = archive_read_new();
  if (reader == nullptr) return 0;
  if (program && behind == 0) {
    archive_read_support_format_zip(reader);
  } else {
    for (auto* support :
         {&archive_read_support_filter_gzip, &archive_read_support_filter_bzip2, &archive_read_support_filter_xz,
          &archive_read_support_filter_lzma, &archive_read_support_filter_compress, &archive_read_support_filter_zstd,
          &archive_read_support_filter_lzip, &archive_read_support_format_zip, &archive_read_support_format_tar,
          &archive_read_support_format_7zip, &archive_read_support_format_rar, &archive_read_support_format_rar5,
          &archive_read_support_format_cab}) {
      support(reader);
    }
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

// Whether a plug-in must give the bytes members or a reason: the installer or mail probe
// accepts them, or they are a compound file for documents that holds an Ole10Native
// stream (docsplit reads every one, wherever it lies).
bool PlugInContainer(const std::uint8_t* data, std::size_t size) {
  if (lurca::ProbeContentKind(FILETYPE_NSIS, data, size, nullptr) ||
      lurca::ProbeContentKind(FILETYPE_EMAIL, data, size, nullptr))
    return true;
  if (!lurca::cfb::HasSignature(data, size) || size > lurca::limits::kMaxCompoundFile) return false;
  lurca::cfb::CompoundFile file;
  if (!file.Open({data, data + size})) return false;
  const std::uint8_t* id = file.entries()[0].classId;
  if ((id[0] == 0x84 || id[0] == 0x86 || id[0] == 0x82) && id[1] == 0x10) return false;  // an installer's
  for (const lurca::cfb::DirEntry& e : file.entries()) {
    std::u16string_view name = e.name;
    if (!name.empty() && name.front() < 0x20) name.remove_prefix(1);
    if (e.type == lurca::cfb::kStream && name == u"Ole10Native") return true;
  }
  return false;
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
    if (phase == 6) ++tMembersMet;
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
  tMembersMet = 0;
  tObjectVerdict = -1;
  lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &request);
  // Clean with no member while a member could be read whole: bytes the scan never read.
  if (tObjectVerdict == LURCA_RC_NO_THREAT && tMemberVerdicts == 0 && WholeMembers(data, size) > 0) std::abort();
  // A plug-in's container is read into members, or reported with its reason.
  if (tObjectVerdict == LURCA_RC_NO_THREAT && tMembersMet == 0 && PlugInContainer(data, size)) std::abort();
  return 0;
}
