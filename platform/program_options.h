// The two options every program of the suite answers before it starts anything (a
// service, a window, a scan): --help prints what the program is and how it is called,
// --version the suite's version. Both end the program with status 0.
#pragma once

#include <cstdio>
#include <cstring>

namespace platform {

// The suite's version, the Debian package's too (debian/changelog).
inline constexpr const char* kSuiteVersion = "0.1.0";

// True when an argument before "--" is --help or --version, which is then answered on
// standard output: main returns 0 at once.
inline bool AnswerProgramOptions(int argc, char** argv, const char* program, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s (Harrowind Antivirus System)\n", program, kSuiteVersion);
      return true;
    }
  }
  return false;
}

}  // namespace platform
