// A threat that lives in a file on disk. Besides the path and the file's identity, the
// class holds the logic other file-based traces reuse: the paths never cleaned, the load
// points and registrations that a detected file brings along as derivatives, and the
// cleaning of a file (stop what runs it, remove its registrations, then fix the file).
#pragma once

#include "engine/threat/Trace.h"
#include "engine/threat/TraceCleaning.h"
#include "platform/registry.h"

class RegistryTrace;

// What FileTrace::Init records of a file besides its path: the CRC8 when known, the
// length (measured when negative), whether only the rootkit engine sees the file, and
// whether its MD5 is taken.
struct FileTraceInit {
  const QdfwCRC8* crc = nullptr;
  std::int64_t fileLength = -1;
  bool hidden = false;
  bool computeMD5 = false;
};

// Where a file's registry derivatives go: each location found is written into working and
// stored, as a derivative of the threat, through the scanner's sink.
struct RegistryDerivatives {
  std::uint32_t threatId = 0;
  Scanner* scanner = nullptr;
  RegistryTrace& working;
};

class FileTrace : public Trace {
 public:
  FileTrace();

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  // The file classes keep no second text.
  std::string GetTraceData() const override;
  void SetDefaults() override;
  bool IsFalsePositive(DuviroDigineUtils* utils) override;
  void CollectDerivatives(std::uint32_t threatId, Scanner* scanner) override;
  // The file cleaning under this trace's own kind number.
  int Quarantine() override;
  void AddToRebootCleaner(RebootCleanerSetup* setup) override;
  void TakeScanRecord(const Trace& found) override;

  // Fills the trace for one file: its long full path (the path as given when hidden or
  // missing), its length, the CRC8 and its hex text, the MD5 when asked (never for an
  // archive member), whether it is a folder's stream, and what the cleaner must find
  // again (the file's and its folder's identity).
  void Init(const char* path, const FileTraceInit& with = {});

  // The places never cleaned: WININIT.INI in the Windows folder and AUTOEXEC.BAT of the
  // system drive, the Windows folders' LASTGOOD\INF and the system folders' CATROOT (every
  // folder of those tokens), and the system drive's System Volume Information. fileSize is
  // not used.
  static bool IsFalsePositive(const char* path, DuviroDigineUtils* utils, const std::int64_t* fileSize);

  int QuarantineAsType(std::uint32_t kind);
  // Cleans one file as subject describes it: 1 done (or nothing to do), 0 failed, 3
  // cancelled by the host. The core's verdict may change subject.fileInfector. scanned (may
  // be null) is what the scan saw of it: the cleaner changes that object or none, and a
  // file the scan saw that is gone is not reported as done.
  static int Quarantine(const char* path, Cleaner* cleaner, FileFixSubject& subject,
                        const ScannedFile* scanned = nullptr);

  // Only "hidden" (when set) and "path": the quarantine history's form of a trace.
  static bool AddFileTraceCompatInfoToXML(std::uint32_t kind, bool isHidden, const char* path, CustomXMLParser* parser,
                                          XmlNode parent);

  // The class's browser and shell load points: the key (with "\" and subKey when given)
  // in every location of hive; without valueName the key is recorded, with it the value.
  static void CollectClsidLocationTraces(const RegistryDerivatives& to, HKEY hive, const char* keyPath,
                                         const char* subKey, const char* valueName);
  // Every MIME filter sub-key of keyPath whose "CLSID" value is clsid.
  static void CollectProtocolFilterTraces(const RegistryDerivatives& to, HKEY hive, const char* keyPath,
                                          const char* clsid);

  bool isFolderADS;
  std::int64_t fileSize;
  // Kept in memory only: the results document carries the size (and the md5) alone.
  ScannedFile scanned;

 protected:
  const TraceKindInfo& KindInfo() const override;
  // The file identity a clone of any file class carries.
  void CopyFileIdentity(FileTrace& copy) const;

 private:
  void CollectComDerivatives(const RegistryDerivatives& to);
  void CollectRunDerivatives(Scanner* scanner);
  void CollectShortcutDerivatives(Scanner* scanner);
};
