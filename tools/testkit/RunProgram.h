// Runs one of the built programs as a child process on a test machine, as the system
// would start it: the machine root in HARROWIND_MACHINE, nothing on the command line.
#pragma once

#include <string>

// The program's standard output and its exit code.
struct ProgramRun {
  std::string output;
  int exitCode = -1;
};

ProgramRun RunProgramOnMachine(const std::string& program, const std::string& machineRoot);
