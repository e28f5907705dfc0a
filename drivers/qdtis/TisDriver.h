// The network filter's decision logic: connection tracking and inspection, the event
// buffer to the client, verdicts, flow control and the watch list, behind an injected
// clock and transport. The event source reports what the transport sees through the
// connection calls; the client drives the filter through DeviceControl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/qdtis/TisEventBuffer.h"
#include "drivers/qdtis/TisRecords.h"
#include "drivers/qdtis/TisTdi.h"
#include "drivers/qdtis/TisWatchList.h"

namespace qdtis {

// What the filter asks of the transport and of the connection's own client.
class TisTransport {
 public:
  virtual ~TisTransport() = default;
  // Data to the network on the connection (a data verdict).
  virtual NTSTATUS SendOutbound(std::uint64_t key, const std::uint8_t* data, std::size_t size) = 0;
  // The client's receive handler: how many of the bytes it took.
  virtual std::size_t IndicateReceive(std::uint64_t key, const std::uint8_t* data, std::size_t size) = 0;
  // A pending receive request of the client ends with these bytes (or with status).
  virtual void CompleteReceive(std::uint64_t key, std::uint64_t request, NTSTATUS status, const std::uint8_t* data,
                               std::size_t size) = 0;
  // The client's disconnect handler.
  virtual void IndicateDisconnect(std::uint64_t key, std::uint32_t flags) = 0;
  // A held disconnect request of the client goes on to the network.
  virtual void PassDisconnectDown(std::uint64_t key, std::uint64_t request) = 0;
  // A held send completes with success and its full length.
  virtual void CompleteSend(std::uint64_t key, std::uint64_t request, std::size_t length) = 0;
  // Refused bytes are wanted again: the source indicates them anew through Received.
  virtual void Pull(std::uint64_t key, std::size_t bytes) = 0;
};

enum class TisReceive { PassToClient, Taken, Refused };
enum class TisSend { PassDown, Completed, Held, Failed };
enum class TisDisconnect { PassOn, Held, Failed };
enum class TisReceiveRequest { PassDown, Completed, Pending, Failed };

class TisDriver {
 public:
  // systemSize: 0 small, 1 medium, 2 large (the flow-control limit grows with it).
  TisDriver(ApClock& clock, TisTransport& transport, std::uint32_t systemSize = 0);
  ~TisDriver();

  // The control device. out receives at most outSize bytes; returned says how many.
  NTSTATUS DeviceControl(std::uint32_t code, const void* in, std::size_t inSize, void* out, std::size_t outSize,
                         std::size_t& returned);
  // The client closed its handle of the control device.
  void ControlClosed();
  TisEventBuffer& Events() { return events_; }

  // The filter devices: every request a transport client sends the four transports. Creates
  // and closes of endpoints, associations and event handlers keep the two endpoint tables;
  // what needs no inspection goes on to the lower device unchanged.
  NTSTATUS Dispatch(TisDevice device, TisRequest& request, TisLowerDevice& lower);

  // Connection endpoints, as the event source sees them. Keys are never reused; 0 means
  // the table is full and the connection goes uninspected. A connection opened through a
  // create has its key from ConnectionOf.
  std::uint64_t OpenConnection();
  std::uint64_t ConnectionOf(std::uint64_t fileObject);
  void ConnectRequested(std::uint64_t key, std::uint32_t remoteAddress, std::uint16_t remotePort);
  void ConnectCompleted(std::uint64_t key, bool success);
  void AcceptStarted(std::uint64_t key, std::uint32_t remoteAddress, std::uint16_t remotePort);
  void AcceptCompleted(std::uint64_t key, bool success);
  // size bytes indicated of available.
  TisReceive Received(std::uint64_t key, const std::uint8_t* data, std::size_t size, std::size_t available);
  TisSend Send(std::uint64_t key, const std::uint8_t* data, std::size_t size, std::uint64_t request, NTSTATUS& status);
  // From the remote side: Held means the event was made and the client's handler waits.
  TisDisconnect DisconnectIndicated(std::uint64_t key, std::uint32_t flags);
  // From the local client; PassOn: the source sends it on and reports DisconnectCompleted.
  TisDisconnect DisconnectRequested(std::uint64_t key, std::uint32_t flags, std::uint64_t request, NTSTATUS& status);
  void DisconnectCompleted(std::uint64_t key, std::uint32_t flags);
  TisReceiveRequest ReceiveRequested(std::uint64_t key, std::size_t capacity, std::uint64_t request,
                                     std::vector<std::uint8_t>& data, NTSTATUS& status);
  void Close(std::uint64_t key);

  NTSTATUS ApplyVerdict(const TisEventRecord& verdict, const std::uint8_t* data, std::size_t dataSize);

  // Whether the live source must judge the connection's packets.
  bool Watched(std::uint64_t key);

 private:
  // Tests read the inner state through it (testkit/TisProbe.h); the filter ships no probe.
  friend class TisProbe;
  struct Connection;
  struct Address;
  struct Parked {
    std::uint64_t key;
    std::vector<std::uint8_t> record;
  };
  using Lock = std::unique_lock<std::mutex>;

  std::shared_ptr<Connection> Find(std::uint64_t key);
  Address* FindAddress(std::uint64_t fileObject);
  TisEndpoint Endpoint(const Connection& c);
  std::uint32_t NotConnected(const Connection& c);
  NTSTATUS CreateEndpoint(TisDevice device, std::uint32_t protocol, TisRequest& request, TisLowerDevice& lower);
  void OpenAddress(std::uint32_t protocol, const TisRequest& request, std::uint16_t requestedPort,
                   TisLowerDevice& lower);
  void CloseEndpoint(const TisRequest& request);
  void Unlink(Connection& c);
  void SetEventHandler(TisRequest& request);
  bool OverLimit() const;
  std::vector<std::uint8_t> NewRecord(const Connection& c, std::uint32_t kind, std::uint32_t direction,
                                      std::size_t dataSize);
  NTSTATUS QueueRecord(std::vector<std::uint8_t>& record);
  // The events for the client: a connection to judge (reason: why), a disconnect held
  // for the verdict (request: the client's, 0 for one indicated), and data in pieces.
  NTSTATUS ConnectionEvent(Lock& lock, Connection& c, std::uint32_t direction, std::uint32_t reason);
  NTSTATUS DisconnectEvent(Lock& lock, Connection& c, std::uint32_t direction, std::uint32_t flags,
                           std::uint64_t request = 0);
  NTSTATUS DataEvent(Lock& lock, Connection& c, std::uint32_t direction, const std::uint8_t* data, std::size_t size);
  NTSTATUS Judge(Lock& lock, Connection& c, std::uint32_t reason);
  void Established(Lock& lock, Connection& c);
  void NewBuffer();
  void FreeBuffer(Lock& lock);
  NTSTATUS DeliverInbound(Lock& lock, const std::shared_ptr<Connection>& c, const std::uint8_t* data, std::size_t size);
  NTSTATUS SendOutbound(Lock& lock, const std::shared_ptr<Connection>& c, const std::uint8_t* data, std::size_t size);
  void ReleaseHeldDisconnect(Lock& lock, const std::shared_ptr<Connection>& c);
  void DisconnectToClient(Lock& lock, const std::shared_ptr<Connection>& c, std::uint32_t flags);
  void AfterDisconnect(Connection& c, std::uint32_t flags);
  void ActOnParked(Lock& lock, const std::shared_ptr<Connection>& c, std::vector<std::uint8_t>& record);
  void Rejudge(Lock& lock, const QdTisEntry* entry, std::uint32_t reason);
  void Unlocked(Lock& lock, const std::function<void()>& call);

  ApClock& clock_;
  TisTransport& transport_;
  const std::uint32_t limit_;
  TisWatchList watchList_;
  TisEventBuffer events_;

  std::mutex modeMutex_;
  std::uint32_t mode_ = 0;

  std::mutex mutex_;  // the endpoint lock: connections, parked events, counters
  std::uint32_t inspection_ = 0;
  std::uint64_t nextKey_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::map<std::uint64_t, std::uint64_t> connectionFiles_;       // a connection's file object -> its key
  std::map<std::uint64_t, std::unique_ptr<Address>> addresses_;  // by file object
  std::deque<Parked> parked_;
  std::uint32_t outstandingBuffers_ = 0;
  std::uint32_t pendingEvents_ = 0;
  struct HeldSend {
    std::uint64_t key, request;
    std::size_t length;
  };
  std::deque<HeldSend> heldSends_;
};

}  // namespace qdtis
