// Saves pictures of the console for review: the main window and the tray menu popped up
// at a fixed point, with scripted service links (no services needed).
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QThread>

#include <cstdio>

#include "console/Console.h"
#include "console/MainWindow.h"
#include "console/ServiceSinks.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"

namespace {

void Settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

bool Save(QWidget& widget, const QString& path) {
  const bool saved = widget.grab().save(path, "PNG");
  std::printf("%s %s\n", saved ? "saved" : "NOT saved", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(folder);
  hwconsole::testing::FakeServiceLinks links;
  hwconsole::testing::RecordingTray tray;
  hwconsole::testing::ScriptedPrompts prompts;
  hwconsole::Console console(links, tray, prompts, hwconsole::BuiltSeams());
  hwconsole::ServiceSinks sinks(console);
  hwconsole::MainWindow window(console, sinks, hwconsole::MainWindow::Options{true, 0});
  window.resize(760, 560);
  window.show();
  Settle();
  bool saved = Save(window, folder + QStringLiteral("/main-window.png"));
  QMenu* menu = window.TrayMenu();
  menu->popup(QPoint(200, 200));
  Settle();
  saved = Save(*menu, folder + QStringLiteral("/tray-menu.png")) && saved;
  menu->hide();
  return saved ? 0 : 1;
}
