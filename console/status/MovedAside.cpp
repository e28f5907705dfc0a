#include "console/status/MovedAside.h"

#include <QDir>
#include <QFileInfo>

namespace hwconsole {

QStringList MovedAsideCopies(const QStringList& hostPaths) {
  QStringList copies;
  for (const QString& given : hostPaths) {
    const qsizetype bar = given.indexOf(u'|');
    const QFileInfo file(bar < 0 ? given : given.left(bar));
    if (!file.isAbsolute() || file.fileName().isEmpty()) continue;
    // Listed whole and matched by hand: a name may hold the wildcards of a name filter.
    const QString prefix = file.fileName() + QStringLiteral(".{");
    const QDir folder = file.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      if (name.startsWith(prefix) && name.endsWith(QStringLiteral("}.bak"))) copies << folder.filePath(name);
    }
  }
  copies.sort();
  copies.removeDuplicates();
  return copies;
}

}  // namespace hwconsole
