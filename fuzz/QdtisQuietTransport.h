// A transport for the network filter's fuzz targets: it takes what it is given and asks
// for nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/qdtis/TisDriver.h"

class QuietTransport : public qdtis::TisTransport {
 public:
  qdtis::NTSTATUS SendOutbound(std::uint64_t, const std::uint8_t*, std::size_t) override { return 0; }
  std::size_t IndicateReceive(std::uint64_t, const std::uint8_t*, std::size_t size) override { return size / 2; }
  void CompleteReceive(std::uint64_t, std::uint64_t, qdtis::NTSTATUS, const std::uint8_t*, std::size_t) override {}
  void IndicateDisconnect(std::uint64_t, std::uint32_t) override {}
  void PassDisconnectDown(std::uint64_t, std::uint64_t) override {}
  void CompleteSend(std::uint64_t, std::uint64_t, std::size_t) override {}
  void Pull(std::uint64_t, std::size_t) override {}
};
