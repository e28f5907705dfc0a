// The safe-mode scanner's main window: the banner and the custom, quick and full scan
// pages. Closing it while a scan runs ends that scan first.
#pragma once

#include <QDialog>
#include <QPixmap>

#include "safemode/SafeModeScanHost.h"

namespace hwconsole {
class ScanPagesSheet;
}

namespace safemode {

class SafeModeDialog : public QDialog {
  Q_OBJECT

 public:
  // The banner is "PNG\Harrowind.jpg" of the program folder (none drawn when missing).
  SafeModeDialog(SafeModeScanDriver& driver, hwconsole::Prompts& prompts, QWidget* parent = nullptr);
  ~SafeModeDialog() override;

  hwconsole::ScanPagesSheet* Pages() const { return pages_; }
  SafeModeScanHost& Host() { return host_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void done(int result) override;

 private:
  SafeModeScanDriver& driver_;
  SafeModeScanHost host_;
  hwconsole::ScanPagesSheet* pages_;
  QPixmap banner_;
};

}  // namespace safemode
