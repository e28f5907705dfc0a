// The boot-time delete program: runs once from its BootExecute entry, deletes what the
// engine listed and the white list does not protect, and removes its entry and lists.
#pragma once

#include <cstdio>
#include <string>

namespace qdbd {

// programFolder: where the rootkit engine is loaded from (empty: no fallback).
void RunBootDelete(const std::string& programFolder, std::FILE* screen);

}  // namespace qdbd
