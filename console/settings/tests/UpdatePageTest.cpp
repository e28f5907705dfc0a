// The Update page, its local server list, the proxy test and the manual update.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

#include "console/settings/ProxyConnectionTest.h"
#include "console/settings/UpdateSettingsPage.h"
#include "console/settings/tests/SettingsFixture.h"

namespace hwconsole {
namespace {

constexpr const char* kLocalServers =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<UpdateConfig AutomaticUpdate=\"true\" TimeInterval=\"4\" UpdateProfile=\"1\">"
    "<globalserver profileId=\"1\" baseUrl=\"https://u.example\" productId=\"1\" vendor=\"H\" proxy=\"3\"/>"
    "<proxy><proxy-profile server=\"proxy.lan\" port=\"3128\" username=\"ann\" password=\"pw\"/></proxy>"
    "<localserver>"
    "<Server name=\"alpha\" port=\"21\" active=\"false\"/>"
    "<Server name=\"beta\" port=\"2121\" active=\"true\"/>"
    "<Server name=\"srv2\" port=\"22\" active=\"false\"/>"
    "</localserver></UpdateConfig>";

class UpdatePageTest : public SettingsFixture {
 protected:
  void Open() {
    page_ = std::make_unique<CHWUpdateSettingsPropPage>(links_, prompts_);
    page_->EnsureLoaded();
    ASSERT_TRUE(page_->IsLoaded());
  }

  struct Server {
    std::string name;
    int port;
    int active;
    bool operator==(const Server&) const = default;
  };
  static std::vector<Server> StoredServers() {
    CHwUpdateSettingsFactory factory;
    EXPECT_EQ(factory.Initailize(), 0);
    std::vector<Server> servers;
    for (const auto& server : factory.GetUpdateSettings()->GetLocalServer()->GetUpdateServers())
      servers.push_back({server->Server(), server->Port(), server->Active()});
    return servers;
  }

  std::unique_ptr<CHWUpdateSettingsPropPage> page_;
};

TEST_F(UpdatePageTest, LocalProfileDisablesTheGlobalSourceAndProxyUntilChosen) {
  WriteProgramFile("HwUpdateConfig.xml", kLocalServers);
  Open();
  EXPECT_TRUE(Control<QRadioButton>(page_.get(), "1239")->isChecked());
  EXPECT_EQ(Control<QComboBox>(page_.get(), "1240")->currentText(), "beta");
  EXPECT_EQ(Control<QLineEdit>(page_.get(), "1241")->text(), "2121");
  for (const char* id : {"1243", "1244", "1250", "1251", "1253", "1254", "1255", "1256", "1252"})
    EXPECT_FALSE(Control<QWidget>(page_.get(), id)->isEnabled()) << id;

  Click(page_.get(), "1242");
  EXPECT_FALSE(Control<QRadioButton>(page_.get(), "1239")->isChecked());
  EXPECT_FALSE(Control<QWidget>(page_.get(), "1240")->isEnabled());
  EXPECT_TRUE(Control<QRadioButton>(page_.get(), "1251")->isChecked());
  EXPECT_EQ(Control<QLineEdit>(page_.get(), "1253")->text(), "proxy.lan");
  EXPECT_EQ(Control<QLineEdit>(page_.get(), "1254")->text(), "3128");
  for (const char* id : {"1253", "1254", "1255", "1256", "1252"})
    EXPECT_TRUE(Control<QWidget>(page_.get(), id)->isEnabled()) << id;

  Click(page_.get(), "1250");  // no proxy: the fields go grey
  EXPECT_FALSE(Control<QWidget>(page_.get(), "1253")->isEnabled());
  ASSERT_TRUE(page_->ApplyChanges());
  CHwUpdateSettingsFactory factory;
  ASSERT_EQ(factory.Initailize(), 0);
  EXPECT_EQ(factory.GetUpdateSettings()->UpdateProfile(), 2);
  EXPECT_EQ(factory.GetUpdateSettings()->GetGlobalServer()->ProxyProfile(), 2);
  EXPECT_EQ(links_.calls, (std::vector<std::string>{"UpdateApplySettings", "UpdateSettingsSaved"}));
}

TEST_F(UpdatePageTest, ChoosingAnotherLocalServerLeavesExactlyOneActive) {
  WriteProgramFile("HwUpdateConfig.xml", kLocalServers);
  Open();
  QComboBox* servers = Control<QComboBox>(page_.get(), "1240");
  servers->setCurrentIndex(0);
  emit servers->activated(0);
  EXPECT_EQ(Control<QLineEdit>(page_.get(), "1241")->text(), "21");
  QLineEdit* port = Control<QLineEdit>(page_.get(), "1241");
  port->setText("990");
  emit port->editingFinished();
  ASSERT_TRUE(page_->ApplyChanges());
  EXPECT_EQ(StoredServers(), (std::vector<Server>{{"alpha", 990, 1}, {"beta", 2121, 0}, {"srv2", 22, 0}}));
}

TEST_F(UpdatePageTest, LocalServerListRefusesDuplicatesAndReplacesTheInactiveServers) {
  WriteProgramFile("HwUpdateConfig.xml", kLocalServers);
  Open();
  WhenModal([](QWidget* dialog) {
    QTreeWidget* list = Control<QTreeWidget>(dialog, "1294");
    EXPECT_EQ(list->topLevelItemCount(), 2);  // the active server is not listed
    auto* name = Control<QLineEdit>(dialog, "1295");
    auto* port = Control<QLineEdit>(dialog, "1296");
    struct Typed {
      const char* name;
      const char* port;
    };
    for (const Typed& typed :
         {Typed{"srv", "1"}, Typed{"BETA", "1"}, Typed{"gamma", ""}, Typed{"  ", "5"}, Typed{" gamma ", "2100"}}) {
      name->setText(typed.name);
      port->setText(typed.port);
      Click(dialog, "1140");
    }
    list->setCurrentItem(list->topLevelItem(0));  // alpha
    Click(dialog, "1081");
    Click(dialog, "1");
  });
  Click(page_.get(), "1257");
  EXPECT_EQ(prompts_.messages, (std::vector<std::string>{"Entered Duplicate Servers", "Entered Duplicate Servers",
                                                         "Invalid IP Address/port", "Invalid IP Address/port"}));
  EXPECT_EQ(Control<QComboBox>(page_.get(), "1240")->count(), 3);
  ASSERT_TRUE(page_->ApplyChanges());
  EXPECT_EQ(StoredServers(), (std::vector<Server>{{"beta", 2121, 1}, {"srv2", 22, 0}, {"gamma", 2100, 0}}));
}

TEST_F(UpdatePageTest, IntervalStaysInRangeAndProxyEditsAreStored) {
  Open();
  QSpinBox* interval = Control<QSpinBox>(page_.get(), "1236");
  interval->setValue(7);
  interval->setFocus();
  QTest::keyClick(interval, Qt::Key_End);
  QTest::keyClicks(interval, "30");
  interval->stepBy(100);
  EXPECT_EQ(interval->value(), 24);
  interval->setValue(7);
  QTest::keyClick(interval, Qt::Key_End);
  QTest::keyClicks(interval, "30");
  QLineEdit* password = Control<QLineEdit>(page_.get(), "1256");
  EXPECT_FALSE(password->isEnabled());  // shipped without a proxy
  Click(page_.get(), "1251");
  QTest::keyClicks(password, "secret");
  ASSERT_TRUE(page_->ApplyChanges());
  CHwUpdateSettingsFactory factory;
  ASSERT_EQ(factory.Initailize(), 0);
  EXPECT_EQ(factory.GetUpdateSettings()->TimeInterval(), 7);
  EXPECT_EQ(factory.GetUpdateSettings()->GetGlobalServer()->GetProxyServerDetails()->Password(), "secret");
}

TEST(ProxyConnectionTest, OpensOnlyToAListeningPort) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  const std::string open = std::to_string(listener.serverPort());
  QTcpServer closing;
  ASSERT_TRUE(closing.listen(QHostAddress::LocalHost, 0));
  const std::string closed = std::to_string(closing.serverPort());
  closing.close();
  struct Case {
    std::string server;
    std::string port;
    bool opens;
  };
  for (const Case& c : {Case{"127.0.0.1", open, true}, Case{"localhost", open, true}, Case{"127.0.0.1", closed, false},
                        Case{"", open, false}, Case{"127.0.0.1", "", false}, Case{"127.0.0", open, false},
                        Case{"::1", open, false}, Case{"127.0.0.1", "99999", false}}) {
    EXPECT_EQ(ProxyConnectionOpens(c.server, c.port), c.opens) << c.server << ":" << c.port;
  }
}

TEST_F(UpdatePageTest, TestConnectionReportsWhatItFound) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  Open();
  Click(page_.get(), "1251");
  Control<QLineEdit>(page_.get(), "1253")->setText("127.0.0.1");
  Control<QLineEdit>(page_.get(), "1254")->setText(QString::number(listener.serverPort()));
  Click(page_.get(), "1252");
  Control<QLineEdit>(page_.get(), "1253")->clear();
  Click(page_.get(), "1252");
  EXPECT_EQ(prompts_.messages,
            (std::vector<std::string>{"Proxy Server Connection Succeeded", "Proxy Server Connection Failed"}));
}

TEST_F(UpdatePageTest, ManualUpdateHoldsTheBusyCursorUntilTheServiceReports) {
  Open();
  EXPECT_EQ(links_.manualUpdateTarget, page_.get());
  EXPECT_FALSE(Control<QPushButton>(page_.get(), "1248")->isEnabled());
  prompts_.files = {std::nullopt, HostPath("C:\\Packages\\new.sgn")};
  Click(page_.get(), "1173");  // cancelled
  EXPECT_FALSE(Control<QPushButton>(page_.get(), "1248")->isEnabled());
  Click(page_.get(), "1173");
  EXPECT_EQ(prompts_.filters.back(), "Signature Files(*.sgn)|*.sgn|");
  // The user sees the host path; the service is given the drive path.
  EXPECT_EQ(Control<QLineEdit>(page_.get(), "1259")->text().toStdString(), HostPath("C:\\Packages\\new.sgn"));
  Click(page_.get(), "1248");
  EXPECT_EQ(links_.calls, (std::vector<std::string>{"ApplyUpdate C:\\Packages\\new.sgn"}));
  EXPECT_FALSE(Control<QPushButton>(page_.get(), "1248")->isEnabled());
  EXPECT_TRUE(page_->ManualUpdateRunning());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);

  QApplication::postEvent(links_.manualUpdateTarget, new QEvent(kManualUpdateCompletedEvent));
  QApplication::processEvents();
  EXPECT_FALSE(page_->ManualUpdateRunning());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(page_->IsChanged());  // not a setting

  // A typed path on no drive is refused with a message, and nothing is asked of the service.
  prompts_.files = {HostPath("C:\\Packages\\new.sgn")};
  Click(page_.get(), "1173");
  Control<QLineEdit>(page_.get(), "1259")->setText(QStringLiteral("/no-drive-holds-this/new.sgn"));
  Click(page_.get(), "1248");
  EXPECT_EQ(links_.calls.size(), 1u);
  EXPECT_FALSE(page_->ManualUpdateRunning());
  EXPECT_EQ(prompts_.messages.back(), "/no-drive-holds-this/new.sgn lies on no drive of the machine.");
  page_.reset();
  EXPECT_EQ(links_.manualUpdateTarget, nullptr);
}

}  // namespace
}  // namespace hwconsole
