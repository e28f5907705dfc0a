#include "services/scan/ResultsActions.h"

#include "QdsdkXml.h"

namespace scansvc {

std::optional<std::string> SetRequestedActions(const std::string& scannerDocument, int cleanerMode) {
  INVScanResultsFactory* factory = GetNVScanResultsFactory();
  int status = 0;
  INVScanResults* results = factory != nullptr ? factory->Parse(scannerDocument, status) : nullptr;
  if (results == nullptr) return std::nullopt;
  INVThreatEnumerator* threats = results->Threats();
  threats->Reset();
  while (INVScanThreat* threat = threats->Next())
    threat->SetRequestedAction(threat->ThreatValue() == 5 ? 3 : cleanerMode);
  std::string document = results->Document();
  results->Release();
  return document;
}

bool ResultsListThreats(const std::string& document) {
  INVScanResultsFactory* factory = GetNVScanResultsFactory();
  int status = 0;
  INVScanResults* results = factory != nullptr ? factory->Parse(document, status) : nullptr;
  if (results == nullptr) return false;
  INVThreatEnumerator* threats = results->Threats();
  threats->Reset();
  const bool listed = threats->Next() != nullptr;
  results->Release();
  return listed;
}

}  // namespace scansvc
