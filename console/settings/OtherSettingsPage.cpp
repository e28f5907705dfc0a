#include "console/settings/OtherSettingsPage.h"

#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/settings/OtherSettingsDialogs.h"
#include "console/settings/SettingsLogo.h"
#include "xml/HwMiscSettings.h"
#include "console/settings/SettingsWidgets.h"

namespace hwconsole {
namespace {

QGroupBox* Group(const char* title, QPushButton* button) {
  auto* box = new QGroupBox(title);
  (new QVBoxLayout(box))->addWidget(button, 0, Qt::AlignLeft);
  return box;
}

}  // namespace

CHWOtherSettingsPropPage::CHWOtherSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts)
    : SettingsPage("     Other Settings    ", "HwMisc.xml", prompts), links_(links) {
  SetLogo(437, kLogoLineGrey);
  auto* logs = Button("1299", "Settings...");
  auto* notifications = Button("1300", "Settings...");
  auto* remote = Button("1297", "Settings...");
  password_ = Button("1608", "Set Password");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Group("Log Maintenence", logs));
  layout->addWidget(Group("Notification", notifications));
  layout->addWidget(Group("Remote Management", remote));
  layout->addWidget(Group("System Protection Settings", password_));
  layout->addStretch();

  connect(logs, &QPushButton::clicked, this, [this] {
    CHWLogMaintenanceSettingsPropPage dialog(links_, Prompts(), this);
    AfterDialog(dialog.Run());
  });
  connect(notifications, &QPushButton::clicked, this, [this] {
    CHWNotificationSettingsPropPage dialog(links_, Prompts(), this);
    AfterDialog(dialog.Run());
  });
  connect(remote, &QPushButton::clicked, this, [this] {
    CHWRemoteManagementSettings dialog(links_, Prompts(), this);
    AfterDialog(dialog.Run());
  });
  connect(password_, &QPushButton::clicked, this, [this] {
    const auto mode = password_->objectName() == "1233" ? CHWSystemProtectionSettingsPropPage::Mode::Change
                                                        : CHWSystemProtectionSettingsPropPage::Mode::Set;
    CHWSystemProtectionSettingsPropPage dialog(mode, links_, Prompts(), this);
    const int result = dialog.Run();
    if (result == kDialogOk) ShowPasswordState();
    AfterDialog(result);
  });
}

bool CHWOtherSettingsPropPage::Load() {
  // The page stays usable without HwMisc.xml: log maintenance has a file of its own.
  if (!ShowPasswordState()) ReportLoadFailure(Prompts(), this, "HwMisc.xml");
  return true;
}

bool CHWOtherSettingsPropPage::ShowPasswordState() {
  CHwMiscSettingsFactory factory;
  if (factory.Initailize() == 0) return false;
  std::unique_ptr<CHwPasswordSettings> password = factory.GetPasswordSettings();
  if (!password) return false;
  const bool enabled = password->Enabled() != 0;
  password_->setText(enabled ? "Change Password" : "Set Password");
  password_->setObjectName(enabled ? "1233" : "1608");
  return true;
}

void CHWOtherSettingsPropPage::AfterDialog(int result) {
  if (result == kDialogOk) MarkChanged();
}

}  // namespace hwconsole
