#include "console/HostPaths.h"

#include <string>

#include "platform/files.h"

namespace hwconsole {

QString ShownPath(const QString& machinePath) {
  // Windows names hold no '|': the first one ends the file's own path.
  const qsizetype bar = machinePath.indexOf(QLatin1Char('|'));
  const QString outer = bar < 0 ? machinePath : machinePath.left(bar);
  const QString shown = QString::fromStdString(platform::HostPathText(outer.toStdString()));
  return bar < 0 ? shown : shown + machinePath.mid(bar);
}

std::optional<QString> MachinePath(const QString& given) {
  std::string machine;
  if (!platform::MachinePathOf(given.toStdString(), machine)) return std::nullopt;
  return QString::fromStdString(machine);
}

QString NoDriveText(const QString& given) { return given + QStringLiteral(" lies on no drive of the machine."); }

}  // namespace hwconsole
