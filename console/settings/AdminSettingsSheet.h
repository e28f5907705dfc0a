// "Advanced Options": the modal sheet of five settings pages with OK, Cancel and Apply,
// and its opener, which lets one sheet open at a time and asks for the console password
// first.
#pragma once

#include <vector>

#include <QDialog>

#include "console/settings/ScanConfigDocument.h"
#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPage.h"
#include "console/settings/SettingsPrompts.h"

class QPushButton;
class QTabWidget;

namespace hwconsole {

class CHWAdminSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  CHWAdminSettingsDlg(SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent = nullptr);
  ~CHWAdminSettingsDlg() override;

  // The pages in tab order.
  const std::vector<SettingsPage*>& Pages() const { return pages_; }
  // Apply: every shown page that changed saves, in tab order. True when all saves went
  // through; a page whose save failed keeps its changes and Apply stays enabled.
  bool ApplyAll();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void accept() override;

  // Shared by the Manual Scan and Scheduler pages; declared before the pages.
  ScanConfigDocument scanConfig_;
  std::vector<SettingsPage*> pages_;
  QTabWidget* sheet_;
  QPushButton* apply_;
};

// The main window's and the tray's way to the sheet.
class AdvancedOptions {
 public:
  AdvancedOptions(SettingsLinks& links, SettingsPrompts& prompts) : links_(links), prompts_(prompts) {}

  // Runs the sheet modally once the password gate lets it; ignored while a sheet is open.
  void Open(QWidget* parent);
  bool IsOpen() const { return busy_; }

 private:
  SettingsLinks& links_;
  SettingsPrompts& prompts_;
  bool busy_ = false;
};

}  // namespace hwconsole
