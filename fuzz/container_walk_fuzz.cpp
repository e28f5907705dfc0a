// Hostile containers through the core's walk: any bytes, scanned as a buffer by a started
// core with the disk-image plug-in in its folder. Every member verdict names a member of
// its parent, and no walk goes deeper than the bound.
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

void Check(int phase, LurcaObjectDescriptor* d) {
  if (d->parent != nullptr) {
    if (d->memberName == nullptr || d->fullPath == nullptr) std::abort();
    if (Depth(d) > lurca::limits::kMaxDepth) std::abort();
    if (phase == LURCA_PHASE_VERDICT && d->disposition == LURCA_RC_THREAT_FOUND) std::abort();
    if (phase == LURCA_PHASE_CRC32) tChecksummed = d->fullPath;
    // Never clean without its bytes read: a verdict of no threat follows its own checksum.
    if (phase == LURCA_PHASE_VERDICT && d->disposition == LURCA_RC_NO_THREAT && tChecksummed != d->fullPath)
      std::abort();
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
  lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &request);
  return 0;
}
