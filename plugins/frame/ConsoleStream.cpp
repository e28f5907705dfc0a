#include "plugins/frame/ConsoleStream.h"

#include <cstdarg>
#include <cstdio>

#include "plugins/frame/MemoryStream.h"

std::uint32_t cConsoleStream::read(void*, std::uint32_t, std::uint32_t, ArchCount* moved) {
  SetCount(moved, 0);
  return STAT_FATAL_NO_HANDLE;
}

std::uint32_t cConsoleStream::write(const void* buffer, std::uint32_t countLow, std::uint32_t countHigh,
                                    ArchCount* moved) {
  SetCount(moved, 0);
  if (buffer == nullptr) return STAT_FATAL_BAD_PARAMETER;
  const std::uint64_t count = (std::uint64_t{countHigh} << 32) | countLow;
  const std::size_t put = std::fwrite(buffer, 1, static_cast<std::size_t>(count), stdout);
  SetCount(moved, put);
  return put == count ? STAT_OK : STAT_FATAL_IO_WRITE;
}

std::uint32_t cConsoleStream::flush() { return std::fflush(stdout) == 0 ? STAT_OK : STAT_FATAL_IO_WRITE; }

std::uint32_t cConsoleStream::copyFromStream(cAbstractStream&, std::uint32_t, std::uint32_t, ArchCount* moved) {
  SetCount(moved, 0);
  return STAT_FATAL_NO_HANDLE;
}
