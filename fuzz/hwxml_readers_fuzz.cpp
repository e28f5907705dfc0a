// Hostile text through the settings library's readers of what comes from elsewhere (the
// results document, the quarantine record, the enterprise update manifest of a server)
// and through every getter of what they hand out. The manifest's selection must hold to
// its rule whatever the packages. Whatever loads must save to a text that loads again to
// the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/HwFactory.h"
#include "xml/HwXml.h"

namespace {

// A getter may raise the library's error; nothing else may escape.
template <class Operation>
void Try(Operation&& operation) {
  try {
    operation();
  } catch (const CHwComError&) {
  }
}

void ReadResults(const std::string& text) {
  CHwResultsFactory factory;
  factory.Initialize(text);
  std::unique_ptr<CHwScanSummary> summary = factory.GetScanSummary();
  int a = 0, b = 0, c = 0, d = 0;
  Try([&] { summary->ScanStartedAt(); });
  Try([&] { summary->ScanEndAt(); });
  Try([&] { summary->DefVersion(); });
  Try([&] { summary->ThreatsFound(); });
  Try([&] { summary->ThreatsCleaned(); });
  Try([&] { summary->GetScanTraces(a, b, c, d); });
  Try([&] { summary->GetFoundTraces(a, b, c, d); });
  Try([&] { summary->SetScanType(summary->ScanType()); });
  std::vector<std::unique_ptr<CHwThreat>> threats = factory.GetThreats();
  factory.Close();
  for (const auto& threat : threats) {
    Try([&] { threat->Id(); });
    Try([&] { threat->Name(); });
    Try([&] { threat->Category(); });
    Try([&] { threat->RiskLevel(); });
    Try([&] { threat->ActionTaken(); });
    Try([&] { threat->SetRecomendedAction(threat->RecomendedAction()); });
    Try([&] { threat->Description(); });
    Try([&] { threat->Advice(); });
    Try([&] { threat->InfectedFileCount(); });
    for (const auto& trace : threat->GetTraces()) {
      Try([&] { trace->Type(); });
      Try([&] { trace->Path(); });
    }
  }
}

void ReadRecord(const std::string& text) {
  CHwQurantineResultFactory factory;
  factory.Initialize(text);
  std::unique_ptr<CHwQurantineResult> record = factory.GetQurantineResults();
  if (record == nullptr) return;
  Try([&] { record->QurantineId(); });
  Try([&] { record->ThreadId(); });
  Try([&] { record->ThreatName(); });
  Try([&] { record->CategoryName(); });
  Try([&] { record->ThreatLevel(); });
  Try([&] { record->DateTime(); });
  Try([&] { record->Source(); });
  Try([&] { record->Description(); });
  Try([&] { record->Advice(); });
  for (const auto& file : record->GetQuranantinedFiles()) {
    Try([&] { file->Type(); });
    Try([&] { file->Path(); });
  }
}

// What GetUpdatePackages returns for a version: the newer incremental packages when the
// version is listed, else a full base followed by newer packages, else nothing.
void SelectPackages(const CHwEnterpriseTovik& tovik, std::int32_t current) {
  std::vector<std::unique_ptr<CHwUpdatePackage>> packages;
  try {
    packages = tovik.GetUpdatePackages(current);
  } catch (const CHwComError&) {
    return;
  }
  bool known = false;
  for (const auto& package : packages) known = known || package->Version() == current;
  if (known) __builtin_trap();  // the client's own version is never fetched again
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const CHwUpdatePackage& package = *packages[i];
    const bool asBase = i == 0 && package.IsIncremental() == 0;
    const bool newer = package.Version() > current || (i > 0 && package > *packages[0]);
    if (!asBase && !newer) __builtin_trap();
  }
}

void ReadManifest(const std::string& text) {
  bool loaded = false;
  const std::shared_ptr<hwxml::HwDocument> document = hwxml::LoadText(text, loaded);
  const CHwEnterpriseTovik tovik(document->Wrap(document->SelectFirst("//Tovik")));
  for (const std::int32_t current : {0, 100, -1, 2147483647}) SelectPackages(tovik, current);
}

void SaveAndLoadAgain(const std::string& text) {
  bool loaded = false;
  const std::shared_ptr<hwxml::HwDocument> document = hwxml::LoadText(text, loaded);
  if (!loaded) return;
  const std::string saved = document->Text();
  const std::shared_ptr<hwxml::HwDocument> again = hwxml::LoadText(saved, loaded);
  if (!loaded || again->Text() != saved) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadResults(text);
  ReadRecord(text);
  ReadManifest(text);
  SaveAndLoadAgain(text);
  return 0;
}
