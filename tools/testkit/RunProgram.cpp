#include "tools/testkit/RunProgram.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

ProgramRun RunProgramOnMachine(const std::string& program, const std::string& machineRoot) {
  ProgramRun run;
  const std::string command = "HARROWIND_MACHINE='" + machineRoot + "' '" + program + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  run.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
