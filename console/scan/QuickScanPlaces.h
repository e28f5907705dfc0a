// What a quick scan covers, in the host's words, for the quick page to list under its
// fixed items: the known folders the engine looks into (the definitions' qscnf.vdx), and
// the asking user's own places the scan service adds.
#pragma once

#include <QString>
#include <QStringList>

namespace hwconsole {

struct QuickScanPlaces {
  QStringList systemFolders;   // the host's shared places (temporary, autostart folders)
  QStringList programFolders;  // the host's local program folders (/usr/..., /opt)
  QStringList ownFolders;      // the user's own, from its home
};

// The known folders from the definitions folder's list (lines with a %TOKEN% are the
// Windows model's and name no host folder); the own places from home when given.
QuickScanPlaces ReadQuickScanPlaces(const QString& home);

}  // namespace hwconsole
