// The one place that fills the seams: the recording defaults, then each built folder's
// installer (the build defines HW_CONSOLE_HAS_<FOLDER> for every folder it built).
#include "console/RecordingSeams.h"
#include "console/Seams.h"

namespace hwconsole {

ConsoleSeams BuiltSeams() {
  ConsoleSeams seams = RecordingSeams(std::make_shared<SeamLog>());
#ifdef HW_CONSOLE_HAS_SCAN
  InstallScanSeams(seams);
#endif
#ifdef HW_CONSOLE_HAS_STATUS
  InstallStatusSeams(seams);
#endif
#ifdef HW_CONSOLE_HAS_REMOTE
  InstallRemoteSeams(seams);
#endif
#ifdef HW_CONSOLE_HAS_SETTINGS
  InstallSettingsSeams(seams);
#endif
  return seams;
}

}  // namespace hwconsole
