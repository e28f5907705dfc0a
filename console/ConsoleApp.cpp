#include "console/ConsoleApp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "console/Console.h"
#include "console/ConsoleRegistration.h"
#include "console/ConsoleSettings.h"
#include "console/ContextScanService.h"
#include "console/DbusServiceLinks.h"
#include "console/MainWindow.h"
#include "console/QtTray.h"
#include "console/ServiceSinks.h"
#include "console/SingleInstance.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/posix/unique_fd.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"

namespace hwconsole {

namespace {

// The write end of the watch's socket pair, as the signal handler may use it.
int gTerminateWrite = -1;

void OnTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(gTerminateWrite, &byte, 1);
}

// SIGTERM and SIGINT end the console as File Exit does: through the event loop.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::function<void()> onTerminate) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    gTerminateWrite = writeEnd_.get();
    const int readEnd = readEnd_.get();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [onTerminate, readEnd] {
      char byte = 0;
      [[maybe_unused]] const ssize_t read = ::read(readEnd, &byte, 1);
      onTerminate();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  ~TerminationWatch() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    notifier_.reset();
    gTerminateWrite = -1;
  }
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  platform::UniqueFd readEnd_;
  platform::UniqueFd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

void ReadStatistics(ApSinkState& ap) {
  try {
    std::int32_t blocked = 0, quarantined = 0;
    CHwApStatistics::GetStatistics(blocked, quarantined);
    ap.blocked = blocked;
    ap.quarantined = quarantined;
  } catch (const CHwComError& error) {
    platform::OutputDebugString("The statistics cannot be read: " + std::to_string(error.Error()));
  }
}

void WriteStatistics(const ApSinkState& ap) {
  try {
    CHwApStatistics::SetStatistics(static_cast<std::int32_t>(ap.blocked), static_cast<std::int32_t>(ap.quarantined));
  } catch (const CHwComError& error) {
    platform::OutputDebugString("The statistics cannot be written: " + std::to_string(error.Error()));
  }
}

int RunBareServer(QApplication& application) {
  ContextScanService contextScan;
  if (!contextScan.Register()) {
    platform::OutputDebugString("The context-scan class cannot be served on the session bus");
    return 1;
  }
  return application.exec();
}

int RunConsole(QApplication& application, SingleInstance& instance, bool commandLineEmpty,
               std::function<void()>& onTerminate) {
  // The context-scan class is served before anything else, as a class object is; what it
  // is asked before the main window exists waits for the window.
  ContextScanService contextScan(ContextScanService::EarlyRequests::kHeld);
  if (!contextScan.Register()) {
    platform::OutputDebugString("The context-scan class cannot be served on the session bus");
  }
  DbusServiceLinks links;
  QtTray tray;
  QtPrompts prompts;
  Console console(links, tray, prompts, BuiltSeams());
  // Connect: the sinks follow the services; the counts and the action come from the files.
  ServiceSinks sinks(console);
  ReadStatistics(console.Ap());
  console.Ap().badApplicationAction = ReadBadApplicationAction();

  int code = 0;
  {
    MainWindow window(console, sinks, MainWindow::Options{commandLineEmpty});
    contextScan.SetMainWindow(&window);
    QObject::connect(&instance, &SingleInstance::ShowRequested, &window, [&window] {
      window.RunCommand(kCmdTrayConsole);
      window.raise();
      window.activateWindow();
    });
    QObject::connect(&window, &MainWindow::Ended, &application, [&application] { application.exit(0); });
    onTerminate = [&window] { emit window.Ended(); };
    code = application.exec();
    onTerminate = [] { QCoreApplication::quit(); };
  }
  // Disconnect: the counts go back to the statistics.
  WriteStatistics(console.Ap());
  return code;
}

}  // namespace

int RunConsoleProgram(const QStringList& arguments) {
  // A termination from now on ends the run as soon as the event loop runs: the main
  // window's as File Exit does, else the loop.
  std::function<void()> onTerminate = [] { QCoreApplication::quit(); };
  TerminationWatch watch([&onTerminate] { onTerminate(); });
  // One console per user: a second start shows the first and ends.
  SingleInstance instance;
  switch (instance.Acquire()) {
    case SingleInstance::Result::kOtherRuns: SingleInstance::AskFirstToShow(); return 0;
    case SingleInstance::Result::kFailed:
      platform::OutputDebugString("The console's instance lock cannot be taken");
      return 1;
    case SingleInstance::Result::kFirst: break;
  }
  const StartKind kind = ParseStartKind(arguments);
  // Registration needs neither a window nor a bus.
  if (kind == StartKind::kRegServer || kind == StartKind::kUnregServer) {
    std::string program;
    if (kind == StartKind::kRegServer && platform::GetModuleFileName(nullptr, program) == 0) return 1;
    const LONG error = kind == StartKind::kRegServer ? RegisterConsole(program) : UnregisterConsole();
    return error == ERROR_SUCCESS ? 0 : 1;
  }
  QApplication* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!application) return 1;
  application->setQuitOnLastWindowClosed(false);
  if (kind == StartKind::kEmbedding) return RunBareServer(*application);
  return RunConsole(*application, instance, arguments.isEmpty(), onTerminate);
}

}  // namespace hwconsole
