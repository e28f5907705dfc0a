// A quarantine record of the threat engine (root `QdfwQuarantineRecordXML`, one file
// "QR{GUID}<threat id>.xml" per quarantined threat in the quarantine folder), read only.
//   QdfwQuarantineRecordXML quarantineId threatId name category level dateTimeStampUTC Source
//     desc, threatAdviceDetails, fixes / fix traceType dispValue, traces / trace type dispValue
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// One `fix` of the record: a quarantined file, folder, registry entry, ...
class HWXML_API CHwQuarantinedFile {
 public:
  explicit CHwQuarantinedFile(HwNode fix);

  int Type() const;
  std::string Path() const;

 private:
  HwNode fix_;
};

class HWXML_API CHwQurantineResult {
 public:
  // E_POINTER without an element.
  explicit CHwQurantineResult(HwNode record);

  // The braced GUID of the quarantine.
  std::string QurantineId() const;
  // The threat id.
  std::int32_t ThreadId() const;
  std::string ThreatName() const;
  std::string CategoryName() const;
  int ThreatLevel() const;
  // "%Y-%m-%dT%H:%M:%S", UTC, as stored.
  std::string DateTime() const;
  // 0 the scanner, else real-time protection.
  int Source() const;
  std::optional<std::string> Description() const;
  std::optional<std::string> Advice() const;
  // Every `fix` of the record's document, in document order; a record without one (as the
  // service hands records out, and one of a file quarantined by hand) gives its traces.
  std::vector<std::unique_ptr<CHwQuarantinedFile>> GetQuranantinedFiles() const;

 private:
  HwNode record_;
};

class HWXML_API CHwQurantineResultFactory {
 public:
  // Parses record text: 0 parsed, 1 not.
  int Initialize(std::string_view text);
  // Loads a record file: 0 loaded, 1 not (the reverse of CHwResultsFactory's).
  int InitializeWithFile(std::string_view path);
  // The record's root; null when the document has none. E_POINTER without a document.
  std::unique_ptr<CHwQurantineResult> GetQurantineResults() const;
  // Releases the document; E_POINTER when none is held.
  void Close();

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
