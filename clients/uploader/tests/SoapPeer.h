// The reporting service's stand-in (soap_peer.py) for one test: started on loopback in
// a mode, asked for what it received, stopped at the end.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct PeerElement {
  int depth;
  std::string tag;  // "{namespace}local"
  bool nil;
  std::string text;
};

struct PeerRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  bool parsed = false;
  std::vector<PeerElement> elements;  // depth first, as the peer's parser reads the body
  std::string body;

  // The value of a header (name without regard to case); empty when absent.
  std::string Header(std::string_view name) const;
};

class SoapPeer {
 public:
  // Modes: "true", "false", "fault", "http500", "garbage", "silent".
  explicit SoapPeer(std::string_view mode);
  ~SoapPeer();
  SoapPeer(const SoapPeer&) = delete;
  SoapPeer& operator=(const SoapPeer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", the Server attribute that names it.
  std::string Server() const;
  std::vector<PeerRequest> Requests() const;
  // Ends the peer: its port then refuses connections.
  void Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string recordDir_;
};
