// What tests read of the filter's inner state: the address table, a connection's state,
// the counters and the watchdog of a manual clock. Only tests and fuzz targets include it;
// the filter itself has no such calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/qdtis/TisDriver.h"
#include "drivers/qdtis/TisEndpointRecords.h"
#include "drivers/qdtis/TisEventBuffer.h"

namespace qdtis {

// What the address table records of an address endpoint (a copy).
struct TisAddressView {
  std::uint64_t fileObject = 0;
  std::uint32_t localAddress = 0;    // as the transport reports it
  std::uint32_t interfaceIndex = 0;  // of the interface that owns the local address
  std::uint16_t localPort = 0;       // as the transport reports it
  std::uint16_t requestedPort = 0;   // from the open's transport address
  std::uint32_t protocol = 0;
  std::uint32_t listenState = 0;  // 3 while a connect or datagram-receive handler is set, else 1
  std::uint32_t processId = 0;    // the opener, or the last to set an event handler
  TisTime openTime{};
  std::vector<std::uint64_t> connections;  // the keys of its associated connections
};

class TisProbe {
 public:
  static std::vector<TisAddressView> Addresses(TisDriver& driver) {
    std::lock_guard<std::mutex> lock(driver.mutex_);
    std::vector<TisAddressView> views;
    views.reserve(driver.addresses_.size());
    for (const auto& [file, a] : driver.addresses_) {
      views.push_back({.fileObject = file,
                       .localAddress = a->localAddress,
                       .interfaceIndex = a->interfaceIndex,
                       .localPort = a->localPort,
                       .requestedPort = a->requestedPort,
                       .protocol = a->protocol,
                       .listenState = a->listenState,
                       .processId = a->processId,
                       .openTime = a->openTime,
                       .connections = a->connections});
    }
    return views;
  }

  // The file object of the connection's address endpoint, 0 when it has none.
  static std::uint64_t AddressOf(TisDriver& driver, std::uint64_t key) {
    std::lock_guard<std::mutex> lock(driver.mutex_);
    auto c = driver.Find(key);
    return c && driver.FindAddress(c->address) != nullptr ? c->address : 0;
  }

  static std::uint32_t State(TisDriver& driver, std::uint64_t key) {
    std::lock_guard<std::mutex> lock(driver.mutex_);
    auto c = driver.Find(key);
    return c ? c->state : 0;
  }

  static std::uint32_t OutstandingBuffers(TisDriver& driver) {
    std::lock_guard<std::mutex> lock(driver.mutex_);
    return driver.outstandingBuffers_;
  }

  static std::uint32_t PendingEvents(TisDriver& driver) {
    std::lock_guard<std::mutex> lock(driver.mutex_);
    return driver.pendingEvents_;
  }

  // The time the watchdog's next timer is due (0 when none is).
  static std::int64_t WatchdogDueMs(TisEventBuffer& events) {
    std::lock_guard<std::mutex> lock(events.mutex_);
    return events.timer1DueMs_ ? events.timer1DueMs_ : events.timer2DueMs_;
  }

  // Whether the watchdog has ended delivery.
  static bool WatchdogExpired(TisEventBuffer& events) {
    std::lock_guard<std::mutex> lock(events.mutex_);
    return events.watchdogExpired_;
  }
};

}  // namespace qdtis
