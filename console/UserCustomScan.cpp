/*
 * Keeps the user's custom scan choice in an INI file and turns it into the arguments of a scan
 * call. One table links the stored keys, the profile's flags and the call's bits, so loading,
 * saving and building the mask stay in step. UserCustomScanCall sits on top and separates a choice
 * not kept from one that covers nothing.
 */
#include "console/UserCustomScan.h"

#include <QFileInfo>
#include <QSettings>

#include "console/UserState.h"
#include "platform/debug_output.h"

namespace hwconsole {

namespace {

const QString kFileName = QStringLiteral("custom-scan.ini");

struct Area {
  const char* key;
  bool CustomScanProfile::*flag;
  int bit;
};
// The keys are what saved files hold and the bits are what the scan call expects, so renaming or
// renumbering an entry breaks one or the other.
constexpr Area kAreas[] = {{"systemMemory", &CustomScanProfile::systemMemory, 1},
                           {"registry", &CustomScanProfile::registry, 2},
                           {"cookies", &CustomScanProfile::cookies, 4},
                           {"bootSectors", &CustomScanProfile::bootSectors, 8},
                           {"rootkits", &CustomScanProfile::rootkits, 16}};

}  // namespace

int CustomScanAreas(const CustomScanProfile& profile) {
  int areas = 0;
  // Memory and cookies ticked give 1 | 4 = 5.
  for (const Area& area : kAreas)
    if (profile.*area.flag) areas |= area.bit;
  return areas;
}

QStringList CustomScanFolders(const CustomScanProfile& profile) {
  QStringList folders;
  for (const CustomScanPath& path : profile.paths)
    if (path.enabled) folders.push_back(QString::fromStdString(path.path));
  return folders;
}

std::optional<CustomScanCall> UserCustomScanCall() {
  constexpr int kBootSectors = 8;
  const std::optional<CustomScanProfile> chosen = LoadUserCustomScan();
  if (!chosen) return CustomScanCall{};
  CustomScanCall call{CustomScanAreas(*chosen), CustomScanFolders(*chosen)};
  // Masks out boot sectors before testing: areas 8 with no folder leaves 0 and gives none, while
  // areas 9 leaves 1 and is passed on whole as 9. kBootSectors must match the bit in kAreas.
  if ((call.areas & ~kBootSectors) == 0 && call.folders.isEmpty()) return std::nullopt;
  return call;
}

std::optional<CustomScanProfile> LoadUserCustomScan() {
  const QString folder = UserStateFolder();
  // QSettings treats a missing file as an empty one without an error. Without this test, a user
  // who kept nothing would seem to have ticked nothing, and the machine's custom profile would not
  // be used.
  if (folder.isEmpty() || !QFileInfo::exists(folder + u'/' + kFileName)) return std::nullopt;
  QSettings settings(folder + u'/' + kFileName, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) {
    platform::OutputDebugString("The user's custom scan cannot be read: " + (folder + u'/' + kFileName).toStdString());
    return std::nullopt;
  }
  CustomScanProfile profile;
  for (const Area& area : kAreas)
    profile.*area.flag = settings.value(QStringLiteral("areas/") + QLatin1String(area.key), false).toBool();
  const int count = settings.beginReadArray(QStringLiteral("folders"));
  for (int i = 0; i < count; ++i) {
    settings.setArrayIndex(i);
    const QString path = settings.value(QStringLiteral("path")).toString();
    if (!path.isEmpty())
      profile.paths.push_back({path.toStdString(), settings.value(QStringLiteral("enabled"), false).toBool()});
  }
  settings.endArray();
  return profile;
}

QString SaveUserCustomScan(const CustomScanProfile& profile) {
  const QString folder = UserStateFolder();
  if (folder.isEmpty()) return QStringLiteral("The custom scan could not be kept: this user has no state folder.");
  const QString file = folder + u'/' + kFileName;
  QSettings settings(file, QSettings::IniFormat);
  // Drops old entries first, so that a list cut from five folders to two leaves no trace of the
  // other three.
  settings.clear();
  for (const Area& area : kAreas)
    settings.setValue(QStringLiteral("areas/") + QLatin1String(area.key), profile.*area.flag);
  settings.beginWriteArray(QStringLiteral("folders"), static_cast<int>(profile.paths.size()));
  for (int i = 0; i < static_cast<int>(profile.paths.size()); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(QStringLiteral("path"), QString::fromStdString(profile.paths[i].path));
    settings.setValue(QStringLiteral("enabled"), profile.paths[i].enabled);
  }
  settings.endArray();
  // Writes now, so that the status below tells whether the file was written; otherwise that would
  // wait until settings is destroyed.
  settings.sync();
  if (settings.status() != QSettings::NoError)
    return QStringLiteral("The custom scan could not be kept: %1 cannot be written.").arg(file);
  return {};
}

}  // namespace hwconsole
