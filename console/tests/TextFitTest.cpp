// Every top-level window and dialog of the console, laid out offscreen at the default
// font: no label, button, group title, column header, tab row or window title may be
// wider than the room its control gives it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>

#include <functional>
#include <memory>

#include "console/scan/ConsoleScanHost.h"
#include "console/scan/ScanDialog.h"
#include "console/testkit/ConsoleFixture.h"
#include "console/testkit/TextFit.h"
#include "console/tests/WindowCatalogue.h"

namespace hwconsole::testing {
namespace {

class TextFitTest : public ConsoleFixture {
 protected:
  void Walk(const char* name, QWidget& shown) {
    const QStringList found = ClippedTexts(shown);
    if (!found.isEmpty())
      clipped_ << QString::fromLatin1(name) + QStringLiteral(": ") + found.join(QStringLiteral("; "));
  }
  QStringList clipped_;
};

TEST_F(TextFitTest, NoWindowClipsItsTexts) {
  console->Seams() = BuiltSeams();
  Walk("main window", OpenMainWindow(true));

  ConsoleScanHost host(*console);
  ScanDialog scanning(host, kCustomScan, 1, nullptr);
  // While it scans: the item (a long path shortened in its middle), the counts, the time.
  const QString item = QStringLiteral("C:\\Documents and Settings\\Owner\\Local Settings\\Temporary Internet "
                                      "Files\\Content.IE5\\ABCDEFGH\\a rather long file name of a download.exe");
  QCoreApplication::sendEvent(&scanning, std::make_unique<HwEvent>(kScanCurrentItem, 1, item).get());
  EXPECT_EQ(scanning.findChild<QLabel*>(QStringLiteral("1201"))->text(),
            QStringLiteral("Items scanned: 1    Threats detected: 0"));
  EXPECT_EQ(scanning.findChild<QLabel*>(QStringLiteral("1205"))->text(), QStringLiteral("Elapsed time: 00:00:00"));
  EXPECT_TRUE(scanning.findChild<QLabel*>(QStringLiteral("1202"))
                  ->toolTip()
                  .endsWith(QStringLiteral(
                      "/Owner/Local Settings/Temporary Internet Files/Content.IE5/ABCDEFGH/a rather long file name of a "
                      "download.exe")));
  Walk("scan dialog", scanning);
  QStringList visited;
  VisitConsoleDialogs(*console, [&](const char* name, QWidget& dialog) {
    visited << QString::fromLatin1(name);
    Walk(name, dialog);
  });
  EXPECT_EQ(visited.size(), 19) << visited.join(u'|').toStdString();

  EXPECT_TRUE(clipped_.isEmpty()) << clipped_.join(u'\n').toStdString();
}

}  // namespace
}  // namespace hwconsole::testing
