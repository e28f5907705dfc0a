// The listener inside the console: commands reach the main window as events, the alert
// runs modally on the GUI thread before the acknowledgement, and stopping never waits
// for an alert the GUI thread has not shown.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/testkit/RecordingSeams.h"
#include "console/remote/MessageAlert.h"
#include "console/remote/RemoteSeams.h"
#include "console/remote/tests/FreePort.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "platform/testkit/WaitUntil.h"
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
  // A reply that never comes fails the test instead of hanging it.
  const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(hwtest::kWaitLimit).count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Runs the GUI thread's events until the peer has 30 bytes to read (or the connection
// ended); then reads them.
std::string AwaitReply(int fd) {
  (void)QTest::qWaitFor(
      [fd] {
        pollfd wait{fd, POLLIN, 0};
        return ::poll(&wait, 1, 0) > 0;
      },
      static_cast<int>(hwtest::kWaitLimit.count()));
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
    ASSERT_TRUE(hwremote::testing::ListenOnAFreePort([&](int port) {
      listener =
          std::make_unique<ConsoleListener>(console, &mainWindow, port, std::make_unique<RecordedPower>(), options);
      return listener->Listen();
    }));
    prompts.boxes.clear();  // of ports another program took first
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

// What leaves the console without a listener is said in a box: settings others could
// have changed, or the port taken by another program (this listener holds it here); the
// second listener never falls back to another port. No settings file means no server
// named, and nothing to say.
TEST_F(RemoteSeamsTest, NoListenerWithoutTrustedSettingsOrItsPortAndTheBoxSaysWhy) {
  const std::string port = std::to_string(listener->Port());
  const struct {
    const char* name;
    mode_t mode;  // of HwMisc.xml; 0: no file
    int port;
    const char* box;
  } cases[] = {
      {"port held", 0644, listener->Port(), "Remote management is off: 127.0.0.1 port %1 is held by another program."},
      {"group may write the settings", 0664, 0, "Remote management is off: "},
      {"no settings", 0, 0, nullptr},
  };
  const std::string file = HostPath(std::string(kProgramFolder) + "\\HwMisc.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.boxes.clear();
    if (c.mode == 0) {
      ::unlink(file.c_str());
    } else {
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    ConsoleListener second(console, &mainWindow, c.port, std::make_unique<RecordedPower>());
    EXPECT_FALSE(second.Listen());
    EXPECT_EQ(second.Port(), 0);
    if (c.box == nullptr) {
      EXPECT_TRUE(prompts.boxes.empty());
      continue;
    }
    ASSERT_EQ(prompts.boxes.size(), 1u);
    const QString expected = QString::fromUtf8(c.box).replace(QStringLiteral("%1"), QString::fromStdString(port));
    EXPECT_TRUE(prompts.boxes[0].text.startsWith(expected)) << prompts.boxes[0].text.toStdString();
    EXPECT_EQ(prompts.boxes[0].icon, BoxIcon::kError);
  }
}

}  // namespace
}  // namespace hwconsole
