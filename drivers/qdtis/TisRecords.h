// The records that cross the network filter's control device and its shared section,
// shared by the driver and its client. Offsets and widths are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/qdapifsm/ApRecords.h"

namespace qdtis {

using qdapifsm::NTSTATUS;
using qdapifsm::NT_SUCCESS;
using qdapifsm::STATUS_CANCELLED;
using qdapifsm::STATUS_INSUFFICIENT_RESOURCES;
using qdapifsm::STATUS_INVALID_PARAMETER;
using qdapifsm::STATUS_SUCCESS;
using qdapifsm::STATUS_TIMEOUT;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);
inline constexpr NTSTATUS STATUS_OBJECTID_EXISTS = static_cast<NTSTATUS>(0xC000022B);

// Control codes.
inline constexpr std::uint32_t IOCTL_QDTIS_PING = 0x212000;
inline constexpr std::uint32_t IOCTL_QDTIS_ENABLE = 0x212004;
inline constexpr std::uint32_t IOCTL_QDTIS_DISABLE = 0x212008;
inline constexpr std::uint32_t IOCTL_QDTIS_GET_MODE = 0x212040;
inline constexpr std::uint32_t IOCTL_QDTIS_SET_MODE = 0x212044;
inline constexpr std::uint32_t IOCTL_QDTIS_START_EVENTS = 0x212080;
inline constexpr std::uint32_t IOCTL_QDTIS_STOP_EVENTS = 0x212084;
inline constexpr std::uint32_t IOCTL_QDTIS_SIGNAL_INC = 0x212088;
inline constexpr std::uint32_t IOCTL_QDTIS_SIGNAL_DEC = 0x21208C;
inline constexpr std::uint32_t IOCTL_QDTIS_RELEASE_SLOT = 0x212090;
inline constexpr std::uint32_t IOCTL_QDTIS_SET_LATCH = 0x212094;
inline constexpr std::uint32_t IOCTL_QDTIS_SET_VERDICT = 0x2120C0;
inline constexpr std::uint32_t IOCTL_QDTIS_RESERVED1 = 0x212100;
inline constexpr std::uint32_t IOCTL_QDTIS_RESERVED2 = 0x212104;
inline constexpr std::uint32_t IOCTL_QDTIS_ADD_ENTRY = 0x212140;
inline constexpr std::uint32_t IOCTL_QDTIS_REMOVE_ENTRY = 0x212144;
inline constexpr std::uint32_t IOCTL_QDTIS_CLEAR_ENTRIES = 0x212148;

// Six 32-bit values from the local time.
struct TisTime {
  std::uint32_t Day, Month, Year, Hour, Minute, Second;
};
static_assert(sizeof(TisTime) == 24);

enum : std::uint32_t { kKindConnection = 1, kKindDisconnect = 2, kKindData = 3 };
enum : std::uint32_t { kDirectionIn = 1, kDirectionOut = 2 };
inline constexpr std::uint32_t kDisconnectAbort = 2;
inline constexpr std::uint32_t kDisconnectRelease = 4;

// The event record in the shared section and the verdict's input share one layout.
#pragma pack(push, 1)
struct TisEventRecord {
  std::uint32_t Kind;
  std::uint32_t Unused4;
  std::uint32_t Zero8;
  TisTime EventTime;
  std::uint8_t Unused36[12];
  std::uint64_t ConnectionKey;
  std::uint64_t Cookie;
  std::uint32_t Reason;
  std::uint32_t Direction;
  union {
    struct {
      std::uint32_t RemoteAddress;
      std::uint16_t RemotePort;
      std::uint16_t LocalPort;
      TisTime ConnectionTime;
      std::uint32_t Zero104;
      std::uint32_t ProcessId;
    } Connection;
    struct {
      std::uint64_t RequestReference;
    } Disconnect;
    struct {
      std::uint32_t DataLength;
      std::uint8_t Data[1];
    } Data;
    std::uint8_t Tail[64];
  };
};
#pragma pack(pop)
using QdTisVerdict = TisEventRecord;
static_assert(offsetof(TisEventRecord, ConnectionKey) == 48);
static_assert(offsetof(TisEventRecord, Reason) == 64);
static_assert(offsetof(TisEventRecord, Connection.RemoteAddress) == 72);
static_assert(offsetof(TisEventRecord, Connection.ProcessId) == 108);
static_assert(offsetof(TisEventRecord, Data.Data) == 76);
static_assert(sizeof(TisEventRecord) == 136);

inline constexpr std::size_t kEventFixedBytes = 136;
inline constexpr std::size_t kVerdictBytes = 112;
inline constexpr std::size_t kDataOffset = 76;
inline constexpr std::size_t kMaxEventData = 8192;

// The watch-list entry, input of IOCTL_QDTIS_ADD_ENTRY.
#pragma pack(push, 1)
struct QdTisEntry {
  std::uint32_t Id;
  std::uint32_t Reserved;
  std::uint32_t Flags;  // kTisMatch* bits
  std::uint32_t RemoteAddress;
  std::uint16_t RemotePort;
  std::uint16_t LocalPort;
};
#pragma pack(pop)
static_assert(sizeof(QdTisEntry) == 20);
// Which fields of a watch-list entry an endpoint must match.
inline constexpr std::uint32_t kTisMatchRemoteAddress = 1;
inline constexpr std::uint32_t kTisMatchRemotePort = 2;
inline constexpr std::uint32_t kTisMatchLocalPort = 4;

// The shared section: a 24-byte header, then one record.
inline constexpr std::size_t kSectionBytes = 16384;
#pragma pack(push, 1)
struct TisSectionHeader {
  std::uint32_t RecordOffset;  // 24
  std::uint32_t Zero4;
  std::uint64_t RecordAddress;  // the record in the view of the process that started the buffer
  std::uint32_t RecordLength;
  std::uint32_t Zero20;
};
#pragma pack(pop)
static_assert(sizeof(TisSectionHeader) == 24);

}  // namespace qdtis

namespace qdtis {

// The control device as a SOCK_SEQPACKET socket named kControlName in the machine root:
// every request is one packet, a TisWireRequest and the input bytes; every answer one
// packet, a TisWireAnswer and the output bytes. START's answer carries the section and
// the low and high events as descriptors (SCM_RIGHTS), in that order.
inline constexpr const char* kControlName = "QdTis";
#pragma pack(push, 1)
struct TisWireRequest {
  std::uint32_t Code;
  std::uint32_t OutputSize;  // the room of the caller's output buffer
};
struct TisWireAnswer {
  std::int32_t Status;
  std::uint32_t OutputLength;
};
#pragma pack(pop)
inline constexpr std::size_t kMaxControlInput = kVerdictBytes + kMaxEventData;
inline constexpr std::size_t kMaxControlOutput = 4;

}  // namespace qdtis
