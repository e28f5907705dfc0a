// hwregimport [/s] FILE: imports a registry file (REGEDIT5 text, UTF-16LE with its byte
// order mark or UTF-8) into the machine's registry. FILE is a Windows path of the machine,
// or a host path (starting with '/'). /s: silent, no report on standard output.
// Exit code 0 when imported, 1 when the file cannot be read, 2 when its text is refused.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/program_options.h"

namespace {

constexpr std::size_t kMaxRegFileBytes = std::size_t{16} << 20;

bool ReadText(const std::string& path, std::string& text) {
  std::string windowsPath;
  if (!platform::MachinePathOf(path, windowsPath)) return false;
  std::FILE* file = platform::OpenFile(windowsPath, "rb");
  if (file == nullptr) return false;
  std::string bytes;
  char buffer[65536];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= kMaxRegFileBytes)
    bytes.append(buffer, read);
  std::fclose(file);
  if (bytes.size() > kMaxRegFileBytes) return false;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    text = platform::Utf16ToUtf8(wide);
  } else {
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    text = std::move(bytes);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerProgramOptions(
          argc, argv, "hwregimport",
          "usage: hwregimport [/s] FILE.reg\nImports a .reg file into the machine's registry (/s: silently).\n"
          "  --help     print this help and exit\n  --version  print the version and exit\n")) {
    return 0;
  }
  bool silent = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/s") == 0 || std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else {
      path = argv[i];
    }
  }
  std::string text;
  if (path.empty() || !ReadText(path, text)) {
    if (!silent) std::printf("Cannot read %s\n", path.c_str());
    return 1;
  }
  if (platform::RegImport(text) != ERROR_SUCCESS) {
    if (!silent) std::printf("Cannot import %s\n", path.c_str());
    return 2;
  }
  if (!silent) std::printf("Imported %s\n", path.c_str());
  return 0;
}
