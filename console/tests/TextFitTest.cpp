// Every top-level window and dialog of the console and the safe-mode scanner, laid out
// offscreen with the data of a machine in use (records with long names and the widest
// dates, quarantined items with long paths, a running scan, a scan's threats to choose
// from) at the main window's default size 750x500: no label, button, group title, column
// header, tab row or window title may be wider than the room its control gives it,
// nothing may lie past a window's edge, and no window may change size between its tabs.
// Once at the offscreen platform's font and once at the default font of Debian's desktop
// (Cantarell 11 pt).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QStringList>

#include <functional>
#include <memory>

#include "console/Prompts.h"
#include "console/scan/ConsoleScanHost.h"
#include "console/scan/ScanDialog.h"
#include "console/testkit/ConsoleFixture.h"
#include "console/testkit/TextFit.h"
#include "console/tests/WindowCatalogue.h"
#include "safemode/SafeModeDialog.h"
#include "safemode/SafeModeScanDriver.h"
#include "services/scan/tests/ScanTestKit.h"

namespace hwconsole::testing {
namespace {

class TextFitTest : public ConsoleFixture {
 protected:
  void TearDown() override {
    QApplication::setFont(original_);
    ConsoleFixture::TearDown();
  }
  void Walk(const QString& name, QWidget& shown) {
    const QStringList found = ClippedTexts(shown);
    if (!found.isEmpty()) clipped_ << name + QStringLiteral(": ") + found.join(QStringLiteral("; "));
  }
  // Every window at the application's font as it stands.
  void WalkEverything(const QString& font) {
    console->Seams() = BuiltSeams();
    MainWindow& main = OpenMainWindow(true);
    Walk(font + QStringLiteral(" main window"), main);
    EXPECT_EQ(main.size(), QSize(750, 500)) << font.toStdString();

    VisitConsoleDialogs(*console, [&](const char* name, QWidget& dialog) {
      visited_ << QString::fromLatin1(name);
      Walk(font + u' ' + QString::fromLatin1(name), dialog);
    });

    // The titles the console gives its message boxes, over their shortest texts.
    const struct {
      const char* title;
      const char* text;
    } boxes[] = {
        {"System Protection Settings", "Entered password is invalid"},
        {"Harrowind Antivirus System", "The Realtime Protection was not changed"},
        {"Harrowind Console", "The Automatic update is running"},
        {"Quarantine", "x could not be quarantined."},
        {"Harrowind", "Saved"},
    };
    for (const auto& box : boxes) {
      const auto shown = QtPrompts::MakeBox(nullptr, QString::fromLatin1(box.text), QString::fromLatin1(box.title),
                                            BoxIcon::kError, BoxButtons::kOk);
      Walk(font + QStringLiteral(" message box ") + QString::fromLatin1(box.title), *shown);
    }

    // The safe-mode scanner's window.
    scansvc::testing::FakeEngine engine;
    scansvc::testing::TableProfiles profiles;
    safemode::SafeModeScanDriver driver(engine, profiles, "C:\\Program");
    safemode::SafeModeDialog safeMode(driver, prompts);
    Walk(font + QStringLiteral(" safe mode"), safeMode);
    window.reset();
  }

  QFont original_ = QApplication::font();
  QStringList clipped_;
  QStringList visited_;
};

TEST_F(TextFitTest, NoWindowClipsItsTextsWithTheDataOfAMachineInUse) {
  LoadRealisticData(links);
  WalkEverything(QStringLiteral("offscreen font"));
  EXPECT_EQ(visited_.size(), 19) << visited_.join(u'|').toStdString();
  EXPECT_TRUE(clipped_.isEmpty()) << clipped_.join(u'\n').toStdString();
}

TEST_F(TextFitTest, NoWindowClipsItsTextsAtTheDesktopsDefaultFont) {
  const QFont desktop(QStringLiteral("Cantarell"), 11);
  ASSERT_EQ(QFontInfo(desktop).family(), QStringLiteral("Cantarell")) << "fonts-cantarell is not installed";
  QApplication::setFont(desktop);
  LoadRealisticData(links);
  WalkEverything(QStringLiteral("Cantarell 11"));
  EXPECT_TRUE(clipped_.isEmpty()) << clipped_.join(u'\n').toStdString();
}

// The list of the scan that is running shows the item it scans shortened in its middle,
// the whole path in its tip.
TEST_F(TextFitTest, TheRunningScanShowsALongItemShortened) {
  ConsoleScanHost host(*console);
  ScanDialog scanning(host, kCustomScan, 1, nullptr);
  const QString item = QStringLiteral("C:\\Documents and Settings\\Owner\\Local Settings\\Temporary Internet "
                                      "Files\\Content.IE5\\ABCDEFGH\\a rather long file name of a download.exe");
  QCoreApplication::sendEvent(&scanning, std::make_unique<HwEvent>(kScanCurrentItem, 1, item).get());
  EXPECT_TRUE(scanning.findChild<QLabel*>(QStringLiteral("1202"))
                  ->toolTip()
                  .endsWith(QStringLiteral(
                      "/Owner/Local Settings/Temporary Internet Files/Content.IE5/ABCDEFGH/a rather long file name of a "
                      "download.exe")));
  EXPECT_TRUE(ClippedTexts(scanning).isEmpty()) << ClippedTexts(scanning).join(u'\n').toStdString();
}

}  // namespace
}  // namespace hwconsole::testing
