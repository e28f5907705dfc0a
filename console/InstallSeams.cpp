// The one place that fills the seams: each folder's installer.
#include "console/Seams.h"

namespace hwconsole {

ConsoleSeams BuiltSeams() {
  ConsoleSeams seams;
  InstallScanSeams(seams);
  InstallStatusSeams(seams);
  InstallRemoteSeams(seams);
  InstallSettingsSeams(seams);
  return seams;
}

}  // namespace hwconsole
