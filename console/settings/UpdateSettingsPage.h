// The Update page: HwUpdateConfig.xml (automatic updates, the update source, the proxy and
// the local update servers), and two actions that are not settings: a manual update from a
// package file and a proxy connection test.
#pragma once

#include <memory>

#include <QEvent>

#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPage.h"
#include "xml/HwUpdateSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace hwconsole {

// What the update sink posts to the page when the service reports the manual update's end.
inline constexpr QEvent::Type kManualUpdateCompletedEvent = static_cast<QEvent::Type>(1347);

class CHWUpdateSettingsPropPage : public SettingsPage {
  Q_OBJECT

 public:
  CHWUpdateSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts);
  ~CHWUpdateSettingsPropPage() override;

  // Whether a manual update holds the busy cursor.
  bool ManualUpdateRunning() const { return manualUpdateRunning_; }

 protected:
  bool Load() override;
  void Save() override;
  bool event(QEvent* event) override;

 private:
  void FillLocalServers();
  void ShowLocalPort();
  void OnLocalPortLeft();
  void OnSource(bool local);
  void SetUpProxy();
  void EnableProxyFields(bool enabled);
  void OnProxyMode(int mode);
  void OnAddRemove();
  void OnBrowse();
  void OnUpdate();
  void EndManualUpdate();
  void OnTestConnection();

  SettingsLinks& links_;
  CHwUpdateSettingsFactory factory_;
  std::unique_ptr<CHwUpdateSettings> settings_;
  std::unique_ptr<CHwUpdateGlobalServer> global_;
  std::unique_ptr<CHwUpdateLocalServer> local_;
  bool filling_ = false;
  bool manualUpdateRunning_ = false;
  QTimer* manualUpdateWait_;

  QCheckBox* automatic_;
  QLabel* intervalLabel_;
  QSpinBox* interval_;
  QLabel* hours_;
  QRadioButton* localSource_;
  QRadioButton* globalSource_;
  QComboBox* localServers_;
  QLabel* localPortLabel_;
  QLineEdit* localPort_;
  QPushButton* addRemove_;
  QComboBox* globalServers_;
  QLabel* globalPortLabel_;
  QLineEdit* globalPort_;
  QRadioButton* proxyFromBrowser_;
  QRadioButton* noProxy_;
  QRadioButton* throughProxy_;
  QLabel* proxyLabels_[4];
  QLineEdit* proxyServer_;
  QLineEdit* proxyPort_;
  QLineEdit* proxyUser_;
  QLineEdit* proxyPassword_;
  QLineEdit* packagePath_;
  QPushButton* browse_;
  QPushButton* update_;
  QPushButton* testConnection_;
};

}  // namespace hwconsole
