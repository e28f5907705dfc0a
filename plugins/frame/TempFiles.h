// Temporary files with names no other call of this process or another can take, and
// whole-file copy and removal.
#pragma once

#include <cstdint>

// Creates an empty file named folder\QDS_[prefix_][suffix_]stamp_counter and returns its
// name (new[]; the caller frees it with delete[]); capacity gets 1024 on success, 0 on
// failure. An empty folder means the machine's temporary folder (platform::GetTempPath);
// without one there is no name.
char16_t* ublGenTempW(const char16_t* folder, std::uint32_t* capacity, const char16_t* prefix, const char16_t* suffix);
// 0, or 0xFFFFFFFF on any failure. Without replace the destination must not exist.
std::uint32_t ublCopyFile(const char16_t* source, const char16_t* destination, bool replace);
bool ublRemoveFile(const char16_t* path);
