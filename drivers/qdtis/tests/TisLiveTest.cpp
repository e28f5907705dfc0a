// The live source in a network namespace of the test's own: loopback TCP through an
// NFQUEUE rule. Needs root (or user namespaces) and the kernel's queue support.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdtis/posix/TisNfqueueSource.h"
#include "drivers/qdtis/testkit/TisProbe.h"
#include "drivers/qdtis/tests/TisNamespace.h"
#include "drivers/qdtis/tests/TisTestKit.h"

namespace qdtis {
namespace {

using testing::Head;
using testing::Payload;
using testing::SectionClient;

// The source listens on this queue and the iptables rules send packets to it, so both must use the
// same number.
constexpr std::uint16_t kQueue = 7;

// Owns its three sockets and closes those that were opened; -1 marks one that was not. A copy
// would close them twice, so helpers take it by reference.
struct Pair {
  int server = -1, client = -1, accepted = -1;
  std::uint16_t port = 0;  // network order
  ~Pair() {
    for (int fd : {server, client, accepted})
      if (fd >= 0) ::close(fd);
  }
};

// Binds to port 0, so the kernel picks a free port, and reads it back for the watch entry and the
// connecting side. An ASSERT that fails in here ends the helper, not the test that called it.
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

// One thread can do both ends, because the kernel completes the handshake from the listen backlog
// before accept is called. On a watched connection this returns with no verdict given: the
// handshake passes and data is what waits.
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

// Stays in network order, as the ports in events and address views do, so they compare directly.
// If the query fails the result is 0.
std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.sin_port;
}

// What arrives on fd within waitMs.
std::string ReadWithin(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  // A timeout gives an empty string, and so does an error or a closed peer below. An empty result
  // therefore says that no data came, not that the connection is still open.
  if (::poll(&p, 1, waitMs) <= 0) return {};
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs the driver on real packets: the source takes them from the queue and acts as the driver's
// transport.
class TisLiveTest : public ::testing::Test {
 protected:
  // The order matters. The namespace comes first so that the queue and the rule belong to it, and
  // the source listens before the rule sends it packets. A machine lacking any of the three skips
  // the test instead of failing it.
  void SetUp() override {
    const std::string reason = testing::EnterNamespace();
    if (!reason.empty()) GTEST_SKIP() << "live inspection needs a network namespace: " << reason;
    if (!source_.Start(driver_, kQueue)) GTEST_SKIP() << "netfilter queues are not available here";
    if (!testing::AddQueueRule(kQueue)) GTEST_SKIP() << "iptables cannot add the NFQUEUE rule here";
  }
  void TearDown() override {
    // The rule goes first, so no further packets are queued for a source that is stopping.
    testing::RemoveQueueRules();
    source_.Stop();
  }

  NTSTATUS Verdict(const std::vector<std::uint8_t>& v) {
    return testing::Control(driver_, IOCTL_QDTIS_SET_VERDICT, v.data(), v.size());
  }

  qdapifsm::ManualClock clock_;
  TisNfqueueSource source_;
  // Given the source by reference and so declared after it. The source in turn was started with
  // this driver, which is why TearDown stops it before the members are destroyed.
  TisDriver driver_{clock_, source_};
};

// Takes a loopback connection through its connection verdict, an accepted data verdict and a data
// verdict with altered bytes.
TEST_F(TisLiveTest, AWatchedConnectionWaitsForItsVerdicts) {
  SectionClient client(driver_);
  Pair pair;
  Listen(pair);
  // The port is known after Listen, and the entry has to be in place before Connect for the
  // connection to be judged as it opens. The fifth field is matched with the remote port as the
  // connecting side sees it.
  const QdTisEntry serverPort{1, 0, 2, 0, pair.port, 0};
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &serverPort, sizeof serverPort), STATUS_SUCCESS);
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  Connect(pair);

  auto records = client.WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  const TisEventRecord event = Head(records[0]);
  EXPECT_EQ(event.Kind, kKindConnection);
  // Both ends are in this process, but there is one event, reported from the connecting side.
  EXPECT_EQ(event.Direction, kDirectionOut);
  EXPECT_EQ(event.Connection.RemoteAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(event.Connection.RemotePort, pair.port);
  EXPECT_EQ(event.Connection.LocalPort, LocalPort(pair.client));
  EXPECT_EQ(event.Connection.ProcessId, static_cast<std::uint32_t>(::getpid()));

  // The send succeeds whatever the driver decides, because the kernel has buffered the bytes.
  // Whether they travel shows at the accepted socket.
  ASSERT_EQ(::send(pair.client, "ping", 4, 0), 4);
  EXPECT_EQ(ReadWithin(pair.accepted, 200), "");
  EXPECT_EQ(client.Settled().size(), 1u);  // the data waits for the connection verdict

  ASSERT_EQ(Verdict(testing::Verdict(kKindConnection, event.ConnectionKey, 42)), STATUS_SUCCESS);
  records = client.WaitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Payload(records[1]), "ping");
  EXPECT_EQ(Head(records[1]).Cookie, 42u);
  // The connection verdict releases the event, not the packet: the bytes still wait for a data
  // verdict of their own.
  EXPECT_EQ(ReadWithin(pair.accepted, 200), "");
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, event.ConnectionKey, 42, 0, kDirectionOut, "ping")), STATUS_SUCCESS);
  EXPECT_EQ(ReadWithin(pair.accepted, 3000), "ping");

  // Other bytes than the captured ones cannot be sent: the connection is reset.
  ASSERT_EQ(::send(pair.client, "evil", 4, 0), 4);
  records = client.WaitFor(3);
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(Verdict(testing::Verdict(kKindData, event.ConnectionKey, 42, 0, kDirectionOut, "EVIL")), STATUS_SUCCESS);
  // A reset makes the socket readable, so poll wakes up and recv then reports the error. The
  // receiving end must have seen neither spelling.
  pollfd p{pair.client, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  char byte;
  EXPECT_EQ(::recv(pair.client, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(ReadWithin(pair.accepted, 200), "");
}

TEST_F(TisLiveTest, AnUnwatchedConnectionPassesWithoutEvents) {
  SectionClient client(driver_);
  // Port 9 is not one the kernel picks for a bind to port 0, so the entry cannot match the test's
  // connection.
  const QdTisEntry elsewhere{1, 0, 2, 0, htons(9), 0};
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &elsewhere, sizeof elsewhere), STATUS_SUCCESS);
  ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  Pair pair;
  Listen(pair);
  Connect(pair);
  ASSERT_EQ(::send(pair.client, "free", 4, 0), 4);
  EXPECT_EQ(ReadWithin(pair.accepted, 3000), "free");
  // Not even a connection event is made: the connection was judged and left alone.
  EXPECT_TRUE(client.Settled().empty());
}

// A datagram socket on 127.0.0.1 (UDP, or raw IP of a protocol): its descriptor and port.
struct Datagram {
  int fd = -1;
  std::uint16_t port = 0;  // network order; 0 for raw IP
  ~Datagram() {
    if (fd >= 0) ::close(fd);
  }
};

// As with Listen, binding to port 0 lets the kernel choose. Raw IP has no ports, so port stays 0
// there, and that is the value the test later looks up.
void OpenDatagram(Datagram& d, int type, int protocol) {
  d.fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  ASSERT_GE(d.fd, 0) << std::strerror(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(d.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (type == SOCK_DGRAM) d.port = LocalPort(d.fd);
}

// Datagrams are judged on their sender's address endpoint and go on: UDP to a port the
// watch list names, and raw IP of a protocol of its own. Both sockets are recorded as the
// address endpoints of their transport, with the process, the port and the interface.
TEST_F(TisLiveTest, DatagramsAreJudgedOnTheirSendersEndpointAndGoOn) {
  // The fixture's rule covers TCP only, so UDP and IP protocol 253 each need their own.
  if (!testing::AddQueueRule(kQueue, "udp") || !testing::AddQueueRule(kQueue, "253"))
    GTEST_SKIP() << "iptables cannot add the datagram NFQUEUE rules here";
  SectionClient client(driver_);
  const std::uint32_t loopbackIndex = ::if_nametoindex("lo");
  // type and protocol go to socket(); recordedProtocol is what the driver should store. They
  // differ for UDP, where 0 asks for the default protocol of the type, which is 17.
  struct Row {
    const char* what;
    int type;
    int protocol;
    std::uint32_t recordedProtocol;
  } rows[] = {{"UDP", SOCK_DGRAM, 0, 17}, {"raw IP 253", SOCK_RAW, 253, 253}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Datagram receiver;
    Datagram sender;
    OpenDatagram(receiver, row.type, row.protocol);
    OpenDatagram(sender, row.type, row.protocol);
    const QdTisEntry watched{1, 0, 4, 0, 0, receiver.port};
    ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &watched, sizeof watched), STATUS_SUCCESS);
    ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = receiver.port;
    ASSERT_EQ(::sendto(sender.fd, "datagram", 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
    // Judged and passed on: it arrives (a raw socket gets the IP header first).
    const std::string got = ReadWithin(receiver.fd, 3000);
    ASSERT_GE(got.size(), 8u);
    // Comparing the tail works for both rows: UDP yields the 8 bytes alone, while the raw socket
    // yields a 20-byte IP header and then the text, 28 bytes in all.
    EXPECT_EQ(got.substr(got.size() - 8), "datagram");

    const std::uint16_t senderPort = sender.port;
    const auto addresses = TisProbe::Addresses(driver_);
    // Returns a pointer into the addresses snapshot above, so it is valid until the end of this
    // round of the loop.
    const auto find = [&](std::uint16_t port) -> const TisAddressView* {
      for (const TisAddressView& a : addresses)
        if (a.protocol == row.recordedProtocol && a.localPort == port) return &a;
      return nullptr;
    };
    const TisAddressView* from = find(senderPort);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->processId, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(from->localAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(from->interfaceIndex, loopbackIndex);
    // The bind asked for port 0, yet the recorded request is the port the kernel chose.
    EXPECT_EQ(from->requestedPort, senderPort);
    EXPECT_EQ(from->listenState, 3u);  // a datagram socket receives as well
    // On raw IP both endpoints have protocol 253 and port 0, so a lookup could not tell the
    // receiver from the sender.
    if (row.type == SOCK_DGRAM) {
      const TisAddressView* at = find(receiver.port);
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(at->processId, static_cast<std::uint32_t>(::getpid()));
    }
    // Datagrams are not captured: the client is told of no connection and no data.
    EXPECT_TRUE(client.Settled().empty());
    // Empties the watch list so that the next row is judged by its own entry alone.
    ASSERT_EQ(testing::Control(driver_, IOCTL_QDTIS_CLEAR_ENTRIES), STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace qdtis
