// The transport requests the filter devices see: the four transports they sit over, the
// requests a transport client sends them (as far as the filter looks at them), the lower
// device that carries a request on, and the parsing of what a create brings along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/qdtis/TisRecords.h"

namespace qdtis {

inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);

// The transports, in the order the filter attaches to them.
enum class TisDevice { Tcp, Udp, Ip, RawIp };

enum class TisMajor { Create, Close, DeviceControl, InternalDeviceControl, Other };

// Internal device control: the transport's minor functions.
enum : std::uint8_t {
  TDI_ASSOCIATE_ADDRESS = 1,
  TDI_DISASSOCIATE_ADDRESS = 2,
  TDI_CONNECT = 3,
  TDI_LISTEN = 4,
  TDI_ACCEPT = 5,
  TDI_DISCONNECT = 6,
  TDI_SEND = 7,
  TDI_RECEIVE = 8,
  TDI_SEND_DATAGRAM = 9,
  TDI_RECEIVE_DATAGRAM = 10,
  TDI_SET_EVENT_HANDLER = 11,
  TDI_QUERY_INFORMATION = 12,
  TDI_SET_INFORMATION = 13,
};

// Event handler types of TDI_SET_EVENT_HANDLER.
enum : std::uint32_t {
  TDI_EVENT_CONNECT = 0,
  TDI_EVENT_DISCONNECT = 1,
  TDI_EVENT_ERROR = 2,
  TDI_EVENT_RECEIVE = 3,
  TDI_EVENT_RECEIVE_DATAGRAM = 4,
  TDI_EVENT_RECEIVE_EXPEDITED = 5,
  TDI_EVENT_SEND_POSSIBLE = 6,
  TDI_EVENT_CHAINED_RECEIVE = 7,
  TDI_EVENT_CHAINED_RECEIVE_DATAGRAM = 8,
  TDI_EVENT_CHAINED_RECEIVE_EXPEDITED = 9,
};

// A request to one of the transports. Endpoints are named by their file objects.
struct TisRequest {
  TisMajor major = TisMajor::Other;
  std::uint8_t minor = 0;        // internal device control
  std::uint64_t fileObject = 0;  // the endpoint the request is for
  std::uint32_t processId = 0;   // the process the request runs in
  // Create: the name opened below the device ("\255" for a raw IP protocol) and the
  // extended attributes, a chain of FILE_FULL_EA_INFORMATION records.
  std::u16string name;
  std::vector<std::uint8_t> ea;
  // Associate: the address endpoint's file object.
  std::uint64_t addressObject = 0;
  // Set event handler: its type, whether a handler is given, and its context. The filter
  // changes the two last before the request goes on.
  std::uint32_t eventType = 0;
  bool handler = false;
  std::uint64_t handlerContext = 0;
};

// One entry of the transport's IP address table.
struct TisIpAddressEntry {
  std::uint32_t address = 0;  // as the transport stores it
  std::uint32_t index = 0;    // the interface that owns it
};

// The transport below the filter devices.
class TisLowerDevice {
 public:
  virtual ~TisLowerDevice() = default;
  // The request goes on to the transport; what it answers.
  virtual NTSTATUS PassDown(TisDevice device, const TisRequest& request) = 0;
  // Query information, address information, of an address endpoint through the TCP or UDP
  // device: the answer's bytes (a 32-bit activity count, then the transport address).
  virtual NTSTATUS QueryAddressInformation(TisDevice device, std::uint64_t addressObject,
                                           std::vector<std::uint8_t>& answer) = 0;
  // The TCP device's IP statistics: how many addresses the host has.
  virtual NTSTATUS QueryIpAddressCount(std::uint32_t& count) = 0;
  // Its IP address table, at most room entries; more: STATUS_BUFFER_OVERFLOW with needed.
  virtual NTSTATUS QueryIpAddressTable(std::uint32_t room, std::vector<TisIpAddressEntry>& table,
                                       std::uint32_t& needed) = 0;
};

// What the first extended attribute of a create names.
enum class TisCreateKind { None, TransportAddress, ConnectionContext };

// The first record of a create's extended attributes: its kind, and its value. A chain
// whose first record does not lie inside the buffer is None.
TisCreateKind TisParseCreateEa(const std::uint8_t* ea, std::size_t size, const std::uint8_t*& value,
                               std::size_t& valueSize);

// An IP transport address: one address of type 2 and length over 13; the IP address (at
// offset 10) and the port (offset 8), as stored. Otherwise both 0 and STATUS_UNSUCCESSFUL.
NTSTATUS TisParseTransportAddress(const std::uint8_t* data, std::size_t size, std::uint32_t& address,
                                  std::uint16_t& port);

// The protocol a raw IP create names: the decimal number 0-255 after the name's
// backslash. False when there is none.
bool TisRawProtocol(const std::u16string& name, std::uint32_t& protocol);

// An IP transport address, and the extended attributes of a create, as a transport
// client builds them (for sources and tests).
std::vector<std::uint8_t> TisTransportAddress(std::uint32_t address, std::uint16_t port);
std::vector<std::uint8_t> TisTransportAddressEa(std::uint32_t address, std::uint16_t port);
std::vector<std::uint8_t> TisConnectionContextEa(std::uint64_t context);

}  // namespace qdtis
