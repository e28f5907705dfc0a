#include "console/settings/AdminSettingsSheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/settings/ManualScanSettingsPage.h"
#include "console/settings/OtherSettingsPage.h"
#include "console/settings/RealtimeSettingsPage.h"
#include "console/settings/SchedulerSettingsPage.h"
#include "console/settings/SettingsLogo.h"
#include "console/settings/UpdateSettingsPage.h"

namespace hwconsole {

CHWAdminSettingsDlg::CHWAdminSettingsDlg(SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent)
    : QDialog(parent), scanConfig_(links) {
  setObjectName("105");
  setWindowTitle("Advanced Options");
  sheet_ = new QTabWidget;
  pages_ = {new CHWRealtimeSettingsPropPage(links, prompts), new CHWManualScanSettingsPropPage(scanConfig_, prompts),
            new CHWUpdateSettingsPropPage(links, prompts),
            new CHWSchedulerSettingsPropPage(scanConfig_, links, prompts),
            new CHWOtherSettingsPropPage(links, prompts)};
  const char* templates[] = {"123", "124", "125", "132", "133"};
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    pages_[i]->setObjectName(templates[i]);
    // The room its logo takes once loaded, from the start: the sheet keeps its height
    // from tab to tab.
    LeaveRoomForLogo(*pages_[i]);
    sheet_->addTab(pages_[i], pages_[i]->Title());
  }
  // Every tab in sight: the sheet is as wide as its row of tabs.
  sheet_->tabBar()->setUsesScrollButtons(false);
  sheet_->tabBar()->setElideMode(Qt::ElideNone);

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("1");
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setObjectName("2");
  apply_ = buttons->addButton(QDialogButtonBox::Apply);
  apply_->setObjectName("12321");
  apply_->setEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sheet_);
  layout->addWidget(buttons);

  for (SettingsPage* page : pages_)
    connect(page, &SettingsPage::ApplyWanted, this, [this] { apply_->setEnabled(true); });
  // A page loads its file when its tab is first selected.
  connect(sheet_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && isVisible()) pages_[index]->EnsureLoaded();
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyAll(); });
}

CHWAdminSettingsDlg::~CHWAdminSettingsDlg() {
  // The pages go before the document they share.
  for (SettingsPage* page : pages_) delete page;
}

void CHWAdminSettingsDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  pages_[sheet_->currentIndex()]->EnsureLoaded();
}

bool CHWAdminSettingsDlg::ApplyAll() {
  bool saved = true;
  for (SettingsPage* page : pages_) saved = page->ApplyChanges() && saved;
  apply_->setEnabled(!saved);
  return saved;
}

void CHWAdminSettingsDlg::accept() {
  // A failed save keeps the sheet open, so the changes are not lost with it.
  if (ApplyAll()) QDialog::accept();
}

void AdvancedOptions::Open(QWidget* parent) {
  if (busy_) return;
  busy_ = true;
  if (prompts_.PasswordGate(parent)) {
    CHWAdminSettingsDlg sheet(links_, prompts_, parent);
    prompts_.RunModal(sheet);
  }
  busy_ = false;
}

}  // namespace hwconsole
