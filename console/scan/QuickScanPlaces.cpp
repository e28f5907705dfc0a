#include "console/scan/QuickScanPlaces.h"

#include <string>

#include "console/HostPaths.h"
#include "console/ProgramFolder.h"
#include "services/scan/QuickScanFolders.h"

namespace hwconsole {

namespace {

constexpr const char* kKnownFoldersFile = "qscnf.vdx";

bool IsProgramFolder(const QString& drivePath) {
  const QString lower = drivePath.toLower();
  return lower.startsWith(QLatin1String("c:\\usr\\")) || lower == QLatin1String("c:\\opt") ||
         lower.startsWith(QLatin1String("c:\\opt\\"));
}

}  // namespace

QuickScanPlaces ReadQuickScanPlaces(const QString& home) {
  QuickScanPlaces places;
  const QByteArray list = ReadProgramFile(QStringLiteral("Definitions\\") + QLatin1String(kKnownFoldersFile));
  for (const QByteArray& raw : list.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.contains(u'%')) continue;
    (IsProgramFolder(line) ? places.programFolders : places.systemFolders) << ShownPath(line);
  }
  for (const std::string& path : scansvc::UserQuickFolders(home.toStdString()))
    if (scansvc::IsExistingFolder(path)) places.ownFolders << ShownPath(QString::fromStdString(path));
  return places;
}

}  // namespace hwconsole
