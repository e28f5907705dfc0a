// Self-extractors: a program with an archive appended to it. The archive lies where the
// program's own image ends, or shortly after (a few settings between), wherever the
// program's size puts it: it is found from the program's headers, not by a search of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lurca {

// Reads up to n bytes at an offset of the object into `into`; the count read.
using ReadObjectAt = std::function<std::size_t(std::uint64_t at, void* into, std::size_t n)>;

// Where a 7z, rar or cabinet begins behind the program the object of size bytes holds (an
// ELF or Windows program); 0 when the object is no program or holds none.
std::uint64_t ArchiveBehindProgram(const ReadObjectAt& read, std::uint64_t size);

}  // namespace lurca
