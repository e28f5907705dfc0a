// The dialogs of the Other Settings page. Each loads its own copy of its file when it
// opens and saves it at its own OK, whatever the sheet does later. A file that does not
// load is reported and the dialog does not show.
#pragma once

#include <memory>
#include <optional>

#include <QDialog>
#include <QPixmap>

#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPrompts.h"
#include "xml/HwLogRotation.h"
#include "xml/HwMiscSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace hwconsole {

// How one of the Other Settings dialogs looks and which file it edits.
struct OtherSettingsLook {
  const char* templateId;
  const char* caption;
  const char* fileName;
  int logoX = 0;  // where the logo is drawn
};

// The common frame: the load happens in Run(), before the dialog shows.
class OtherSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Loads the file, then runs the dialog: kDialogOk after a save, kDialogCancel otherwise.
  int Run();

 protected:
  OtherSettingsDialog(const OtherSettingsLook& look, SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent);
  void paintEvent(QPaintEvent* event) override;
  // Loads the file and fills the controls; false when it does not load.
  virtual bool Load() = 0;
  // Writes the controls into the document and saves it; a CHwComError is reported and the
  // dialog stays open. False (after its own message) keeps the dialog open too.
  virtual bool Save() = 0;
  SettingsPrompts& Prompts() const { return prompts_; }
  // Hands the dialog's file, as text, to the protection service.
  void SaveFile(const std::string& text);

 private:
  void accept() override;

  const char* fileName_;
  int logoX_;
  SettingsLinks& links_;
  SettingsPrompts& prompts_;
  QPixmap logo_;
};

class CHWLogMaintenanceSettingsPropPage : public OtherSettingsDialog {
  Q_OBJECT

 public:
  CHWLogMaintenanceSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent);

 protected:
  bool Load() override;
  bool Save() override;

 private:
  struct Group {
    QRadioButton* keep;
    QRadioButton* store;
    QLineEdit* days;
    QWidget* upDown;
    QLabel* label;
  };
  Group MakeGroup(const char* ids[5], const char* storeText, int start);
  static void EnableDays(const Group& group, bool enabled);
  // The typed age when the group deletes old records; nothing (after a message) when it
  // is not a number of days in range.
  std::optional<int> TypedAge(const Group& group);

  CHwLogRotationFactory factory_;
  Group all_{};
  Group quarantine_{};
};

class CHWNotificationSettingsPropPage : public OtherSettingsDialog {
  Q_OBJECT

 public:
  CHWNotificationSettingsPropPage(SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent);

 protected:
  bool Load() override;
  bool Save() override;

 private:
  SettingsLinks& links_;
  CHwMiscSettingsFactory factory_;
  std::unique_ptr<CHwMiscNotifications> notifications_;
  QCheckBox* realtime_;
  QSpinBox* interval_;
  QCheckBox* scan_;
  QCheckBox* update_;
};

class CHWRemoteManagementSettings : public OtherSettingsDialog {
  Q_OBJECT

 public:
  CHWRemoteManagementSettings(SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent);

 protected:
  bool Load() override;
  bool Save() override;

 private:
  void EnableEdits(bool enabled);

  CHwMiscSettingsFactory factory_;
  std::unique_ptr<CHwMiscNotifications> console_;
  QCheckBox* enabled_;
  QLineEdit* server_;
  QLineEdit* port_;
  QLineEdit* policyPort_;
};

class CHWSystemProtectionSettingsPropPage : public OtherSettingsDialog {
  Q_OBJECT

 public:
  enum class Mode { Set, Change };
  CHWSystemProtectionSettingsPropPage(Mode mode, SettingsLinks& links, SettingsPrompts& prompts, QWidget* parent);

 protected:
  bool Load() override;
  bool Save() override;

 private:
  Mode mode_;
  CHwMiscSettingsFactory factory_;
  std::unique_ptr<CHwPasswordSettings> password_;
  QGroupBox* group_;
  QLabel* oldLabel_;
  QLineEdit* old_;
  QLineEdit* new_;
  QLineEdit* confirm_;
};

}  // namespace hwconsole
