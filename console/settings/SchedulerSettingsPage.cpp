#include "console/settings/SchedulerSettingsPage.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace hwconsole {
namespace {

struct DaySpec {
  const char* id;
  const char* text;
  int (CHwScanSchedule::*get)() const;
  void (CHwScanSchedule::*set)(int);
};

constexpr DaySpec kDays[] = {
    {"1275", "Sunday", &CHwScanSchedule::SunEnabled, &CHwScanSchedule::SetSunEnabled},
    {"1270", "Monday", &CHwScanSchedule::MonEnabled, &CHwScanSchedule::SetMonEnabled},
    {"1271", "Tuesday", &CHwScanSchedule::TueEnabled, &CHwScanSchedule::SetTueEnabled},
    {"1272", "Wednesday", &CHwScanSchedule::WedEnabled, &CHwScanSchedule::SetWedEnabled},
    {"1273", "Thursday", &CHwScanSchedule::ThuEnabled, &CHwScanSchedule::SetThuEnabled},
    {"1274", "Friday", &CHwScanSchedule::FriEnabled, &CHwScanSchedule::SetFriEnabled},
    {"1282", "Saturday", &CHwScanSchedule::SatEnabled, &CHwScanSchedule::SetSatEnabled},
};

// The radios in the page's order with what each stores.
struct TypeSpec {
  const char* id;
  const char* text;
  int scanType;
  const char* name;
};

constexpr TypeSpec kTypes[] = {
    {"1134", "Quick Scan", 1, "Quick"}, {"1135", "Full Scan", 2, "Full"}, {"1133", "Custom Scan", 0, "Custom"}};

// "H:M" split at the first colon, both sides decimal.
QTime ParseStartTime(const std::string& text) {
  const std::size_t colon = text.find(':');
  const int hour = std::atoi(text.substr(0, colon).c_str());
  const int minute = colon == std::string::npos ? 0 : std::atoi(text.substr(colon + 1).c_str());
  return QTime(hour, minute, 0);
}

}  // namespace

CHWSchedulerSettingsPropPage::CHWSchedulerSettingsPropPage(ScanConfigDocument& document, SettingsLinks& links,
                                                           SettingsPrompts& prompts)
    : SettingsPage("     Scheduler    ", "HwScanConfig.xml", prompts), document_(document), links_(links) {
  enabled_ = new QCheckBox("Enable Scheduled Scan");
  enabled_->setObjectName("1281");
  connect(enabled_, &QCheckBox::clicked, this, [this](bool checked) {
    EnableDependents(checked);
    schedule_->SetEnabled(checked ? 1 : 0);
    MarkChanged();
  });

  auto* dayBox = new QGroupBox("Days");
  auto* dayLayout = new QGridLayout(dayBox);
  for (int i = 0; i < 7; ++i) {
    days_[i] = new QCheckBox(kDays[i].text);
    days_[i]->setObjectName(kDays[i].id);
    dayLayout->addWidget(days_[i], i / 4, i % 4);
    connect(days_[i], &QCheckBox::clicked, this, [this, set = kDays[i].set](bool checked) {
      std::invoke(set, *schedule_, checked ? 1 : 0);
      MarkChanged();
    });
  }

  timeLabel_ = new QLabel("Time");
  timeLabel_->setObjectName("1283");
  time_ = new QTimeEdit;
  time_->setObjectName("1280");
  time_->setDisplayFormat("HH:mm");
  connect(time_, &QTimeEdit::timeChanged, this, [this] {
    if (!filling_) MarkChanged();
  });

  auto* typeBox = new QGroupBox("Scan Type");
  auto* typeLayout = new QHBoxLayout(typeBox);
  auto* typeGroup = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    types_[i] = new QRadioButton(kTypes[i].text);
    types_[i]->setObjectName(kTypes[i].id);
    typeGroup->addButton(types_[i]);
    typeLayout->addWidget(types_[i]);
    connect(types_[i], &QRadioButton::clicked, this, [this] { MarkChanged(); });
  }

  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(timeLabel_);
  timeRow->addWidget(time_);
  timeRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(enabled_);
  layout->addWidget(dayBox);
  layout->addLayout(timeRow);
  layout->addWidget(typeBox);
  layout->addStretch();
}

CHWSchedulerSettingsPropPage::~CHWSchedulerSettingsPropPage() = default;

bool CHWSchedulerSettingsPropPage::Load() {
  if (!document_.Load()) return false;
  schedule_ = document_.Factory().GetScanSchedule();
  if (!schedule_) return false;
  filling_ = true;
  const bool enabled = schedule_->Enabled() != 0;
  enabled_->setChecked(enabled);
  for (int i = 0; i < 7; ++i) days_[i]->setChecked((schedule_.get()->*kDays[i].get)() != 0);
  time_->setTime(ParseStartTime(schedule_->StartTime()));
  const int scanType = schedule_->ScanType();
  for (int i = 0; i < 3; ++i)
    if (kTypes[i].scanType == scanType) types_[i]->setChecked(true);
  EnableDependents(enabled);
  filling_ = false;
  return true;
}

void CHWSchedulerSettingsPropPage::EnableDependents(bool enabled) {
  for (QCheckBox* day : days_) day->setEnabled(enabled);
  timeLabel_->setEnabled(enabled);
  time_->setEnabled(enabled);
  for (QRadioButton* type : types_) type->setEnabled(enabled);
}

void CHWSchedulerSettingsPropPage::Save() {
  for (int i = 0; i < 3; ++i) {
    if (!types_[i]->isChecked()) continue;
    schedule_->SetScanType(kTypes[i].scanType);
    schedule_->SetScheduleScanName(kTypes[i].name);
  }
  const QTime time = time_->time();
  char text[32];
  std::snprintf(text, sizeof text, "%d:%d", time.isValid() ? time.hour() : -1, time.isValid() ? time.minute() : -1);
  schedule_->StartTime(text);
  document_.Save();
  if (enabled_->isChecked()) {
    links_.EnableScheduler();
  } else {
    links_.DisableScheduler();
  }
  links_.ScheduleSaved();
}

}  // namespace hwconsole
