// Hostile quarantine record files through the record's reader: the transient test, the
// registry and file-system walks with handlers that insist on what the reader promises
// (only bare GUID names reach the quarantine folder).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/common/CommonTrace.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/quarantine/QuarantineRecord.h"

namespace {

BOOL Quiet(const WCHAR*, int, const WCHAR*) { return TRUE; }

void RequireGuidName(const char* path) {
  const std::string text = path != nullptr ? path : "";
  const std::size_t slash = text.find_last_of('\\');
  if (slash == std::string::npos || !quarantine::IsQuarantineName(text.substr(slash + 1))) std::abort();
}

bool OnFile(std::uint32_t traceType, bool, bool, bool, bool, std::uint32_t, int, const char* origin,
            const char* quarantinePath, const quarantine::RecordedFile&, void*) {
  if (origin == nullptr || *origin == '\0') std::abort();
  if (quarantine::NeedsQuarantineName(traceType)) RequireGuidName(quarantinePath);
  return true;
}

bool OnArchive(bool, bool, bool, bool, std::uint32_t, const char* archive, const char* member, std::uint32_t,
               const char* quarantinePath, const std::string&, void*) {
  if (archive == nullptr || member == nullptr) std::abort();
  RequireGuidName(quarantinePath);
  return true;
}

bool OnRegistry(std::uint32_t, const quarantine::RegEntryStruct& original, const quarantine::RegEntryStruct& after,
                void*) {
  if (original.hive == nullptr || after.hive == nullptr || original.key.empty()) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CommonTrace::GetInstance().SetLoggerCallback(&Quiet, "QDTE");
  CustomXMLParser parser;
  quarantine::QuarantineRecord record;
  if (!record.Open(nullptr, nullptr, &parser)) return 0;
  if (!record.LoadRecord(std::string(reinterpret_cast<const char*>(data), size), false)) return 0;
  record.QRContainsTransientTrace();
  record.SetFileFolderHandler(&OnFile, nullptr);
  record.SetArchiveHandler(&OnArchive, nullptr);
  record.SetRegistryHandler(&OnRegistry, nullptr);
  for (const char* path : {"//QdfwQuarantineRecordXML/fixes", "//QdfwQuarantineRecordXML/customRemovalAction"}) {
    XmlNode node;
    if (parser.GetDocMatchingNode(path, node) == 0 && node) {
      record.WalkThruRegistryFixes(node);
      record.WalkThruFileFolderFixes(node);
    }
  }
  XmlAttributeMap attributes;
  parser.GetElemAttribNameValues("//QdfwQuarantineRecordXML", attributes);
  return 0;
}
