// The records that cross the active-protection port, shared by the driver and its client.
// Offsets and widths are fixed: both sides copy them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdapifsm {

using NTSTATUS = std::int32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_REPARSE = 0x104;
inline constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = static_cast<NTSTATUS>(0x80000002);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_PORT_DISCONNECTED = static_cast<NTSTATUS>(0xC0000037);
inline constexpr NTSTATUS STATUS_REVISION_MISMATCH = static_cast<NTSTATUS>(0xC0000059);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
inline constexpr NTSTATUS STATUS_ALREADY_REGISTERED = static_cast<NTSTATUS>(0xC0000718);
inline constexpr NTSTATUS STATUS_FLT_DO_NOT_ATTACH = static_cast<NTSTATUS>(0xC01C000F);
inline constexpr NTSTATUS STATUS_FLT_DO_NOT_DETACH = static_cast<NTSTATUS>(0xC01C0010);
inline constexpr NTSTATUS STATUS_FLT_INSTANCE_NOT_FOUND = static_cast<NTSTATUS>(0xC01C0015);

inline constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// Command codes of ApPortCommand.
enum : std::uint32_t {
  AP_CMD_GET_VERSION = 0,
  AP_CMD_SET_MONITOR = 2,
  AP_CMD_SET_EXTENSIONS = 3,
  AP_CMD_ADD_ALLOWED_PID = 4,
  AP_CMD_REMOVE_ALLOWED_PID = 5,
  AP_CMD_IS_ALLOWED_PID = 6,
  AP_CMD_GET_ALLOWED_PIDS = 7,
  AP_CMD_GET_ALLOWED_PIDS_SIZE = 8,
  AP_CMD_CLEAR_ALLOWED_PIDS = 9,
  AP_CMD_ADD_EXEMPT_PID = 10,
  AP_CMD_REMOVE_EXEMPT_PID = 11,
  AP_CMD_IS_EXEMPT_PID = 12,
  AP_CMD_GET_EXEMPT_PIDS = 13,
  AP_CMD_GET_EXEMPT_PIDS_SIZE = 14,
  AP_CMD_CLEAR_EXEMPT_PIDS = 15,
  AP_CMD_FLUSH_CACHE = 16,
};

// Monitor numbers of AP_CMD_SET_MONITOR.
enum : std::uint32_t { AP_MONITOR_FILE = 0, AP_MONITOR_REGISTRY = 1, AP_MONITOR_PROCESS = 2 };

enum : std::uint32_t { AP_CATEGORY_FILE = 0, AP_CATEGORY_REGISTRY = 1, AP_CATEGORY_PROCESS = 2 };

enum : std::uint32_t {
  AP_OP_FILE_CREATE = 16,
  AP_OP_DIRECTORY_CREATE = 17,
  AP_OP_FILE_OPEN_WRITE = 18,
  AP_OP_FILE_OPEN_READ = 19,
  AP_OP_FILE_RENAME = 20,
  AP_OP_FILE_CLOSE_MODIFIED = 21,
  AP_OP_REG_CREATE_KEY = 32,
  AP_OP_REG_NEW_VALUE = 33,
  AP_OP_REG_CHANGE_VALUE = 34,
  AP_OP_PROCESS_START = 48,
  AP_OP_PROCESS_EXIT = 49,
};

enum : std::uint32_t {
  AP_ATTR_PATH = 0,
  AP_ATTR_SOURCE_PATH = 1,
  AP_ATTR_TARGET_PATH = 2,
  AP_ATTR_IMAGE_PATH = 3,
  AP_ATTR_KEY_PATH = 4,
  AP_ATTR_VALUE_PATH = 5,
  AP_ATTR_VALUE_DATA = 6,
  // The requester's user (a uid, 4 bytes), read by the source as the event came: the
  // process may have ended by the time the operation is judged.
  AP_ATTR_USER = 7,
};

enum : std::uint32_t { AP_NOTIFY_NO_REPLY = 0x1, AP_NOTIFY_PROMPT = 0x2 };

enum : std::uint32_t {
  AP_VERDICT_ALLOW = 1,
  AP_VERDICT_DENY = 2,
  AP_VERDICT_PROMPT = 3,
  AP_VERDICT_RETRY_AS_IRP = 4,  // inside the driver only
  AP_VERDICT_PENDED = 5,        // inside the driver only
};

enum : std::uint32_t { AP_REPLY_NO_CACHE = 0x1 };

enum : std::uint32_t { AP_TOKEN_NONE = 0, AP_TOKEN_PROCESS = 1, AP_TOKEN_FILE_REGISTRY = 2 };

inline constexpr std::uint16_t kApSignature = 0xAE80;
inline constexpr std::uint32_t kApNotificationBufferSize = 17184;
inline constexpr std::uint32_t kApNotificationHeaderSize = 796;
inline constexpr std::uint32_t kApAttributeHeaderSize = 16;
inline constexpr std::uint32_t kApAttributeOverhead = 18;  // header and the two zero bytes after the data
inline constexpr std::uint32_t kApTimeoutMs = 8000;
inline constexpr std::uint32_t kApPromptTimeoutMs = 240000;
inline constexpr std::uint32_t kApPendedTimeout = 0xFFFFFFFF;

// Client to driver; at least 4 bytes, 20 for the commands that take an argument.
struct ApPortCommand {
  std::uint32_t Command;
  std::uint32_t Reserved;
  std::uint64_t Argument;
  std::uint8_t Enable;
  std::uint8_t Reserved2[3];
};
static_assert(offsetof(ApPortCommand, Argument) == 8 && offsetof(ApPortCommand, Enable) == 16);
inline constexpr std::size_t kApCommandArgumentSize = 20;

// Driver to client: only UsedSize bytes of the buffer travel.
struct ApPortNotification {
  std::uint16_t Signature;
  std::uint16_t BufferSize;
  std::uint32_t Sequence;
  std::uint32_t Category;
  std::uint32_t Operation;
  char16_t ProcessName[260];
  std::uint64_t TokenHandle;
  std::uint32_t TokenKind;
  char16_t VolumeName[100];
  std::uint32_t Reserved;
  std::uint64_t ProcessId;
  std::uint64_t ThreadId;
  std::uint64_t SubjectProcessId;
  std::uint32_t ValueType;
  std::uint32_t Flags;
  std::uint32_t TimeoutMs;
  std::uint16_t AttributeCount;
  std::uint16_t Reserved2;
  std::uint32_t UsedSize;
  std::uint8_t Attributes[kApNotificationBufferSize - kApNotificationHeaderSize];
};
static_assert(sizeof(ApPortNotification) == kApNotificationBufferSize);
static_assert(offsetof(ApPortNotification, ProcessName) == 16);
static_assert(offsetof(ApPortNotification, TokenHandle) == 536);
static_assert(offsetof(ApPortNotification, TokenKind) == 544);
static_assert(offsetof(ApPortNotification, VolumeName) == 548);
static_assert(offsetof(ApPortNotification, ProcessId) == 752);
static_assert(offsetof(ApPortNotification, SubjectProcessId) == 768);
static_assert(offsetof(ApPortNotification, ValueType) == 776);
static_assert(offsetof(ApPortNotification, Flags) == 780);
static_assert(offsetof(ApPortNotification, TimeoutMs) == 784);
static_assert(offsetof(ApPortNotification, AttributeCount) == 788);
static_assert(offsetof(ApPortNotification, UsedSize) == 792);
static_assert(offsetof(ApPortNotification, Attributes) == kApNotificationHeaderSize);

// The head of each attribute; entries are not aligned, so they are copied, never cast.
struct ApNotificationAttribute {
  std::uint32_t NextOffset;
  std::uint32_t AttributeId;
  std::uint16_t DataLength;
  std::uint8_t Reserved[6];
};
static_assert(sizeof(ApNotificationAttribute) == kApAttributeHeaderSize);

// The body of the client's reply.
struct ApPortReply {
  std::uint32_t Reserved;
  std::uint32_t Verdict;
  std::uint32_t Reserved2;
  std::uint32_t ReplyFlags;
};
static_assert(sizeof(ApPortReply) == 16);

// Every message on the port's socket starts with this header; the record follows.
//   Command        client -> driver  Length: output room, Address: the caller's output buffer,
//                                    then the ApPortCommand bytes.
//   CommandResult  driver -> client  Status, Length: output bytes returned, then those bytes.
//   Notification   driver -> client  Length: reply body expected (16, or 0 for none),
//                                    then UsedSize bytes of ApPortNotification.
//   Reply          client -> driver  Status, then the ApPortReply body.
// MessageId pairs a result with its command and a reply with its notification.
enum : std::uint32_t {
  AP_WIRE_COMMAND = 1,
  AP_WIRE_COMMAND_RESULT = 2,
  AP_WIRE_NOTIFICATION = 3,
  AP_WIRE_REPLY = 4,
};

struct ApWireHeader {
  std::uint32_t Kind;
  NTSTATUS Status;
  std::uint64_t MessageId;
  std::uint32_t Length;
  std::uint32_t Reserved;
  std::uint64_t Address;
};
static_assert(sizeof(ApWireHeader) == 32);

// The largest message either side sends.
inline constexpr std::size_t kApWireMaxMessage = sizeof(ApWireHeader) + kApNotificationBufferSize;

// The port's socket, in the machine root.
inline constexpr const char* kApPortName = "ActiveProtectionPort";

}  // namespace qdapifsm
