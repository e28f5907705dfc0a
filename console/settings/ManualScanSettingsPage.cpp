#include "console/settings/ManualScanSettingsPage.h"

#include <functional>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "xml/HwComError.h"

namespace hwconsole {
namespace {

// The scan options in the page's order: control id, text, getter, setter.
struct OptionSpec {
  const char* id;
  const char* text;
  int (CHwScanSettings::*get)() const;
  void (CHwScanSettings::*set)(int);
};

constexpr OptionSpec kOptions[] = {
    {"1119", "Spyware", &CHwScanSettings::SpywareEnabled, &CHwScanSettings::SetSpywareEnabled},
    {"1120", "Adware", &CHwScanSettings::AdwareEnabled, &CHwScanSettings::SetAdwareEnabled},
    {"1121", "Dialers", &CHwScanSettings::DailerEnabled, &CHwScanSettings::SetDailerEnabled},
    {"1117", "Low Risk Programs", &CHwScanSettings::LowRiskProgramsEnabled,
     &CHwScanSettings::SetLowRiskProgramsEnabled},
    {"1123", "Smart Disinfect", &CHwScanSettings::SmartDisinfectionEnabled,
     &CHwScanSettings::SetSmartDisinfectionEnabled},
    {"1124", "Heuristic+", &CHwScanSettings::HeuristicEnabled, &CHwScanSettings::SetHeuristicEnabled},
    {"1122", "Archives", &CHwScanSettings::ArchivesEnabled, &CHwScanSettings::SetArchivesEnabled},
};

struct ExclusionSpec {
  const char* boxId;
  const char* text;
  const char* listId;
};

constexpr ExclusionSpec kExclusions[] = {
    {"1127", "Folders/Drives", "1129"}, {"1128", "Files", "1131"}, {"1125", "Extensions", "1132"}};

int Excluded(const CHwExclusions& exclusions, ExclusionKind kind) {
  switch (kind) {
    case ExclusionKind::Folders: return exclusions.IsFoldersExcluded();
    case ExclusionKind::Files: return exclusions.IsFilesExcluded();
    case ExclusionKind::Extensions: return exclusions.IsExtensionsExcluded();
  }
  return 0;
}

void SetExcluded(CHwExclusions& exclusions, ExclusionKind kind, int excluded) {
  switch (kind) {
    case ExclusionKind::Folders: exclusions.SetFoldersExcluded(excluded); break;
    case ExclusionKind::Files: exclusions.SetFilesExcluded(excluded); break;
    case ExclusionKind::Extensions: exclusions.SetExtensionsExcluded(excluded); break;
  }
}

QRadioButton* Radio(const char* id, const char* text) {
  auto* radio = new QRadioButton(text);
  radio->setObjectName(id);
  return radio;
}

// Checks one button of an exclusive group, or none.
void CheckOnly(const std::array<QRadioButton*, 3>& radios, int index) {
  QButtonGroup* group = radios[0]->group();
  group->setExclusive(false);
  for (int i = 0; i < 3; ++i) radios[i]->setChecked(i == index);
  group->setExclusive(true);
}

}  // namespace

CHWManualScanSettingsPropPage::CHWManualScanSettingsPropPage(ScanConfigDocument& document, SettingsPrompts& prompts)
    : SettingsPage("    Manual Scan    ", "HwScanConfig.xml", prompts), document_(document) {
  auto* profileBox = new QGroupBox("Scan Type");
  auto* profileLayout = new QHBoxLayout(profileBox);
  auto* profileGroup = new QButtonGroup(this);
  const char* profileIds[] = {"1133", "1134", "1135"};
  const char* profileTexts[] = {"Custom Scan", "Quick Scan", "Full Scan"};
  for (int kind = 0; kind < 3; ++kind) {
    profileRadios_[kind] = Radio(profileIds[kind], profileTexts[kind]);
    profileGroup->addButton(profileRadios_[kind]);
    profileLayout->addWidget(profileRadios_[kind]);
    connect(profileRadios_[kind], &QRadioButton::clicked, this, [this, kind] { ShowProfile(kind); });
  }

  auto* priorityBox = new QGroupBox("Priority");
  auto* priorityLayout = new QHBoxLayout(priorityBox);
  auto* priorityGroup = new QButtonGroup(this);
  const char* priorityIds[] = {"1136", "1137", "1138"};
  const char* priorityTexts[] = {"Low", "Medium", "High"};
  for (int priority = 0; priority < 3; ++priority) {
    priorityRadios_[priority] = Radio(priorityIds[priority], priorityTexts[priority]);
    priorityGroup->addButton(priorityRadios_[priority]);
    priorityLayout->addWidget(priorityRadios_[priority]);
    connect(priorityRadios_[priority], &QRadioButton::clicked, this, [this, priority] {
      Shown().SetPriority(priority);
      MarkChanged();
    });
  }

  action_ = new QComboBox;
  action_->setObjectName("1114");
  action_->addItems({"Clean - Quarantine", "Automatic", "Prompt"});
  connect(action_, &QComboBox::activated, this, [this](int index) {
    Shown().SetAction(index);
    MarkChanged();
  });

  auto* optionBox = new QGroupBox("Scan Options");
  auto* optionLayout = new QGridLayout(optionBox);
  virus_ = new QCheckBox("Virus");
  virus_->setObjectName("1118");
  optionLayout->addWidget(virus_, 0, 0);
  for (int i = 0; i < 7; ++i) {
    options_[i] = new QCheckBox(kOptions[i].text);
    options_[i]->setObjectName(kOptions[i].id);
    optionLayout->addWidget(options_[i], (i + 1) / 2, (i + 1) % 2);
    connect(options_[i], &QCheckBox::clicked, this, [this, set = kOptions[i].set](bool checked) {
      std::invoke(set, *profiles_[0], checked ? 1 : 0);
      MarkChanged();
    });
  }

  auto* exclusionBox = new QGroupBox("Exclusions");
  auto* exclusionLayout = new QGridLayout(exclusionBox);
  for (int i = 0; i < 3; ++i) {
    const auto kind = static_cast<ExclusionKind>(i);
    excluded_[i] = new QCheckBox(kExclusions[i].text);
    excluded_[i]->setObjectName(kExclusions[i].boxId);
    lists_[i] = new QPushButton("...");
    lists_[i]->setObjectName(kExclusions[i].listId);
    exclusionLayout->addWidget(excluded_[i], i, 0);
    exclusionLayout->addWidget(lists_[i], i, 1);
    connect(excluded_[i], &QCheckBox::clicked, this, [this, kind] { OnExclusionBox(kind); });
    connect(lists_[i], &QPushButton::clicked, this, [this, kind] { OnExclusionList(kind); });
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(profileBox);
  auto* actionRow = new QHBoxLayout;
  actionRow->addWidget(new QLabel("Action on Threat Detection"));
  actionRow->addWidget(action_);
  layout->addLayout(actionRow);
  layout->addWidget(priorityBox);
  layout->addWidget(optionBox);
  layout->addWidget(exclusionBox);
  layout->addStretch();
}

CHWManualScanSettingsPropPage::~CHWManualScanSettingsPropPage() = default;

bool CHWManualScanSettingsPropPage::Load() {
  if (!document_.Load()) return false;
  for (int kind = 0; kind < 3; ++kind) {
    profiles_[kind] = document_.Factory().GetScanConfig(kind);
    if (!profiles_[kind]) return false;
    exclusions_[kind] = profiles_[kind]->GetScanExclusions();
    if (!exclusions_[kind]) return false;
  }
  action_->setCurrentIndex(-1);
  ShowProfile(0);
  virus_->setChecked(true);
  virus_->setEnabled(false);
  return true;
}

void CHWManualScanSettingsPropPage::ShowProfile(int kind) {
  shown_ = kind;
  CheckOnly(profileRadios_, kind);
  // Stored values outside the lists leave the controls as they were.
  const int action = Shown().Action();
  if (action >= 0 && action <= 2) action_->setCurrentIndex(action);
  const int priority = Shown().Priority();
  if (priority >= 0 && priority <= 2) CheckOnly(priorityRadios_, priority);
  // Only the custom profile's options are the user's; quick and deep scans are fixed.
  for (int i = 0; i < 7; ++i) {
    options_[i]->setChecked(kind == 0 ? (profiles_[0].get()->*kOptions[i].get)() != 0 : kind == 2);
    options_[i]->setEnabled(kind == 0);
  }
  for (int i = 0; i < 3; ++i) {
    const bool excluded = Excluded(ShownExclusions(), static_cast<ExclusionKind>(i)) != 0;
    excluded_[i]->setChecked(excluded);
    lists_[i]->setEnabled(excluded);
  }
}

void CHWManualScanSettingsPropPage::OnExclusionBox(ExclusionKind kind) {
  const int i = static_cast<int>(kind);
  const bool checked = excluded_[i]->isChecked();
  SetExcluded(ShownExclusions(), kind, checked ? 1 : 0);
  lists_[i]->setEnabled(checked);
  MarkChanged();
}

void CHWManualScanSettingsPropPage::OnExclusionList(ExclusionKind kind) {
  if (EditExclusionList(ShownExclusions(), kind, Prompts(), this)) MarkChanged();
}

void CHWManualScanSettingsPropPage::Save() { document_.Save(); }

}  // namespace hwconsole
