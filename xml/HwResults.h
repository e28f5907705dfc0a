// A results document of the threat engine (root `QdfwDuviroDigineResults`), from the text
// the engine handed over or from a scan record, and scan records saved in the folder
// "ManualScan" of the program folder. Only the paths below are read or written; the rest
// of the document passes through a save untouched.
//   summary threatDefinitionVersion scanDescription
//     scannerResults / numThreats found; numTracesScanned and numTracesFound;
//                      dateTimeStampUTC start end
//     cleanerResults / numThreats total
//   threats / threat id name category level adviseType actionRequested cleanerResult
//     desc, threatAdviceDetails, traces / trace type dispValue
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// One child node of a threat's `traces`.
class HWXML_API CHwTrace {
 public:
  explicit CHwTrace(HwNode trace);

  // E_POINTER for a node without attributes (a comment among the traces).
  int Type() const;
  std::string Path() const;

 private:
  HwNode trace_;
};

class HWXML_API CHwThreat {
 public:
  // E_POINTER without an element.
  explicit CHwThreat(HwNode threat);

  std::int32_t Id() const;
  std::string Name() const;
  std::string Category() const;
  int RiskLevel() const;
  // The cleaner's outcome (`cleanerResult`).
  int ActionTaken() const;
  // The engine's advice (`adviseType`); the setter writes the action the user asks the
  // cleaner for (`actionRequested`), a different attribute.
  int RecomendedAction() const;
  void SetRecomendedAction(int action);
  // Texts of the first child `desc` / `threatAdviceDetails`; none without one.
  std::optional<std::string> Description() const;
  std::optional<std::string> Advice() const;
  // Child nodes of the first `traces`, of any kind; 0 without one.
  int InfectedFileCount() const;
  // One view per child node of the last `traces`.
  std::vector<std::unique_ptr<CHwTrace>> GetTraces() const;

 private:
  HwNode threat_;
};

// The whole document's summary; every getter reads its element afresh. E_POINTER when
// there is no document.
class HWXML_API CHwScanSummary {
 public:
  explicit CHwScanSummary(HwNode document);

  // None when the element is missing.
  std::optional<std::string> ScanStartedAt() const;
  std::optional<std::string> ScanEndAt() const;
  // 0 when the element is missing.
  int DefVersion() const;
  int ThreatsFound() const;
  int ThreatsCleaned() const;
  // Outputs unchanged when the element is missing.
  void GetScanTraces(int& processes, int& files, int& registry, int& cookies) const;
  void GetFoundTraces(int& procMemory, int& files, int& registry, int& cookies) const;
  // Archive members scanned and found, which neither getter above counts; 0 when missing.
  int ArchiveMembersScanned() const;
  int ArchiveMembersFound() const;
  // `scanDescription`: reading without the summary raises E_POINTER, writing changes nothing.
  std::string ScanType() const;
  void SetScanType(std::string_view description);

 private:
  HwNode document_;
};

class HWXML_API CHwResultsFactory {
 public:
  // Parses results text into a new document: 0 parsed, 1 not (the reverse of
  // InitializeWithFile).
  int Initialize(std::string_view text);
  // Loads a results document or scan record: 1 loaded, 0 not.
  int InitializeWithFile(std::string_view path);
  // Writes the document as "<program folder>\ManualScan\<name>" and returns that path.
  // The folder must exist. E_POINTER without a document or after a failed load;
  // E_INVALIDARG for a name that would leave the folder.
  std::string Save(std::string_view name);
  // The document as Save writes it (UTF-8, with the changes made through the views).
  // E_POINTER without a document or after a failed load.
  std::string Text() const;
  std::unique_ptr<CHwScanSummary> GetScanSummary() const;
  // One view per `threat`, in document order. E_POINTER without a document.
  std::vector<std::unique_ptr<CHwThreat>> GetThreats() const;
  // Releases the document when one is held.
  void Close();

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
