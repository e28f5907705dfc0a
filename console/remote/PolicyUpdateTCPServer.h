// The remote-management listener: accepts the management server's connections and
// serves each on its own thread, a few at a time. Stopping it (or destroying it) closes
// the listening socket and every connection and joins their threads.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "console/remote/PolicyCommands.h"
#include "console/remote/PolicyConnection.h"
#include "console/remote/RemoteLimits.h"
#include "platform/posix/unique_fd.h"

namespace hwremote {

inline constexpr int kPolicyPort = 1212;

// Writes a line to the system journal.
void WriteJournalLine(std::string_view line);

struct ListenerOptions {
  ConnectionLimits limits;
  // A connection from this machine is served only from a socket this user owns: any
  // other local user could otherwise speak for the management server.
  unsigned trustedLocalUid = 0;
  JournalSink journal = &WriteJournalLine;
};

class CPolicyUpdateTCPServer {
 public:
  // Whether a connection from a dotted IPv4 address is served; asked at each accept.
  using PeerGate = std::function<bool(std::string_view peerAddress)>;

  CPolicyUpdateTCPServer(PolicyCommands& commands, PeerGate gate, ListenerOptions options = {});
  ~CPolicyUpdateTCPServer();
  CPolicyUpdateTCPServer(const CPolicyUpdateTCPServer&) = delete;
  CPolicyUpdateTCPServer& operator=(const CPolicyUpdateTCPServer&) = delete;

  // Binds the one address and port given (1 to 65535) and listens; false, with a debugger
  // line and ListenFailure, when the socket cannot be made or bound. A port another socket
  // holds is a failure: the socket shares its port with nobody (no SO_REUSEPORT), so no
  // other process can receive the server's commands beside it.
  [[nodiscard]] bool Listen(std::string_view address, int port = kPolicyPort);
  // Why the last Listen failed, as a sentence; empty after a success.
  const std::string& ListenFailure() const { return listenFailure_; }
  // The bound port; 0 before Listen succeeded.
  int Port() const { return port_; }
  // Starts the accept thread; Listen must have succeeded.
  void Start();
  // Ends the accept loop and every connection, and joins them. Connections blocked in
  // an alert end when the alert returns.
  void Stop();
  // Connections being served now.
  std::size_t ServedConnections();

 private:
  struct Connection;
  void AcceptClientPolicyProc();
  // Why an accepted connection is not served; empty when it is.
  std::string Refusal(const sockaddr_in& peer, const sockaddr_in& local, std::string_view dotted);
  void Serve(const std::shared_ptr<Connection>& connection);
  void ReapFinished();
  void Journal(std::string_view peer, const std::string& what) const;

  PolicyCommands& commands_;
  PeerGate gate_;
  ListenerOptions options_;
  platform::UniqueFd listener_;
  platform::UniqueFd wakeRead_;
  platform::UniqueFd wakeWrite_;
  int port_ = 0;
  std::string listenFailure_;
  std::thread acceptThread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<std::shared_ptr<Connection>> connections_;
};

}  // namespace hwremote
