#include "console/settings/OtherSettingsDialogs.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/settings/SettingsSave.h"
#include "console/Heading.h"
#include "console/settings/SettingsLimits.h"
#include "console/settings/SettingsLogo.h"
#include "console/settings/SettingsPage.h"
#include "platform/text.h"
#include "xml/HwComError.h"
#include "console/settings/SettingsWidgets.h"

namespace hwconsole {
namespace {

// OK and Cancel with the given ids, at the foot of the dialog.
QHBoxLayout* Closing(QDialog* dialog, const char* okId, const char* cancelId) {
  auto* ok = Named(new QPushButton("OK"), okId);
  ok->setDefault(true);
  auto* cancel = Named(new QPushButton("Cancel"), cancelId);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

// The arrows beside a days edit: they step its number within the range.
QWidget* UpDown(const char* id, QLineEdit* buddy, int low, int high) {
  auto* box = Named(new QWidget, id);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int step : {1, -1}) {
    auto* arrow = new QToolButton;
    arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    layout->addWidget(arrow);
    QObject::connect(arrow, &QToolButton::clicked, buddy, [buddy, step, low, high] {
      bool number = false;
      const int value = buddy->text().toInt(&number);
      buddy->setText(QString::number(number ? std::clamp(value + step, low, high) : low));
    });
  }
  return box;
}

}  // namespace

OtherSettingsDialog::OtherSettingsDialog(const OtherSettingsLook& look, SettingsLinks& links, SettingsPrompts& prompts,
                                         QWidget* parent)
    : QDialog(parent), fileName_(look.fileName), logoX_(look.logoX), links_(links), prompts_(prompts) {
  setObjectName(look.templateId);
  setWindowTitle(look.caption);
  FitTitle(*this);
}

void OtherSettingsDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  PaintSettingsLogo(*this, logo_, logoX_, kLogoLineGrey);
}

int OtherSettingsDialog::Run() {
  logo_ = LoadSettingsLogo();
  LeaveRoomForLogo(*this);
  bool loaded = false;
  try {
    loaded = Load();
  } catch (const CHwComError&) {
    loaded = false;
  }
  if (!loaded) {
    ReportLoadFailure(prompts_, parentWidget(), fileName_);
    return kDialogCancel;
  }
  return prompts_.RunModal(*this) == kDialogOk ? kDialogOk : kDialogCancel;
}

void OtherSettingsDialog::SaveFile(const std::string& text) { SaveSettingsFile(links_, fileName_, text); }

void OtherSettingsDialog::accept() {
  try {
    if (!Save()) return;
  } catch (const CHwComError& error) {
    ReportSaveFailure(prompts_, this, fileName_, error.Error());
    return;
  }
  QDialog::accept();
}

// Log maintenance

CHWLogMaintenanceSettingsPropPage::CHWLogMaintenanceSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts,
                                                                     QWidget* parent)
    : OtherSettingsDialog(
          {.templateId = "126", .caption = " Log Maintenance ", .fileName = "HwLogRotation.xml", .logoX = 350}, links,
          prompts, parent) {
  const char* allIds[] = {"1284", "1285", "1286", "1287", "1292"};
  const char* quarantineIds[] = {"1288", "1289", "1290", "1291", "1293"};
  all_ = MakeGroup(allIds, "Store all logs for the past", 30);
  quarantine_ = MakeGroup(quarantineIds, "Store Quarantine log for the past", 15);
  auto* layout = new QVBoxLayout(this);
  const std::pair<const char*, Group*> groups[] = {{"All Logs Maintanence", &all_},
                                                   {"Quarantine Log Maintanence", &quarantine_}};
  for (const auto& [title, group] : groups) {
    auto* box = new QGroupBox(title);
    auto* grid = new QGridLayout(box);
    grid->addWidget(group->keep, 0, 0, 1, 4);
    grid->addWidget(group->store, 1, 0);
    grid->addWidget(group->days, 1, 1);
    grid->addWidget(group->upDown, 1, 2);
    grid->addWidget(group->label, 1, 3);
    layout->addWidget(box);
  }
  layout->addLayout(Closing(this, "1147", "1148"));
}

CHWLogMaintenanceSettingsPropPage::Group CHWLogMaintenanceSettingsPropPage::MakeGroup(const char* ids[5],
                                                                                      const char* storeText,
                                                                                      int start) {
  Group group;
  group.keep = Named(new QRadioButton("Do not delete"), ids[0]);
  group.store = Named(new QRadioButton(storeText), ids[1]);
  group.days = Named(new QLineEdit(QString::number(start)), ids[2]);
  group.upDown = UpDown(ids[3], group.days, kMinLogAge, kMaxLogAge);
  group.label = Named(new QLabel("day(s) (recommended)"), ids[4]);
  auto* radios = new QButtonGroup(this);
  radios->addButton(group.keep);
  radios->addButton(group.store);
  connect(group.keep, &QRadioButton::clicked, this, [group] { EnableDays(group, false); });
  connect(group.store, &QRadioButton::clicked, this, [group] { EnableDays(group, true); });
  return group;
}

void CHWLogMaintenanceSettingsPropPage::EnableDays(const Group& group, bool enabled) {
  group.days->setEnabled(enabled);
  group.upDown->setEnabled(enabled);
  group.label->setEnabled(enabled);
}

bool CHWLogMaintenanceSettingsPropPage::Load() {
  if (factory_.Initialize() == 0) return false;
  auto allPolicy = factory_.GetAllLogRotationPolicy();
  auto quarantinePolicy = factory_.GetQtLogRotationPolicy();
  if (!allPolicy || !quarantinePolicy) return false;
  const std::pair<Group*, std::pair<int, int>> shown[] = {
      {&all_, {allPolicy->Age(), allPolicy->DeleteAllFiles()}},
      {&quarantine_, {quarantinePolicy->Age(), quarantinePolicy->DeleteAllFiles()}}};
  for (const auto& [group, stored] : shown) {
    group->days->setText(QString::number(stored.first));
    const bool keep = stored.second != 0;
    (keep ? group->keep : group->store)->setChecked(true);
    EnableDays(*group, !keep);
  }
  return true;
}

std::optional<int> CHWLogMaintenanceSettingsPropPage::TypedAge(const Group& group) {
  bool number = false;
  const int age = group.days->text().trimmed().toInt(&number);
  if (number && age >= kMinLogAge && age <= kMaxLogAge) return age;
  // Age 0 would have the next start delete every record and the whole quarantine.
  Prompts().Message(this, "Please enter a number of days from 1 to 100.");
  group.days->setFocus();
  group.days->selectAll();
  return std::nullopt;
}

bool CHWLogMaintenanceSettingsPropPage::Save() {
  // Check both groups before anything is written.
  std::optional<int> quarantineAge;
  std::optional<int> allAge;
  if (quarantine_.store->isChecked() && !(quarantineAge = TypedAge(quarantine_))) return false;
  if (all_.store->isChecked() && !(allAge = TypedAge(all_))) return false;
  auto quarantinePolicy = factory_.GetQtLogRotationPolicy();
  auto allPolicy = factory_.GetAllLogRotationPolicy();
  // A group that keeps everything keeps its stored age too.
  if (quarantineAge) quarantinePolicy->SetAge(*quarantineAge);
  quarantinePolicy->SetDeleteAllFiles(quarantine_.keep->isChecked() ? 1 : 0);
  if (allAge) allPolicy->SetAge(*allAge);
  allPolicy->SetDeleteAllFiles(all_.keep->isChecked() ? 1 : 0);
  SaveFile(factory_.Text());
  return true;
}

// Notifications

CHWNotificationSettingsPropPage::CHWNotificationSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts,
                                                                 QWidget* parent)
    : OtherSettingsDialog({.templateId = "127", .caption = " Notifications ", .fileName = "HwMisc.xml", .logoX = 250},
                          links, prompts, parent),
      links_(links) {
  realtime_ = Named(new QCheckBox("Realtime"), "1327");
  interval_ = Named(new QSpinBox, "1236");
  interval_->setRange(kMinIntervalHours, kMaxIntervalHours);
  scan_ = Named(new QCheckBox("Scan"), "1323");
  update_ = Named(new QCheckBox("Update"), "1324");
  auto* box = new QGroupBox("Notification");
  auto* grid = new QGridLayout(box);
  grid->addWidget(realtime_, 0, 0);
  grid->addWidget(new QLabel("Time interval"), 0, 1);
  grid->addWidget(interval_, 0, 2);
  grid->addWidget(new QLabel("hr(s)"), 0, 3);
  grid->addWidget(scan_, 1, 0);
  grid->addWidget(update_, 2, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addLayout(Closing(this, "1233", "1148"));

  connect(realtime_, &QCheckBox::clicked, this, [this](bool checked) {
    notifications_->SetRealTimeNotificationsEnabled(checked ? 1 : 0);
    interval_->setEnabled(checked);
  });
  connect(scan_, &QCheckBox::clicked, this, [this](bool checked) { notifications_->SetScanNotifications(checked); });
  connect(update_, &QCheckBox::clicked, this,
          [this](bool checked) { notifications_->SetUpdateNotifications(checked); });
}

bool CHWNotificationSettingsPropPage::Load() {
  if (factory_.Initailize() == 0) return false;
  notifications_ = factory_.GetNotifications();
  if (!notifications_) return false;
  interval_->setValue(notifications_->NotificationTimeInterval());
  realtime_->setChecked(notifications_->RealTimeNotificationsEnabled() != 0);
  scan_->setChecked(notifications_->ScanNotifications() != 0);
  update_->setChecked(notifications_->UpdateNotifications() != 0);
  interval_->setEnabled(realtime_->isChecked());
  return true;
}

bool CHWNotificationSettingsPropPage::Save() {
  notifications_->SetNotificationTimeInterval(interval_->value());
  SaveFile(factory_.Text());
  // Only a saved choice reaches the tray.
  links_.SetNotificationSwitches(
      {.realtime = realtime_->isChecked(), .scan = scan_->isChecked(), .update = update_->isChecked()});
  return true;
}

// Remote management

CHWRemoteManagementSettings::CHWRemoteManagementSettings(SettingsLinks& links, SettingsPrompts& prompts,
                                                         QWidget* parent)
    : OtherSettingsDialog(
          {.templateId = "128", .caption = " Remote Management ", .fileName = "HwMisc.xml", .logoX = 309}, links,
          prompts, parent) {
  enabled_ = Named(new QCheckBox("Enable"), "1350");
  server_ = Named(new QLineEdit, "1295");
  port_ = Named(new QLineEdit("80"), "1296");
  port_->setReadOnly(true);
  policyPort_ = Named(new QLineEdit, "1315");
  policyPort_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), policyPort_));
  auto* box = new QGroupBox("Remote Management");
  auto* grid = new QGridLayout(box);
  grid->addWidget(enabled_, 0, 0, 1, 2);
  grid->addWidget(new QLabel("Server"), 1, 0);
  grid->addWidget(server_, 1, 1);
  grid->addWidget(new QLabel("Port"), 2, 0);
  grid->addWidget(port_, 2, 1);
  grid->addWidget(new QLabel("Policy Port"), 3, 0);
  grid->addWidget(policyPort_, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addLayout(Closing(this, "1147", "1148"));
  connect(enabled_, &QCheckBox::clicked, this, [this](bool checked) { EnableEdits(checked); });
}

void CHWRemoteManagementSettings::EnableEdits(bool enabled) {
  for (QLineEdit* edit : {server_, port_, policyPort_}) edit->setEnabled(enabled);
}

bool CHWRemoteManagementSettings::Load() {
  if (factory_.Initailize() == 0) return false;
  console_ = factory_.GetNotifications();
  if (!console_) return false;
  enabled_->setChecked(console_->ConsoleEnabled() != 0);
  server_->setText(QString::fromStdString(console_->GetServer()));
  policyPort_->setText(QString::number(console_->GetPolicyPort()));
  EnableEdits(enabled_->isChecked());
  return true;
}

bool CHWRemoteManagementSettings::Save() {
  console_->SetConsoleEnabled(enabled_->isChecked() ? 1 : 0);
  console_->SetServer(server_->text().toStdString());
  console_->SetPolicyPort(std::atoi(policyPort_->text().toStdString().c_str()));
  SaveFile(factory_.Text());
  return true;
}

// Console password

CHWSystemProtectionSettingsPropPage::CHWSystemProtectionSettingsPropPage(Mode mode, SettingsLinks& links,
                                                                         SettingsPrompts& prompts, QWidget* parent)
    : OtherSettingsDialog(
          {.templateId = "129", .caption = "System Protection Settings", .fileName = "HwMisc.xml", .logoX = 306}, links,
          prompts, parent),
      mode_(mode) {
  group_ = Named(new QGroupBox("Change Password Settings"), "1321");
  oldLabel_ = Named(new QLabel("Old Password"), "1316");
  old_ = Named(new QLineEdit, "1313");
  new_ = Named(new QLineEdit, "1314");
  confirm_ = Named(new QLineEdit, "1315");
  for (QLineEdit* edit : {old_, new_, confirm_}) edit->setEchoMode(QLineEdit::Password);
  auto* grid = new QGridLayout(group_);
  grid->addWidget(oldLabel_, 0, 0);
  grid->addWidget(old_, 0, 1);
  grid->addWidget(new QLabel("New Password"), 1, 0);
  grid->addWidget(new_, 1, 1);
  grid->addWidget(new QLabel("Confirm Password"), 2, 0);
  grid->addWidget(confirm_, 2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group_);
  layout->addLayout(Closing(this, "1147", "1148"));
  if (mode_ == Mode::Set) {
    old_->setEnabled(false);
    oldLabel_->setEnabled(false);
    group_->setTitle("Set Password Settings");
  }
}

bool CHWSystemProtectionSettingsPropPage::Load() {
  if (factory_.Initailize() == 0) return false;
  password_ = factory_.GetPasswordSettings();
  return password_ != nullptr;
}

bool CHWSystemProtectionSettingsPropPage::Save() {
  if (mode_ == Mode::Change && !platform::EqualsNoCase(old_->text().toStdString(), password_->Text())) {
    Prompts().Message(this, "Invalid old password");
    old_->clear();
    old_->setFocus();
    return false;
  }
  const std::string typed = new_->text().toStdString();
  const std::string confirmed = confirm_->text().toStdString();
  if (typed.empty() && confirmed.empty()) {
    // Both empty switch the protection off; the stored text stays.
    password_->SetEnabled(0);
  } else if (!platform::EqualsNoCase(typed, confirmed)) {
    Prompts().Message(this, "Entered passoword is invalid, Please Re-Enter the passowrd");
    if (mode_ == Mode::Change) {
      new_->clear();
      confirm_->clear();
    }
    return false;
  } else {
    password_->SetEnabled(1);
    password_->SetText(confirmed);
  }
  SaveFile(factory_.Text());
  return true;
}

}  // namespace hwconsole
