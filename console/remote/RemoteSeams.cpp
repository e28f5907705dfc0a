#include "console/remote/RemoteSeams.h"

#include <QMetaObject>
#include <QString>
#include <QWidget>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/remote/ListenAddress.h"
#include "console/remote/LogindPower.h"
#include "console/remote/MessageAlert.h"
#include "console/remote/PolicyGate.h"
#include "platform/debug_output.h"
#include "platform/errors.h"

namespace hwconsole {

bool ConsolePolicyWindow::RunAlert(std::string_view mode) {
  auto done = std::make_shared<bool>(false);
  const QString text = QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size()));
  const std::shared_ptr<AlertWaits> waits = waits_;
  Console* console = console_;
  const QPointer<QObject> owner = mainWindow_;
  if (owner.isNull()) return false;
  const bool queued = QMetaObject::invokeMethod(
      owner.data(),
      [console, owner, text, waits, done] {
        {
          std::lock_guard<std::mutex> lock(waits->mutex);
          if (waits->stopping) return;
        }
        MessageAlertDialog alert(text, qobject_cast<QWidget*>(owner.data()));
        console->PromptsPort().RunModal(alert);
        std::lock_guard<std::mutex> lock(waits->mutex);
        *done = true;
        waits->changed.notify_all();
      },
      Qt::QueuedConnection);
  if (!queued) return false;
  std::unique_lock<std::mutex> lock(waits->mutex);
  waits->changed.wait(lock, [&] { return *done || waits->stopping; });
  return *done;
}

void ConsolePolicyWindow::Post(int message) { PostTo(Target(mainWindow_), message); }

void ConsolePolicyWindow::Stop() {
  std::lock_guard<std::mutex> lock(waits_->mutex);
  waits_->stopping = true;
  waits_->changed.notify_all();
}

ConsoleListener::ConsoleListener(Console& console, QObject* mainWindow, int port,
                                 std::unique_ptr<hwremote::PowerPort> power, hwremote::ListenerOptions options)
    : console_(console),
      mainWindow_(mainWindow),
      port_(port),
      window_(console, mainWindow),
      power_(std::move(power)),
      commands_(window_, *power_),
      server_(commands_, hwremote::PolicyPeerAllowed, std::move(options)) {}

ConsoleListener::~ConsoleListener() {
  window_.Stop();
  server_.Stop();
}

void ConsoleListener::Tell(const std::string& why) {
  platform::OutputDebugString("Policy bind failed: " + why);
  QWidget* owner = qobject_cast<QWidget*>(mainWindow_.data());
  const QString title = owner != nullptr && !owner->windowTitle().isEmpty()
                            ? owner->windowTitle()
                            : QStringLiteral("Harrowind Antivirus System");
  console_.PromptsPort().Box(owner, QStringLiteral("Remote management is off: %1.").arg(QString::fromStdString(why)),
                             title, BoxIcon::kError, BoxButtons::kOk);
}

bool ConsoleListener::Listen() {
  std::string why;
  if (!hwremote::ManagementSettingsTrusted(&why)) {
    // No settings file: no server named, nothing to say.
    if (platform::GetLastError() != ERROR_FILE_NOT_FOUND) Tell(why);
    return false;
  }
  const std::string address = hwremote::ListenAddressFacingServer();
  if (address.empty()) {
    platform::OutputDebugString("Policy bind failed: no management server to face");
    return false;
  }
  if (!server_.Listen(address, port_)) {
    // Never another port or address: the server sends to this one, and whoever holds it
    // would receive the commands.
    Tell(server_.ListenFailure());
    return false;
  }
  return true;
}

void ConsoleListener::StartAccepting() { server_.Start(); }

void InstallRemoteSeams(ConsoleSeams& seams) {
  seams.listener = [](Console& console, QObject* mainWindow) -> std::unique_ptr<Listener> {
    return std::make_unique<ConsoleListener>(console, mainWindow, hwremote::kPolicyPort,
                                             std::make_unique<hwremote::LogindPower>());
  };
}

}  // namespace hwconsole
