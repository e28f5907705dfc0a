// The listener inside the console: commands reach the main window as events, the alert
// runs modally on the GUI thread before the acknowledgement, and stopping never waits
// for an alert the GUI thread has not shown.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/testkit/RecordingSeams.h"
#include "console/remote/MessageAlert.h"
#include "console/remote/RemoteSeams.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {
namespace {

using testing::FakeServiceLinks;
using testing::RecordingTray;
using testing::ScriptedPrompts;

class RecordedPower : public hwremote::PowerPort {
 public:
  bool Reboot() override { return false; }
  bool PowerOff() override { return true; }
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  return fd;
}

// Runs the GUI thread's events until the peer has 30 bytes to read (or the connection
// ended); then reads them.
std::string AwaitReply(int fd) {
  for (int round = 0; round < 500; ++round) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 0) > 0) break;
    QTest::qWait(10);
  }
  std::string reply;
  char buffer[64];
  while (reply.size() < 30) {
    const ssize_t got = ::recv(fd, buffer, 30 - reply.size(), 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply;
}

class RemoteSeamsTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    WriteProgramFile("HwMisc.xml",
                     "<HwMisc><Console Server=\"127.0.0.1\" PolicyPort=\"1212\" Enabled=\"true\"/></HwMisc>");
    hwremote::ListenerOptions options;
    options.trustedLocalUid = ::geteuid();  // this test's sockets speak for the server
    listener = std::make_unique<ConsoleListener>(console, &mainWindow, 0, std::make_unique<RecordedPower>(), options);
    ASSERT_TRUE(listener->Listen());
    listener->StartAccepting();
  }
  void TearDown() override {
    listener.reset();
    HwXmlFixture::TearDown();
  }

  FakeServiceLinks links;
  RecordingTray tray;
  ScriptedPrompts prompts;
  Console console{links, tray, prompts, RecordingSeams(std::make_shared<SeamLog>())};
  RecordingWindow mainWindow;
  std::unique_ptr<ConsoleListener> listener;
};

TEST_F(RemoteSeamsTest, CommandsReachTheMainWindow) {
  const int fd = Connect(listener->Port());
  for (const char* command : {"15", "16", "17", "18", "12", "14"}) {
    ASSERT_EQ(::send(fd, command, 2, MSG_NOSIGNAL), 2);
    EXPECT_EQ(AwaitReply(fd), std::string(30, '\0')) << command;
  }
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(mainWindow.Numbers(), (QList<int>{kStartQuickScan, kStartFullScan, kStartCustomScan, kStartUpdate}));
  ::close(fd);
}

TEST_F(RemoteSeamsTest, AlertRunsOnTheGuiThreadBeforeTheAcknowledgement) {
  QString shown;
  prompts.dialogScripts.push_back([&](QDialog& dialog) {
    shown = dialog.findChild<QLabel*>(QStringLiteral("1346"))->text();
    dialog.accept();
  });
  const int fd = Connect(listener->Port());
  ASSERT_EQ(::send(fd, "13", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(AwaitReply(fd), std::string(30, '\0'));
  EXPECT_EQ(prompts.dialogs, QStringList{"141"});
  EXPECT_EQ(shown, MessageAlertText(QStringLiteral("shutdownmsg")));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Your system will be shutdown in 5 minutes")));
  ::close(fd);
}

TEST_F(RemoteSeamsTest, StoppingDoesNotWaitForAnAlertNotYetShown) {
  const int fd = Connect(listener->Port());
  ASSERT_EQ(::send(fd, "11", 2, MSG_NOSIGNAL), 2);
  // The GUI thread runs no events until the listener is gone.
  listener.reset();
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(prompts.dialogs.isEmpty());
  ::close(fd);
}

}  // namespace
}  // namespace hwconsole
