#include "console/testkit/ConsoleFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace hwconsole::testing {

void ConsoleFixture::SetUp() {
  HwXmlFixture::SetUp();
  InstallDefaults();
  EditProgramFile("HwMisc.xml", "firstrun=\"true\"", "firstrun=\"false\"");
  // The user's own state lies in the throw-away machine too.
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(HostPath("C:\\UserState")));
  console = std::make_unique<Console>(links, tray, prompts, RecordingSeams(log));
  sinks = std::make_unique<ServiceSinks>(*console);
}

void ConsoleFixture::TearDown() {
  window.reset();
  sinks.reset();
  console.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  HwXmlFixture::TearDown();
}

void ConsoleFixture::EditProgramFile(std::string_view name, std::string_view from, std::string_view to) {
  std::string text = ReadProgramFile(name);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << name;
  text.replace(at, from.size(), to);
  WriteProgramFile(name, text);
}

void ConsoleFixture::SetPassword(std::string_view password) {
  EditProgramFile("HwMisc.xml", "<HwQd enabled=\"false\" text=\"\" />",
                  "<HwQd enabled=\"true\" text=\"" + std::string(password) + "\" />");
}

void ConsoleFixture::SetManagementConsole(bool enabled) {
  EditProgramFile("HwMisc.xml", "PolicyPort=\"1212\" Enabled=\"false\"",
                  enabled ? "PolicyPort=\"1212\" Enabled=\"true\"" : "PolicyPort=\"1212\" Enabled=\"false\"");
}

MainWindow& ConsoleFixture::OpenMainWindow(bool commandLineEmpty) {
  window = std::make_unique<MainWindow>(*console, *sinks, MainWindow::Options{commandLineEmpty, 0});
  return *window;
}

void ConsoleFixture::Pump(int waitMs, const std::function<bool()>& until) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (until && until()) return;
    if (timer.elapsed() >= waitMs) return;
    QThread::msleep(5);
  } while (true);
}

}  // namespace hwconsole::testing
