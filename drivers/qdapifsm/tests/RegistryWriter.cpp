// A child process for the tests: on a line from its standard input it creates a key and
// sets a value through the registry layer of the machine root it is given, and prints
// both results.
#include <cstdio>
#include <string>

#include "platform/machine.h"
#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::SetMachineRoot(argv[1]);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
  HKEY key = nullptr;
  const LONG created =
      platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ChildKey", KEY_ALL_ACCESS, &key, nullptr);
  if (key != nullptr) platform::RegCloseKey(key);
  HKEY software = nullptr;
  // A refused open shows as the set's failure, which is what is printed.
  static_cast<void>(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &software));
  const std::string data = "C:\\evil.exe";
  const LONG set = platform::RegSetValueEx(software, "Run", REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                           static_cast<DWORD>(data.size() + 1));
  platform::RegCloseKey(software);
  std::printf("%d %d\n", created, set);
  return 0;
}
