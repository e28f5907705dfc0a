/*
 * Finds or makes the user's state folder and keeps a marker file there that tells a first run from
 * later ones. The marker's existence is the whole record; its content does not matter.
 */
#include "console/UserState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "platform/debug_output.h"
#include "xml/HwProgramFolder.h"

namespace hwconsole {

namespace {

const QString kRunMarker = QStringLiteral("console-ran");

}  // namespace

QString UserStateFolder() {
  const QByteArray state = qgetenv("XDG_STATE_HOME");
  const QByteArray home = qgetenv("HOME");
  const QString folder = QString::fromStdString(hwxml::UserStateFolder(state.constData(), home.constData()));
  if (folder.isEmpty()) {
    platform::OutputDebugString("The user's state folder is unknown: neither XDG_STATE_HOME nor HOME is absolute");
    return {};
  }
  // The parent path: /home/a/.local/state/harrowind gives /home/a/.local/state.
  const QString base = folder.section(u'/', 0, -2);
  const QFileInfo info(folder);
  // The link test stands on its own because exists() follows links and is false for one whose
  // target is gone.
  if (info.isSymLink() || (info.exists() && !info.isDir())) {
    platform::OutputDebugString("The user's state folder is not a folder: " + folder.toStdString());
    return {};
  }
  if (!info.exists()) {
    // mkpath makes the parents, while mkdir makes the last folder so that it starts with mode
    // 0700.
    if (!QDir().mkpath(base) || mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
      platform::OutputDebugString("The user's state folder cannot be made: " + folder.toStdString());
      return {};
    }
  }
  return folder;
}

// Ask this before MarkConsoleRun, which makes the answer true from then on.
bool ConsoleRanBefore() {
  const QString folder = UserStateFolder();
  return !folder.isEmpty() && QFileInfo::exists(folder + u'/' + kRunMarker);
}

bool MarkConsoleRun() {
  const QString folder = UserStateFolder();
  if (folder.isEmpty()) return false;
  QFile marker(folder + u'/' + kRunMarker);
  if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    platform::OutputDebugString("The first run cannot be remembered: " + marker.errorString().toStdString());
    return false;
  }
  return true;
}

}  // namespace hwconsole
