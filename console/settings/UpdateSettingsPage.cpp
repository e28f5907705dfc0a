#include "console/settings/UpdateSettingsPage.h"

#include <cstdlib>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "console/settings/SettingsSave.h"
#include "console/HostPaths.h"
#include "console/settings/ProxyConnectionTest.h"
#include "console/settings/SettingsLimits.h"
#include "console/settings/SettingsLogo.h"
#include "console/settings/UpdateLocalServerDlg.h"
#include "platform/text.h"
#include "console/settings/SettingsWidgets.h"

namespace hwconsole {
CHWUpdateSettingsPropPage::CHWUpdateSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts)
    : SettingsPage("    Update   ", "HwUpdateConfig.xml", prompts), links_(links) {
  SetLogo(435, kLogoLineUpdate);
  automatic_ = Named(new QCheckBox("Enable Automatic Updates"), "1238");
  intervalLabel_ = Named(new QLabel("Automatic time interval"), "1266");
  interval_ = Named(new QSpinBox, "1236");
  interval_->setRange(kMinIntervalHours, kMaxIntervalHours);
  hours_ = Named(new QLabel("hr(s)"), "1269");
  localSource_ = Named(new QRadioButton("Local Network Server"), "1239");
  globalSource_ = Named(new QRadioButton("Global Update Server"), "1242");
  // The two sources are switched by hand: neither is checked for an unknown profile.
  localSource_->setAutoExclusive(false);
  globalSource_->setAutoExclusive(false);
  localServers_ = Named(new QComboBox, "1240");
  localPortLabel_ = Named(new QLabel("Port"), "1260");
  localPort_ = DigitsOnly(Named(new QLineEdit, "1241"));
  addRemove_ = Named(new QPushButton("Add/Remove"), "1257");
  globalServers_ = Named(new QComboBox, "1243");
  // The server lists are as wide as their longest name.
  for (QComboBox* servers : {localServers_, globalServers_}) {
    servers->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    servers->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  }
  globalPortLabel_ = Named(new QLabel("Port"), "1261");
  globalPort_ = Named(new QLineEdit, "1244");
  globalPort_->setReadOnly(true);
  proxyFromBrowser_ = Named(new QRadioButton("Automatically detect Proxy server settings from Browser"), "1249");
  proxyFromBrowser_->setVisible(false);
  proxyFromBrowser_->setEnabled(false);
  noProxy_ = Named(new QRadioButton("Do not use a Proxy Server"), "1250");
  throughProxy_ = Named(new QRadioButton("Connect through a Proxy Server"), "1251");
  auto* proxyGroup = new QButtonGroup(this);
  for (QRadioButton* radio : {proxyFromBrowser_, noProxy_, throughProxy_}) proxyGroup->addButton(radio);
  const char* labelIds[] = {"1262", "1263", "1264", "1265"};
  const char* labelTexts[] = {"Proxy Server", "Port", "User Name", "Password"};
  for (int i = 0; i < 4; ++i) proxyLabels_[i] = Named(new QLabel(labelTexts[i]), labelIds[i]);
  proxyServer_ = Named(new QLineEdit, "1253");
  proxyPort_ = DigitsOnly(Named(new QLineEdit, "1254"));
  proxyUser_ = Named(new QLineEdit, "1255");
  proxyPassword_ = Named(new QLineEdit, "1256");
  proxyPassword_->setEchoMode(QLineEdit::Password);
  packagePath_ = Named(new QLineEdit, "1259");
  browse_ = Named(new QPushButton("Browse..."), "1173");
  update_ = Named(new QPushButton("Update"), "1248");
  testConnection_ = Named(new QPushButton("Test Connection"), "1252");
  manualUpdateWait_ = new QTimer(this);
  manualUpdateWait_->setSingleShot(true);
  manualUpdateWait_->setInterval(kManualUpdateWaitMs);

  auto* automaticBox = new QGroupBox("Automatic Updates");
  auto* automaticLayout = new QHBoxLayout(automaticBox);
  automaticLayout->addWidget(automatic_);
  automaticLayout->addWidget(intervalLabel_);
  automaticLayout->addWidget(interval_);
  automaticLayout->addWidget(hours_);
  auto* sourceBox = new QGroupBox("Update Source");
  auto* sourceLayout = new QGridLayout(sourceBox);
  sourceLayout->addWidget(localSource_, 0, 0);
  sourceLayout->addWidget(localServers_, 0, 1);
  sourceLayout->addWidget(localPortLabel_, 0, 2);
  sourceLayout->addWidget(localPort_, 0, 3);
  sourceLayout->addWidget(addRemove_, 0, 4);
  sourceLayout->addWidget(globalSource_, 1, 0);
  sourceLayout->addWidget(globalServers_, 1, 1);
  sourceLayout->addWidget(globalPortLabel_, 1, 2);
  sourceLayout->addWidget(globalPort_, 1, 3);
  auto* proxyBox = new QGroupBox("Proxy");
  auto* proxyLayout = new QGridLayout(proxyBox);
  proxyLayout->addWidget(proxyFromBrowser_, 0, 0, 1, 4);
  proxyLayout->addWidget(noProxy_, 1, 0, 1, 4);
  proxyLayout->addWidget(throughProxy_, 2, 0, 1, 4);
  QLineEdit* proxyEdits[] = {proxyServer_, proxyPort_, proxyUser_, proxyPassword_};
  for (int i = 0; i < 4; ++i) {
    proxyLayout->addWidget(proxyLabels_[i], 3 + i / 2, (i % 2) * 2);
    proxyLayout->addWidget(proxyEdits[i], 3 + i / 2, (i % 2) * 2 + 1);
  }
  proxyLayout->addWidget(testConnection_, 5, 3);
  auto* manualBox = new QGroupBox("Manual Update Path");
  auto* manualLayout = new QHBoxLayout(manualBox);
  manualLayout->addWidget(packagePath_);
  manualLayout->addWidget(browse_);
  manualLayout->addWidget(update_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(automaticBox);
  layout->addWidget(sourceBox);
  layout->addWidget(proxyBox);
  layout->addWidget(manualBox);
  layout->addStretch();

  connect(automatic_, &QCheckBox::clicked, this, [this](bool checked) {
    for (QWidget* control : std::initializer_list<QWidget*>{intervalLabel_, interval_, hours_})
      control->setEnabled(checked);
    MarkChanged();
  });
  connect(interval_, &QSpinBox::valueChanged, this, [this] {
    if (!filling_) MarkChanged();
  });
  connect(localSource_, &QRadioButton::clicked, this, [this] { OnSource(true); });
  connect(globalSource_, &QRadioButton::clicked, this, [this] { OnSource(false); });
  connect(localServers_, &QComboBox::activated, this, [this] {
    ShowLocalPort();
    MarkChanged();
  });
  connect(localPort_, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
  connect(localPort_, &QLineEdit::editingFinished, this, &CHWUpdateSettingsPropPage::OnLocalPortLeft);
  connect(addRemove_, &QPushButton::clicked, this, &CHWUpdateSettingsPropPage::OnAddRemove);
  connect(proxyFromBrowser_, &QRadioButton::clicked, this, [this] { OnProxyMode(1); });
  connect(noProxy_, &QRadioButton::clicked, this, [this] { OnProxyMode(2); });
  connect(throughProxy_, &QRadioButton::clicked, this, [this] { OnProxyMode(3); });
  for (QLineEdit* edit : proxyEdits) connect(edit, &QLineEdit::textEdited, this, [this] { MarkChanged(); });
  connect(browse_, &QPushButton::clicked, this, &CHWUpdateSettingsPropPage::OnBrowse);
  connect(update_, &QPushButton::clicked, this, &CHWUpdateSettingsPropPage::OnUpdate);
  connect(manualUpdateWait_, &QTimer::timeout, this, &CHWUpdateSettingsPropPage::EndManualUpdate);
  connect(testConnection_, &QPushButton::clicked, this, &CHWUpdateSettingsPropPage::OnTestConnection);

  links_.SetManualUpdateTarget(this);
}

CHWUpdateSettingsPropPage::~CHWUpdateSettingsPropPage() {
  links_.SetManualUpdateTarget(nullptr);
  EndManualUpdate();
}

bool CHWUpdateSettingsPropPage::Load() {
  if (factory_.Initailize() != 0) return false;
  settings_ = factory_.GetUpdateSettings();
  if (!settings_) return false;
  global_ = settings_->GetGlobalServer();
  local_ = settings_->GetLocalServer();
  if (!global_ || !local_) return false;
  filling_ = true;
  FillLocalServers();
  globalServers_->addItem("Harrowind Global Servers");
  globalServers_->setCurrentIndex(0);
  globalPort_->setText("80");
  automatic_->setChecked(settings_->AutomaticUpdate() != 0);
  for (QWidget* control : std::initializer_list<QWidget*>{intervalLabel_, interval_, hours_})
    control->setEnabled(automatic_->isChecked());
  interval_->setValue(settings_->TimeInterval());
  const int profile = settings_->UpdateProfile();
  if (profile == 1 || profile == 2) OnSource(profile == 1);
  update_->setEnabled(false);
  filling_ = false;
  return true;
}

void CHWUpdateSettingsPropPage::FillLocalServers() {
  localServers_->clear();
  std::string activeName;
  int activePort = 0;
  for (const auto& server : local_->GetUpdateServers()) {
    localServers_->addItem(QString::fromStdString(server->Server()));
    // The last active one in the file is the one the service uses.
    if (server->Active()) {
      activeName = server->Server();
      activePort = server->Port();
    }
  }
  localPort_->setText(QString::number(activePort));
  localServers_->setCurrentIndex(-1);
  if (activeName.empty()) return;
  for (int i = 0; i < localServers_->count(); ++i) {
    if (!platform::EqualsNoCase(localServers_->itemText(i).toStdString(), activeName)) continue;
    localServers_->setCurrentIndex(i);
    break;
  }
}

void CHWUpdateSettingsPropPage::ShowLocalPort() {
  const std::string chosen = localServers_->currentText().toStdString();
  for (const auto& server : local_->GetUpdateServers()) {
    if (!platform::EqualsNoCase(server->Server(), chosen)) continue;
    localPort_->setText(QString::number(server->Port()));
    return;
  }
}

void CHWUpdateSettingsPropPage::OnLocalPortLeft() {
  if (!local_ || localServers_->currentIndex() < 0) return;
  const std::string chosen = localServers_->currentText().toStdString();
  for (const auto& server : local_->GetUpdateServers()) {
    if (!platform::EqualsNoCase(server->Server(), chosen)) continue;
    server->SetPort(std::atoi(localPort_->text().toStdString().c_str()));
    return;
  }
}

void CHWUpdateSettingsPropPage::OnSource(bool local) {
  localSource_->setChecked(local);
  globalSource_->setChecked(!local);
  for (QWidget* control : std::initializer_list<QWidget*>{localServers_, localPortLabel_, localPort_, addRemove_})
    control->setEnabled(local);
  for (QWidget* control : std::initializer_list<QWidget*>{globalServers_, globalPortLabel_, globalPort_})
    control->setEnabled(!local);
  if (local) {
    for (QWidget* control : std::initializer_list<QWidget*>{noProxy_, throughProxy_, testConnection_})
      control->setEnabled(false);
    EnableProxyFields(false);
  } else {
    SetUpProxy();
  }
  if (!filling_) MarkChanged();
}

void CHWUpdateSettingsPropPage::SetUpProxy() {
  noProxy_->setEnabled(true);
  throughProxy_->setEnabled(true);
  const int mode = global_->ProxyProfile();
  QRadioButton* radios[] = {proxyFromBrowser_, noProxy_, throughProxy_};
  if (mode >= 1 && mode <= 3) radios[mode - 1]->setChecked(true);
  EnableProxyFields(mode < 1 || mode > 3 || mode == 3);
  if (std::unique_ptr<CHwUpdateProxy> proxy = global_->GetProxyServerDetails()) {
    proxyServer_->setText(QString::fromStdString(proxy->ProxyServer()));
    proxyPort_->setText(QString::number(proxy->Port()));
    proxyUser_->setText(QString::fromStdString(proxy->UserName()));
    proxyPassword_->setText(QString::fromStdString(proxy->Password()));
  }
}

void CHWUpdateSettingsPropPage::EnableProxyFields(bool enabled) {
  for (QLabel* label : proxyLabels_) label->setEnabled(enabled);
  for (QLineEdit* edit : {proxyServer_, proxyPort_, proxyUser_, proxyPassword_}) edit->setEnabled(enabled);
  testConnection_->setEnabled(enabled);
}

void CHWUpdateSettingsPropPage::OnProxyMode(int mode) {
  global_->SetProxyProfile(mode);
  EnableProxyFields(mode == 3);
  MarkChanged();
}

void CHWUpdateSettingsPropPage::OnAddRemove() {
  CHWUpdateLocalServerDlg dialog(local_->GetUpdateServers(), Prompts(), this);
  if (Prompts().RunModal(dialog) != kDialogOk) return;
  for (const auto& server : local_->GetUpdateServers())
    if (!server->Active()) local_->RemoveServer(server.get());
  for (const LocalServerRecord& record : dialog.Result()) {
    std::unique_ptr<CHwUpdateServer> server = local_->CreateUpdateServer();
    if (!server) continue;
    server->SetServer(record.name);
    server->SetPort(record.port);
    server->SetActive(0);
  }
  FillLocalServers();
  MarkChanged();
}

void CHWUpdateSettingsPropPage::Save() {
  settings_->SetAutomaticUpdate(automatic_->isChecked() ? 1 : 0);
  // The spin box keeps its last valid value whatever was typed.
  settings_->SetTimeInterval(interval_->value());
  if (localSource_->isChecked()) {
    settings_->SetUpdateProfile(1);
  } else {
    settings_->SetUpdateProfile(2);
    if (std::unique_ptr<CHwUpdateProxy> proxy = global_->GetProxyServerDetails()) {
      proxy->SetProxyServer(proxyServer_->text().toStdString());
      proxy->SetPort(std::atoi(proxyPort_->text().toStdString().c_str()));
      proxy->SetUsername(proxyUser_->text().toStdString());
      proxy->SetPassword(proxyPassword_->text().toStdString());
    }
  }
  if (localServers_->currentIndex() >= 0) {
    const std::string chosen = localServers_->currentText().toStdString();
    for (const auto& server : local_->GetUpdateServers())
      server->SetActive(platform::EqualsNoCase(server->Server(), chosen) ? 1 : 0);
  }
  SaveSettingsFile(links_, "HwUpdateConfig.xml", factory_.Text());
  links_.UpdateApplySettings();
  links_.UpdateSettingsSaved();
}

void CHWUpdateSettingsPropPage::OnBrowse() {
  const std::optional<std::string> file = Prompts().OpenFile(this, "Signature Files(*.sgn)|*.sgn|");
  if (!file) return;
  packagePath_->setText(QString::fromStdString(*file));
  update_->setEnabled(true);
}

void CHWUpdateSettingsPropPage::OnUpdate() {
  // The user names the package by its host path; the service takes the drive path.
  const std::optional<QString> package = MachinePath(packagePath_->text());
  if (!package) {
    Prompts().Message(this, NoDriveText(packagePath_->text()).toStdString());
    return;
  }
  if (!manualUpdateRunning_) QApplication::setOverrideCursor(Qt::BusyCursor);
  manualUpdateRunning_ = true;
  update_->setEnabled(false);
  links_.ApplyUpdate(package->toStdString());
  // The window stays responsive; the cursor comes back at the service's word or after the wait.
  manualUpdateWait_->start();
}

void CHWUpdateSettingsPropPage::EndManualUpdate() {
  manualUpdateWait_->stop();
  if (!manualUpdateRunning_) return;
  manualUpdateRunning_ = false;
  QApplication::restoreOverrideCursor();
}

bool CHWUpdateSettingsPropPage::event(QEvent* event) {
  if (event->type() == kManualUpdateCompletedEvent) {
    EndManualUpdate();
    return true;
  }
  return SettingsPage::event(event);
}

void CHWUpdateSettingsPropPage::OnTestConnection() {
  const bool opened = ProxyConnectionOpens(proxyServer_->text().toStdString(), proxyPort_->text().toStdString());
  Prompts().Message(this, opened ? "Proxy Server Connection Succeeded" : "Proxy Server Connection Failed");
}

}  // namespace hwconsole
