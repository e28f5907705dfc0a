#include "tools/hwscan/SharedLibraries.h"

#include <dlfcn.h>

#include <initializer_list>

namespace hwscan {

void LoadSharedLibraries() {
  // The pattern matcher, the cryptographic library and the container reader, by the names
  // their users load them by.
  for (const char* name : {"libhs.so.5", "libcrypto.so.3", "libarchive.so.13"}) ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace hwscan
