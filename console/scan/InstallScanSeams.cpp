// The scan seams: the "Manual Scan" page with its three scan pages, and the scan dialog
// the main window opens for scheduled, context-menu and remote scans.
#include <memory>

#include "console/Console.h"
#include "console/Seams.h"
#include "console/scan/ConsoleScanHost.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanPages.h"

namespace hwconsole {

void InstallScanSeams(ConsoleSeams& seams) {
  // One host for the console's run, made on first use: the seams live as long as the
  // console, and so do the scan windows that use it.
  auto hosts = std::make_shared<std::unique_ptr<ConsoleScanHost>>();
  auto host = [hosts](Console& console) -> ConsoleScanHost& {
    if (!*hosts) *hosts = std::make_unique<ConsoleScanHost>(console);
    return **hosts;
  };
  seams.pages[kManualScanPage] = [host](Console& console, QWidget* parent) -> QWidget* {
    auto* sheet = new ScanPagesSheet(host(console), parent);
    sheet->setObjectName(QStringLiteral("ManualScanPage"));
    return sheet;
  };
  seams.scanDialog = [host](Console& console, int kind, int runType, QWidget* owner) -> QWidget* {
    return new ScanDialog(host(console), kind, runType, owner, console.MainWindow());
  };
}

}  // namespace hwconsole
