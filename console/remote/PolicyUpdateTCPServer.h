// The remote-management listener: accepts the management server's connections and
// serves each on its own thread. Stopping it (or destroying it) closes the listening
// socket and every connection and joins their threads.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "console/remote/PolicyCommands.h"

namespace hwremote {

inline constexpr int kPolicyPort = 1212;

class CPolicyUpdateTCPServer {
 public:
  // Whether a connection from a dotted IPv4 address is served; asked at each accept.
  using PeerGate = std::function<bool(std::string_view peerAddress)>;

  CPolicyUpdateTCPServer(PolicyCommands& commands, PeerGate gate);
  ~CPolicyUpdateTCPServer();
  CPolicyUpdateTCPServer(const CPolicyUpdateTCPServer&) = delete;
  CPolicyUpdateTCPServer& operator=(const CPolicyUpdateTCPServer&) = delete;

  // Binds and listens (port 0: a free one, for tests); false, with a debugger line, when
  // the socket cannot be made or bound.
  bool Listen(std::string_view address = "0.0.0.0", int port = kPolicyPort);
  // The bound port; 0 before Listen succeeded.
  int Port() const { return port_; }
  // Starts the accept thread; Listen must have succeeded.
  void Start();
  // Ends the accept loop and every connection, and joins them. Connections blocked in
  // an alert end when the alert returns.
  void Stop();

 private:
  struct Connection;
  void AcceptClientPolicyProc();
  void Serve(const std::shared_ptr<Connection>& connection);
  void ReapFinished();

  PolicyCommands& commands_;
  PeerGate gate_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<std::shared_ptr<Connection>> connections_;
};

}  // namespace hwremote
