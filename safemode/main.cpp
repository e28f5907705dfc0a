// HwSafeModeUI: scans and cleans without the services, one instance per user.
#include <QApplication>

#include <string>

#include "console/Prompts.h"
#include "platform/errors.h"
#include "platform/instance_lock.h"
#include "platform/program_folder.h"
#include "safemode/SafeModeDialog.h"
#include "safemode/SafeModeScanDriver.h"
#include "services/scan/HwXmlScanProfiles.h"
#include "services/scan/QdteScanEngine.h"
#include "platform/program_options.h"

int main(int argc, char** argv) {
  if (platform::AnswerProgramOptions(
          argc, argv, "HwSafeModeUI",
          "usage: HwSafeModeUI\nThe safe-mode scanner's window: scans without the services.\n"
          "  --help     print this help and exit\n  --version  print the version and exit\n")) {
    return 0;
  }
  // Held until the process ends. A second start ends here, silently.
  const HANDLE instance = platform::TakeInstanceLock("{A0428787-694B-4b68-A7BE-154FE16615A1}");
  if (instance == INVALID_HANDLE_VALUE && platform::GetLastError() == ERROR_ALREADY_EXISTS) return 0;

  QApplication application(argc, argv);
  const std::string folder = platform::ProgramFolder();

  scansvc::QdteScanEngine engine;
  scansvc::HwXmlScanProfiles profiles;
  safemode::SafeModeScanDriver driver(engine, profiles, folder);
  hwconsole::QtPrompts prompts;
  safemode::SafeModeDialog dialog(driver, prompts);
  dialog.exec();
  return 0;
}
