// Saves pictures of the console and the safe-mode scanner for review: every page of the
// main window at its default size (each tab of its sheets), the tray menu, every dialog
// of the console after its settings load (each as a member of the group and as a user
// outside it), and the safe-mode window before and after a
// scan; with the data of a machine in use (records, quarantined items, a running scan),
// scripted service links and a scripted engine (no services needed). Windows are taken
// with their window manager's frame where one runs. A picture like one already saved is
// named and not saved again. The program folder is C:\Program of the machine.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QWindow>
#include <QThread>

#include <cstdio>
#include <map>

#include "console/Console.h"
#include "console/MainWindow.h"
#include "console/ServiceSinks.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanPages.h"
#include "console/scan/ScanResultDialog.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "console/testkit/TabWalk.h"
#include "console/tests/WindowCatalogue.h"
#include "platform/modules.h"
#include "platform/testkit/PlatformHooks.h"
#include "safemode/SafeModeDialog.h"
#include "safemode/SafeModeScanDriver.h"
#include "services/scan/tests/ScanTestKit.h"

namespace {

QString gFolder;
bool gSaved = true;
// The pictures saved so far, by content: a picture like one saved is not saved again.
std::map<QByteArray, QString> gSavedPictures;

void Settle() {
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

QString FileName(QString name) {
  name = name.toLower();
  for (QChar& c : name)
    if (!c.isLetterOrNumber()) c = u'-';
  return name;
}

// A window with the frame a window manager gave it, taken from the screen; else (no
// window manager, a menu) as the widget draws itself.
QImage Picture(QWidget& widget) {
  if (widget.isWindow() && widget.windowHandle() != nullptr && widget.screen() != nullptr &&
      qobject_cast<QMenu*>(&widget) == nullptr) {
    const QRect frame = widget.windowHandle()->frameGeometry();
    if (frame != widget.windowHandle()->geometry())
      return widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
  }
  return widget.grab().toImage();
}

void SaveOne(QWidget& widget, const QString& name) {
  const QString path = gFolder + u'/' + FileName(name) + QStringLiteral(".png");
  const QImage picture = Picture(widget);
  const QByteArray content(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
  if (const auto same = gSavedPictures.find(content); same != gSavedPictures.end()) {
    std::printf("same as %s: %s\n", qPrintable(same->second), qPrintable(path));
    return;
  }
  const bool saved = picture.save(path, "PNG");
  std::printf("%s %s\n", saved ? "saved" : "NOT saved", qPrintable(path));
  gSaved = gSaved && saved;
  if (saved) gSavedPictures.emplace(content, path);
}

// The window, then each tab of its outermost tab widgets (and the tabs inside those).
void SaveTabs(QWidget& window, QWidget& scope, const QString& name) {
  hwconsole::testing::ForEachOutermostTab(scope, [&](QTabWidget& tabs, int tab) {
    Settle();
    const QString tabName = name + u' ' + tabs.tabText(tab).trimmed();
    SaveOne(window, tabName);
    SaveTabs(window, *tabs.widget(tab), tabName);
  });
}

void Save(QWidget& window, const QString& name) {
  window.move(40, 30);
  window.show();
  window.raise();
  window.activateWindow();
  Settle();
  if (window.findChild<QTabWidget*>() == nullptr) {
    SaveOne(window, name);
  } else {
    SaveTabs(window, window, name);
  }
  window.hide();
}

void SafeMode(hwconsole::Prompts& prompts) {
  scansvc::testing::FakeEngine engine;
  engine.items = {{4, "C:\\Users\\Alexandra Richardson-Montgomery\\Downloads\\Invoices 2026\\statement.pdf.exe",
                   "Trojan-Downloader.Win32.Agent.Generic.Heuristic.ABCDEF", "Trojan Downloader", 5000001}};
  engine.scannerDocument = scansvc::testing::ResultsDocument({{5000001, 3}});
  scansvc::testing::TableProfiles profiles;
  safemode::SafeModeScanDriver driver(engine, profiles, "C:\\Program");
  safemode::SafeModeDialog window(driver, prompts);
  Save(window, QStringLiteral("safe mode"));
  window.show();
  window.Pages()->Custom()->ScanButton()->click();
  hwconsole::ScanDialog* dialog = window.Pages()->Custom()->OpenDialog();
  if (dialog == nullptr) return;
  driver.SetTarget(dialog);
  for (int i = 0; i < 500 && !dialog->Choosing() && !dialog->Ended(); ++i) Settle();
  Save(*dialog, QStringLiteral("safe mode scan choosing"));
  dialog->findChild<QPushButton*>(QStringLiteral("1148"))->click();
  for (int i = 0; i < 500 && !dialog->Ended(); ++i) Settle();
  if (hwconsole::ScanResultDialog* result = dialog->ResultDialog()) Save(*result, QStringLiteral("safe mode result"));
  Save(window, QStringLiteral("safe mode after a scan"));
  window.reject();
}

// Every window as one user sees it: a member of the group, whom the services answer, or a
// user outside it, whom the protection service refuses.
void Windows(const QString& who, bool member, hwconsole::Prompts& prompts) {
  hwconsole::testing::FakeServiceLinks links;
  hwconsole::testing::LoadRealisticData(links);
  if (!member) links.apReach = hwconsole::CallAnswer::kRefused;
  hwconsole::testing::RecordingTray tray;
  hwconsole::Console console(links, tray, prompts, hwconsole::BuiltSeams());
  hwconsole::ServiceSinks sinks(console);
  // At its default size.
  hwconsole::MainWindow window(console, sinks, hwconsole::MainWindow::Options{true, 0});
  Save(window, who + QStringLiteral(" main window"));
  window.show();
  QMenu* menu = window.TrayMenu();
  menu->popup(QPoint(200, 200));
  Settle();
  SaveOne(*menu, who + QStringLiteral(" tray menu"));
  menu->hide();
  hwconsole::testing::VisitConsoleDialogs(console, [&who](const char* name, QWidget& dialog) {
    Save(dialog, who + u' ' + QString::fromLatin1(name));
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  gFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(gFolder);
  // The pictures and settings of the program folder the script lays out.
  platform::SetModuleFileName("C:\\Program\\HwGui");
  hwconsole::testing::ScriptedPrompts prompts;
  Windows(QStringLiteral("member"), true, prompts);
  Windows(QStringLiteral("outsider"), false, prompts);
  SafeMode(prompts);
  return gSaved ? 0 : 1;
}
