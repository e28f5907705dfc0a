#include "console/HostPaths.h"

#include <string>

#include "platform/files.h"

namespace hwconsole {

namespace {

// Whether a drive path ("C:\\...") starts at index.
bool DriveAt(const QString& text, qsizetype index) {
  return index + 2 < text.size() && text[index].isLetter() && text[index + 1] == u':' && text[index + 2] == u'\\';
}

// A running program as the scanner names it, "pid, program" or "pid,program,module", in
// words with host paths: "module in program (process pid)". Nothing for other text.
std::optional<QString> ShownProgram(const QString& key) {
  qsizetype at = key.startsWith(u'-') ? 1 : 0;
  const qsizetype digits = at;
  while (at < key.size() && key[at].isDigit()) ++at;
  if (at == digits || at >= key.size() || key[at] != u',') return std::nullopt;
  const QString pid = key.left(at);
  qsizetype program = at + 1;
  if (program < key.size() && key[program] == u' ') ++program;
  if (!DriveAt(key, program)) return std::nullopt;
  // The module's path is the next one on a drive.
  qsizetype module = program;
  while ((module = key.indexOf(u',', module + 1)) >= 0 && !DriveAt(key, module + 1)) {
  }
  if (module < 0) {
    return QStringLiteral("%1 (process %2)").arg(ShownPath(key.mid(program)), pid);
  }
  return QStringLiteral("%1 in %2 (process %3)")
      .arg(ShownPath(key.mid(module + 1)), ShownPath(key.mid(program, module - program)), pid);
}

}  // namespace

QString ShownPath(const QString& machinePath) {
  // Cheap first: most items are files.
  if (!machinePath.isEmpty() && (machinePath[0].isDigit() || machinePath[0] == u'-')) {
    if (auto program = ShownProgram(machinePath)) return *program;
  }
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
