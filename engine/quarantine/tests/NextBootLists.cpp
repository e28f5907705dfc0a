#include "engine/quarantine/tests/NextBootLists.h"

#include <cstdio>

#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/RebootCleanerSetup.h"
#include "platform/files.h"

bool CreateNextBootLists(DuviroDigineUtils& utils, SystemData* data) {
  utils.pRebootCleanerSetup = new RebootCleanerSetup();
  return utils.pRebootCleanerSetup->Create(data) != FALSE;
}

bool OpenNextBootLists(DuviroDigineUtils& utils) { return utils.pRebootCleanerSetup->OpenRebootFixesFiles() != FALSE; }

std::string CloseNextBootLists(DuviroDigineUtils& utils) {
  utils.pRebootCleanerSetup->CloseRebootFixesFiles();
  std::string text;
  std::FILE* file = platform::OpenFile(utils.pRebootCleanerSetup->FileFixesPath(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}
