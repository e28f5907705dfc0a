/*
 * Keeps a second console from running and lets it call up the first. The instance lock alone
 * decides who is first; the local server merely carries the request to show the window. A start
 * calls Acquire, and on kOtherRuns AskFirstToShow can reach the holder, whose OnConnection turns
 * the request into ShowRequested.
 */
#include "console/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/instance_lock.h"

namespace hwconsole {

namespace {

// Names both the lock and the server's socket. Consoles built with different values would not see
// one another.
constexpr const char* kInstanceName = "{E9951D80-DAFF-476f-90C6-90B81A1EB7F3}";
constexpr const char* kShowRequest = "show\n";
// Applies to connecting and to writing separately, so AskFirstToShow can block for up to about six
// seconds.
constexpr int kAnswerTimeoutMs = 3000;

// A folder only this user may enter: made with mode 0700 when missing, and refused when
// it is a link, not a folder, or someone else's.
bool PrivateFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat looks at a link itself rather than its target, so a link left under this name fails the
  // folder test. The mask refuses access for group or others: 0750 leaves 0050 and fails, 0700
  // leaves 0 and passes.
  if (lstat(native.constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 0077) == 0;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
}

// Stops listening before the members, and with them the lock, are destroyed.
SingleInstance::~SingleInstance() { server_.close(); }

// Both consoles must work out the same path or the second cannot reach the first. With /tmp as the
// temporary folder, user 1000 falls back to a folder named /tmp/hwgui-1000.
QString SingleInstance::BasePath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QDir(folder).exists()) {
    folder = QDir::tempPath() + QStringLiteral("/hwgui-") + QString::number(getuid());
    if (!PrivateFolder(folder)) return QString();
  }
  return folder + u'/' + QString::fromLatin1(kInstanceName);
}

SingleInstance::Result SingleInstance::Acquire() {
  const QString base = BasePath();
  if (base.isEmpty()) return Result::kFailed;
  lock_.reset(platform::TakeInstanceLock(kInstanceName));
  if (lock_.get() == INVALID_HANDLE_VALUE) {
    return platform::GetLastError() == ERROR_ALREADY_EXISTS ? Result::kOtherRuns : Result::kFailed;
  }
  // The lock is ours: a server left by a console that died is stale.
  QLocalServer::removeServer(base);
  // Must be set before listen, which creates the socket with these access rights.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  // A failed listen is logged but still gives kFirst: the lock is held, and what is lost is the
  // answer to later starts.
  if (!server_.listen(base)) {
    platform::OutputDebugString("The console's instance server cannot listen: " + server_.errorString().toStdString());
  }
  return Result::kFirst;
}

bool SingleInstance::AskFirstToShow() {
  const QString base = BasePath();
  if (base.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(base);
  if (!socket.waitForConnected(kAnswerTimeoutMs)) return false;
  socket.write(kShowRequest);
  const bool written = socket.waitForBytesWritten(kAnswerTimeoutMs);
  socket.disconnectFromServer();
  return written;
}

void SingleInstance::OnConnection() {
  // One signal may stand for several waiting clients, so the queue is emptied.
  while (QLocalSocket* client = server_.nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
      // Only the one request is known; anything else is ignored.
      const QByteArray request = client->readAll();
      if (request.startsWith("show")) emit ShowRequested();
      client->disconnectFromServer();
    });
  }
}

}  // namespace hwconsole
