#include "engine/scanners/ScannerFactory.h"

#include <new>
#include <string>

#include "engine/common/ScanningUtils.h"
#include "engine/scanners/CookieScanner.h"
#include "engine/scanners/FileScanner.h"
#include "engine/scanners/RootkitScanner.h"
#include "engine/scanners/Scanner.h"
#include "engine/scanners/ThreatData.h"
#include "engine/threat/Trace.h"

namespace {

// A pass whose scanner is not built yet: it succeeds at once, so the passes after it run.
class IdlePass final : public Scanner {
 public:
  explicit IdlePass(const char* name, std::int32_t stageCode) : name_(name), stageCode_(stageCode) {}
  std::int32_t Scan() override {
    stage = stageCode_;
    return kScanSuccess;
  }
  std::string GetName() const override { return name_; }

 private:
  const char* name_;
  std::int32_t stageCode_;
};

}  // namespace

HostReportingSink& HostReportingSink::Instance() {
  static HostReportingSink sink;
  return sink;
}

bool HostReportingSink::AddThreatTrace(std::uint32_t threatId, Trace& trace, Scanner* scanner) {
  if (scanner == nullptr) return false;
  trace.scanner = scanner;
  trace.threatId = threatId;
  ThreatData threat;
  threat.threatId = threatId;
  if (scanner->scanningUtils != nullptr) {
    bool ignored = false;
    if (!scanner->scanningUtils->ShouldReportThreat(threatId, &trace, &ignored, &threat)) return false;
  } else {
    threat.PopulateFromDefs(threatId);
  }
  Scanner::ReportThreatTraceCb(scanner, threat, trace);
  return true;
}

Scanner* MakeScanner(std::uint32_t type) {
  Scanner* scanner = nullptr;
  try {
    switch (type) {
      case kRootkitScanner: scanner = new RootkitScanner(); break;
      case kProcessScanner: scanner = new IdlePass("Process", 6); break;
      case kFileScanner: scanner = new FileScanner(); break;
      case kRegistryScanner: scanner = new IdlePass("Registry", 2); break;
      case kCookieScanner: scanner = new CookieScanner(); break;
      default: return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  scanner->threatSink = &HostReportingSink::Instance();
  return scanner;
}
