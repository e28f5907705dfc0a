#include "console/settings/ToolsPage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "console/settings/SettingsSave.h"
#include "console/settings/SettingsPage.h"
#include "services/scan/SysRecovery.h"
#include "xml/HwComError.h"
#include "console/settings/SettingsWidgets.h"

namespace hwconsole {
namespace {

constexpr int kIdRole = Qt::UserRole;

}  // namespace

// System recovery

CHwSystemRecoveryPropPage::CHwSystemRecoveryPropPage(SettingsLinks& links, SettingsPrompts& prompts)
    : links_(links), prompts_(prompts) {
  setObjectName("181");
  list_ = new QListWidget;
  list_->setObjectName("1332");
  auto* checkAll = Button("1079", "Check All");
  auto* uncheckAll = Button("1234", "UnCheck All");
  apply_ = Button("1233", "Apply");
  auto* now = Button("1353", "Recovery Now");
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {checkAll, uncheckAll, apply_, now}) buttons->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  apply_->setEnabled(false);

  connect(checkAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(uncheckAll, &QPushButton::clicked, this, [this] { CheckAll(false); });
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { apply_->setEnabled(true); });
  connect(apply_, &QPushButton::clicked, this, &CHwSystemRecoveryPropPage::OnApply);
  connect(now, &QPushButton::clicked, this, &CHwSystemRecoveryPropPage::OnRecoveryNow);
}

CHwSystemRecoveryPropPage::~CHwSystemRecoveryPropPage() = default;

void CHwSystemRecoveryPropPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!loaded_) Load();
}

void CHwSystemRecoveryPropPage::Load() {
  loaded_ = true;
  list_->clear();
  bool loaded = factory_.Initialize("") != 0;
  if (loaded) {
    try {
      options_ = factory_.GetRecoveryOptions();
    } catch (const CHwComError&) {
      loaded = false;
    }
  }
  if (!loaded) {
    // Nothing listed means nothing can be written over the unreadable file.
    setEnabled(false);
    ReportLoadFailure(prompts_, this, "HwTools.xml");
    return;
  }
  for (const auto& option : options_) {
    auto* item = new QListWidgetItem(QString::fromStdString(option->Name()), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(option->Enabled() ? Qt::Checked : Qt::Unchecked);
  }
  apply_->setEnabled(false);
}

void CHwSystemRecoveryPropPage::CheckAll(bool checked) {
  for (int i = 0; i < list_->count(); ++i) list_->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  apply_->setEnabled(true);
}

void CHwSystemRecoveryPropPage::OnApply() {
  if (!prompts_.PasswordGate(this)) return;
  try {
    for (int i = 0; i < list_->count(); ++i)
      options_[i]->SetEnabled(list_->item(i)->checkState() == Qt::Checked ? 1 : 0);
    SaveSettingsFile(links_, "HwTools.xml", factory_.Text());
  } catch (const CHwComError& error) {
    // Apply stays enabled: the check marks are still the user's to save.
    ReportSaveFailure(prompts_, this, "HwTools.xml", error.Error());
    return;
  }
  apply_->setEnabled(false);
}

void CHwSystemRecoveryPropPage::OnRecoveryNow() {
  if (!prompts_.PasswordGate(this)) return;
  // The procedure reads HwTools.xml itself: it runs what is stored, not unsaved marks.
  const bool anyStored = std::any_of(options_.begin(), options_.end(), [](const auto& option) {
    try {
      return option->Enabled() != 0;
    } catch (const CHwComError&) {
      return false;
    }
  });
  if (!anyStored) {
    prompts_.Message(this, "Nothing was recovered: no recovery option is ticked and applied.");
    return;
  }
  CHwSysRecovery::DoRecovery();
  prompts_.Message(this, "System settings have been recovered");
}

// Security settings

CHwSecuritySettingsPropPage::CHwSecuritySettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts)
    : links_(links), prompts_(prompts) {
  setObjectName("182");
  list_ = new QTreeWidget;
  list_->setObjectName("1338");
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->setHeaderLabels({"                                          Setting", "Status"});
  list_->setColumnWidth(0, 300);
  list_->setColumnWidth(1, 100);
  list_->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  auto* enable = Button("1233", "Enable");
  auto* disable = Button("1234", "Disable");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(enable);
  buttons->addWidget(disable);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  connect(enable, &QPushButton::clicked, this, [this] { Switch(1); });
  connect(disable, &QPushButton::clicked, this, [this] { Switch(0); });
}

void CHwSecuritySettingsPropPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!loaded_) Load();
}

void CHwSecuritySettingsPropPage::Load() {
  loaded_ = true;
  CHwToolsFactory factory;
  std::vector<std::unique_ptr<CHwSecurityOption>> options;
  bool loaded = factory.Initialize("") != 0;
  if (loaded) {
    try {
      options = factory.GetSecurityOptions();
    } catch (const CHwComError&) {
      loaded = false;
    }
  }
  if (!loaded) {
    ReportLoadFailure(prompts_, this, "HwTools.xml");
    return;
  }
  for (const auto& option : options) {
    const long status = links_.GetSecurityStatus(option->Id()).value_or(0);
    auto* row = new QTreeWidgetItem(list_, QStringList{QString::fromStdString(option->Name()),
                                                       status != 0 ? "Enabled" : "Disabled"});
    row->setTextAlignment(1, Qt::AlignCenter);
    row->setData(0, kIdRole, static_cast<qlonglong>(option->Id()));
  }
}

void CHwSecuritySettingsPropPage::Switch(long status) {
  if (!prompts_.PasswordGate(this)) return;
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = selected.front();
  const long id = static_cast<long>(row->data(0, kIdRole).toLongLong());
  links_.SetSecurityStatus(id, status);
  // The row shows what the service then answers, not what was asked of it.
  const long now = links_.GetSecurityStatus(id).value_or(0);
  row->setText(1, now != 0 ? "Enabled" : "Disabled");
}

// The page

CHWToolsPropPage::CHWToolsPropPage(SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent) : QWidget(parent) {
  setObjectName("112");
  sheet_ = new QTabWidget;
  sheet_->addTab(new CHwSystemRecoveryPropPage(links, prompts), "System Recovery");
  sheet_->addTab(new CHwSecuritySettingsPropPage(links, prompts), "Security Settings");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 5, 0, 0);
  layout->addWidget(sheet_);
}

}  // namespace hwconsole
