// A transport that records what the filter asks of it, and a client that takes the
// records out of the shared section as the outside client does.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/qdtis/TisDriver.h"
#include "drivers/qdtis/testkit/TisProbe.h"
#include "platform/testkit/WaitUntil.h"

namespace qdtis::testing {

// Takes an explicit size, so data with zero bytes in it is kept whole.
inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Turns each call into one line: a word for the call, the connection key, then the request number
// or data. Tests compare these lines literally, so changing their form breaks the expected lists.
class RecordingTransport : public TisTransport {
 public:
  NTSTATUS SendOutbound(std::uint64_t key, const std::uint8_t* data, std::size_t size) override {
    Note("send " + std::to_string(key) + " " + Text(data, size));
    return STATUS_SUCCESS;
  }
  std::size_t IndicateReceive(std::uint64_t key, const std::uint8_t* data, std::size_t size) override {
    Note("indicate " + std::to_string(key) + " " + Text(data, size));
    // All or nothing: the return value tells the driver how many bytes the client took, and with 0
    // the data stays in the driver's buffer for later receive requests.
    return takeAll ? size : 0;
  }
  void CompleteReceive(std::uint64_t key, std::uint64_t request, NTSTATUS status, const std::uint8_t* data,
                       std::size_t size) override {
    // The status is written as a decimal number, so success reads as 0.
    Note("receive " + std::to_string(key) + " #" + std::to_string(request) + " " + std::to_string(status) + " " +
         Text(data, size));
  }
  void IndicateDisconnect(std::uint64_t key, std::uint32_t flags) override {
    Note("disconnect " + std::to_string(key) + " " + std::to_string(flags));
  }
  void PassDisconnectDown(std::uint64_t key, std::uint64_t request) override {
    Note("disconnect-down " + std::to_string(key) + " #" + std::to_string(request));
  }
  void CompleteSend(std::uint64_t key, std::uint64_t request, std::size_t length) override {
    Note("send-done " + std::to_string(key) + " #" + std::to_string(request) + " " + std::to_string(length));
  }
  void Pull(std::uint64_t key, std::size_t bytes) override {
    Note("pull " + std::to_string(key) + " " + std::to_string(bytes));
  }

  // Returns a copy made under the lock, because calls may be noted from the section client's
  // threads while a test is looking.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Atomic because a test flips it while the driver may be indicating data on another thread.
  std::atomic<bool> takeAll{true};

 private:
  void Note(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The transports below the filter devices: every request is taken (or answered with
// answer) and noted; an address endpoint's query gives what local says of it, and the IP
// address table is table.
class RecordingLower : public TisLowerDevice {
 public:
  NTSTATUS PassDown(TisDevice device, const TisRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Noted before the answer is given, so a request that gets a failing answer is in the list
    // too.
    passed.push_back({device, request});
    return answer;
  }
  NTSTATUS QueryAddressInformation(TisDevice device, std::uint64_t addressObject,
                                   std::vector<std::uint8_t>& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queried.push_back(device);
    auto it = local.find(addressObject);
    // An address object the test did not enter in local fails the query.
    if (it == local.end()) return STATUS_UNSUCCESSFUL;
    // A 32-bit activity count, then the transport address (the create's value).
    const std::vector<std::uint8_t> address = TisTransportAddress(it->second.first, it->second.second);
    out.assign(4, 0);
    out.insert(out.end(), address.begin(), address.end());
    return STATUS_SUCCESS;
  }
  NTSTATUS QueryIpAddressCount(std::uint32_t& count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports fewer addresses than the table holds, to imitate some arriving between the two
    // queries. With 3 entries and newAddresses at 1 the count is 2, and a table query with room
    // for 2 overflows and reports 3 as needed. newAddresses must not exceed the table size, or the
    // unsigned result wraps.
    count = static_cast<std::uint32_t>(table.size()) - newAddresses;
    return STATUS_SUCCESS;
  }
  NTSTATUS QueryIpAddressTable(std::uint32_t room, std::vector<TisIpAddressEntry>& out,
                               std::uint32_t& needed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts failed attempts as well, so a test can see a retry.
    ++tableQueries;
    needed = static_cast<std::uint32_t>(table.size());
    // needed is set before this check, so a caller with too little room learns the right size; out
    // is left as it was.
    if (room < table.size()) return STATUS_BUFFER_OVERFLOW;
    out = table;
    return STATUS_SUCCESS;
  }

  struct Passed {
    TisDevice device;
    TisRequest request;
  };
  // Tests set and read the fields below without the mutex, so they should do it while no request
  // is running.
  NTSTATUS answer = STATUS_SUCCESS;
  std::map<std::uint64_t, std::pair<std::uint32_t, std::uint16_t>> local;
  std::vector<TisIpAddressEntry> table;
  std::uint32_t newAddresses = 0;  // addresses that come between the count and the table
  std::vector<Passed> passed;
  std::vector<TisDevice> queried;
  int tableQueries = 0;

 private:
  std::mutex mutex_;
};

// The ea decides what is opened: a transport address makes an address endpoint, a connection
// context makes a connection endpoint.
inline TisRequest Create(std::uint64_t file, std::vector<std::uint8_t> ea, std::uint32_t processId = 0,
                         std::u16string name = {}) {
  TisRequest request;
  request.major = TisMajor::Create;
  request.fileObject = file;
  request.ea = std::move(ea);
  request.processId = processId;
  request.name = std::move(name);
  return request;
}

inline TisRequest Internal(std::uint8_t minor, std::uint64_t file, std::uint32_t processId = 0) {
  TisRequest request;
  request.major = TisMajor::InternalDeviceControl;
  request.minor = minor;
  request.fileObject = file;
  request.processId = processId;
  return request;
}

inline TisRequest EventHandler(std::uint64_t file, std::uint32_t type, bool handler, std::uint32_t processId) {
  TisRequest request = Internal(TDI_SET_EVENT_HANDLER, file, processId);
  request.eventType = type;
  request.handler = handler;
  // Without a handler the context is 0 too, which is the form of a request that removes one.
  request.handlerContext = handler ? 0xC11E47 : 0;
  return request;
}

inline TisRequest Close(std::uint64_t file) {
  TisRequest request;
  request.major = TisMajor::Close;
  request.fileObject = file;
  return request;
}

// A TCP address endpoint on 127.0.0.1:localPort opened by processId, with a connect
// handler when asked.
inline void OpenTcpAddress(TisDriver& driver, RecordingLower& lower, std::uint64_t file, std::uint16_t localPort,
                           std::uint32_t processId, bool connectHandler = false) {
  // Entered before the create is dispatched, so the driver's address query finds an answer. The
  // create itself asks for address 0 and port 0, so the real local port reaches the driver through
  // that query.
  lower.local[file] = {0x0100007F, localPort};
  TisRequest create = Create(file, TisTransportAddressEa(0, 0), processId);
  EXPECT_EQ(driver.Dispatch(TisDevice::Tcp, create, lower), STATUS_SUCCESS);
  if (connectHandler) {
    TisRequest handler = EventHandler(file, TDI_EVENT_CONNECT, true, processId);
    EXPECT_EQ(driver.Dispatch(TisDevice::Tcp, handler, lower), STATUS_SUCCESS);
  }
}

// A TCP connection endpoint, associated with the address endpoint when one is given: its key.
inline std::uint64_t OpenTcpConnection(TisDriver& driver, RecordingLower& lower, std::uint64_t file,
                                       std::uint64_t address = 0) {
  // Sixteen times the file number gives each connection a context of its own that differs from the
  // file number.
  TisRequest create = Create(file, TisConnectionContextEa(file * 16));
  EXPECT_EQ(driver.Dispatch(TisDevice::Tcp, create, lower), STATUS_SUCCESS);
  if (address != 0) {
    TisRequest associate = Internal(TDI_ASSOCIATE_ADDRESS, file);
    associate.addressObject = address;
    EXPECT_EQ(driver.Dispatch(TisDevice::Tcp, associate, lower), STATUS_SUCCESS);
  }
  // The driver's key, not the file number: this is what Received, Send and the verdicts expect.
  return driver.ConnectionOf(file);
}

// For codes whose whole answer is the status: there is no output buffer, and the returned length
// is dropped.
inline NTSTATUS Control(TisDriver& driver, std::uint32_t code, const void* in = nullptr, std::size_t inSize = 0) {
  std::size_t returned = 0;
  return driver.DeviceControl(code, in, inSize, nullptr, 0, returned);
}

// Starts the buffer, lends slot 0 and takes every record the driver writes.
class SectionClient {
 public:
  // The buffer is started and signalled before the shared handles are fetched, and the view is
  // mapped before the threads that depend on it run.
  explicit SectionClient(TisDriver& driver) : driver_(driver) {
    EXPECT_EQ(Control(driver_, IOCTL_QDTIS_START_EVENTS), STATUS_SUCCESS);
    EXPECT_EQ(Control(driver_, IOCTL_QDTIS_SIGNAL_INC), STATUS_SUCCESS);
    std::uint64_t viewAddress = 0;
    EXPECT_TRUE(driver_.Events().SharedHandles(section_, low_, high_, viewAddress));
    view_ = static_cast<std::uint8_t*>(::mmap(nullptr, kSectionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, section_, 0));
    EXPECT_NE(view_, MAP_FAILED);
    // Has a thread of its own so that the constructor can return while the call stays in the
    // driver.
    reader_ = std::thread([this] {
      const std::uint32_t slot = 0;
      Control(driver_, IOCTL_QDTIS_RELEASE_SLOT, &slot, sizeof slot);
    });
    taker_ = std::thread([this] { Take(); });
  }
  ~SectionClient() {
    // Stopping the buffer comes first, so the reader's call can end and the join does not hang.
    // The taker sees quit_ within its 10 ms poll, and the view is unmapped after both threads are
    // gone because Take reads from it.
    Control(driver_, IOCTL_QDTIS_STOP_EVENTS);
    quit_ = true;
    reader_.join();
    taker_.join();
    ::munmap(view_, kSectionBytes);
  }

  // Waits (up to hwtest::kWaitLimit) until count records arrived; returns what arrived.
  std::vector<std::vector<std::uint8_t>> WaitFor(std::size_t count) {
    (void)hwtest::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return records_.size() >= count;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // What arrived once the client took every record queued so far (waits up to
  // hwtest::kWaitLimit): the driver counts a record pending until the client has taken it.
  std::vector<std::vector<std::uint8_t>> Settled() {
    // Take stores a record before it signals the driver, so once nothing is pending the list is
    // complete. This is what lets a test claim that no further event was made.
    EXPECT_TRUE(hwtest::WaitUntil([this] { return TisProbe::PendingEvents(driver_) == 0; }));
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<TisSectionHeader> Headers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
  }

 private:
  // One round takes one record: wait for low_, copy the header and record out of the view, then
  // signal high_.
  void Take() {
    while (!quit_) {
      pollfd p{low_, POLLIN, 0};
      // The short timeout is there so that quit_ is noticed when no records come.
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint64_t value = 0;
      if (::read(low_, &value, sizeof value) != sizeof value) continue;
      TisSectionHeader header;
      std::memcpy(&header, view_, sizeof header);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        headers_.push_back(header);
        // A record too long for the section is left out, but its header is kept, so headers_ can
        // be longer than records_.
        if (header.RecordLength <= kSectionBytes - sizeof header)
          records_.emplace_back(view_ + header.RecordOffset, view_ + header.RecordOffset + header.RecordLength);
      }
      // Signalled after the copy, because from here on the driver may write the next record over
      // this one.
      const std::uint64_t one = 1;
      (void)::write(high_, &one, sizeof one);
    }
  }

  TisDriver& driver_;
  int section_ = -1, low_ = -1, high_ = -1;
  std::uint8_t* view_ = nullptr;
  // The threads use members declared below them. That works because they are started in the
  // constructor's body, when all members exist.
  std::thread reader_, taker_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> records_;
  std::vector<TisSectionHeader> headers_;
};

inline TisEventRecord Head(const std::vector<std::uint8_t>& record) {
  TisEventRecord head{};
  // A record shorter than the structure leaves the remaining fields at zero instead of reading
  // past its end.
  std::memcpy(&head, record.data(), std::min(record.size(), sizeof head));
  return head;
}

inline std::string Payload(const std::vector<std::uint8_t>& record) {
  const std::size_t length = Head(record).Data.DataLength;
  // The size is tested first so that the subtraction cannot wrap. The marker text makes a
  // comparison in a test fail visibly.
  if (record.size() < kEventFixedBytes || length > record.size() - kEventFixedBytes) return "<bad length>";
  return Text(record.data() + kDataOffset, length);
}

// A verdict as the client sends it: 112 bytes, plus the data for kind 3.
inline std::vector<std::uint8_t> Verdict(std::uint32_t kind, std::uint64_t key, std::uint64_t cookie,
                                         std::uint32_t reason = 0, std::uint32_t direction = 0,
                                         std::string_view data = {}, std::uint64_t reference = 0) {
  // Data counts for kind 3 alone; for other kinds the argument is ignored and the size stays at
  // 112. A data verdict carrying "hello" is 117 bytes.
  std::vector<std::uint8_t> bytes(kVerdictBytes + (kind == kKindData ? data.size() : 0), 0);
  TisEventRecord v{};
  v.Kind = kind;
  v.ConnectionKey = key;
  v.Cookie = cookie;
  v.Reason = reason;
  v.Direction = direction;
  if (kind == kKindDisconnect) v.Disconnect.RequestReference = reference;
  if (kind == kKindData) v.Data.DataLength = static_cast<std::uint32_t>(data.size());
  // Copies just the leading part that a verdict shares with the event record. The data then goes
  // to kDataOffset, the same place Payload reads it from in events.
  std::memcpy(bytes.data(), &v, kVerdictBytes);
  if (kind == kKindData) std::memcpy(bytes.data() + kDataOffset, data.data(), data.size());
  return bytes;
}

}  // namespace qdtis::testing
