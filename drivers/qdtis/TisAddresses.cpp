// The filter devices' dispatch and the address table: endpoints recorded at their create,
// linked at association, attributed to a process by their event handlers, and let go at
// their close together with the links of their connections.
#include <algorithm>
#include <cstring>

#include "drivers/qdtis/TisDriver.h"
#include "drivers/qdtis/TisEndpointRecords.h"
#include "drivers/qdtis/TisLimits.h"

namespace qdtis {
namespace {

constexpr std::uint32_t kProtocolTcp = 6;
constexpr std::uint32_t kProtocolUdp = 17;
constexpr std::uint32_t kProtocolGre = 47;  // listens from its open

// The interface that owns a local address: the number of addresses first, then the table
// (enlarged once when addresses came meanwhile). 0 when it cannot be had.
std::uint32_t InterfaceIndex(TisLowerDevice& lower, std::uint32_t address) {
  std::uint32_t count = 0;
  if (!NT_SUCCESS(lower.QueryIpAddressCount(count)) || count == 0) return 0;
  std::vector<TisIpAddressEntry> table;
  std::uint32_t needed = 0;
  NTSTATUS status = lower.QueryIpAddressTable(count, table, needed);
  if (status == STATUS_BUFFER_OVERFLOW && needed > count && needed <= kMaxIpAddresses) {
    status = lower.QueryIpAddressTable(needed, table, needed);
  }
  if (!NT_SUCCESS(status)) return 0;
  for (const TisIpAddressEntry& entry : table)
    if (entry.address == address) return entry.index;
  return 0;
}

}  // namespace

TisDriver::Address* TisDriver::FindAddress(std::uint64_t fileObject) {
  if (fileObject == 0) return nullptr;
  auto it = addresses_.find(fileObject);
  return it == addresses_.end() ? nullptr : it->second.get();
}

TisEndpoint TisDriver::Endpoint(const Connection& c) {
  TisEndpoint endpoint = c.endpoint;
  const Address* address = FindAddress(c.address);
  endpoint.hasAddress = address != nullptr;
  endpoint.localPort = address != nullptr ? address->localPort : 0;
  return endpoint;
}

std::uint32_t TisDriver::NotConnected(const Connection& c) {
  const Address* address = FindAddress(c.address);
  return address != nullptr && address->connect.set ? 3 : 1;
}

void TisDriver::Unlink(Connection& c) {
  if (Address* address = FindAddress(c.address)) {
    auto& chain = address->connections;
    chain.erase(std::remove(chain.begin(), chain.end(), c.key), chain.end());
  }
  c.address = 0;
}

NTSTATUS TisDriver::Dispatch(TisDevice device, TisRequest& request, TisLowerDevice& lower) {
  std::uint32_t protocol = 0;
  switch (device) {
    case TisDevice::Ip: return lower.PassDown(device, request);
    case TisDevice::Tcp: protocol = kProtocolTcp; break;
    case TisDevice::Udp: protocol = kProtocolUdp; break;
    case TisDevice::RawIp:
      // A create names its protocol after the backslash; without one it is not recorded.
      if (request.major == TisMajor::Create && !request.ea.empty() && !TisRawProtocol(request.name, protocol))
        return lower.PassDown(device, request);
      break;
  }
  switch (request.major) {
    case TisMajor::Create: return CreateEndpoint(device, protocol, request, lower);
    case TisMajor::Close: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Address* address = FindAddress(request.fileObject)) address->closing = true;
      }
      const NTSTATUS status = lower.PassDown(device, request);
      CloseEndpoint(request);
      return status;
    }
    case TisMajor::InternalDeviceControl:
      switch (request.minor) {
        case TDI_ASSOCIATE_ADDRESS: {
          const NTSTATUS status = lower.PassDown(device, request);
          if (!NT_SUCCESS(status)) return status;
          std::lock_guard<std::mutex> lock(mutex_);
          auto file = connectionFiles_.find(request.fileObject);
          if (file == connectionFiles_.end()) return status;
          const std::shared_ptr<Connection> c = Find(file->second);
          Address* address = FindAddress(request.addressObject);
          if (!c || address == nullptr || address->closing) return status;
          Unlink(*c);
          c->address = address->file;
          address->connections.push_back(c->key);
          return status;
        }
        case TDI_DISASSOCIATE_ADDRESS: {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            auto file = connectionFiles_.find(request.fileObject);
            if (file != connectionFiles_.end())
              if (const std::shared_ptr<Connection> c = Find(file->second)) Unlink(*c);
          }
          return lower.PassDown(device, request);
        }
        case TDI_SET_EVENT_HANDLER: SetEventHandler(request); return lower.PassDown(device, request);
        default:
          // Datagrams, listens, queries and the rest go on as they are; connects, sends,
          // receives and disconnects the source reports through the connection calls.
          return lower.PassDown(device, request);
      }
    case TisMajor::DeviceControl:
    case TisMajor::Other: break;
  }
  return lower.PassDown(device, request);
}

NTSTATUS TisDriver::CreateEndpoint(TisDevice device, std::uint32_t protocol, TisRequest& request,
                                   TisLowerDevice& lower) {
  const std::uint8_t* value = nullptr;
  std::size_t valueSize = 0;
  const TisCreateKind kind = TisParseCreateEa(request.ea.data(), request.ea.size(), value, valueSize);
  if (kind == TisCreateKind::None) return lower.PassDown(device, request);
  std::uint32_t requestedAddress = 0;
  std::uint16_t requestedPort = 0;
  std::uint64_t context = 0;
  if (kind == TisCreateKind::TransportAddress) {
    TisParseTransportAddress(value, valueSize, requestedAddress, requestedPort);
  } else {
    std::memcpy(&context, value, std::min(valueSize, sizeof context));
  }
  const NTSTATUS status = lower.PassDown(device, request);
  if (!NT_SUCCESS(status)) return status;
  if (kind == TisCreateKind::TransportAddress) {
    OpenAddress(protocol, request, requestedPort, lower);
    return status;
  }
  std::shared_ptr<Connection> stale;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A file object names one open at a time: one still recorded was closed unseen.
    if (auto old = connectionFiles_.find(request.fileObject); old != connectionFiles_.end()) stale = Find(old->second);
  }
  if (stale) Close(stale->key);
  std::lock_guard<std::mutex> lock(mutex_);
  if (connections_.size() >= kConnectionSlots) return status;
  auto c = std::make_shared<Connection>();
  c->key = nextKey_++;
  c->file = request.fileObject;
  c->context = context;
  connections_[c->key] = c;
  connectionFiles_[c->file] = c->key;
  return status;
}

void TisDriver::OpenAddress(std::uint32_t protocol, const TisRequest& request, std::uint16_t requestedPort,
                            TisLowerDevice& lower) {
  // What the transport gave the endpoint: asked of the TCP device for TCP, else of UDP's.
  std::uint32_t localAddress = 0;
  std::uint16_t localPort = 0;
  std::uint32_t index = 0;
  std::vector<std::uint8_t> answer;
  const TisDevice queried = protocol == kProtocolTcp ? TisDevice::Tcp : TisDevice::Udp;
  if (NT_SUCCESS(lower.QueryAddressInformation(queried, request.fileObject, answer)) && answer.size() >= 4) {
    TisParseTransportAddress(answer.data() + 4, answer.size() - 4, localAddress, localPort);
  }
  if (localAddress != 0) index = InterfaceIndex(lower, localAddress);
  std::lock_guard<std::mutex> lock(mutex_);
  if (Address* old = FindAddress(request.fileObject)) {
    for (const std::uint64_t key : old->connections)
      if (const std::shared_ptr<Connection> c = Find(key)) c->address = 0;
    addresses_.erase(request.fileObject);
  }
  // The table never grows: an endpoint past its slots goes unrecorded.
  if (addresses_.size() >= kAddressSlots) return;
  auto address = std::make_unique<Address>();
  address->file = request.fileObject;
  address->protocol = protocol;
  address->listenState = protocol == kProtocolGre ? 3 : 1;
  address->processId = request.processId;
  address->localAddress = localAddress;
  address->localPort = localPort;
  address->interfaceIndex = index;
  address->requestedPort = requestedPort;
  address->openTime = TisNow();
  addresses_[request.fileObject] = std::move(address);
}

void TisDriver::CloseEndpoint(const TisRequest& request) {
  std::uint64_t connection = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto file = connectionFiles_.find(request.fileObject); file != connectionFiles_.end()) {
      connection = file->second;
    } else if (Address* address = FindAddress(request.fileObject); address != nullptr && address->closing) {
      // Its connections stay open, without an address endpoint.
      for (const std::uint64_t key : address->connections)
        if (const std::shared_ptr<Connection> c = Find(key)) c->address = 0;
      addresses_.erase(request.fileObject);
    }
  }
  if (connection != 0) Close(connection);
}

void TisDriver::SetEventHandler(TisRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  Address* address = FindAddress(request.fileObject);
  if (address == nullptr) return;  // unknown endpoints: the request goes on unchanged
  const Address::Handler handler{request.handler, request.handler ? request.handlerContext : 0};
  switch (request.eventType) {
    case TDI_EVENT_CONNECT: address->connect = handler; break;
    case TDI_EVENT_DISCONNECT: address->disconnect = handler; break;
    case TDI_EVENT_RECEIVE: address->receive = handler; break;
    case TDI_EVENT_RECEIVE_EXPEDITED: address->expedited = handler; break;
    case TDI_EVENT_CHAINED_RECEIVE: address->chained = handler; break;
    default: break;
  }
  if (request.eventType == TDI_EVENT_CONNECT || request.eventType == TDI_EVENT_RECEIVE_DATAGRAM)
    address->listenState = request.handler ? 3 : 1;
  address->processId = request.processId;
  if (!request.handler) return;
  switch (request.eventType) {
    case TDI_EVENT_CONNECT:
    case TDI_EVENT_DISCONNECT:
    case TDI_EVENT_RECEIVE:
    case TDI_EVENT_RECEIVE_EXPEDITED:
      // The filter's own handler stands in, with the address endpoint as its context.
      request.handlerContext = address->file;
      break;
    case TDI_EVENT_CHAINED_RECEIVE:
    case TDI_EVENT_CHAINED_RECEIVE_DATAGRAM:
    case TDI_EVENT_CHAINED_RECEIVE_EXPEDITED:
      // No chained handler: the transport indicates received data the ordinary way.
      request.handler = false;
      request.handlerContext = 0;
      break;
    default: break;
  }
}

std::uint64_t TisDriver::ConnectionOf(std::uint64_t fileObject) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connectionFiles_.find(fileObject);
  return it == connectionFiles_.end() ? 0 : it->second;
}

}  // namespace qdtis
