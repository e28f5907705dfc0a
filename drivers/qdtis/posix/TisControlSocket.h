// The control device's socket: each connection is one open handle of the device, served
// by its own thread, so a thread lent for delivery (RELEASE_SLOT) blocks only its own.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/qdtis/TisDriver.h"
#include "platform/posix/unique_fd.h"

namespace qdtis {

class TisControlSocket {
 public:
  explicit TisControlSocket(TisDriver& driver);
  ~TisControlSocket();

  // Listens at path, mode 0600 (a stale socket there is replaced; anything else is left alone).
  bool Start(const std::string& path);
  void Stop();

 private:
  struct Client {
    platform::UniqueFd fd;
    std::thread thread;
    bool done = false;
  };
  void AcceptLoop();
  void Serve(Client* client);
  void Reap();

  TisDriver& driver_;
  std::string path_;
  platform::UniqueFd listenFd_;
  // A byte written to the pipe ends the accepting thread.
  platform::UniqueFd wakeRead_;
  platform::UniqueFd wakeWrite_;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<Client> clients_;
  int open_ = 0;
};

}  // namespace qdtis
