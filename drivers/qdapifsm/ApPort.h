// The driver's side of the client port, and the file operations as the event source
// hands them to the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "drivers/qdapifsm/ApNotification.h"
#include "drivers/qdapifsm/ApRecords.h"
#include "drivers/qdapifsm/ApVerdictCache.h"

namespace qdapifsm {

// Carries notifications to the connected client.
class ApPortChannel {
 public:
  virtual ~ApPortChannel() = default;
  // Sends size bytes. With reply set, waits for the client's reply body until the
  // clock reaches deadlineMs: STATUS_TIMEOUT then. STATUS_PORT_DISCONNECTED without a client.
  virtual NTSTATUS Send(const void* data, std::size_t size, ApPortReply* reply, std::int64_t deadlineMs) = 0;
};

// Create options and access bits, with the values Windows gives them.
enum : std::uint32_t {
  FILE_READ_DATA = 0x1,
  FILE_WRITE_DATA = 0x2,
  FILE_APPEND_DATA = 0x4,
  FILE_EXECUTE = 0x20,
  FILE_READ_ATTRIBUTES = 0x80,
  FILE_DIRECTORY_FILE = 0x1,
  FILE_CREATE_TREE_CONNECTION = 0x80,
  FILE_DELETE_ON_CLOSE = 0x1000,
  FILE_SUPERSEDE = 0,
  FILE_OPEN = 1,
  FILE_CREATE = 2,
  FILE_OPEN_IF = 3,
  FILE_OVERWRITE = 4,
  FILE_OVERWRITE_IF = 5,
  FileRenameInformation = 10,
};

inline constexpr std::uint32_t ApCreateOptions(std::uint32_t disposition, std::uint32_t options) {
  return (disposition << 24) | (options & 0x00FFFFFF);
}

// What a pre-operation tells the event source to do.
enum class ApPreOp {
  SuccessWithCallback = 0,  // go on, and call the post-operation
  SuccessNoCallback = 1,    // go on
  Pending = 2,              // held: complete() will say how it ends
  DisallowFastIo = 3,       // retry as an IRP
  Complete = 4,             // end now with status
  Synchronize = 5,          // go on, post-operation on this thread
};

enum class ApMajor { Create, Write, SetInformation, Cleanup };

struct ApInstance;
struct ApCleanupRecord;

// What a create's post-operation does with its stream (completionContext bits).
inline constexpr std::uint32_t kPostCreateClearModified = 1;  // read after a change: the scan saw it
inline constexpr std::uint32_t kPostCreateTrackStream = 2;    // opened to write: watch its writes

// How a pended operation ends.
struct ApCompletion {
  enum Kind {
    Continue,          // proceed, no post-operation
    ContinueWithPost,  // proceed synchronized, post-operation with completionContext
    Complete,          // end with status
    FinishedPost,      // a pended post-operation is done
  } kind = Continue;
  NTSTATUS status = STATUS_SUCCESS;
  std::uint32_t completionContext = 0;
};

// One file operation as the event source presents it.
struct ApCallbackData {
  ApMajor major = ApMajor::Create;
  bool irpBased = true;
  std::uint64_t processId = 0;
  // The requester's user as the source read it when the event came; none: not read.
  std::optional<std::uint32_t> user;
  bool remote = false;  // the requesting thread impersonates a network logon
  ApInstance* instance = nullptr;
  // Create.
  std::uint32_t desiredAccess = 0;
  std::uint32_t createOptions = 0;  // disposition in the top byte
  bool volumeOpen = false;
  bool pagingFile = false;
  bool openTargetDirectory = false;
  bool inTransaction = false;
  // The normalized name ("\Device\HarddiskVolume1\dir\file.exe"); empty: it cannot be had.
  std::string name;
  // Rename.
  std::uint32_t infoClass = 0;
  std::string targetName;
  // Cleanup.
  bool pipeOrMailslot = false;
  bool writeAccess = false;
  // The file's stream (its context) and, from a live source, its identity.
  std::uint64_t stream = 0;
  std::optional<ApFileIdentity> identity;
  // Set by the source when it has seen the file come into being after the fact.
  bool createdAfterTheFact = false;
  // From a live source: whether a verdict on the file still holds when it is to be cached
  // (asked under the cache's lock); empty: always.
  std::function<bool()> stillStable;
  // From a live source: someone holds the file open for writing (a mapping too).
  bool openForWriting = false;
  // Told when the operation starts waiting for a prompt, which may take long.
  std::function<void()> prompting;
  // The end of a pended operation.
  std::function<void(const ApCompletion&)> complete;

  // Set by the pre-operation.
  NTSTATUS status = STATUS_SUCCESS;
  std::uint32_t completionContext = 0;
  std::shared_ptr<ApCleanupRecord> cleanupRecord;
  // The client's verdict did not come in time: the operation went on unjudged.
  bool timedOut = false;
};

// What the event source's probe of a file tells: the file opened by the filter itself.
struct ApProbe {
  bool exists = false;
  bool directory = false;
  std::uint64_t stream = 0;
  std::optional<ApFileIdentity> identity;
  // Someone holds the file open for writing (a mapping too): it may change under any
  // verdict, so none is taken from the cache or kept in it.
  bool beingWritten = false;
};

class ApFileProbe {
 public:
  virtual ~ApFileProbe() = default;
  // STATUS_OBJECT_NAME_NOT_FOUND for a missing file; any other failure stops the report.
  virtual NTSTATUS Probe(const ApCallbackData& data, ApProbe& probe) = 0;
};

}  // namespace qdapifsm
