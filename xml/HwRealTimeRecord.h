// Real-time records: one file per threat that real-time protection stopped, in the
// folder "RealTime" of the program folder, named by the caller (the console uses the
// local time, "%Y%m%d%H%M%S.xml").
//   RealTimeResults ThreatId ThreatName ThreatCategory ThreatLevel ActionTaken Trace
//                   ThreatDef DateTime          (DateTime stays empty)
//     desc, advice (texts)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

class HWXML_API CHwApResult {
 public:
  // E_POINTER without an element.
  explicit CHwApResult(HwNode record);

  std::int32_t ThreatId() const;
  void SetThreatId(std::int32_t id);
  std::string ThreatName() const;
  void SetThreatName(std::string_view name);
  std::string ThreatCategory() const;
  void SetThreatCategory(std::string_view category);
  int ThreatLevel() const;
  void SetThreatLevel(int level);
  // 2 blocked, 4 quarantined.
  int ActionTaken() const;
  void SetActionTaken(int action);
  // `Trace`: the infected object.
  std::string InfectedFile() const;
  void SetInfectedFile(std::string_view file);
  // `ThreatDef`: the definitions version.
  std::string DefVersion() const;
  void SetDefVersion(std::string_view version);
  // The text of the first child `desc` / `advice` (any letter case); none without one.
  std::optional<std::string> Description() const;
  std::optional<std::string> Advice() const;
  // Replace the text of every such child; without one nothing changes.
  void SetDescription(std::string_view description);
  void SetAdvice(std::string_view advice);

 private:
  HwNode record_;
};

class HWXML_API CHwApResultsFactory {
 public:
  // A new record from the built-in template: 0 parsed (always, with the built-in one),
  // 1 not.
  int Initialize();
  // Loads a record file at a full path: 1 loaded, 0 not.
  int Initialize(std::string_view path);
  // Writes the whole document as "<program folder>\RealTime\<name>". The folder must
  // exist. E_POINTER without a document or after a failed load; E_INVALIDARG for a name
  // that would leave the folder.
  void Save(std::string_view name);
  // The first "//RealTimeResults"; null without one. E_POINTER without a document.
  std::unique_ptr<CHwApResult> GetApResult() const;
  // Releases the document when one is held.
  void Close();

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
