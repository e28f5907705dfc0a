// Test peers on loopback: a python3 server script that prints its port and ends when its
// standard input closes; the pyftpdlib FTP server of the update tests, and a slow one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class LoopbackPeer {
 public:
  // Runs /usr/bin/python3 script arguments...; throws when it prints no port.
  LoopbackPeer(const std::string& script, const std::vector<std::string>& arguments);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

// An anonymous FTP server (python3-pyftpdlib) serving a folder.
class FtpPeer {
 public:
  // Serves root; the commands it receives are kept in a log beside it.
  explicit FtpPeer(const std::string& root);
  int Port() const { return peer_.Port(); }
  // Every command line received so far.
  std::vector<std::string> Commands() const;

 private:
  static std::string FreshLog(const std::string& root);
  std::string log_;
  LoopbackPeer peer_;
};

// An FTP server (slow_ftp_peer.py) that sends one file of root slowly, as mode says:
// "drip:SECONDS", "stall:BYTES" or "steady:RATE".
class SlowFtpPeer {
 public:
  SlowFtpPeer(const std::string& root, const std::string& slowPath, const std::string& mode)
      : peer_(SLOW_FTP_PEER_SCRIPT, {root, slowPath, mode}) {}
  int Port() const { return peer_.Port(); }

 private:
  LoopbackPeer peer_;
};

// A loopback port that nothing listens on.
int ClosedPort();
