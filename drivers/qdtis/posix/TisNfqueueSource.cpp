/*
 * Reads packets from a netfilter queue on one thread, reports them to the driver as connection,
 * data and datagram events, and gives the kernel its verdicts. Handle either decides a TCP segment
 * at once or parks it in its Flow; the driver later releases parked bytes through SendOutbound and
 * IndicateReceive, which accept the packet once both ends are satisfied. Flows are guarded by
 * mutex_, the address endpoints by endpointsMutex_, and verdicts by verdictMutex_, which may be
 * taken while mutex_ is held. Address endpoints are matched to local sockets and processes through
 * /proc.
 */
#include "drivers/qdtis/posix/TisNfqueueSource.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/posix/unique_dir.h"

namespace qdtis {

// A packet parked without a verdict, with a copy of its payload. Addresses and ports stay in
// network order, seq and ack are in host order. Each offset counts the bytes one end has
// confirmed, and an end that is not needed counts as done: with 100 bytes and both needed, offsets
// of 100 and 60 still wait for 40 bytes.
struct TisNfqueueSource::Segment {
  std::uint32_t packetId = 0;
  std::uint32_t src = 0, dst = 0;
  std::uint16_t sport = 0, dport = 0;
  std::uint32_t seq = 0, ack = 0;
  std::vector<std::uint8_t> payload;
  bool sendNeeded = false, recvNeeded = false;
  std::size_t sendOffset = 0, recvOffset = 0;
  bool Released() const {
    return (!sendNeeded || sendOffset == payload.size()) && (!recvNeeded || recvOffset == payload.size());
  }
};

// One TCP connection with its two endpoints. The arrays are indexed by direction, 0 for what the
// initiator sends and 1 for what the acceptor sends, whichever side is local.
struct TisNfqueueSource::Flow {
  std::uint32_t initiatorAddr = 0, acceptorAddr = 0;
  std::uint16_t initiatorPort = 0, acceptorPort = 0;
  std::uint64_t clientKey = 0, serverKey = 0;          // the initiator's and the acceptor's endpoints
  std::uint64_t clientFile = 0, serverFile = 0;        // their file objects
  std::uint64_t clientAddress = 0, serverAddress = 0;  // their sockets' address endpoints
  bool synAckSeen = false, established = false, reset = false;
  bool finSeen[2] = {false, false};
  std::deque<Segment> held[2];  // 0: sent by the initiator, 1: by the acceptor
  bool captured[2] = {false, false};
  // Sequence numbers just past the last byte captured and the last byte released; what lies
  // between still waits. A first captured segment of 200 bytes at 1000 gives capturedEnd 1200 and
  // approvedEnd 1000, which becomes 1200 on release.
  std::uint32_t capturedEnd[2] = {0, 0};
  std::uint32_t approvedEnd[2] = {0, 0};
};

namespace {

constexpr std::uint32_t kProtocolTcp = IPPROTO_TCP;
constexpr std::uint32_t kProtocolUdp = IPPROTO_UDP;
// Endpoints whose sockets are gone are looked for after this many new ones.
constexpr unsigned kSweepEvery = 64;

TisRequest Request(TisMajor major, std::uint64_t file, std::uint8_t minor = 0) {
  TisRequest request;
  request.major = major;
  request.minor = minor;
  request.fileObject = file;
  return request;
}

// Sequence numbers wrap: a is at or before b.
bool SeqNotAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

// The Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts. The
// bytes 45 00 00 28 add up to 0x4528 and give 0xBAD7. An odd last byte counts as the high half of
// a word. The result is in host order, and the checksum field must be zero while it is computed.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size & 1) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// A bare RST from src to dst with the given sequence number, sent past the queue (marked).
void SendReset(std::uint32_t src, std::uint16_t sport, std::uint32_t dst, std::uint16_t dport, std::uint32_t seq) {
  // With IPPROTO_RAW the caller supplies the IP header itself. If the socket cannot be opened, no
  // reset goes out and nobody is told.
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
  if (!fd) return;
  const std::uint32_t mark = kTisOwnPacketMark;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  std::uint8_t packet[40] = {};
  auto* ip = reinterpret_cast<iphdr*>(packet);
  ip->version = 4;
  ip->ihl = 5;
  ip->tot_len = htons(sizeof packet);
  ip->ttl = 64;
  ip->protocol = IPPROTO_TCP;
  ip->saddr = src;
  ip->daddr = dst;
  ip->check = htons(Checksum(packet, 20));
  auto* tcp = reinterpret_cast<tcphdr*>(packet + 20);
  // Ports and addresses arrive in network order and are copied as they are; only the sequence
  // number needs converting.
  tcp->source = sport;
  tcp->dest = dport;
  tcp->seq = htonl(seq);
  tcp->doff = 5;
  tcp->rst = 1;
  // TCP's checksum also covers a 12-byte pseudo header that is never sent: both addresses, a zero,
  // the protocol and the TCP length, here 20 for a bare header.
  std::uint8_t pseudo[12 + 20];
  std::memcpy(pseudo, &src, 4);
  std::memcpy(pseudo + 4, &dst, 4);
  pseudo[8] = 0;
  pseudo[9] = IPPROTO_TCP;
  pseudo[10] = 0;
  pseudo[11] = 20;
  std::memcpy(pseudo + 12, tcp, 20);
  tcp->check = htons(Checksum(pseudo, sizeof pseudo));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = dst;
  ::sendto(fd.get(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace

TisNfqueueSource::~TisNfqueueSource() { Stop(); }

bool TisNfqueueSource::Start(TisDriver& driver, std::uint16_t queue) {
  driver_ = &driver;
  handle_ = nfq_open();
  if (!handle_) return false;
  queue_ = nfq_create_queue(handle_, queue, &TisNfqueueSource::OnPacket, this);
  int wake[2];
  // The copy range of 0xFFFF asks for whole packets, since payload must be visible to be judged.
  // On failure handle_ goes back to null, which Stop reads as not started.
  if (!queue_ || nfq_set_mode(queue_, NFQNL_COPY_PACKET, 0xFFFF) < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    if (queue_) nfq_destroy_queue(queue_);
    nfq_close(handle_);
    queue_ = nullptr;
    handle_ = nullptr;
    return false;
  }
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  fd_ = nfq_fd(handle_);
  reader_ = std::thread(&TisNfqueueSource::ReadLoop, this);
  return true;
}

void TisNfqueueSource::Stop() {
  if (!handle_) return;
  const char byte = 0;
  (void)!::write(wakeWrite_.get(), &byte, 1);  // a full pipe has woken the thread already
  // The reader ends first, so no new flow or endpoint appears during the cleanup. The queue is
  // destroyed last, because accepting the held segments still needs it. A driver call arriving
  // after the flows are cleared finds no key and gets STATUS_INVALID_HANDLE.
  reader_.join();
  {
    // What still waits goes on: stopping the source must not cut connections.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, flow] : flows_)
      for (auto& queue : flow->held)
        for (const auto& s : queue) Verdict(s.packetId, true);
    flows_.clear();
    byKey_.clear();
  }
  // The endpoints are copied so that the driver is called without endpointsMutex_, which
  // QueryAddressInformation takes. Their entries stay until all are closed, so a query made during
  // a close still finds its address.
  std::vector<std::pair<AddressId, std::uint64_t>> open;
  {
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    for (const auto& [id, address] : addresses_) open.emplace_back(id, address.file);
  }
  for (const auto& [id, file] : open) {
    const std::uint32_t protocol = std::get<0>(id);
    CloseEndpoint(protocol == kProtocolTcp   ? TisDevice::Tcp
                  : protocol == kProtocolUdp ? TisDevice::Udp
                                             : TisDevice::RawIp,
                  file);
  }
  {
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    addresses_.clear();
    addressFiles_.clear();
  }
  nfq_destroy_queue(queue_);
  nfq_close(handle_);
  wakeRead_.reset();
  wakeWrite_.reset();
  queue_ = nullptr;
  handle_ = nullptr;
}

void TisNfqueueSource::ReadLoop() {
  // Room for a 64 KiB packet plus the netlink headers and attributes around it.
  std::vector<char> buffer(0x10000 + 4096);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    // This calls OnPacket before it returns, so all of Handle runs on the reader thread.
    if (got > 0) nfq_handle_packet(handle_, buffer.data(), static_cast<int>(got));
  }
}

int TisNfqueueSource::OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* self) {
  auto* source = static_cast<TisNfqueueSource*>(self);
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
  if (!header) return 0;
  const std::uint32_t id = ntohl(header->packet_id);
  unsigned char* packet = nullptr;
  const int size = nfq_get_payload(data, &packet);
  if (size <= 0) {
    source->Verdict(id, true);
    return 0;
  }
  source->Handle(id, packet, static_cast<std::size_t>(size));
  return 0;
}

// Called by the reader and by whichever threads release data, hence a lock of its own. Zero length
// and null data leave the packet's content unchanged.
void TisNfqueueSource::Verdict(std::uint32_t packetId, bool accept) {
  std::lock_guard<std::mutex> lock(verdictMutex_);
  nfq_set_verdict(queue_, packetId, accept ? NF_ACCEPT : NF_DROP, 0, nullptr);
}

void TisNfqueueSource::Handle(std::uint32_t id, const std::uint8_t* packet, std::size_t size) {
  TisSegmentView seg;
  if (!ParseTcpSegment(packet, size, seg)) {
    TisDatagramView datagram;
    if (ParseDatagram(packet, size, datagram)) return HandleDatagram(id, datagram);
    return Verdict(id, true);
  }
  const std::uint8_t* payload = seg.payload;
  const std::size_t payloadSize = seg.payloadSize;

  std::unique_lock<std::mutex> lock(mutex_);
  // Flows are stored under the initiator's view. If A:5000 opens a connection to B:80, the key is
  // A, 5000, B, 80; a reply from B misses on forward, matches on backward and gets direction 1.
  const FlowId forward{seg.src, seg.sport, seg.dst, seg.dport};
  const FlowId backward{seg.dst, seg.dport, seg.src, seg.sport};
  std::shared_ptr<Flow> flow;
  int direction = 0;
  if (auto it = flows_.find(forward); it != flows_.end()) {
    flow = it->second;
  } else if (auto back = flows_.find(backward); back != flows_.end()) {
    flow = back->second;
    direction = 1;
  }

  // Only the first SYN builds a flow. One sent again finds it and passes without opening the
  // endpoints twice.
  if (seg.syn && !seg.ack_flag) {
    if (!flow) {
      flow = std::make_shared<Flow>();
      flow->initiatorAddr = seg.src;
      flow->initiatorPort = seg.sport;
      flow->acceptorAddr = seg.dst;
      flow->acceptorPort = seg.dport;
      // The sender's socket, and the listener the receiver's connection is accepted on.
      flow->clientAddress =
          UseAddress({.device = TisDevice::Tcp, .protocol = kProtocolTcp, .addr = seg.src, .port = seg.sport});
      flow->serverAddress = UseAddress(
          {.device = TisDevice::Tcp, .protocol = kProtocolTcp, .addr = seg.dst, .port = seg.dport, .listener = true});
      flow->clientFile = nextFile_++;
      flow->serverFile = nextFile_++;
      flow->clientKey = OpenConnectionEndpoint(flow->clientFile, flow->clientAddress);
      flow->serverKey = OpenConnectionEndpoint(flow->serverFile, flow->serverAddress);
      flows_[forward] = flow;
      // A key of 0 means the driver has no connection for this file. That end is left out of
      // byKey_ and gets no event here.
      if (flow->clientKey) {
        byKey_[flow->clientKey] = flow;
        driver_->ConnectRequested(flow->clientKey, seg.dst, seg.dport);
      }
      if (flow->serverKey) {
        byKey_[flow->serverKey] = flow;
        driver_->AcceptStarted(flow->serverKey, seg.src, seg.sport);
      }
    }
    return Verdict(id, true);
  }
  // Packets of a connection whose SYN was not seen pass without inspection.
  if (!flow) return Verdict(id, true);
  if (flow->reset) return Verdict(id, seg.rst);

  if (seg.syn && seg.ack_flag && direction == 1 && !flow->synAckSeen) {
    flow->synAckSeen = true;
    driver_->ConnectCompleted(flow->clientKey, true);
    return Verdict(id, true);
  }
  // The ACK that completes the handshake may already carry data, so this case goes on to the
  // payload handling instead of returning.
  if (direction == 0 && flow->synAckSeen && !flow->established && seg.ack_flag) {
    flow->established = true;
    driver_->AcceptCompleted(flow->serverKey, true);
  }

  const std::uint64_t senderKey = direction == 0 ? flow->clientKey : flow->serverKey;
  const std::uint64_t receiverKey = direction == 0 ? flow->serverKey : flow->clientKey;
  bool hold = false;
  if (payloadSize > 0 && seg.truncated) {
    // Bytes that cannot be seen cannot be released: an inspected connection is reset.
    if (driver_->Watched(senderKey) || driver_->Watched(receiverKey)) {
      Segment s;
      s.src = seg.src;
      s.dst = seg.dst;
      s.sport = seg.sport;
      s.dport = seg.dport;
      s.seq = seg.seq;
      s.ack = seg.ack;
      // This segment exists only to carry the addresses and numbers for the resets. It is not in a
      // held queue, so the current packet needs its own drop verdict below.
      Reset(*flow, s);
      return Verdict(id, false);
    }
    return Verdict(id, true);
  }
  if (payloadSize > 0) {
    const std::uint32_t seq = seg.seq;
    const std::uint32_t end = seq + static_cast<std::uint32_t>(payloadSize);
    // Suppose segments ending at 1100 and 1200 were captured and only the first released. A repeat
    // ending at 1100 is accepted; one ending at 1200 is dropped while the original keeps waiting.
    // The signed comparison survives wrapping: an end of 0x10 lies 32 after 0xFFFFFFF0 and counts
    // as new data.
    if (flow->captured[direction] && SeqNotAfter(end, flow->capturedEnd[direction])) {
      // TCP sending again: what was released goes again, what still waits stays waiting.
      return Verdict(id, SeqNotAfter(end, flow->approvedEnd[direction]));
    }
    Segment s;
    s.packetId = id;
    s.src = seg.src;
    s.dst = seg.dst;
    s.sport = seg.sport;
    s.dport = seg.dport;
    s.seq = seq;
    s.ack = seg.ack;
    s.payload.assign(payload, payload + payloadSize);
    // The driver is called with mutex_ held, so it must not call SendOutbound or IndicateReceive
    // on this thread before returning. The lock also keeps other threads from releasing these
    // bytes before the segment is queued. The receiver is asked first: a refusal drops the packet
    // before the sender's side or the captured range has changed, so TCP's repeat is handled as
    // new.
    const TisReceive received = driver_->Received(receiverKey, payload, payloadSize, payloadSize);
    if (received == TisReceive::Refused) return Verdict(id, false);
    s.recvNeeded = received == TisReceive::Taken;
    NTSTATUS status = STATUS_SUCCESS;
    const TisSend sent = driver_->Send(senderKey, payload, payloadSize, id, status);
    s.sendNeeded = sent == TisSend::Completed || sent == TisSend::Held;
    if (s.recvNeeded || s.sendNeeded) {
      // Nothing is released at the first capture, so the approved range starts empty at this
      // segment. Later captures leave it to the release loops.
      if (!flow->captured[direction]) flow->approvedEnd[direction] = seq;
      flow->captured[direction] = true;
      flow->capturedEnd[direction] = end;
      flow->held[direction].push_back(std::move(s));
      hold = true;
    } else if (sent == TisSend::Failed) {
      return Verdict(id, false);
    }
  }
  if (seg.fin || seg.rst) {
    const std::uint32_t flags = seg.rst ? kDisconnectAbort : kDisconnectRelease;
    NTSTATUS status;
    driver_->DisconnectRequested(senderKey, flags, id, status);
    driver_->DisconnectIndicated(receiverKey, flags);
    flow->finSeen[direction] = true;
    // A reset ends the flow at once. An orderly close needs a FIN from both sides and nothing
    // held, because the releasing calls find the flow through byKey_.
    if (seg.rst || (flow->finSeen[0] && flow->finSeen[1] && flow->held[0].empty() && flow->held[1].empty())) {
      CloseEndpoint(TisDevice::Tcp, flow->clientFile);
      CloseEndpoint(TisDevice::Tcp, flow->serverFile);
      ReleaseAddress(flow->clientAddress);
      ReleaseAddress(flow->serverAddress);
      byKey_.erase(flow->clientKey);
      byKey_.erase(flow->serverKey);
      // The key is rebuilt from the initiator's side because the closing packet may have come from
      // either end.
      flows_.erase(FlowId{flow->initiatorAddr, flow->initiatorPort, flow->acceptorAddr, flow->acceptorPort});
    }
  }
  if (!hold) Verdict(id, true);
}

void TisNfqueueSource::Reset(Flow& flow, const Segment& segment) {
  // The flag stays set: from now on Handle lets only RST packets of this connection through,
  // SendOutbound fails, and IndicateReceive takes bytes without effect.
  flow.reset = true;
  for (auto& queue : flow.held) {
    for (const auto& s : queue) Verdict(s.packetId, false);
    queue.clear();
  }
  // The sender expects the other side's next byte at its ack number; the receiver still
  // expects the withheld segment's first byte.
  SendReset(segment.dst, segment.dport, segment.src, segment.sport, segment.ack);
  SendReset(segment.src, segment.sport, segment.dst, segment.dport, segment.seq);
}

// The driver hands back bytes it captured from the sender that key names. They must equal the next
// unconfirmed bytes of the first segment still waiting for that side. A segment may be confirmed
// in pieces, but one call cannot span two: with 100 bytes and 60 confirmed, up to 40 are taken,
// while 41 reset the connection.
NTSTATUS TisNfqueueSource::SendOutbound(std::uint64_t key, const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return STATUS_INVALID_HANDLE;
  Flow& flow = *it->second;
  if (flow.reset) return STATUS_UNSUCCESSFUL;
  const int direction = key == flow.clientKey ? 0 : 1;
  auto& queue = flow.held[direction];
  for (auto& s : queue) {
    if (!s.sendNeeded || s.sendOffset == s.payload.size()) continue;
    if (size > s.payload.size() - s.sendOffset || std::memcmp(s.payload.data() + s.sendOffset, data, size) != 0) {
      Reset(flow, s);
      return STATUS_UNSUCCESSFUL;
    }
    s.sendOffset += size;
    break;
  }
  // Packets leave from the front only. A later segment that is fully confirmed waits behind an
  // earlier one, which keeps the order and lets approvedEnd be a single boundary.
  while (!queue.empty() && queue.front().Released()) {
    flow.approvedEnd[direction] = queue.front().seq + static_cast<std::uint32_t>(queue.front().payload.size());
    Verdict(queue.front().packetId, true);
    queue.pop_front();
  }
  return STATUS_SUCCESS;
}

// The counterpart of SendOutbound for the receiving end. Every path returns size, so the bytes
// count as consumed even for an unknown key or a reset connection.
std::size_t TisNfqueueSource::IndicateReceive(std::uint64_t key, const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return size;
  Flow& flow = *it->second;
  if (flow.reset) return size;
  // The key names the receiver, so the direction is the reverse of SendOutbound's: the client
  // receives what the acceptor sent, direction 1.
  const int direction = key == flow.clientKey ? 1 : 0;
  auto& queue = flow.held[direction];
  for (auto& s : queue) {
    if (!s.recvNeeded || s.recvOffset == s.payload.size()) continue;
    if (size > s.payload.size() - s.recvOffset || std::memcmp(s.payload.data() + s.recvOffset, data, size) != 0) {
      Reset(flow, s);
      return size;
    }
    s.recvOffset += size;
    break;
  }
  // Released needs both ends, so whichever of the two calls confirms last lets the packet go.
  while (!queue.empty() && queue.front().Released()) {
    flow.approvedEnd[direction] = queue.front().seq + static_cast<std::uint32_t>(queue.front().payload.size());
    Verdict(queue.front().packetId, true);
    queue.pop_front();
  }
  return size;
}

void TisNfqueueSource::HandleDatagram(std::uint32_t id, const TisDatagramView& d) {
  const bool udp = d.protocol == kProtocolUdp;
  const TisDevice device = udp ? TisDevice::Udp : TisDevice::RawIp;
  // A packet no local socket sent (the kernel's own answers) is nobody's datagram.
  const std::uint64_t sender =
      UseAddress({.device = device, .protocol = d.protocol, .addr = d.src, .port = d.sport, .socketRequired = true});
  if (sender == 0) return Verdict(id, true);
  // The result is not needed. The call makes sure that a receiver on this host has its endpoint
  // before the driver judges the send.
  UseAddress({.device = device, .protocol = d.protocol, .addr = d.dst, .port = d.dport, .socketRequired = true});
  TisRequest send = Request(TisMajor::InternalDeviceControl, sender, TDI_SEND_DATAGRAM);
  const NTSTATUS status = driver_->Dispatch(device, send, *this);
  Verdict(id, NT_SUCCESS(status));
}

std::uint64_t TisNfqueueSource::UseAddress(const AddressUse& use) {
  const std::uint32_t protocol = use.protocol;
  const AddressId id{protocol, use.addr, use.port};
  {
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    if (auto it = addresses_.find(id); it != addresses_.end()) {
      // A known address is returned without another look at /proc; SweepStale notices when its
      // socket has changed. The count decides the lifetime of connecting TCP sockets only.
      ++it->second.users;
      return it->second.file;
    }
  }
  std::string inode = SocketInode(protocol, use.addr, use.port, use.listener);
  // Without socketRequired, as for TCP, an end with no local socket still gets an endpoint, with
  // owner 0.
  if (inode.empty() && use.socketRequired) return 0;
  // The 64th new endpoint triggers the sweep and restarts the count. It runs before the new
  // endpoint is recorded, so that one is not examined.
  if (++openedSinceSweep_ >= kSweepEvery) {
    openedSinceSweep_ = 0;
    SweepStale();
  }
  const std::uint32_t owner = SocketOwner(inode);
  LiveAddress address;
  address.file = nextFile_++;
  address.inode = std::move(inode);
  address.users = 1;
  address.listener = use.listener;
  {
    // Recorded before the create, so that the filter's query finds it.
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    addresses_[id] = address;
    addressFiles_[address.file] = id;
  }
  TisRequest create = Request(TisMajor::Create, address.file);
  create.processId = owner;
  create.ea = TisTransportAddressEa(use.addr, use.port);
  if (use.device == TisDevice::RawIp) {
    // Raw IP endpoints are opened by protocol number, so protocol 1 has the name "\1".
    const std::string name = "\\" + std::to_string(protocol);
    create.name.assign(name.begin(), name.end());
  }
  driver_->Dispatch(use.device, create, *this);
  if (use.listener || protocol != kProtocolTcp) {
    TisRequest handler = Request(TisMajor::InternalDeviceControl, address.file, TDI_SET_EVENT_HANDLER);
    handler.processId = owner;
    handler.eventType = protocol == kProtocolTcp ? TDI_EVENT_CONNECT : TDI_EVENT_RECEIVE_DATAGRAM;
    handler.handler = true;
    handler.handlerContext = address.file;
    driver_->Dispatch(use.device, handler, *this);
  }
  return address.file;
}

void TisNfqueueSource::ReleaseAddress(std::uint64_t file) {
  if (file == 0) return;
  {
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    auto id = addressFiles_.find(file);
    if (id == addressFiles_.end()) return;
    // A listener stays for the connections it accepts next; a socket that connected out
    // is gone with its connection.
    auto address = addresses_.find(id->second);
    // The decrement comes first, so a listener's count falls too although its entry stays. A
    // connecting socket used by two flows goes from 2 to 1 and remains; the second release removes
    // it. The close is sent after the lock is dropped, because the driver's query takes the same
    // lock.
    if (--address->second.users > 0 || address->second.listener || std::get<0>(id->second) != kProtocolTcp) return;
    addresses_.erase(address);
    addressFiles_.erase(id);
  }
  CloseEndpoint(TisDevice::Tcp, file);
}

void TisNfqueueSource::CloseEndpoint(TisDevice device, std::uint64_t file) {
  if (file == 0) return;
  TisRequest close = Request(TisMajor::Close, file);
  driver_->Dispatch(device, close, *this);
}

// Creates the endpoint, ties it to its address endpoint if there is one, and only then asks the
// driver for the key. The file number doubles as the connection context. Callers must expect a key
// of 0.
std::uint64_t TisNfqueueSource::OpenConnectionEndpoint(std::uint64_t file, std::uint64_t address) {
  TisRequest create = Request(TisMajor::Create, file);
  create.ea = TisConnectionContextEa(file);
  driver_->Dispatch(TisDevice::Tcp, create, *this);
  if (address != 0) {
    TisRequest associate = Request(TisMajor::InternalDeviceControl, file, TDI_ASSOCIATE_ADDRESS);
    associate.addressObject = address;
    driver_->Dispatch(TisDevice::Tcp, associate, *this);
  }
  return driver_->ConnectionOf(file);
}

void TisNfqueueSource::SweepStale() {
  // Works on a copy, so the lock is not held while /proc is read or the driver is called.
  std::vector<std::pair<AddressId, LiveAddress>> all;
  {
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    all.assign(addresses_.begin(), addresses_.end());
  }
  for (const auto& [id, address] : all) {
    const auto& [protocol, addr, port] = id;
    // TCP sockets that connected out go with their connections.
    if (protocol == kProtocolTcp && !address.listener && address.users > 0) continue;
    // Comparing inodes rather than mere presence catches a port that another socket has taken over
    // since.
    if (!address.inode.empty() && SocketInode(protocol, addr, port, address.listener) == address.inode) continue;
    {
      std::lock_guard<std::mutex> lock(endpointsMutex_);
      addresses_.erase(id);
      addressFiles_.erase(address.file);
    }
    CloseEndpoint(protocol == kProtocolTcp   ? TisDevice::Tcp
                  : protocol == kProtocolUdp ? TisDevice::Udp
                                             : TisDevice::RawIp,
                  address.file);
  }
}

// Takes endpointsMutex_ and not mutex_, because Handle holds mutex_ while the SYN's create
// requests are dispatched and the filter may query from within them.
NTSTATUS TisNfqueueSource::QueryAddressInformation(TisDevice, std::uint64_t addressObject,
                                                   std::vector<std::uint8_t>& answer) {
  std::lock_guard<std::mutex> lock(endpointsMutex_);
  auto it = addressFiles_.find(addressObject);
  if (it == addressFiles_.end()) return STATUS_INVALID_HANDLE;
  const auto& [protocol, addr, port] = it->second;
  const std::vector<std::uint8_t> address = TisTransportAddress(addr, port);
  answer.assign(4, 0);  // the activity count
  answer.insert(answer.end(), address.begin(), address.end());
  return STATUS_SUCCESS;
}

namespace {

// Gives one entry per IPv4 address, in network order, so an interface with two addresses appears
// twice. The table is empty if the list cannot be read.
std::vector<TisIpAddressEntry> HostAddresses() {
  std::vector<TisIpAddressEntry> table;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return table;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    table.push_back({in->sin_addr.s_addr, ::if_nametoindex(a->ifa_name)});
  }
  ::freeifaddrs(list);
  return table;
}

}  // namespace

NTSTATUS TisNfqueueSource::QueryIpAddressCount(std::uint32_t& count) {
  count = static_cast<std::uint32_t>(HostAddresses().size());
  return STATUS_SUCCESS;
}

NTSTATUS TisNfqueueSource::QueryIpAddressTable(std::uint32_t room, std::vector<TisIpAddressEntry>& table,
                                               std::uint32_t& needed) {
  table = HostAddresses();
  // Set on both outcomes, so a caller with too little room learns how much to bring. With room for
  // 2 entries and 3 addresses, needed is 3 and the table comes back empty.
  needed = static_cast<std::uint32_t>(table.size());
  if (room < table.size()) {
    table.clear();
    return STATUS_BUFFER_OVERFLOW;
  }
  return STATUS_SUCCESS;
}

std::string TisNfqueueSource::SocketInode(std::uint32_t protocol, std::uint32_t addr, std::uint16_t port,
                                          bool listener) {
  const char* tableName = protocol == kProtocolTcp ? "tcp" : protocol == kProtocolUdp ? "udp" : "raw";
  std::ifstream table(std::string("/proc/thread-self/net/") + tableName);
  std::string line;
  std::getline(table, line);
  // Raw sockets show their protocol where the others show their port.
  const unsigned shown = protocol == kProtocolTcp || protocol == kProtocolUdp ? ntohs(port) : protocol;
  char wanted[32];
  // The kernel prints the address as a raw 32-bit value but the port as a number, so only the port
  // is converted. On a little-endian host, loopback with port 80 reads 0100007F:0050.
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", addr, shown);
  char any[32];
  std::snprintf(any, sizeof any, "%08X:%04X", 0u, shown);
  std::string exact;
  std::string fallback;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node))
      continue;
    // Inode 0 marks an entry no longer tied to an open socket, such as a TCP connection in
    // TIME_WAIT.
    if (node == "0") continue;
    // TCP: a listener or a connection's socket, as asked.
    if (protocol == kProtocolTcp && (state == "0A") != listener) continue;
    if (local == wanted && exact.empty()) exact = node;
    if (local == any && fallback.empty()) fallback = node;
  }
  // A socket bound to the very address wins over one bound to any address, whatever their order in
  // the table.
  return exact.empty() ? fallback : exact;
}

// Looks through the descriptor links of each process for the socket's inode and returns the first
// process that has it, so for a shared socket the order of /proc decides. Processes whose
// descriptors cannot be listed are skipped, which can leave the owner at 0.
std::uint32_t TisNfqueueSource::SocketOwner(const std::string& inode) {
  if (inode.empty()) return 0;
  const std::string target = "socket:[" + inode + "]";
  const platform::UniqueDir proc(::opendir("/proc"));
  if (!proc) return 0;
  std::uint32_t owner = 0;
  while (dirent* p = ::readdir(proc.get())) {
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string fdFolder = std::string("/proc/") + p->d_name + "/fd";
    const platform::UniqueDir fds(::opendir(fdFolder.c_str()));
    if (!fds) continue;
    while (dirent* f = ::readdir(fds.get())) {
      char link[64];
      const std::string path = fdFolder + "/" + f->d_name;
      // readlink adds no terminating zero, so one byte is kept free for it.
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      if (target == link) {
        owner = static_cast<std::uint32_t>(std::strtoul(p->d_name, nullptr, 10));
        break;
      }
    }
    if (owner) break;
  }
  return owner;
}

}  // namespace qdtis
