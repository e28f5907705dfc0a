// A child for the crash test: opens the engine of the machine's C:\Program and applies the
// given update files in turn, for ever, until it is killed. Prints "ready" once open.
#include <cstdio>

#include "include/Qdte.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!QdfwOpenDuviroDigineA("C:\\Program\\Definitions", "C:\\Program\\quarantine")) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  // Applies until killed; whether each apply took is for the test to read from the engine folder.
  for (unsigned i = 0;; ++i) (void)QdfwApplyDefinitionUpdateA(argv[1 + i % static_cast<unsigned>(argc - 1)]);
}
