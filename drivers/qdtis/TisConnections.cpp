// Connection tracking, capture, parking and verdicts.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "drivers/qdtis/TisDriver.h"
#include "drivers/qdtis/TisEndpointRecords.h"
#include "drivers/qdtis/TisLimits.h"
#include "drivers/qdtis/TisSizeClasses.h"

namespace qdtis {

// Calendar fields are shifted from the C library's bases: January is tm_mon 0 and becomes 1, and a
// tm_year of 124 becomes 2024. The time is local, not UTC.
TisTime TisNow() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return TisTime{static_cast<std::uint32_t>(local.tm_mday),        static_cast<std::uint32_t>(local.tm_mon + 1),
                 static_cast<std::uint32_t>(local.tm_year + 1900), static_cast<std::uint32_t>(local.tm_hour),
                 static_cast<std::uint32_t>(local.tm_min),         static_cast<std::uint32_t>(local.tm_sec)};
}

namespace {

// Copies the fixed part out, because a byte vector cannot be read in place as a record. The record
// must hold at least sizeof(TisEventRecord) bytes, and changes to the copy count once they are
// copied back, as ConnectionEvent does.
TisEventRecord Head(const std::vector<std::uint8_t>& record) {
  TisEventRecord head;
  std::memcpy(&head, record.data(), sizeof head);
  return head;
}

}  // namespace

// The queue's callback applies a verdict without data bytes, so a data verdict that comes this way
// moves nothing: DeliverInbound and SendOutbound return at once on size 0.
TisDriver::TisDriver(ApClock& clock, TisTransport& transport, std::uint32_t systemSize)
    : clock_(clock),
      transport_(transport),
      limit_(FlowLimit(std::min<std::uint32_t>(systemSize, 2))),
      events_(clock, [this](const TisEventRecord& r) { ApplyVerdict(r, nullptr, 0); }) {}

// The queue's callback and the completions set by QueueRecord use this object, so the queue is
// stopped while the members they touch are still alive.
TisDriver::~TisDriver() { events_.Stop(); }

// Runs a transport call with mutex_ released, since the mutex is not recursive and the transport
// may call back into the driver. Other threads can change or close a connection meanwhile, so
// after it a caller must look again at what it relied on, above all c->closed.
void TisDriver::Unlocked(Lock& lock, const std::function<void()>& call) {
  lock.unlock();
  call();
  lock.lock();
}

// Call with mutex_ held. The shared pointer keeps a connection usable after Close has taken it out
// of the table, which is why code that drops the lock tests closed rather than looking the key up
// again.
std::shared_ptr<TisDriver::Connection> TisDriver::Find(std::uint64_t key) {
  auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : it->second;
}

// Reaching the limit is still allowed: with a limit of 5, 3 buffers and 2 events pass, and one
// more of either is over.
bool TisDriver::OverLimit() const { return outstandingBuffers_ + pendingEvents_ > limit_; }

// Returns 0 when the slots are full, the value that ConnectionOf also uses for no connection.
// Unlike CreateEndpoint, it enters no file object in connectionFiles_.
std::uint64_t TisDriver::OpenConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connections_.size() >= kConnectionSlots) return 0;
  auto c = std::make_shared<Connection>();
  c->key = nextKey_++;
  connections_[c->key] = c;
  return c->key;
}

// Ignored until the connection has been associated with an address. State 4 becomes 5 when the
// connect succeeds, and Judge takes 5 to mean an outgoing connection.
void TisDriver::ConnectRequested(std::uint64_t key, std::uint32_t remoteAddress, std::uint16_t remotePort) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = Find(key);
  if (!c || c->address == 0) return;
  c->endpoint.remoteAddress = remoteAddress;
  c->endpoint.remotePort = remotePort;
  c->ClearInspection();
  c->state = 4;
}

// The incoming counterpart of ConnectRequested, needing no address here. State 6 becomes 7 on
// success, which Judge reports as incoming.
void TisDriver::AcceptStarted(std::uint64_t key, std::uint32_t remoteAddress, std::uint16_t remotePort) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = Find(key);
  if (!c) return;
  c->endpoint.remoteAddress = remoteAddress;
  c->endpoint.remotePort = remotePort;
  c->ClearInspection();
  c->state = 6;
}

void TisDriver::ConnectCompleted(std::uint64_t key, bool success) {
  Lock lock(mutex_);
  auto c = Find(key);
  if (!c) return;
  if (!success) {
    // Falls back to 3 if the address has a connect handler and to 1 if not; a failed accept goes
    // to 1 in either case.
    c->state = NotConnected(*c);
    return;
  }
  // Set before Established, because Judge derives the event's direction from it.
  c->state = 5;
  Established(lock, *c);
}

void TisDriver::AcceptCompleted(std::uint64_t key, bool success) {
  Lock lock(mutex_);
  auto c = Find(key);
  if (!c) return;
  if (!success) {
    c->state = 1;
    return;
  }
  c->state = 7;
  Established(lock, *c);
}

void TisDriver::Established(Lock& lock, Connection& c) {
  c.connectionTime = TisNow();
  if (!inspection_) return;
  c.cookie = 0;
  // A connection that no watch entry matches is left as already judged, so nothing waits for it.
  // For a match, Judge turns this back to false.
  c.verdictReceived = true;
  if (!watchList_.MatchAny(Endpoint(c))) return;
  c.watched = true;
  if (!NT_SUCCESS(Judge(lock, c, 0))) DisconnectEvent(lock, c, kDirectionIn, kDisconnectAbort);
}

// Starts a new round of judgement: with verdictReceived false, DataEvent and DisconnectEvent park
// their records until ApplyVerdict gets a connection verdict. The address is tested first, so a
// connection without one fails here with its verdict state unchanged.
NTSTATUS TisDriver::Judge(Lock& lock, Connection& c, std::uint32_t reason) {
  if (FindAddress(c.address) == nullptr) return STATUS_UNSUCCESSFUL;
  c.cookie = 0;
  c.verdictReceived = false;
  return ConnectionEvent(lock, c, c.state == 5 ? kDirectionOut : kDirectionIn, reason);
}

std::vector<std::uint8_t> TisDriver::NewRecord(const Connection& c, std::uint32_t kind, std::uint32_t direction,
                                               std::size_t dataSize) {
  // Connection and disconnect events are their fixed part alone; data events carry their bytes.
  std::vector<std::uint8_t> bytes;
  // This sets capacity alone; the size comes from the next step, so 100 bytes of data give a
  // record of kEventFixedBytes + 100, zeroed.
  bytes.reserve(TisEventBlockSize(kind, dataSize));
  bytes.resize(kEventFixedBytes + (kind == kKindData ? dataSize : 0), 0);
  TisEventRecord head{};
  head.Kind = kind;
  head.EventTime = TisNow();
  head.ConnectionKey = c.key;
  // Judge has set this to 0 for a connection that waits, so records parked meanwhile carry 0 until
  // ApplyVerdict stamps the verdict's cookie on them.
  head.Cookie = c.cookie;
  head.Direction = direction;
  std::memcpy(bytes.data(), &head, sizeof head);
  return bytes;
}

// Takes the record's bytes on success and hands them back on failure, so that ApplyVerdict can
// still act on them through ActOnParked. Call with mutex_ held.
NTSTATUS TisDriver::QueueRecord(std::vector<std::uint8_t>& record) {
  TisQueueItem item;
  item.record = std::move(record);
  // Takes mutex_ itself, so it must not run on the calling thread inside Queue, where the lock is
  // already held.
  item.completion = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pendingEvents_ > 0) --pendingEvents_;
  };
  const NTSTATUS status = events_.Queue(item);
  if (NT_SUCCESS(status)) {
    // Counting after Queue is sound because the caller holds mutex_: a completion on another
    // thread waits for the lock and finds the event counted.
    ++pendingEvents_;
  } else {
    record = std::move(item.record);
  }
  return status;
}

// Goes to the queue even while verdictReceived is false, as it is the event that asks for the
// verdict; parking it would leave the others waiting on it. The unnamed lock parameter says that
// the caller holds mutex_.
NTSTATUS TisDriver::ConnectionEvent(Lock&, Connection& c, std::uint32_t direction, std::uint32_t reason) {
  auto record = NewRecord(c, kKindConnection, direction, 0);
  TisEventRecord head = Head(record);
  head.Reason = reason;
  head.Connection.RemoteAddress = c.endpoint.remoteAddress;
  head.Connection.RemotePort = c.endpoint.remotePort;
  const TisEndpoint endpoint = Endpoint(c);
  const Address* address = FindAddress(c.address);
  head.Connection.LocalPort = endpoint.localPort;
  head.Connection.ConnectionTime = c.connectionTime;
  head.Connection.ProcessId = address != nullptr ? address->processId : 0;
  std::memcpy(record.data(), &head, sizeof head);
  return QueueRecord(record);
}

NTSTATUS TisDriver::DisconnectEvent(Lock&, Connection& c, std::uint32_t direction, std::uint32_t flags,
                                    std::uint64_t request) {
  // One disconnect is held at a time, as there is one set of held fields to release it from.
  // DisconnectRequested turns this refusal into a failed request, while DisconnectIndicated tests
  // the flag beforehand.
  if (c.disconnectHeld) return STATUS_UNSUCCESSFUL;
  auto record = NewRecord(c, kKindDisconnect, direction, 0);
  TisEventRecord head = Head(record);
  head.Reason = flags;
  head.Disconnect.RequestReference = request;
  std::memcpy(record.data(), &head, sizeof head);
  // From here DataEvent drops further data, and ApplyVerdict compares the verdict's reference with
  // heldRequest.
  c.disconnectHeld = true;
  c.heldDirection = direction;
  c.heldFlags = flags;
  c.heldRequest = request;
  if (!c.verdictReceived) {
    // Parked behind the data already waiting, so the disconnect keeps its place after it.
    parked_.push_back({c.key, std::move(record)});
    return STATUS_SUCCESS;
  }
  const NTSTATUS status = QueueRecord(record);
  // Nothing was queued that could bring a verdict, so the hold is lifted and a later disconnect
  // can be tried.
  if (!NT_SUCCESS(status)) c.disconnectHeld = false;
  return status;
}

NTSTATUS TisDriver::DataEvent(Lock&, Connection& c, std::uint32_t direction, const std::uint8_t* data,
                              std::size_t size) {
  // Nothing after a held disconnect; otherwise pieces of at most 8192 bytes.
  if (c.disconnectHeld) return STATUS_SUCCESS;
  // 20000 bytes become records of 8192, 8192 and 3616. If one fails to queue, the pieces before it
  // are already on their way and the caller gets the failure.
  for (std::size_t offset = 0; offset < size; offset += kMaxEventData) {
    const std::size_t piece = std::min(kMaxEventData, size - offset);
    auto record = NewRecord(c, kKindData, direction, piece);
    const std::uint32_t length = static_cast<std::uint32_t>(piece);
    std::memcpy(record.data() + offsetof(TisEventRecord, Data.DataLength), &length, sizeof length);
    std::memcpy(record.data() + kDataOffset, data + offset, piece);
    if (!c.verdictReceived) {
      // Parked records are not counted in pendingEvents_, so they do not weigh on OverLimit until
      // they are queued.
      parked_.push_back({c.key, std::move(record)});
      continue;
    }
    const NTSTATUS status = QueueRecord(record);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Each count must be given back through FreeBuffer. Received and Send hold one while they capture;
// a connection holds one for as long as its inbound bytes are not empty.
void TisDriver::NewBuffer() { ++outstandingBuffers_; }

// Gives back one buffer and, once the load is within the limit, resumes held sends and refused
// receives. It may drop the lock, so callers must not rely on connection state read before the
// call.
void TisDriver::FreeBuffer(Lock& lock) {
  if (outstandingBuffers_ > 0) --outstandingBuffers_;
  if (OverLimit()) return;
  std::deque<HeldSend> sends;
  // Emptied under the lock, so that a nested FreeBuffer during the calls below cannot complete the
  // same send twice.
  sends.swap(heldSends_);
  std::vector<std::pair<std::uint64_t, std::size_t>> pulls;
  for (auto& [key, c] : connections_) {
    if (c->refused == 0) continue;
    // The refused bytes move to toPull, so they are not counted again at the next release; 500
    // refused and 200 already owed give one pull of 700.
    c->toPull += c->refused;
    c->refused = 0;
    // A pull goes out on the connection's address endpoint: without one the bytes wait
    // for the connection's next receive.
    if (FindAddress(c->address) == nullptr) continue;
    pulls.emplace_back(key, c->toPull);
    c->toPull = 0;
  }
  if (sends.empty() && pulls.empty()) return;
  // The resume runs here, outside the lock, rather than as queued work: nothing here runs
  // at a raised level, and a resume done before the release returns is never queued twice.
  Unlocked(lock, [&] {
    for (const auto& s : sends) transport_.CompleteSend(s.key, s.request, s.length);
    for (const auto& [key, bytes] : pulls) transport_.Pull(key, bytes);
  });
}

// Here size is what was handed over and available is all that the transport has. Refused bytes
// stay with the transport and are asked for again by a pull; taken bytes have gone into event
// records.
TisReceive TisDriver::Received(std::uint64_t key, const std::uint8_t* data, std::size_t size, std::size_t available) {
  Lock lock(mutex_);
  auto c = Find(key);
  if (!c || !inspection_ || !c->watched || !c->Established()) return TisReceive::PassToClient;
  if (OverLimit()) {
    // Remembered until FreeBuffer finds the load within the limit and pulls them.
    c->refused += static_cast<std::uint32_t>(available);
    return TisReceive::Refused;
  }
  // Bytes that came in part, or that follow bytes still owed, are pulled together to keep the
  // stream in order. With 1000 of 1460 bytes shown and 500 owed, the pull asks for 1960.
  if (size < available || c->toPull > 0) {
    c->toPull += static_cast<std::uint32_t>(available);
    const std::size_t bytes = c->toPull;
    c->toPull = 0;
    Unlocked(lock, [&] { transport_.Pull(key, bytes); });
    return TisReceive::Refused;
  }
  NewBuffer();
  const NTSTATUS status = DataEvent(lock, *c, kDirectionIn, data, size);
  FreeBuffer(lock);
  if (!NT_SUCCESS(status)) DisconnectEvent(lock, *c, kDirectionIn, kDisconnectAbort);
  return TisReceive::Taken;
}

// The bytes are copied into records before this returns, so Completed means captured, not sent:
// SendOutbound passes them on when their verdict comes.
TisSend TisDriver::Send(std::uint64_t key, const std::uint8_t* data, std::size_t size, std::uint64_t request,
                        NTSTATUS& status) {
  Lock lock(mutex_);
  status = STATUS_SUCCESS;
  auto c = Find(key);
  if (!c || !inspection_ || !c->watched) return TisSend::PassDown;
  NewBuffer();
  const NTSTATUS made = DataEvent(lock, *c, kDirectionOut, data, size);
  FreeBuffer(lock);
  if (!NT_SUCCESS(made)) {
    status = STATUS_INSUFFICIENT_RESOURCES;
    return TisSend::Failed;
  }
  if (OverLimit()) {
    // The data is already captured; only the completion is held back, which slows the sender until
    // FreeBuffer calls CompleteSend.
    heldSends_.push_back({key, request, size});
    return TisSend::Held;
  }
  return TisSend::Completed;
}

// A close takes two releases or one abort: the first release moves closeState from 0 to 8, the
// second from 8 to 10, and an abort goes straight to 10. At 10 the remote endpoint is forgotten.
void TisDriver::AfterDisconnect(Connection& c, std::uint32_t flags) {
  c.lastFlags = flags;
  if ((flags & kDisconnectAbort) || c.closeState == 8) {
    c.closeState = 10;
    c.endpoint.remoteAddress = 0;
    c.endpoint.remotePort = 0;
  } else if (c.closeState == 0) {
    c.closeState = 8;
  }
  c.state = NotConnected(c);
}

void TisDriver::DisconnectToClient(Lock& lock, const std::shared_ptr<Connection>& c, std::uint32_t flags) {
  // The state is brought up to date before the lock is dropped, so a call that the client makes
  // from the indication finds the connection already disconnected.
  AfterDisconnect(*c, flags);
  const std::uint64_t key = c->key;
  Unlocked(lock, [&] { transport_.IndicateDisconnect(key, flags); });
}

TisDisconnect TisDriver::DisconnectIndicated(std::uint64_t key, std::uint32_t flags) {
  Lock lock(mutex_);
  auto c = Find(key);
  if (!c) return TisDisconnect::PassOn;
  // With releaseAfterData set, the release has been approved and waits just for unread data, so a
  // new disconnect is not judged again.
  if (inspection_ && c->watched && c->Established() && !c->releaseAfterData) {
    if (c->disconnectHeld) return TisDisconnect::Held;
    if (c->pendingReceive) {
      // Cleared before the lock is dropped, so that no other path completes the same request a
      // second time.
      c->pendingReceive = false;
      const std::uint64_t request = c->receiveRequest;
      Unlocked(lock, [&] { transport_.CompleteReceive(key, request, STATUS_CANCELLED, nullptr, 0); });
    }
    const NTSTATUS status = DisconnectEvent(lock, *c, kDirectionIn, flags);
    // Set while the lock is still held, so the state that a verdict sets when it releases the
    // disconnect comes later and stands.
    c->state = 8;
    return NT_SUCCESS(status) ? TisDisconnect::Held : TisDisconnect::Failed;
  }
  c->state = 8;
  DisconnectToClient(lock, c, flags);
  return TisDisconnect::PassOn;
}

// Holds the client's own disconnect with its request reference, which ReleaseHeldDisconnect later
// uses to pass it down. A pending receive is cancelled first.
TisDisconnect TisDriver::DisconnectRequested(std::uint64_t key, std::uint32_t flags, std::uint64_t request,
                                             NTSTATUS& status) {
  Lock lock(mutex_);
  status = STATUS_SUCCESS;
  auto c = Find(key);
  if (!c) return TisDisconnect::PassOn;
  if (inspection_ && c->watched && c->Established() && !c->releaseAfterData) {
    if (c->pendingReceive) {
      c->pendingReceive = false;
      const std::uint64_t pending = c->receiveRequest;
      Unlocked(lock, [&] { transport_.CompleteReceive(key, pending, STATUS_CANCELLED, nullptr, 0); });
    }
    status = DisconnectEvent(lock, *c, kDirectionOut, flags, request);
    c->state = 8;
    if (!NT_SUCCESS(status)) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      return TisDisconnect::Failed;
    }
    return TisDisconnect::Held;
  }
  c->state = 8;
  return TisDisconnect::PassOn;
}

// Takes mutex_ itself, so ReleaseHeldDisconnect unlocks before calling it. A release after an
// earlier one moves closeState from 8 to 10 as an abort does; otherwise it becomes 8.
void TisDriver::DisconnectCompleted(std::uint64_t key, std::uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = Find(key);
  if (!c) return;
  if ((flags & kDisconnectAbort) || ((flags & kDisconnectRelease) && c->closeState == 8)) {
    c->closeState = 10;
    c->endpoint.remoteAddress = 0;
    c->endpoint.remotePort = 0;
  } else {
    c->closeState = 8;
  }
  c->state = NotConnected(*c);
}

// Serves a watched connection's receive from the approved bytes in inbound, or keeps it pending
// for DeliverInbound to complete. A capacity of 0 goes down untouched.
TisReceiveRequest TisDriver::ReceiveRequested(std::uint64_t key, std::size_t capacity, std::uint64_t request,
                                              std::vector<std::uint8_t>& data, NTSTATUS& status) {
  Lock lock(mutex_);
  status = STATUS_SUCCESS;
  data.clear();
  auto c = Find(key);
  if (!c || !inspection_ || !c->watched || capacity == 0) return TisReceiveRequest::PassDown;
  // While delivering is set, IndicateReceive is working on a copy of these bytes and its count
  // will be erased from the front, so nothing may be taken here.
  if (!c->inbound.empty() && !c->delivering) {
    // With room for 100 and 300 bytes waiting, 100 are returned and 200 stay for the next receive.
    const std::size_t n = std::min(capacity, c->inbound.size());
    data.assign(c->inbound.begin(), c->inbound.begin() + static_cast<std::ptrdiff_t>(n));
    c->inbound.erase(c->inbound.begin(), c->inbound.begin() + static_cast<std::ptrdiff_t>(n));
    if (c->inbound.empty()) {
      // Returns the buffer that DeliverInbound counted when inbound was first filled. This may
      // drop the lock, hence the test of closed that follows.
      FreeBuffer(lock);
      if (c->releaseAfterData && !c->closed) {
        c->releaseAfterData = false;
        c->disconnectHeld = false;
        // The data goes back to the caller first; the disconnect follows it.
        Unlocked(lock, [&] { transport_.CompleteReceive(key, request, STATUS_SUCCESS, data.data(), data.size()); });
        data.clear();
        DisconnectToClient(lock, c, kDisconnectRelease);
        return TisReceiveRequest::Completed;
      }
    }
    Unlocked(lock, [&] { transport_.CompleteReceive(key, request, STATUS_SUCCESS, data.data(), data.size()); });
    return TisReceiveRequest::Completed;
  }
  if (c->inbound.empty() && !c->Established()) return TisReceiveRequest::PassDown;
  // There is room to remember one receive, so a second is refused rather than replacing the first.
  if (c->pendingReceive) {
    status = STATUS_INSUFFICIENT_RESOURCES;
    return TisReceiveRequest::Failed;
  }
  c->pendingReceive = true;
  c->receiveRequest = request;
  c->receiveCapacity = capacity;
  return TisReceiveRequest::Pending;
}

void TisDriver::Close(std::uint64_t key) {
  Lock lock(mutex_);
  auto c = Find(key);
  if (!c) return;
  // Set first, for threads that still hold this connection after dropping the lock: it tells them
  // to leave it alone.
  c->closed = true;
  Unlink(*c);
  if (c->file != 0) connectionFiles_.erase(c->file);
  if (!c->inbound.empty()) {
    // Emptied before FreeBuffer, which may drop the lock, so that the same buffer is not given
    // back twice.
    c->inbound.clear();
    FreeBuffer(lock);
  }
  // Done after FreeBuffer, so that records parked while the lock was off go too.
  parked_.erase(std::remove_if(parked_.begin(), parked_.end(), [key](const Parked& p) { return p.key == key; }),
                parked_.end());
  // Erased by key, since an iterator found earlier might not have survived the unlocked stretch.
  connections_.erase(key);
}

// Appends approved bytes to inbound, then completes a waiting receive or offers them to the
// client. What is not taken stays for ReceiveRequested. It returns success in every case and may
// drop the lock.
NTSTATUS TisDriver::DeliverInbound(Lock& lock, const std::shared_ptr<Connection>& c, const std::uint8_t* data,
                                   std::size_t size) {
  if (size == 0) return STATUS_SUCCESS;
  if (c->inbound.empty()) {
    // One buffer is counted for the whole of inbound, however many deliveries are added before it
    // is empty.
    NewBuffer();
    c->inbound.reserve(TisBufferBlockSize(size));
  }
  c->inbound.insert(c->inbound.end(), data, data + size);
  const std::uint64_t key = c->key;
  if (c->pendingReceive) {
    c->pendingReceive = false;
    // A receive with room for 100 when 250 bytes wait gets 100, and 150 stay in inbound.
    const std::size_t n = std::min(c->receiveCapacity, c->inbound.size());
    std::vector<std::uint8_t> part(c->inbound.begin(), c->inbound.begin() + static_cast<std::ptrdiff_t>(n));
    c->inbound.erase(c->inbound.begin(), c->inbound.begin() + static_cast<std::ptrdiff_t>(n));
    const std::uint64_t request = c->receiveRequest;
    Unlocked(lock, [&] { transport_.CompleteReceive(key, request, STATUS_SUCCESS, part.data(), part.size()); });
  } else if (!c->delivering) {
    c->delivering = true;
    // The transport reads a copy because inbound can change while the lock is off. The delivering
    // flag keeps a second delivery from indicating the same bytes.
    std::vector<std::uint8_t> copy = c->inbound;
    std::size_t taken = 0;
    Unlocked(lock, [&] { taken = transport_.IndicateReceive(key, copy.data(), copy.size()); });
    c->delivering = false;
    // Close may have emptied inbound during the call, so the count is cut to what is left.
    taken = std::min(taken, c->inbound.size());
    c->inbound.erase(c->inbound.begin(), c->inbound.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  // When the connection is closed, Close has already given the buffer back.
  if (c->inbound.empty() && !c->closed) {
    FreeBuffer(lock);
    // The approved release was waiting for the last byte to be read, so the disconnect reaches the
    // client after the data.
    if (c->releaseAfterData) {
      c->releaseAfterData = false;
      c->disconnectHeld = false;
      DisconnectToClient(lock, c, kDisconnectRelease);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS TisDriver::SendOutbound(Lock& lock, const std::shared_ptr<Connection>& c, const std::uint8_t* data,
                                 std::size_t size) {
  if (size == 0) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  const std::uint64_t key = c->key;
  Unlocked(lock, [&] { status = transport_.SendOutbound(key, data, size); });
  return status;
}

// Carries out the held disconnect: an incoming one is indicated to the client, an outgoing one
// goes down by its request reference. The flag is cleared before either call, so the same verdict
// cannot release it twice.
void TisDriver::ReleaseHeldDisconnect(Lock& lock, const std::shared_ptr<Connection>& c) {
  c->disconnectHeld = false;
  if (c->heldDirection == kDirectionIn) {
    DisconnectToClient(lock, c, c->heldFlags);
    return;
  }
  const std::uint64_t key = c->key;
  const std::uint64_t request = c->heldRequest;
  const std::uint32_t flags = c->heldFlags;
  Unlocked(lock, [&] { transport_.PassDisconnectDown(key, request); });
  if (!c->closed) {
    lock.unlock();
    DisconnectCompleted(key, flags);
    lock.lock();
  }
}

// Used when the queue refuses a parked record: it does at once what the record's verdict would
// have led to. The lock may be dropped on the way.
void TisDriver::ActOnParked(Lock& lock, const std::shared_ptr<Connection>& c, std::vector<std::uint8_t>& record) {
  const TisEventRecord head = Head(record);
  if (head.Kind == kKindData) {
    const std::uint8_t* data = record.data() + kDataOffset;
    if (head.Direction == kDirectionIn) {
      DeliverInbound(lock, c, data, head.Data.DataLength);
    } else {
      SendOutbound(lock, c, data, head.Data.DataLength);
    }
  } else if (head.Kind == kKindDisconnect && c->disconnectHeld) {
    ReleaseHeldDisconnect(lock, c);
  }
}

// Finds the connection by the verdict's key. A connection verdict lets parked records go, a
// disconnect verdict releases the held one, and a data verdict moves the bytes it brings, not
// those of the event.
NTSTATUS TisDriver::ApplyVerdict(const TisEventRecord& verdict, const std::uint8_t* data, std::size_t dataSize) {
  Lock lock(mutex_);
  auto c = Find(verdict.ConnectionKey);
  if (!c) return STATUS_INVALID_HANDLE;
  switch (verdict.Kind) {
    case kKindConnection: {
      // The connection's records are moved to a list of their own, in order, because ActOnParked
      // can drop the lock and parked_ may change meanwhile.
      std::vector<std::vector<std::uint8_t>> mine;
      for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->key != c->key) {
          ++it;
          continue;
        }
        std::memcpy(it->record.data() + offsetof(TisEventRecord, Cookie), &verdict.Cookie, sizeof verdict.Cookie);
        mine.push_back(std::move(it->record));
        it = parked_.erase(it);
      }
      for (auto& record : mine) {
        if (NT_SUCCESS(QueueRecord(record))) continue;
        ActOnParked(lock, c, record);
        if (c->closed) return STATUS_SUCCESS;
      }
      c->cookie = verdict.Cookie;
      // Set after the loop, so that new traffic cannot enter the queue ahead of older records
      // still in the list.
      c->verdictReceived = true;
      return STATUS_SUCCESS;
    }
    case kKindDisconnect:
      // Only the reference of the held request releases it.
      if (!c->disconnectHeld || verdict.Disconnect.RequestReference != c->heldRequest) return STATUS_INVALID_PARAMETER;
      // A release waits until the client has read what is in inbound; DeliverInbound or
      // ReceiveRequested then finishes it. With another reason, such as an abort, it goes out at
      // once.
      if (!c->inbound.empty() && verdict.Reason == kDisconnectRelease) {
        c->releaseAfterData = true;
        return STATUS_SUCCESS;
      }
      ReleaseHeldDisconnect(lock, c);
      return STATUS_SUCCESS;
    case kKindData: {
      const NTSTATUS status = verdict.Direction == kDirectionIn ? DeliverInbound(lock, c, data, dataSize)
                                                                : SendOutbound(lock, c, data, dataSize);
      // The verdict itself was accepted, so a failed send is not returned to the caller but
      // becomes an abort event for the connection.
      if (!NT_SUCCESS(status) && !c->closed) DisconnectEvent(lock, *c, kDirectionIn, kDisconnectAbort);
      return STATUS_SUCCESS;
    }
    default: return STATUS_INVALID_PARAMETER;
  }
}

// With an entry, connections matching that entry are judged again; with null, those matching the
// whole watch list. Connections that do not match keep their state.
void TisDriver::Rejudge(Lock& lock, const QdTisEntry* entry, std::uint32_t reason) {
  std::vector<std::shared_ptr<Connection>> all;
  for (auto& [key, c] : connections_) all.push_back(c);
  for (auto& c : all) {
    if (c->closed || !c->Established()) continue;
    // Only a connection that gets a new connection event waits for a new verdict: one
    // that waited without an event would park its traffic for good.
    const TisEndpoint endpoint = Endpoint(*c);
    const bool match = entry ? TisMatchEntry(endpoint, *entry) : watchList_.MatchAny(endpoint);
    if (!match) continue;
    c->watched = true;
    Judge(lock, *c, reason);
  }
}

// Returns judged connections to waiting, with cookie 0, so their later records park until a new
// connection verdict.
void TisDriver::ControlClosed() {
  Lock lock(mutex_);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> receives;
  for (auto& [key, c] : connections_) {
    if (!c->Established() || !c->verdictReceived) continue;
    c->cookie = 0;
    c->verdictReceived = false;
    if (c->pendingReceive) {
      c->pendingReceive = false;
      // Gathered under the lock and completed after the loop, since a callback could change
      // connections_ while it is being walked. These receives end in success with no bytes.
      receives.emplace_back(key, c->receiveRequest);
    }
  }
  Unlocked(lock, [&] {
    for (const auto& [key, request] : receives) transport_.CompleteReceive(key, request, STATUS_SUCCESS, nullptr, 0);
  });
}

// False for an unknown or closed key as well as for a connection that no entry matched.
bool TisDriver::Watched(std::uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = Find(key);
  return c && c->watched;
}

}  // namespace qdtis
