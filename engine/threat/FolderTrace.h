#pragma once

#include "engine/threat/FileTrace.h"
#include "platform/find.h"

// A whole folder that is a threat. Detecting one records everything below it; the
// system's own folders and the users' profile folders are never treated as threats.
class FolderTrace : public FileTrace {
 public:
  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  // Upper-cases the key in place once the exact-name rules are passed.
  bool IsFalsePositive(DuviroDigineUtils* utils) override;
  void CollectDerivatives(std::uint32_t threatId, Scanner* scanner) override;
  int Quarantine() override;
  void AddToRebootCleaner(RebootCleanerSetup* setup) override;

  void Init(const char* path);
  // Records one entry of the walk as a derivative; *callbackResult becomes 1 on bad input.
  bool CollectDerivedFolderTrace(const char* folder, const WIN32_FIND_DATA* entry, int isStream, int* callbackResult);

 protected:
  const TraceKindInfo& KindInfo() const override;
};

// The walk's FileFindCallback; context is the FolderTrace. 1 stops the listing.
int DerivedFolderTraceCallback(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream, int* userData);
