#include "engine/scanners/ScannerFactory.h"

#include <new>
#include <string>

#include "engine/scanners/CookieScanner.h"
#include "engine/scanners/FileScanner.h"
#include "engine/scanners/ProcessScanner.h"
#include "engine/scanners/RegistryScanner.h"
#include "engine/scanners/RootkitScanner.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/Trace.h"
#include "engine/threat/adapters/ThreatData.h"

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
      case kProcessScanner: scanner = new ProcessScanner(); break;
      case kFileScanner: scanner = new FileScanner(); break;
      case kRegistryScanner: scanner = new RegistryScanner(); break;
      case kCookieScanner: scanner = new CookieScanner(); break;
      default: return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  scanner->threatSink = &HostReportingSink::Instance();
  return scanner;
}
