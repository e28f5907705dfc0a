// The records of the two endpoint tables, shared by the files of the driver that keep them.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/qdtis/TisDriver.h"

namespace qdtis {

// Six values of the local time, as records carry it.
TisTime TisNow();

// An address endpoint.
struct TisDriver::Address {
  std::uint64_t file = 0;
  std::uint32_t localAddress = 0;
  std::uint32_t interfaceIndex = 0;
  std::uint16_t localPort = 0;
  std::uint16_t requestedPort = 0;
  std::uint32_t protocol = 0;
  std::uint32_t listenState = 1;
  TisTime openTime{};
  // The client's event handlers, by type: whether one is set and its context.
  struct Handler {
    bool set = false;
    std::uint64_t context = 0;
  };
  Handler connect, disconnect, receive, expedited, chained;
  std::vector<std::uint64_t> connections;  // keys, in the order they were associated
  std::uint32_t processId = 0;
  bool closing = false;
};

struct TisDriver::Connection {
  std::uint64_t key = 0;
  std::uint32_t state = 1;
  std::uint32_t closeState = 0;
  std::uint32_t lastFlags = 0;
  std::uint64_t file = 0;     // the endpoint's file object (0: opened without a create)
  std::uint64_t context = 0;  // the client's connection context
  std::uint64_t address = 0;  // the associated address endpoint's file object, 0 for none
  TisEndpoint endpoint;       // the remote address and port
  bool closed = false;
  // Inspection.
  bool watched = false;
  TisTime connectionTime{};
  std::uint64_t cookie = 0;
  bool verdictReceived = false;
  bool releaseAfterData = false;
  bool disconnectHeld = false;
  std::uint32_t heldDirection = 0;
  std::uint32_t heldFlags = 0;
  std::uint64_t heldRequest = 0;
  bool delivering = false;
  std::uint32_t refused = 0;
  std::uint32_t toPull = 0;
  std::vector<std::uint8_t> inbound;  // released data the client has not taken
  bool pendingReceive = false;
  std::uint64_t receiveRequest = 0;
  std::size_t receiveCapacity = 0;

  void ClearInspection() {
    watched = false;
    cookie = 0;
    verdictReceived = false;
    releaseAfterData = false;
    disconnectHeld = false;
    refused = toPull = 0;
  }
  bool Established() const { return state == 5 || state == 7; }
};

}  // namespace qdtis
