#include "engine/threat/ArchiveFileTrace.h"

#include <string>
#include <string_view>
#include <utility>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"

namespace {

// Between the container's path and the member's in the display text.
constexpr std::string_view kMemberJoint = "|";

}  // namespace

// The base constructors have set their defaults: only this class's are left.
ArchiveFileTrace::ArchiveFileTrace() : arcType(0) {}

void ArchiveFileTrace::SetDefaults() {
  FileTrace::SetDefaults();
  arcPath.clear();
  arcMember.clear();
  arcType = 0;
}

void ArchiveFileTrace::Init(const char* containerPath, const char* memberPath, std::int16_t type, const QdfwCRC8* crc,
                            std::int32_t fileLength) {
  const char* container = containerPath ? containerPath : "";
  std::string full;
  arcPath = FileUtils::GetFullPath(container, full, kNameFormLong) && !full.empty() ? full : container;
  arcType = type;
  data.clear();
  if (fileLength >= 0) fileSize = fileLength;
  FileTrace::Init(container, {.crc = crc, .computeMD5 = true});
  arcMember = memberPath ? memberPath : "";
}

void ArchiveFileTrace::BuildTraceKey(std::string& out) const {
  // One allocation, as the text is made whole.
  std::string built;
  built.reserve(arcPath.size() + kMemberJoint.size() + arcMember.size());
  built.append(arcPath).append(kMemberJoint).append(arcMember);
  out = std::move(built);
}

std::string_view ArchiveFileTrace::TraceKeyView(std::string& /*scratch*/) const {
  if (key.empty()) {
    // The key is filled on first use; traces are never made const objects.
    BuildTraceKey(const_cast<ArchiveFileTrace*>(this)->key);
  }
  return key;
}

TraceSortKey ArchiveFileTrace::SortKey(std::string& /*scratch*/) const { return {{arcPath, kMemberJoint, arcMember}}; }

std::unique_ptr<Trace> ArchiveFileTrace::Clone() const {
  return CloneAs<ArchiveFileTrace>("ArchiveFileTrace::Clone", "ArchiveFileTrace", [this](ArchiveFileTrace& copy) {
    CopyFileIdentity(copy);
    copy.arcPath = arcPath;
    copy.arcMember = arcMember;
    copy.arcType = arcType;
  });
}

int ArchiveFileTrace::Quarantine() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (!FileUtils::CheckFileExists(arcPath.c_str())) {
    log.LogDebug("%s: archive file<%s> does not exist", kName, arcPath);
    return 1;
  }
  if (arcMember.empty()) {
    log.LogDebug("%s: archive member is empty", kName);
    return 1;
  }
  FileFix* fix =
      cleaningContext && cleaningContext->cleaningUtils ? cleaningContext->cleaningUtils->GetFileFix() : nullptr;
  if (fix == nullptr) {
    log.LogError("%s: no quarantine record for archive <%s> member<%s>\n", kName, arcPath, arcMember);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  const int status = fix->RemediateArchive(*this);
  if (status == -3 || status == -1) {
    log.LogError("%s: Failure to remediate archive <%s> member<%s> eRCE=%d", kName, arcPath, arcMember, status);
    return 0;
  }
  if (status == -2) log.LogDebug("%s: Unable to remediate archive <%s> member<%s>", kName, arcPath, arcMember);
  return 1;
}

bool ArchiveFileTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const char* const kName = HW_LOG_NAME;
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(kName);
    log.LogError("%s: peParent=%X are NULL", kName, element ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  if (hidden && !AddTraceAttribute(parser, element, "hidden", true)) return false;
  if (!AddTraceAttribute(parser, element, "arcType", static_cast<std::uint32_t>(static_cast<std::int32_t>(arcType)),
                         {.isSigned = true}) ||
      !AddTraceAttribute(parser, element, "arcPath", std::string_view(arcPath)) ||
      !AddTraceAttribute(parser, element, "arcMember", std::string_view(arcMember))) {
    return false;
  }
  if (isFileInfector && !AddTraceAttribute(parser, element, "isFileInfector", true)) return false;
  if ((crc8.low != 0 || crc8.high != 0) && !AddTraceAttribute(parser, element, "crc8", crc8)) return false;
  if (!md5.empty() && !AddTraceAttribute(parser, element, "md5", std::string_view(md5))) return false;
  if (detectionType != 0 && !AddTraceAttribute(parser, element, "detectionType", detectionType, {})) return false;
  return true;
}

bool ArchiveFileTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  const char* const kName = HW_LOG_NAME;
  std::uint32_t type = 0;
  if (!GetTraceAttribute(attributes, "arcType", type, {.isSigned = true})) return false;
  arcType = static_cast<std::int16_t>(static_cast<std::int32_t>(type));
  if (!GetTraceAttribute(attributes, "arcPath", arcPath) || !GetTraceAttribute(attributes, "arcMember", arcMember)) {
    return false;
  }
  GetTraceAttribute(attributes, "hidden", hidden);
  GetTraceAttribute(attributes, "isFileInfector", isFileInfector);
  GetTraceAttribute(attributes, "crc8", crc8);
  GetTraceAttribute(attributes, "md5", md5);
  GetTraceAttribute(attributes, "detectionType", detectionType, {});
  const char* problem = nullptr;
  if (arcPath.empty()) {
    problem = "%s: archive path not set";
  } else if (arcType == 0) {
    problem = "%s:  arc type not set";
  } else if (arcMember.empty()) {
    problem = "%s:  arc member not set";
  }
  if (problem != nullptr) {
    ScopeTrace log(kName);
    log.LogError(problem, kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  return true;
}

const TraceKindInfo& ArchiveFileTrace::KindInfo() const { return trace_kinds::kArchiveFile; }
