#include "drivers/qdtis/posix/TisControlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace qdtis {

TisControlClient::~TisControlClient() { Close(); }

bool TisControlClient::Connect(const std::string& path) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  fd_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd_) return false;
  if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  return true;
}

void TisControlClient::Close() { fd_.reset(); }

NTSTATUS TisControlClient::Call(std::uint32_t code, const void* in, std::size_t inSize, void* out, std::size_t outSize,
                                std::size_t* returned, int (*fds)[3]) {
  if (returned) *returned = 0;
  if (!fd_) return STATUS_UNSUCCESSFUL;
  std::vector<std::uint8_t> packet(sizeof(TisWireRequest) + inSize);
  const TisWireRequest request{code, static_cast<std::uint32_t>(outSize)};
  std::memcpy(packet.data(), &request, sizeof request);
  if (inSize) std::memcpy(packet.data() + sizeof request, in, inSize);
  if (::send(fd_.get(), packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
    return STATUS_UNSUCCESSFUL;

  std::uint8_t answer[sizeof(TisWireAnswer) + kMaxControlOutput];
  iovec io{answer, sizeof answer};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd_.get(), &message, MSG_CMSG_CLOEXEC);
  // Owned from the moment they arrive: what the caller does not take is closed.
  platform::UniqueFd received[3];
  int count = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      platform::UniqueFd owned(fd);
      if (count < 3) received[count++] = std::move(owned);
    }
  }
  if (fds) {
    for (int i = 0; i < 3; ++i) (*fds)[i] = received[i].release();
  }
  if (got < static_cast<ssize_t>(sizeof(TisWireAnswer))) return STATUS_UNSUCCESSFUL;
  TisWireAnswer head;
  std::memcpy(&head, answer, sizeof head);
  const std::size_t length =
      std::min<std::size_t>({head.OutputLength, static_cast<std::size_t>(got) - sizeof head, outSize});
  if (out && length) std::memcpy(out, answer + sizeof head, length);
  if (returned) *returned = length;
  return head.Status;
}

}  // namespace qdtis
