#include "safemode/SafeModeDialog.h"

#include <QPainter>
#include <QVBoxLayout>

#include "console/ProgramFolder.h"
#include "console/QtTray.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanPages.h"
#include "safemode/AboutDialog.h"

namespace safemode {

namespace {

constexpr int kBannerWidth = 705, kBannerHeight = 40;

}  // namespace

SafeModeDialog::SafeModeDialog(SafeModeScanDriver& driver, hwconsole::Prompts& prompts, QWidget* parent)
    : QDialog(parent), driver_(driver), host_(driver, prompts) {
  setWindowTitle(QStringLiteral("HwSafeModeUI"));
  // The program icon: the window's, and the About box's.
  setWindowIcon(hwconsole::ConsoleIcon(hwconsole::kIconProtected));
  AddAboutItem(*this);
  banner_ = hwconsole::ProgramPicture(QStringLiteral("PNG\\Harrowind.jpg"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, kBannerHeight, 0, 0);
  pages_ = new hwconsole::ScanPagesSheet(host_, this);
  layout->addWidget(pages_);
  resize(kBannerWidth, 480);
}

SafeModeDialog::~SafeModeDialog() {
  // The pages' scan dialogs reach the driver through the host: the worker ends first.
  driver_.Shutdown();
}

void SafeModeDialog::done(int result) {
  // A scan may be cleaning: it ends where it is, with nothing half done, before the
  // window goes.
  driver_.Shutdown();
  QDialog::done(result);
}

void SafeModeDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (banner_.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(QRect(0, 0, kBannerWidth, kBannerHeight), banner_);
}

}  // namespace safemode
