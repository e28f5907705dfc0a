// The live event source: packets of a netfilter queue (fed by iptables NFQUEUE rules)
// become the requests and endpoint events of the filter. Every local socket a packet comes
// from or goes to is an address endpoint of its transport (TCP, UDP, or raw IP for other
// protocols), recorded at first sight with the process that owns it; a UDP or raw IP
// packet is a datagram sent on its sender's endpoint, which the filter judges (it passes
// or is dropped). Each TCP connection has two local
// endpoints on this host's view: the side that sent the SYN (outbound, state 5 once the
// SYN-ACK passes) and the side that accepted it (inbound, state 7 once the handshake's
// last ACK passes). A segment's payload is data sent by one endpoint and received by the
// other; a segment waits in the queue while an inspected endpoint has not released it.
//
// A packet is not a stream and this source owns no socket: a verdict that returns the
// captured bytes unchanged releases the segment, any other verdict resets the connection
// (RSTs to both ends; the segment is dropped). Disconnects are reported, never held;
// refused data is dropped for TCP to send again; held sends and pulls do not arise.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "drivers/qdtis/TisDriver.h"
#include "drivers/qdtis/posix/TisPacket.h"
#include "platform/posix/unique_fd.h"

struct nfq_handle;
struct nfq_q_handle;
struct nfq_data;
struct nfgenmsg;

namespace qdtis {

// Packets the source sends itself (resets) carry this mark; the queue rule must skip it.
inline constexpr std::uint32_t kTisOwnPacketMark = 0x48570001;

class TisNfqueueSource : public TisTransport, public TisLowerDevice {
 public:
  TisNfqueueSource() = default;
  ~TisNfqueueSource() override;

  // Binds queue number queue and starts reading it; the driver is told what passes.
  bool Start(TisDriver& driver, std::uint16_t queue);
  void Stop();

  NTSTATUS SendOutbound(std::uint64_t key, const std::uint8_t* data, std::size_t size) override;
  std::size_t IndicateReceive(std::uint64_t key, const std::uint8_t* data, std::size_t size) override;
  void CompleteReceive(std::uint64_t, std::uint64_t, NTSTATUS, const std::uint8_t*, std::size_t) override {}
  void IndicateDisconnect(std::uint64_t, std::uint32_t) override {}
  void PassDisconnectDown(std::uint64_t, std::uint64_t) override {}
  void CompleteSend(std::uint64_t, std::uint64_t, std::size_t) override {}
  void Pull(std::uint64_t, std::size_t) override {}

  // Below the filter devices: what the filter passes goes on; the queries answer from the
  // endpoints the source recorded and the host's IPv4 addresses.
  NTSTATUS PassDown(TisDevice, const TisRequest&) override { return STATUS_SUCCESS; }
  NTSTATUS QueryAddressInformation(TisDevice device, std::uint64_t addressObject,
                                   std::vector<std::uint8_t>& answer) override;
  NTSTATUS QueryIpAddressCount(std::uint32_t& count) override;
  NTSTATUS QueryIpAddressTable(std::uint32_t room, std::vector<TisIpAddressEntry>& table,
                               std::uint32_t& needed) override;

  // The local socket of a protocol (6 TCP, 17 UDP, another: raw IP) at addr:port (network
  // order; raw IP has no port): its inode, empty when there is none. For TCP, a listener
  // or else a connection's own socket; a socket bound to any address serves too.
  static std::string SocketInode(std::uint32_t protocol, std::uint32_t addr, std::uint16_t port, bool listener = false);
  // The process that owns a socket, 0 if none is found: read from /proc as the packet passes.
  static std::uint32_t SocketOwner(const std::string& inode);

 private:
  struct Segment;
  struct Flow;
  using FlowId = std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>;

  // A local socket's address endpoint: its file object, its socket, how many flows use it.
  struct LiveAddress {
    std::uint64_t file = 0;
    std::string inode;
    int users = 0;
    bool listener = false;  // a TCP listener: it stays for the connections it accepts next
  };
  using AddressId = std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>;  // protocol, address, port

  static int OnPacket(nfq_q_handle* queue, ::nfgenmsg* message, nfq_data* data, void* self);
  void Handle(std::uint32_t packetId, const std::uint8_t* packet, std::size_t size);
  void HandleDatagram(std::uint32_t packetId, const TisDatagramView& datagram);
  // The socket a packet names at one of its ends.
  struct AddressUse {
    TisDevice device = TisDevice::Tcp;
    std::uint32_t protocol = 0;
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    bool listener = false;
    bool socketRequired = false;
  };
  // The address endpoint of the socket at addr:port, recorded at first sight with its
  // handler set (a TCP listener's connect handler; every datagram socket's receive
  // handler); 0 when no socket is there and one is required. Each call is one more user.
  std::uint64_t UseAddress(const AddressUse& use);
  void ReleaseAddress(std::uint64_t file);
  void CloseEndpoint(TisDevice device, std::uint64_t file);
  // A connection endpoint associated with the address endpoint: its key.
  std::uint64_t OpenConnectionEndpoint(std::uint64_t file, std::uint64_t address);
  // Endpoints whose socket is gone (or is another one now) are closed.
  void SweepStale();
  void Verdict(std::uint32_t packetId, bool accept);
  void Reset(Flow& flow, const Segment& segment);
  void ReadLoop();

  TisDriver* driver_ = nullptr;
  nfq_handle* handle_ = nullptr;
  nfq_q_handle* queue_ = nullptr;
  int fd_ = -1;  // the queue handle's, closed with it
  // A byte written to the pipe ends the reading thread.
  platform::UniqueFd wakeRead_;
  platform::UniqueFd wakeWrite_;
  std::thread reader_;

  std::mutex verdictMutex_;  // the queue handle
  std::mutex mutex_;         // flows and segments
  std::map<FlowId, std::shared_ptr<Flow>> flows_;
  std::map<std::uint64_t, std::shared_ptr<Flow>> byKey_;

  // Endpoints: only the reader thread changes them; the lock is for the filter's queries.
  std::mutex endpointsMutex_;
  std::map<AddressId, LiveAddress> addresses_;
  std::map<std::uint64_t, AddressId> addressFiles_;
  std::uint64_t nextFile_ = 1;
  unsigned openedSinceSweep_ = 0;
};

}  // namespace qdtis
