// The live event source: TCP packets of a netfilter queue (fed by an iptables NFQUEUE
// rule) become the endpoint events of the filter. Each TCP connection has two local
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

struct nfq_handle;
struct nfq_q_handle;
struct nfq_data;
struct nfgenmsg;

namespace qdtis {

// Packets the source sends itself (resets) carry this mark; the queue rule must skip it.
inline constexpr std::uint32_t kTisOwnPacketMark = 0x48570001;

class TisNfqueueSource : public TisTransport {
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

  // The process that owns the local TCP socket of addr:port (network order), 0 if none
  // is found: read from /proc as the packet passes.
  static std::uint32_t SocketOwner(std::uint32_t addr, std::uint16_t port);

 private:
  struct Segment;
  struct Flow;
  using FlowId = std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>;

  static int OnPacket(nfq_q_handle* queue, ::nfgenmsg* message, nfq_data* data, void* self);
  void Handle(std::uint32_t packetId, const std::uint8_t* packet, std::size_t size);
  void Verdict(std::uint32_t packetId, bool accept);
  void Reset(Flow& flow, const Segment& segment);
  void ReadLoop();

  TisDriver* driver_ = nullptr;
  nfq_handle* handle_ = nullptr;
  nfq_q_handle* queue_ = nullptr;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread reader_;

  std::mutex verdictMutex_;  // the queue handle
  std::mutex mutex_;         // flows and segments
  std::map<FlowId, std::shared_ptr<Flow>> flows_;
  std::map<std::uint64_t, std::shared_ptr<Flow>> byKey_;
};

}  // namespace qdtis
