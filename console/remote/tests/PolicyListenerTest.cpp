// The listener over loopback sockets: the wire format, the commands, the policy files,
// and the peers and requests it refuses.
#include "console/remote/PolicyUpdateTCPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/remote/ListenAddress.h"
#include "console/remote/PolicyGate.h"
#include "console/remote/posix/LocalPeer.h"
#include "console/remote/tests/FreePort.h"
#include "platform/testkit/WaitUntil.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

const std::string kAck(30, '\0');
constexpr const char* kScanConfig = "<Scan-Config><ScanSchedules/></Scan-Config>";

// Records what the console was asked; an alert stays open until the test closes it.
class RecordingWindow : public hwremote::PolicyWindow, public hwremote::PowerPort {
 public:
  bool RunAlert(std::string_view mode) override {
    std::unique_lock<std::mutex> lock(mutex_);
    alerts_.emplace_back(mode);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdAlerts_; });
    return true;
  }
  void Post(int message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(message);
  }
  bool Reboot() override { return Power("reboot"); }
  bool PowerOff() override { return Power("poweroff"); }

  void HoldAlerts() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAlerts_ = true;
  }
  void CloseAlerts() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAlerts_ = false;
    changed_.notify_all();
  }
  [[nodiscard]] bool WaitForAlert() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, hwtest::kWaitLimit, [this] { return !alerts_.empty(); });
  }
  std::vector<std::string> Alerts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
  }
  std::vector<int> Posted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  std::vector<std::string> PowerCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return power_;
  }

 private:
  bool Power(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    power_.emplace_back(what);
    return true;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holdAlerts_ = false;
  std::vector<std::string> alerts_;
  std::vector<int> posted_;
  std::vector<std::string> power_;
};

// The journal lines the listener writes.
class RecordingJournal {
 public:
  hwremote::JournalSink Sink() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }
  // Waits (at most a minute) for a line holding text.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const std::string& line : lines_)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A peer on loopback, optionally from a chosen local address, to a chosen address, or
// with a socket owned by another user (made while the thread acts as that user).
class Peer {
 public:
  explicit Peer(int port, const char* from = nullptr, const char* to = "127.0.0.1",
                std::optional<uid_t> owner = std::nullopt) {
    if (owner) ::setfsuid(*owner);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (owner) ::setfsuid(::geteuid());
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, to, &server.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    // A reply that never comes fails the test instead of hanging it.
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Peer() { ::close(fd_); }
  bool Connected() const { return connected_; }

  // Tells the listener nothing more is coming.
  void EndWrites() const { ::shutdown(fd_, SHUT_WR); }

  void Send(std::string_view bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Exactly count bytes, or what came before the connection ended.
  std::string Read(std::size_t count) const {
    std::string bytes;
    char buffer[64];
    while (bytes.size() < count) {
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // Sends, ignoring a connection the listener has ended already.
  void SendAnyway(std::string_view bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the listener ends the connection.
  std::string ReadToEnd() const { return Read(1 << 20); }
  // Whether a byte is waiting now.
  bool Pending() const {
    pollfd wait{fd_, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class PolicyListenerTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    Console("127.0.0.1");
    WriteProgramFile("HwScanConfig.xml", kScanConfig);
    // This test's own sockets speak for the server, whoever runs it.
    hwremote::ListenerOptions options;
    options.trustedLocalUid = ::geteuid();
    options.journal = journal_.Sink();
    StartListener("0.0.0.0", options);
  }
  void TearDown() override {
    // A case that failed while alerts were held would leave its connections waiting.
    window_.CloseAlerts();
    server_->Stop();
    HwXmlFixture::TearDown();
  }
  void StartListener(const char* address, hwremote::ListenerOptions options) {
    if (server_ != nullptr) server_->Stop();
    server_ = std::make_unique<hwremote::CPolicyUpdateTCPServer>(commands_, hwremote::PolicyPeerAllowed, options);
    ASSERT_TRUE(hwremote::testing::ListenOnAFreePort([&](int port) { return server_->Listen(address, port); }));
    server_->Start();
  }

  void Console(std::string_view server, bool enabled = true) const {
    WriteProgramFile("HwMisc.xml", "<HwMisc><Console Server=\"" + std::string(server) +
                                       "\" PolicyPort=\"1212\" Enabled=\"" + (enabled ? "true" : "false") +
                                       "\"/></HwMisc>");
  }
  int Port() const { return server_->Port(); }

  RecordingWindow window_;
  hwremote::PolicyCommands commands_{window_, window_};
  RecordingJournal journal_;
  std::unique_ptr<hwremote::CPolicyUpdateTCPServer> server_;
};

TEST_F(PolicyListenerTest, CloseInAnyCaseEndsWithoutReply) {
  for (const char* close : {"close", "CLOSE", "Close"}) {
    Peer peer(Port());
    peer.Send(close);
    EXPECT_EQ(peer.ReadToEnd(), "") << close;
  }
}

TEST_F(PolicyListenerTest, CommandsActAndAreAcknowledged) {
  Peer peer(Port());
  peer.Send("15");
  EXPECT_EQ(peer.Read(30), kAck);
  // Unknown numbers get nothing. Each goes alone on its connection: a request is what one
  // receive takes, so two sent back to back could reach the listener as one.
  for (const char* unknown : {"19", "0"}) {
    Peer other(Port());
    other.Send(unknown);
    other.EndWrites();
    EXPECT_EQ(other.ReadToEnd(), "") << unknown;
  }
  for (const char* command : {"18", "16", "17", "12", "14"}) {
    peer.Send(command);
    EXPECT_EQ(peer.Read(30), kAck) << command;
  }
  peer.Send("close");
  EXPECT_EQ(peer.ReadToEnd(), "");
  EXPECT_EQ(window_.Posted(), (std::vector<int>{hwremote::WM_STARTQuickSCAN, hwremote::WM_STARTUPDATE,
                                                hwremote::WM_STARTFullCAN, hwremote::WM_STARTCustomSCAN}));
  EXPECT_EQ(window_.PowerCalls(), (std::vector<std::string>{"reboot", "poweroff"}));
}

TEST_F(PolicyListenerTest, AlertIsAcknowledgedOnceClosed) {
  window_.HoldAlerts();
  Peer peer(Port());
  peer.Send("11");
  ASSERT_TRUE(window_.WaitForAlert()) << "the alert for command 11";
  EXPECT_FALSE(peer.Pending());
  window_.CloseAlerts();
  EXPECT_EQ(peer.Read(30), kAck);
  peer.Send("13");
  EXPECT_EQ(peer.Read(30), kAck);
  EXPECT_EQ(window_.Alerts(), (std::vector<std::string>{"REBOOTMSG", "SHUTDOWNMSG"}));
}

TEST_F(PolicyListenerTest, PolicyReplacesItsFile) {
  const std::string body = "<Scan-Config/>";
  {
    Peer peer(Port());
    peer.Send("4:14:" + body);
    EXPECT_EQ(peer.Read(30), kAck);
    peer.Send("close");
    EXPECT_EQ(peer.ReadToEnd(), "");
  }
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), body);

  // The header alone, the body in two later sends; a line end stays as it came.
  const std::string longer = "<Scan-Config>\n<ScanSchedules/>\n</Scan-Config>";
  Peer peer(Port());
  peer.Send("4:" + std::to_string(longer.size()) + ":");
  peer.Send(longer.substr(0, 7));
  peer.Send(longer.substr(7));
  EXPECT_EQ(peer.Read(30), kAck);
  // The connection goes on with the next request.
  peer.Send("15");
  EXPECT_EQ(peer.Read(30), kAck);
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), longer);
}

TEST_F(PolicyListenerTest, BodiesThatWouldBreakTheFileAreAcknowledgedButNotWritten) {
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"unknown kind", "9:14:<Scan-Config/>"},
      {"not XML", "4:10:0123456789"},
      {"another file's root", "4:9:<HwMisc/>"},
      {"two roots", "4:18:<a/><Scan-Config/>"},
  };
  for (const auto& c : cases) {
    Peer peer(Port());
    peer.Send(c.request.substr(0, 20));
    if (c.request.size() > 20) peer.Send(c.request.substr(20));
    EXPECT_EQ(peer.Read(30), kAck) << c.name;
    peer.Send("close");
    EXPECT_EQ(peer.ReadToEnd(), "") << c.name;
    EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), kScanConfig) << c.name;
  }
  EXPECT_FALSE(ProgramFileExists("HwTools.xml.tmp"));
}

TEST_F(PolicyListenerTest, UntrustedSizesEndTheConnectionUnanswered) {
  for (const char* header : {"4:0:", "4:-5:", "4:x:", "4:2097152:"}) {
    Peer peer(Port());
    peer.Send(std::string(header) + "<Scan-Config/>");
    EXPECT_EQ(peer.ReadToEnd(), "") << header;
    EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), kScanConfig) << header;
  }
}

TEST_F(PolicyListenerTest, PeerClosingMidBodyWritesNothing) {
  {
    Peer peer(Port());
    peer.Send("4:100:<Scan-Config/>");
  }
  Peer after(Port());
  after.Send("15");
  EXPECT_EQ(after.Read(30), kAck);
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), kScanConfig);
}

TEST_F(PolicyListenerTest, TwoPeersAtOnceGetTheirOwnReplies) {
  Peer first(Port());
  Peer second(Port());
  first.Send("4:14:");
  second.Send("15");
  EXPECT_EQ(second.Read(30), kAck);
  first.Send("<Scan-Config/>");
  EXPECT_EQ(first.Read(30), kAck);
  EXPECT_FALSE(second.Pending());
  // The acknowledgement comes before the write; the next request is read after it.
  first.Send("close");
  EXPECT_EQ(first.ReadToEnd(), "");
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), "<Scan-Config/>");
}

TEST_F(PolicyListenerTest, OnlyTheManagementServerIsServed) {
  const struct {
    const char* name;
    const char* server;
    bool enabled;
    const char* from;
    bool served;
  } cases[] = {
      {"console off", "127.0.0.1", false, nullptr, false},
      {"another server", "127.0.0.2", true, nullptr, false},
      {"from that server", "127.0.0.2", true, "127.0.0.2", true},
      {"its port ignored", "127.0.0.2:8080", true, "127.0.0.2", true},
      {"no server named", "", true, nullptr, false},
      {"by name", "localhost", true, nullptr, true},
  };
  for (const auto& c : cases) {
    Console(c.server, c.enabled);
    Peer peer(Port(), c.from);
    peer.Send("12");
    if (c.served) {
      EXPECT_EQ(peer.Read(30), kAck) << c.name;
    } else {
      EXPECT_EQ(peer.ReadToEnd(), "") << c.name;
    }
  }
  EXPECT_EQ(window_.PowerCalls().size(), 3u);
}

TEST_F(PolicyListenerTest, StopEndsOpenConnections) {
  Peer peer(Port());
  peer.Send("15");
  EXPECT_EQ(peer.Read(30), kAck);
  server_->Stop();
  EXPECT_EQ(peer.ReadToEnd(), "");
}

// The listener as the console runs it: only root's sockets speak for a server on this
// machine, a few connections at a time, each given little time. Whatever the refused and
// the slow peers send, nothing runs and nothing is written; the server is still served.
TEST_F(PolicyListenerTest, RefusedAndSlowPeersRunNothingAndTheServerIsStillServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned local socket speaks for the server";
  hwremote::ListenerOptions options;
  options.limits = {2, std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)};
  options.journal = journal_.Sink();
  StartListener("127.0.0.1", options);
  const std::string policy = "4:14:<Scan-Config/>";
  const struct {
    const char* name;
    const char* from;
    std::optional<uid_t> owner;
    std::string sent;
    const char* journal;
  } cases[] = {
      {"a local socket not owned by root", nullptr, 65534, "12",
       "127.0.0.1: refused: a socket of this machine owned by uid 65534"},
      {"the same with a policy", nullptr, 65534, policy, "owned by uid 65534"},
      {"an address other than the server", "127.0.0.2", std::nullopt, "14",
       "127.0.0.2: refused: not the management server"},
      {"an idle connection", nullptr, std::nullopt, "", "127.0.0.1: ended: no request within 2 s"},
      {"a body never finished", nullptr, std::nullopt, "4:100:<Scan-Config>", "ended: no whole policy body within 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(Port(), c.from, "127.0.0.1", c.owner);
    ASSERT_TRUE(peer.Connected());
    if (!c.sent.empty()) peer.SendAnyway(c.sent);
    EXPECT_EQ(peer.ReadToEnd(), "");
    EXPECT_TRUE(journal_.WaitFor(c.journal));
  }
  // More connections than allowed: two are held in alerts, the third is refused at once.
  // The refused and slow peers above must have let go of their places first.
  ASSERT_TRUE(hwtest::WaitUntil([&] { return server_->ServedConnections() == 0; }))
      << server_->ServedConnections() << " connections of the cases above are still served";
  window_.HoldAlerts();
  {
    Peer first(Port());
    Peer second(Port());
    first.Send("11");
    second.Send("13");
    ASSERT_TRUE(hwtest::WaitUntil([&] { return window_.Alerts().size() >= 2; }))
        << "two connections held in alerts; seen " << window_.Alerts().size();
    Peer third(Port());
    third.SendAnyway("12");
    EXPECT_EQ(third.ReadToEnd(), "");
    EXPECT_TRUE(journal_.WaitFor("refused: 2 connections are served already"));
    window_.CloseAlerts();
    EXPECT_EQ(first.Read(30), kAck);
    EXPECT_EQ(second.Read(30), kAck);
  }
  EXPECT_TRUE(window_.PowerCalls().empty());
  EXPECT_TRUE(window_.Posted().empty());
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), kScanConfig);

  ASSERT_TRUE(hwtest::WaitUntil([&] { return server_->ServedConnections() == 0; }))
      << "the held connections to end; " << server_->ServedConnections() << " still served";
  Peer server(Port());
  server.Send("15");
  EXPECT_EQ(server.Read(30), kAck);
  server.Send(policy);
  EXPECT_EQ(server.Read(30), kAck);
  server.Send("close");
  EXPECT_EQ(server.ReadToEnd(), "");
  EXPECT_EQ(window_.Posted(), std::vector<int>{hwremote::WM_STARTQuickSCAN});
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), "<Scan-Config/>");
  EXPECT_TRUE(journal_.WaitFor("127.0.0.1: command 15"));
  EXPECT_TRUE(journal_.WaitFor("127.0.0.1: policy 4 replaced HwScanConfig.xml"));
}

// The console binds the one local address that faces its management server.
TEST_F(PolicyListenerTest, ListensOnlyOnTheAddressFacingTheServer) {
  EXPECT_EQ(hwremote::LocalAddressFacing("127.0.0.2"), "127.0.0.1");
  EXPECT_EQ(hwremote::LocalAddressFacing("no-such-host.invalid"), "");
  Console("127.0.0.1:8080", false);  // enabled or not, the address is the same
  EXPECT_EQ(hwremote::ListenAddressFacingServer(), "127.0.0.1");
  Console("");
  EXPECT_EQ(hwremote::ListenAddressFacingServer(), "");

  Console("127.0.0.1");
  hwremote::ListenerOptions options;
  options.trustedLocalUid = ::geteuid();
  StartListener("127.0.0.1", options);
  EXPECT_FALSE(Peer(Port(), nullptr, "127.0.0.2").Connected());
  Peer peer(Port());
  ASSERT_TRUE(peer.Connected());
  peer.Send("15");
  EXPECT_EQ(peer.Read(30), kAck);
}

// Only settings nobody but root (or this user) can change name the server: a member who
// could write HwMisc.xml or its folder could otherwise send root's listener to an address
// of its own. Untrusted settings name no server, so no address is faced and no peer served.
TEST_F(PolicyListenerTest, OnlySettingsNobodyElseCanChangeNameTheServer) {
  const std::string file = HostPath(std::string(kProgramFolder) + "\\HwMisc.xml");
  const std::string folder = HostPath(kProgramFolder);
  const struct {
    const char* name;
    mode_t fileMode;
    mode_t folderMode;
    bool trusted;
  } cases[] = {
      {"root's", 0644, 0755, true},
      {"private", 0600, 0700, true},
      {"the group may write it", 0664, 0755, false},
      {"anyone may write it", 0646, 0755, false},
      {"the group may write its folder", 0644, 0775, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Console("127.0.0.1");
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    std::string why;
    EXPECT_EQ(hwremote::ManagementSettingsTrusted(&why), c.trusted);
    EXPECT_EQ(why.empty(), c.trusted) << why;
    EXPECT_EQ(hwremote::ManagementServerHost(false), c.trusted ? "127.0.0.1" : "");
    EXPECT_EQ(hwremote::ListenAddressFacingServer(), c.trusted ? "127.0.0.1" : "");
    Peer peer(Port());
    peer.Send("15");
    EXPECT_EQ(c.trusted ? peer.Read(30) : peer.ReadToEnd(), c.trusted ? kAck : "");
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  EXPECT_EQ(window_.Posted().size(), 2u);
}

// The server sends to one port: a port another socket holds is a failure with a reason,
// never shared. Ours takes no SO_REUSEPORT, so nobody binds beside it, whatever options
// that other socket asks for. Nor is port 0 some free port: it is no port.
TEST_F(PolicyListenerTest, APortHeldElsewhereIsAFailureAndNeverShared) {
  const auto bindTo = [](const char* address, int port, bool reuse) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse) {
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &local.sin_addr);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 && ::listen(fd, 1) == 0;
    return std::make_pair(fd, bound);
  };
  for (const char* address : {"0.0.0.0", "127.0.0.1"}) {
    const auto [fd, bound] = bindTo(address, Port(), true);
    EXPECT_FALSE(bound) << address;
    ::close(fd);
  }

  const auto [held, bound] = bindTo("127.0.0.1", 0, false);
  ASSERT_TRUE(bound);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const int heldPort = ntohs(local.sin_port);
  hwremote::CPolicyUpdateTCPServer second(commands_, hwremote::PolicyPeerAllowed);
  EXPECT_FALSE(second.Listen("127.0.0.1", heldPort));
  EXPECT_EQ(second.ListenFailure(), "127.0.0.1 port " + std::to_string(heldPort) + " is held by another program");
  EXPECT_EQ(second.Port(), 0);
  ::close(held);
  EXPECT_TRUE(second.Listen("127.0.0.1", heldPort));
  EXPECT_EQ(second.ListenFailure(), "");

  hwremote::CPolicyUpdateTCPServer third(commands_, hwremote::PolicyPeerAllowed);
  EXPECT_FALSE(third.Listen("127.0.0.1", 0));
  EXPECT_EQ(third.ListenFailure(), "127.0.0.1 port 0 is no IPv4 address and port");
  EXPECT_EQ(third.Port(), 0);
}

// The owner of the other end of a connection, read from the system's TCP tables.
TEST(LocalPeerTest, FindsTheOwnerOfThePeersSocket) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(40000);  // 9C40
  ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  sockaddr_in local = peer;
  local.sin_port = htons(1212);  // 04BC
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  using Kind = hwremote::PeerOrigin::Kind;
  const struct {
    const char* name;
    bool ipv6;
    std::string line;
    std::optional<Kind> kind;
    unsigned uid;
  } cases[] = {
      {"its socket", false,
       "   1: 0100007F:9C40 0100007F:04BC 01 00000000:00000000 00:00000000 00000000  1000 0 4242 1", Kind::kLocal,
       1000},
      {"the listener's own end", false,
       "   1: 0100007F:04BC 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0 0 4243 1", std::nullopt, 0},
      {"another port", false,
       "   1: 0100007F:9C41 0100007F:04BC 01 00000000:00000000 00:00000000 00000000  1000 0 4242 1", std::nullopt, 0},
      {"orphaned, its process gone", false,
       "   1: 0100007F:9C40 0100007F:04BC 05 00000000:00000000 00:00000000 00000000     0 0 0 1", Kind::kLocalUnknown,
       0},
      {"an IPv6 socket speaking IPv4", true,
       "   1: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:04BC 01 00000000:00000000 "
       "00:00000000 00000000  1001 0 4244 1",
       Kind::kLocal, 1001},
      {"a line cut short", false, "   1: 0100007F:9C40 0100007F:04BC 01", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<hwremote::PeerOrigin> found =
        hwremote::FindInTcpTable(header + c.line + "\n", c.ipv6, peer, local);
    ASSERT_EQ(found.has_value(), c.kind.has_value());
    if (!found) continue;
    EXPECT_EQ(found->kind, *c.kind);
    EXPECT_EQ(found->uid, c.uid);
  }
}

}  // namespace
