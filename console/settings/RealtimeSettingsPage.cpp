#include "console/settings/RealtimeSettingsPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/settings/SettingsSave.h"
#include "console/settings/RealtimeDialogs.h"
#include "console/settings/SettingsWidgets.h"

namespace hwconsole {
namespace {

struct ExclusionSpec {
  const char* boxId;
  const char* text;
  const char* listId;
};

constexpr ExclusionSpec kExclusions[] = {
    {"1127", "Folders/Drives", "1129"}, {"1128", "Files", "1131"}, {"1125", "Extensions", "1162"}};

}  // namespace

CHWRealtimeSettingsPropPage::CHWRealtimeSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts)
    : SettingsPage("    Realtime Protection    ", "HwApConfig.xml", prompts), links_(links) {
  protection_ = Named(new QCheckBox("Enable Realtime Protection"), "1164");
  mail_ = Named(new QCheckBox("Enable e-mail Protection"), "1171");
  quarantine_ = Named(new QRadioButton("Quarantine"), "1152");
  block_ = Named(new QRadioButton("Block"), "1153");
  byExtension_ = Named(new QRadioButton("Scan by Extensions"), "1155");
  allFiles_ = Named(new QRadioButton("Scan All Files"), "1156");
  extensionList_ = Named(new QPushButton("..."), "1165");
  advanced_ = Named(new QPushButton("Advanced Settings....."), "1173");
  auto* actionGroup = new QButtonGroup(this);
  actionGroup->addButton(quarantine_);
  actionGroup->addButton(block_);
  auto* filterGroup = new QButtonGroup(this);
  filterGroup->addButton(byExtension_);
  filterGroup->addButton(allFiles_);

  auto* actionBox = new QGroupBox("Action on known bad programs");
  auto* actionLayout = new QHBoxLayout(actionBox);
  actionLayout->addWidget(quarantine_);
  actionLayout->addWidget(block_);
  auto* filterBox = new QGroupBox("Files to scan");
  auto* filterLayout = new QHBoxLayout(filterBox);
  filterLayout->addWidget(byExtension_);
  filterLayout->addWidget(extensionList_);
  filterLayout->addWidget(allFiles_);
  auto* exclusionBox = new QGroupBox("Exclusions");
  auto* exclusionLayout = new QGridLayout(exclusionBox);
  for (int i = 0; i < 3; ++i) {
    const auto kind = static_cast<ExclusionKind>(i);
    excluded_[i] = Named(new QCheckBox(kExclusions[i].text), kExclusions[i].boxId);
    lists_[i] = Named(new QPushButton("..."), kExclusions[i].listId);
    exclusionLayout->addWidget(excluded_[i], i, 0);
    exclusionLayout->addWidget(lists_[i], i, 1);
    connect(excluded_[i], &QCheckBox::clicked, this, [this, i] {
      lists_[i]->setEnabled(excluded_[i]->isChecked());
      MarkChanged();
    });
    connect(lists_[i], &QPushButton::clicked, this, [this, kind] {
      if (EditExclusionList(*exclusions_, kind, Prompts(), this)) MarkChanged();
    });
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(protection_);
  layout->addWidget(mail_);
  layout->addWidget(actionBox);
  layout->addWidget(filterBox);
  layout->addWidget(exclusionBox);
  layout->addWidget(advanced_, 0, Qt::AlignLeft);
  layout->addStretch();

  connect(protection_, &QCheckBox::clicked, this, [this] {
    Cascade();
    MarkChanged();
  });
  // The e-mail box has no setting of its own: it only offers Apply.
  connect(mail_, &QCheckBox::clicked, this, &SettingsPage::ApplyWanted);
  for (QRadioButton* radio : {quarantine_, block_})
    connect(radio, &QRadioButton::clicked, this, [this] { MarkChanged(); });
  connect(byExtension_, &QRadioButton::clicked, this, [this] {
    extensionList_->setEnabled(true);
    MarkChanged();
  });
  connect(allFiles_, &QRadioButton::clicked, this, [this] {
    extensionList_->setEnabled(false);
    MarkChanged();
  });
  connect(extensionList_, &QPushButton::clicked, this, [this] {
    CHWRTExtensionsDlg dialog(*extensions_, Prompts(), this);
    Prompts().RunModal(dialog);
    MarkChanged();
  });
  connect(advanced_, &QPushButton::clicked, this, [this] {
    CHWUnknownProgramsDlg dialog(*settings_, links_, this);
    if (Prompts().RunModal(dialog) == kDialogOk) MarkChanged();
  });
}

CHWRealtimeSettingsPropPage::~CHWRealtimeSettingsPropPage() = default;

bool CHWRealtimeSettingsPropPage::Load() {
  if (factory_.Initialize() == 0) return false;
  settings_ = factory_.GetApSetting();
  if (!settings_) return false;
  extensions_ = settings_->GetExtensions();
  exclusions_ = settings_->GetScanExclusions();
  if (!extensions_ || !exclusions_) return false;
  protection_->setChecked(settings_->Enabled() != 0);
  mail_->setChecked(protection_->isChecked());
  const int action = settings_->BadApplicationAction();
  quarantine_->setChecked(action == 4);
  block_->setChecked(action == 2);
  byExtension_->setChecked(extensions_->Enabled() != 0);
  allFiles_->setChecked(extensions_->Enabled() == 0);
  excluded_[0]->setChecked(exclusions_->IsFoldersExcluded() != 0);
  excluded_[1]->setChecked(exclusions_->IsFilesExcluded() != 0);
  excluded_[2]->setChecked(exclusions_->IsExtensionsExcluded() != 0);
  Cascade();
  return true;
}

void CHWRealtimeSettingsPropPage::Cascade() {
  const bool on = protection_->isChecked();
  mail_->setChecked(on);
  for (QWidget* control :
       std::initializer_list<QWidget*>{mail_, quarantine_, block_, byExtension_, allFiles_, advanced_})
    control->setEnabled(on);
  extensionList_->setEnabled(on && byExtension_->isChecked());
  for (int i = 0; i < 3; ++i) {
    excluded_[i]->setEnabled(on);
    lists_[i]->setEnabled(on && excluded_[i]->isChecked());
  }
}

void CHWRealtimeSettingsPropPage::Save() {
  settings_->SetEnabled(protection_->isChecked() ? 1 : 0);
  if (quarantine_->isChecked()) settings_->SetBadApplicationAction(4);
  if (block_->isChecked()) settings_->SetBadApplicationAction(2);
  extensions_->SetEnabled(byExtension_->isChecked() ? 1 : 0);
  exclusions_->SetFoldersExcluded(excluded_[0]->isChecked() ? 1 : 0);
  exclusions_->SetFilesExcluded(excluded_[1]->isChecked() ? 1 : 0);
  exclusions_->SetExtensionsExcluded(excluded_[2]->isChecked() ? 1 : 0);
  const bool enabled = settings_->Enabled() != 0;
  const int action = settings_->BadApplicationAction();
  SaveSettingsFile(links_, "HwApConfig.xml", factory_.Text());
  links_.ApApplySettings();
  links_.StoreBadApplicationAction(action);
  links_.ApSettingsSaved(enabled);
}

}  // namespace hwconsole
