#pragma once

#include "engine/threat/FileTrace.h"

// A threat inside a container file: the container on disk, the member inside it and the
// container's type as the core reports it.
class ArchiveFileTrace : public FileTrace {
 public:
  ArchiveFileTrace();

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  // A trace read from a document has no key until first asked: then arcPath|arcMember.
  std::string_view TraceKeyView(std::string& scratch) const override;
  // Members are told apart by container and member, however the key was set: a scan
  // keys a member by its container's path, a document leaves the key empty.
  TraceSortKey SortKey(std::string& scratch) const override;
  void BuildTraceKey(std::string& out) const override;
  int Quarantine() override;
  void SetDefaults() override;
  // A member is never a false positive, has no derivatives and no next-boot entry.
  bool IsFalsePositive(DuviroDigineUtils* utils) override { return Trace::IsFalsePositive(utils); }
  void CollectDerivatives(std::uint32_t id, Scanner* by) override { Trace::CollectDerivatives(id, by); }
  void AddToRebootCleaner(RebootCleanerSetup* setup) override { Trace::AddToRebootCleaner(setup); }

  // fileLength -1 has the container measured.
  void Init(const char* containerPath, const char* memberPath, std::int16_t type, const QdfwCRC8* crc,
            std::int32_t fileLength);

  std::string arcPath;
  std::string arcMember;
  std::int16_t arcType;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
