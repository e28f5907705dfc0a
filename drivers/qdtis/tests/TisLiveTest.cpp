// The live source in a network namespace of the test's own: loopback TCP through an
// NFQUEUE rule. Needs root (or user namespaces) and the kernel's queue support.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drivers/qdtis/posix/TisNfqueueSource.h"
#include "drivers/qdtis/tests/TisNamespace.h"
#include "drivers/qdtis/tests/TisTestKit.h"

namespace qdtis {
namespace {

using testing::Head;
using testing::Payload;
using testing::SectionClient;

constexpr std::uint16_t kQueue = 7;

struct Pair {
  int server = -1, client = -1, accepted = -1;
  std::uint16_t port = 0;  // network order
  ~Pair() {
    for (int fd : {server, client, accepted})
      if (fd >= 0) ::close(fd);
  }
};

void Listen(Pair& p) {
  p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(p.server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(p.server, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(p.server, reinterpret_cast<sockaddr*>(&address), &length);
  p.port = address.sin_port;
}

void Connect(Pair& p) {
  p.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = p.port;
  ASSERT_EQ(::connect(p.client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  p.accepted = ::accept4(p.server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(p.accepted, 0);
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.sin_port;
}

// What arrives on fd within waitMs.
std::string ReadWithin(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return {};
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class TisLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = testing::EnterNamespace();
    if (!reason.empty()) GTEST_SKIP() << "live inspection needs a network namespace: " << reason;
    if (!source_.Start(driver_, kQueue)) GTEST_SKIP() << "netfilter queues are not available here";
    if (!testing::AddQueueRule(kQueue)) GTEST_SKIP() << "iptables cannot add the NFQUEUE rule here";
  }
  void TearDown() override {
    testing::RemoveQueueRules();
    source_.Stop();
  }

  NTSTATUS Verdict(const std::vector<std::uint8_t>& v) {
    return testing::Control(driver_, IOCTL_QDTIS_SET_VERDICT, v.data(), v.size());
  }

  qdapifsm::ManualClock clock_;
  TisNfqueueSource source_;
  TisDriver driver_{clock_, source_};
};

TEST_F(TisLiveTest, AWatchedConnectionWaitsForItsVerdicts) {
  SectionClient client(driver_);
  Pair pair;
  Listen(pair);
  const QdTisEntry serverPort{1, 0, 2, 0, pair.port, 0};
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &serverPort, sizeof serverPort), STATUS_SUCCESS);
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  Connect(pair);

  auto records = client.WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  const TisEventRecord event = Head(records[0]);
  EXPECT_EQ(event.Kind, kKindConnection);
  EXPECT_EQ(event.Direction, kDirectionOut);
  EXPECT_EQ(event.Connection.RemoteAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(event.Connection.RemotePort, pair.port);
  EXPECT_EQ(event.Connection.LocalPort, LocalPort(pair.client));
  EXPECT_EQ(event.Connection.ProcessId, static_cast<std::uint32_t>(::getpid()));

  ASSERT_EQ(::send(pair.client, "ping", 4, 0), 4);
  EXPECT_EQ(ReadWithin(pair.accepted, 200), "");
  EXPECT_EQ(client.Settled().size(), 1u);  // the data waits for the connection verdict

  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, event.ConnectionKey, 42)), STATUS_SUCCESS);
  records = client.WaitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Payload(records[1]), "ping");
  EXPECT_EQ(Head(records[1]).Cookie, 42u);
  EXPECT_EQ(ReadWithin(pair.accepted, 200), "");
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, event.ConnectionKey, 42, 0, kDirectionOut, "ping")), STATUS_SUCCESS);
  EXPECT_EQ(ReadWithin(pair.accepted, 3000), "ping");

  // Other bytes than the captured ones cannot be sent: the connection is reset.
  ASSERT_EQ(::send(pair.client, "evil", 4, 0), 4);
  records = client.WaitFor(3);
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, event.ConnectionKey, 42, 0, kDirectionOut, "EVIL")), STATUS_SUCCESS);
  pollfd p{pair.client, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  char byte;
  EXPECT_EQ(::recv(pair.client, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(ReadWithin(pair.accepted, 200), "");
}

TEST_F(TisLiveTest, AnUnwatchedConnectionPassesWithoutEvents) {
  SectionClient client(driver_);
  const QdTisEntry elsewhere{1, 0, 2, 0, htons(9), 0};
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &elsewhere, sizeof elsewhere), STATUS_SUCCESS);
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  Pair pair;
  Listen(pair);
  Connect(pair);
  ASSERT_EQ(::send(pair.client, "free", 4, 0), 4);
  EXPECT_EQ(ReadWithin(pair.accepted, 3000), "free");
  EXPECT_TRUE(client.Settled().empty());
}

}  // namespace
}  // namespace qdtis
