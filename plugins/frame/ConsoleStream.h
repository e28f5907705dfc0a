// The console stream: writes to the process's standard output; nothing else is offered.
#pragma once

#include "plugins/ArchPlugin.h"
#include "plugins/frame/MemoryStream.h"

class cConsoleStream : public cPrintingStream {
 public:
  std::uint32_t open(std::uint32_t, std::uint32_t) override { return STAT_OK; }
  std::uint32_t read(void*, std::uint32_t, std::uint32_t, ArchCount* moved) override;
  std::uint32_t write(const void* buffer, std::uint32_t countLow, std::uint32_t countHigh, ArchCount* moved) override;
  std::uint32_t flush() override;
  std::uint32_t close() override { return STAT_OK; }
  std::int64_t length() override { return 0; }
  std::uint32_t seek(std::int64_t, std::uint32_t) override { return STAT_FATAL_NO_HANDLE; }
  std::int64_t tell() override { return 0; }
  std::uint32_t truncate() override { return STAT_FATAL_NO_HANDLE; }
  std::uint32_t copyFromStream(cAbstractStream&, std::uint32_t, std::uint32_t, ArchCount* moved) override;
  void setMode(std::uint32_t) override {}
};
