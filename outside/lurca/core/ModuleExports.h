// Binding a loaded module's exports by name to typed function pointers.
#pragma once

#include "platform/modules.h"

namespace lurca {

// False when the module lacks the export (out is then null).
template <typename Fn>
bool BindExport(HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(platform::GetProcAddress(module, name));
  return out != nullptr;
}

}  // namespace lurca
