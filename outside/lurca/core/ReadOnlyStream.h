// The slots of the plug-in frame's stream that a read-only stream of the core answers the
// same way: writing is refused, printing writes nothing.
#pragma once

#include "plugins/ArchPlugin.h"

namespace lurca {

class ReadOnlyStream : public cAbstractStream {
 public:
  ReadOnlyStream() { mode_ = FIO_MODE_READ; }
  std::uint32_t open(std::uint32_t, std::uint32_t) override { return STAT_OK; }
  std::uint32_t write(const void*, std::uint32_t, std::uint32_t, ArchCount* moved) override {
    SetCount(moved, 0);
    return STAT_FATAL_WRONG_MODE;
  }
  std::uint32_t flush() override { return STAT_OK; }
  std::uint32_t close() override { return STAT_OK; }
  std::uint32_t truncate() override { return STAT_FATAL_WRONG_MODE; }
  std::uint32_t printNarrow(const char*, ...) override { return 0; }
  std::uint32_t printWideV(const char*, std::va_list) override { return 0; }
  std::uint32_t printWide(const char*, ...) override { return 0; }
  std::uint32_t copyFromStream(cAbstractStream&, std::uint32_t, std::uint32_t, ArchCount* moved) override {
    SetCount(moved, 0);
    return STAT_FATAL_WRONG_MODE;
  }
};

}  // namespace lurca
