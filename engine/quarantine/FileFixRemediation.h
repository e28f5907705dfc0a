// The records a core remediation request carries as its callback context, and the
// callbacks the core calls for each phase of the request. A context begins with its size
// and a tag, so a callback can tell a context of its own kind from anything else.
#pragma once

#include <cstdint>
#include <string>

#include "include/LurcaEvents.h"
#include "platform/win_types.h"

namespace quarantine {

class FileFix;

inline constexpr std::uint32_t kFileRemediationTag = 0x46465246;     // "FRFF"
inline constexpr std::uint32_t kBufferRemediationTag = 0x46465242;   // "BRFF"
inline constexpr std::uint32_t kArchiveRemediationTag = 0x46465241;  // "ARFF"

// The core's status until its outcome phase reports: "Remediation unavailable".
inline constexpr std::int32_t kRemediationPending = LURCA_RC_REMEDIATION_UNAVAILABLE;

// A cleaned buffer larger than this is refused rather than copied.
inline constexpr std::uint32_t kMaxCleanedBuffer = 256u << 20;

struct RemediationContextHeader {
  std::uint32_t size = 0;
  std::uint32_t tag = 0;
};

struct FileRemediationContext {
  RemediationContextHeader header{sizeof(FileRemediationContext), kFileRemediationTag};
  std::string path;
  std::uint32_t traceType = 0;
  bool encrypt = true;  // out: false when the backup fell back to the plain form
  bool folderStream = false;
  bool fileInfector = false;  // out: set in the verdict phase
  bool hidden = false;
  // Carried for recording the backup before the core changes the file.
  bool transient = false;
  DWORD crc8Low = 0;
  DWORD crc8High = 0;
  std::string md5;
  DWORD detectionType = 0;
  std::string backupName;  // empty until the core asked for a backup
  std::int32_t coreStatus = kRemediationPending;
  FileFix* fileFix = nullptr;
  int result = 0;
};

struct BufferRemediationContext {
  RemediationContextHeader header{sizeof(BufferRemediationContext), kBufferRemediationTag};
  std::string name;
  std::uint32_t traceType = 16;
  bool encrypt = true;
  bool reserved1 = false;
  bool reserved2 = false;
  std::string backupName;
  std::int32_t coreStatus = kRemediationPending;
  FileFix* fileFix = nullptr;
  BYTE* cleaned = nullptr;  // malloc'ed copy of what the core produced
  DWORD cleanedLength = 0;
  // The buffer the request handed over: the only one a backup is made of.
  const BYTE* data = nullptr;
  DWORD length = 0;
};

struct ArchiveRemediationContext {
  RemediationContextHeader header{sizeof(ArchiveRemediationContext), kArchiveRemediationTag};
  std::string archivePath;
  std::string memberName;
  std::string memberPath;  // the core's full path after its first "|", set in the backup phase
  bool topLevelContainer = false;
  std::int32_t actionType = -1;  // 1 disinfected, 0 content replaced
  std::int16_t remediationCount = 0;
  DWORD crc8Low = 0;
  DWORD crc8High = 0;
  std::string md5;
  DWORD detectionType = 0;
  std::string key;  // archive path "|" member name
  std::uint32_t traceType = 18;
  bool encrypt = true;
  std::string backupName;
  std::int32_t coreStatus = kRemediationPending;
  FileFix* fileFix = nullptr;
};

// The replacement texts the archive callback hands to the core.
inline constexpr char16_t kContentRemovedText[] = u"Malicious content removed by Quendal LURCA";
inline constexpr char16_t kArchiveRemovedText[] = u"Malicious archive removed by Quendal LURCA";

}  // namespace quarantine

// The core's disposition callbacks of the remediation requests.
void FFRemediateFileCb(int phase, LurcaObjectDescriptor* descriptor);
void FFRemediateBufferCb(int phase, LurcaObjectDescriptor* descriptor);
void FFRemediateArchiveCb(int phase, LurcaObjectDescriptor* descriptor);
