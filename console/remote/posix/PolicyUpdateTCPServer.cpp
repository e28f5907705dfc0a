#include "console/remote/PolicyUpdateTCPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "console/remote/PolicyConnection.h"
#include "console/remote/posix/LocalPeer.h"
#include "platform/debug_output.h"

namespace hwremote {

struct CPolicyUpdateTCPServer::Connection {
  platform::UniqueFd socket;
  std::thread thread;
  std::atomic<bool> done{false};
  ConnectionContext context;
};

namespace {

class SocketChannel : public PolicyChannel {
 public:
  explicit SocketChannel(int socket) : socket_(socket) {}
  long Receive(char* buffer, std::size_t size) override {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kTimedOut;
      pollfd wait{socket_, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (ready < 0 && errno != EINTR) return -1;
      if (ready <= 0) continue;
      const ssize_t got = ::recv(socket_, buffer, size, 0);
      if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
  }
  bool Send(const char* bytes, std::size_t size) override {
    while (size > 0) {
      const ssize_t sent = ::send(socket_, bytes, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }
  void SetDeadline(std::chrono::steady_clock::time_point deadline) override { deadline_ = deadline; }

 private:
  int socket_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace

void WriteJournalLine(std::string_view line) {
  const std::string text(line);
  ::syslog(LOG_DAEMON | LOG_NOTICE, "%s", text.c_str());
}

CPolicyUpdateTCPServer::CPolicyUpdateTCPServer(PolicyCommands& commands, PeerGate gate, ListenerOptions options)
    : commands_(commands), gate_(std::move(gate)), options_(std::move(options)) {}

CPolicyUpdateTCPServer::~CPolicyUpdateTCPServer() { Stop(); }

bool CPolicyUpdateTCPServer::Listen(std::string_view address, int port) {
  const std::string where = std::string(address) + " port " + std::to_string(port);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 1 || port > 65535 || ::inet_pton(AF_INET, std::string(address).c_str(), &local.sin_addr) != 1) {
    listenFailure_ = where + " is no IPv4 address and port";
    platform::OutputDebugString("policy socket creation  failed");
    return false;
  }
  int wake[2] = {-1, -1};
  const bool piped = ::pipe2(wake, O_CLOEXEC) == 0;
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  if (piped) listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!piped || !listener_) {
    listenFailure_ = "no socket for " + where + ": " + std::strerror(errno);
    platform::OutputDebugString("policy socket creation  failed");
    return false;
  }
  // Only to bind again over this program's own closed connections (TIME_WAIT): on Linux it
  // never lets a socket bind beside one that listens.
  const int reuse = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  socklen_t length = sizeof local;
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_.get(), kListenBacklog) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    const int error = errno;
    listenFailure_ = error == EADDRINUSE ? where + " is held by another program"
                                         : where + " cannot be bound: " + std::strerror(error);
    platform::OutputDebugString("Policy bind failed: " + listenFailure_);
    listener_.reset();
    return false;
  }
  listenFailure_.clear();
  port_ = ntohs(local.sin_port);
  return true;
}

void CPolicyUpdateTCPServer::Start() {
  if (!listener_ || acceptThread_.joinable()) return;
  acceptThread_ = std::thread([this] { AcceptClientPolicyProc(); });
}

void CPolicyUpdateTCPServer::Journal(std::string_view peer, const std::string& what) const {
  if (options_.journal) options_.journal("remote management: " + std::string(peer) + ": " + what);
}

std::string CPolicyUpdateTCPServer::Refusal(const sockaddr_in& peer, const sockaddr_in& local,
                                            std::string_view dotted) {
  // First, while the peer's socket is surely still open: who holds it, when it is local.
  const PeerOrigin origin = FindPeerOrigin(peer, local);
  if (origin.kind == PeerOrigin::Kind::kLocalUnknown) return "refused: a socket of this machine with no owner to tell";
  if (origin.kind == PeerOrigin::Kind::kLocal && origin.uid != options_.trustedLocalUid)
    return "refused: a socket of this machine owned by uid " + std::to_string(origin.uid);
  if (!gate_(dotted)) return "refused: not the management server, or remote management is off";
  std::lock_guard<std::mutex> lock(mutex_);
  if (connections_.size() >= options_.limits.connections)
    return "refused: " + std::to_string(connections_.size()) + " connections are served already";
  return {};
}

void CPolicyUpdateTCPServer::AcceptClientPolicyProc() {
  platform::OutputDebugString("AcceptClientPolicyProc called");
  for (;;) {
    pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    platform::UniqueFd socket(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!socket) {
      platform::OutputDebugString("Policy accept failed");
      continue;
    }
    sockaddr_in local{};
    length = sizeof local;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length);
    ReapFinished();
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    if (const std::string refusal = Refusal(peer, local, dotted); !refusal.empty()) {
      platform::OutputDebugString("Policy peer refused: " + std::string(dotted));
      Journal(dotted, refusal);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->socket = std::move(socket);
    connection->context = ConnectionContext{dotted, options_.limits, options_.journal};
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    connections_.push_back(connection);
    connection->thread = std::thread([this, connection] { Serve(connection); });
  }
}

void CPolicyUpdateTCPServer::Serve(const std::shared_ptr<Connection>& connection) {
  SocketChannel channel(connection->socket.get());
  DeployPolicyThreadProc(channel, commands_, connection->context);
  // The peer sees the end now; the descriptor is released when the thread is joined, so
  // a stop never touches a number the system has handed out again.
  ::shutdown(connection->socket.get(), SHUT_RDWR);
  connection->done = true;
}

std::size_t CPolicyUpdateTCPServer::ServedConnections() {
  ReapFinished();
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

void CPolicyUpdateTCPServer::ReapFinished() {
  std::list<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& connection : finished) {
    connection->thread.join();
    connection->socket.reset();
  }
}

void CPolicyUpdateTCPServer::Stop() {
  if (wakeWrite_) {
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_.get(), &wake, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    all.swap(connections_);
  }
  for (const auto& connection : all) ::shutdown(connection->socket.get(), SHUT_RDWR);
  for (const auto& connection : all) {
    connection->thread.join();
    connection->socket.reset();
  }
  listener_.reset();
  wakeRead_.reset();
  wakeWrite_.reset();
}

}  // namespace hwremote
