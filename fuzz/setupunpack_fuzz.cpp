// Hostile installer data through the reader: the bytes follow a first header at 0x4000,
// so they are read as blocks (and, with fewer than two, as a solid stream) and every
// compressed block goes through method detection and all three decoders. Within small
// caps, no member grows past its bound and every block of the count is walked.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/frame/MemoryStream.h"
#include "plugins/setupunpack/NsisInstaller.h"

namespace {

bool MakeMachine() {
  char folder[] = "/tmp/hw-setupunpack-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  static std::string root = folder;
  std::filesystem::create_directories(root + "/c/Temp");
  std::ofstream(root + "/drives") << "C: " << root << "/c\n";
  std::ofstream(root + "/profile") << "[environment]\nTEMP = C:\\Temp\n";
  setenv("HARROWIND_MACHINE", root.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  return true;
}

void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = MakeMachine();
  if (!ready) std::abort();
  std::string input(0x4000, 'S');
  Put32(input, 0);
  input += std::string("\xEF\xBE\xAD\xDE", 4) + "NullsoftInst";
  Put32(input, 0);
  Put32(input, static_cast<std::uint32_t>(28 + size));
  input.append(reinterpret_cast<const char*>(data), size);

  cMemoryStream stream(input.data(), input.size(), 0);
  if (stream.open(FIO_MODE_READ, 0) != STAT_OK) std::abort();
  setupunpack::InstallerCaps caps;
  caps.member = 1u << 20;
  caps.installer = 4u << 20;
  {
    setupunpack::cNsisInstaller reader(stream, caps);
    if (!reader.isValid()) return 0;
    if (reader.blockCount() < 2 || reader.blockCount() > 65535) std::abort();
    std::uint32_t walked = 1;
    for (;;) {
      const std::uint32_t status = reader.nextBlock();
      if (status == STAT_NO_MORE_ITEMS) break;
      if (status != STAT_OK && status != STAT_FAILED) std::abort();
      if (reader.itemSize() > caps.member) std::abort();
      ++walked;
    }
    if (walked != reader.blockCount()) std::abort();
  }
  return 0;
}
