// The listener as the console runs it: commands posted to the main window, the alert on
// the GUI thread, power through the session manager.
#pragma once

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "console/Seams.h"
#include "console/remote/PolicyUpdateTCPServer.h"

namespace hwconsole {

// Ends every wait for an alert at once when the listener stops, so that stopping it on
// the main thread never waits for the main thread.
struct AlertWaits {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
};

class ConsolePolicyWindow : public hwremote::PolicyWindow {
 public:
  ConsolePolicyWindow(Console& console, QObject* mainWindow) : console_(&console), mainWindow_(mainWindow) {}
  // Runs the alert modally through the console's prompts on the main window's thread and
  // waits until it has closed (or the listener stops).
  bool RunAlert(std::string_view mode) override;
  void Post(int message) override;
  void Stop();

 private:
  Console* console_;
  QPointer<QObject> mainWindow_;
  std::shared_ptr<AlertWaits> waits_ = std::make_shared<AlertWaits>();
};

class ConsoleListener : public Listener {
 public:
  ConsoleListener(Console& console, QObject* mainWindow, int port, std::unique_ptr<hwremote::PowerPort> power,
                  hwremote::ListenerOptions options = {});
  ~ConsoleListener() override;
  // Listens on the local address that faces the management server (none named: no
  // listener in this run). Settings others could have changed, and a port another
  // program holds, leave no listener either: the console says why in a box.
  bool Listen() override;
  void StartAccepting() override;
  int Port() const { return server_.Port(); }

 private:
  void Tell(const std::string& why);

  Console& console_;
  QPointer<QObject> mainWindow_;
  int port_;
  ConsolePolicyWindow window_;
  std::unique_ptr<hwremote::PowerPort> power_;
  hwremote::PolicyCommands commands_;
  hwremote::CPolicyUpdateTCPServer server_;
};

}  // namespace hwconsole
