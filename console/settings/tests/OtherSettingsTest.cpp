// The Other Settings page and its four dialogs, each saving its own file at its own OK.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>

#include "console/settings/OtherSettingsPage.h"
#include "console/settings/tests/SettingsFixture.h"
#include "xml/HwLogRotation.h"
#include "xml/HwMiscSettings.h"

namespace hwconsole {
namespace {

class OtherSettingsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    page_ = std::make_unique<CHWOtherSettingsPropPage>(links_, prompts_);
    page_->EnsureLoaded();
  }

  static std::pair<int, std::string> StoredPassword() {
    CHwMiscSettingsFactory factory;
    EXPECT_EQ(factory.Initailize(), 1);
    auto password = factory.GetPasswordSettings();
    return {password->Enabled(), password->Text()};
  }
  QPushButton* PasswordButton() const {
    QPushButton* button = page_->findChild<QPushButton*>("1233");
    return button ? button : page_->findChild<QPushButton*>("1608");
  }
  std::unique_ptr<CHWOtherSettingsPropPage> page_;
};

TEST_F(OtherSettingsTest, PasswordIsSetChangedAndSwitchedOff) {
  QSignalSpy wanted(page_.get(), &SettingsPage::ApplyWanted);
  EXPECT_EQ(PasswordButton()->text(), "Set Password");
  EXPECT_EQ(PasswordButton()->objectName(), "1608");

  // Set: a confirmation that differs only in case is accepted and stored as typed.
  WhenModal([](QWidget* dialog) {
    EXPECT_FALSE(Control<QLineEdit>(dialog, "1313")->isEnabled());
    EXPECT_EQ(dialog->findChild<QWidget*>("1321")->property("title").toString(), "Set Password Settings");
    Control<QLineEdit>(dialog, "1314")->setText("Secret");
    Control<QLineEdit>(dialog, "1315")->setText("x");
    Click(dialog, "1147");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Control<QLineEdit>(dialog, "1314")->text(), "Secret");  // kept in set mode
    Control<QLineEdit>(dialog, "1315")->setText("SECRET");
    Click(dialog, "1147");
  });
  PasswordButton()->click();
  EXPECT_EQ(StoredPassword(), (std::pair<int, std::string>{1, "SECRET"}));
  EXPECT_EQ(PasswordButton()->text(), "Change Password");
  EXPECT_EQ(PasswordButton()->objectName(), "1233");
  EXPECT_EQ(wanted.count(), 1);

  // Change: a wrong old password empties only the old box.
  WhenModal([](QWidget* dialog) {
    EXPECT_TRUE(Control<QLineEdit>(dialog, "1313")->isEnabled());
    Control<QLineEdit>(dialog, "1313")->setText("wrong");
    Control<QLineEdit>(dialog, "1314")->setText("next");
    Control<QLineEdit>(dialog, "1315")->setText("next");
    Click(dialog, "1147");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Control<QLineEdit>(dialog, "1313")->text().isEmpty());
    EXPECT_EQ(Control<QLineEdit>(dialog, "1314")->text(), "next");
    // A mismatch in change mode empties both new boxes.
    Control<QLineEdit>(dialog, "1313")->setText("secret");
    Control<QLineEdit>(dialog, "1315")->setText("other");
    Click(dialog, "1147");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Control<QLineEdit>(dialog, "1314")->text().isEmpty());
    EXPECT_TRUE(Control<QLineEdit>(dialog, "1315")->text().isEmpty());
    // Both empty with the right old password switch the protection off.
    Click(dialog, "1147");
  });
  PasswordButton()->click();
  EXPECT_EQ(prompts_.messages, (std::vector<std::string>{
                                   "Entered passoword is invalid, Please Re-Enter the passowrd", "Invalid old password",
                                   "Entered passoword is invalid, Please Re-Enter the passowrd"}));
  EXPECT_EQ(StoredPassword(), (std::pair<int, std::string>{0, "SECRET"}));
  EXPECT_EQ(PasswordButton()->text(), "Set Password");
  EXPECT_EQ(wanted.count(), 2);
}

TEST_F(OtherSettingsTest, CancelledPasswordDialogWritesNothing) {
  const std::string before = ReadProgramFile("HwMisc.xml");
  QSignalSpy wanted(page_.get(), &SettingsPage::ApplyWanted);
  WhenModal([](QWidget* dialog) {
    Control<QLineEdit>(dialog, "1314")->setText("a");
    Control<QLineEdit>(dialog, "1315")->setText("a");
    Click(dialog, "1148");
  });
  PasswordButton()->click();
  EXPECT_EQ(ReadProgramFile("HwMisc.xml"), before);
  EXPECT_EQ(wanted.count(), 0);
}

TEST_F(OtherSettingsTest, LogAgesOutsideTheRangeAreRefused) {
  const std::string before = ReadProgramFile("HwLogRotation.xml");
  WhenModal([](QWidget* dialog) {
    // Shipped: all logs deleted after 90 days, quarantine kept.
    EXPECT_TRUE(Control<QRadioButton>(dialog, "1285")->isChecked());
    EXPECT_EQ(Control<QLineEdit>(dialog, "1286")->text(), "90");
    EXPECT_TRUE(Control<QRadioButton>(dialog, "1288")->isChecked());
    EXPECT_FALSE(Control<QLineEdit>(dialog, "1290")->isEnabled());
    for (const char* typed : {"0", "abc", "101", ""}) {
      Control<QLineEdit>(dialog, "1286")->setText(typed);
      Click(dialog, "1147");
      EXPECT_TRUE(dialog->isVisible()) << typed;
    }
    Click(dialog, "1148");
  });
  Click(page_.get(), "1299");
  EXPECT_EQ(prompts_.messages.size(), 4u);
  EXPECT_EQ(ReadProgramFile("HwLogRotation.xml"), before);

  WhenModal([](QWidget* dialog) {
    Control<QLineEdit>(dialog, "1286")->setText("12");
    Click(dialog, "1284");  // all logs: do not delete, the age stays
    EXPECT_FALSE(Control<QLineEdit>(dialog, "1286")->isEnabled());
    Click(dialog, "1289");  // quarantine: delete after its days
    Control<QWidget>(dialog, "1291")->findChildren<QToolButton*>().front()->click();  // up: one more day
    Click(dialog, "1147");
  });
  Click(page_.get(), "1299");
  CHwLogRotationFactory factory;
  ASSERT_EQ(factory.Initialize(), 1);
  EXPECT_EQ(factory.GetAllLogRotationPolicy()->DeleteAllFiles(), 1);
  EXPECT_EQ(factory.GetAllLogRotationPolicy()->Age(), 90);
  EXPECT_EQ(factory.GetQtLogRotationPolicy()->DeleteAllFiles(), 0);
  EXPECT_EQ(factory.GetQtLogRotationPolicy()->Age(), 91);
}

TEST_F(OtherSettingsTest, RemoteManagementOffKeepsServerAndPolicyPort) {
  {
    CHwMiscSettingsFactory factory;
    ASSERT_EQ(factory.Initailize(), 1);
    auto console = factory.GetNotifications();
    console->SetConsoleEnabled(1);
    console->SetServer("mgmt.lan");
    console->SetPolicyPort(4040);
    factory.Save();
  }
  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(Control<QLineEdit>(dialog, "1296")->text(), "80");
    Click(dialog, "1350");
    for (const char* id : {"1295", "1296", "1315"}) EXPECT_FALSE(Control<QLineEdit>(dialog, id)->isEnabled()) << id;
    Click(dialog, "1147");
  });
  Click(page_.get(), "1297");
  CHwMiscSettingsFactory factory;
  ASSERT_EQ(factory.Initailize(), 1);
  auto console = factory.GetNotifications();
  EXPECT_EQ(console->ConsoleEnabled(), 0);
  EXPECT_EQ(console->GetServer(), "mgmt.lan");
  EXPECT_EQ(console->GetPolicyPort(), 4040);
}

TEST_F(OtherSettingsTest, NotificationsReachTheTrayOnlyWhenSaved) {
  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(Control<QSpinBox>(dialog, "1236")->value(), 5);
    Click(dialog, "1323");  // scan off
    Click(dialog, "1148");
  });
  Click(page_.get(), "1300");
  EXPECT_TRUE(links_.calls.empty());
  WhenModal([](QWidget* dialog) {
    Click(dialog, "1327");  // real-time off: its interval goes grey
    EXPECT_FALSE(Control<QSpinBox>(dialog, "1236")->isEnabled());
    Click(dialog, "1233");
  });
  Click(page_.get(), "1300");
  EXPECT_EQ(links_.calls, std::vector<std::string>{"NotificationSwitches 011"});
  CHwMiscSettingsFactory factory;
  ASSERT_EQ(factory.Initailize(), 1);
  EXPECT_EQ(factory.GetNotifications()->NotificationTimeInterval(), 5);
  EXPECT_EQ(factory.GetNotifications()->RealTimeNotificationsEnabled(), 0);
  EXPECT_EQ(factory.GetNotifications()->ScanNotifications(), 1);
}

TEST_F(OtherSettingsTest, AnUnreadableFileKeepsTheDialogClosed) {
  WriteProgramFile("HwLogRotation.xml", "not xml");
  QSignalSpy wanted(page_.get(), &SettingsPage::ApplyWanted);
  Click(page_.get(), "1299");  // no dialog shows: nothing to drive
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_NE(prompts_.messages[0].find("HwLogRotation.xml"), std::string::npos);
  EXPECT_EQ(ReadProgramFile("HwLogRotation.xml"), "not xml");
  EXPECT_EQ(wanted.count(), 0);
}

}  // namespace
}  // namespace hwconsole
