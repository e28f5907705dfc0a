#include "platform/process_events.h"

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/host_error.h"

namespace platform {

namespace {

bool SendListen(int fd, bool listen) {
  alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(request);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
  header->nlmsg_type = NLMSG_DONE;
  header->nlmsg_pid = static_cast<__u32>(getpid());
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(proc_cn_mcast_op);
  const proc_cn_mcast_op op = listen ? PROC_CN_MCAST_LISTEN : PROC_CN_MCAST_IGNORE;
  std::memcpy(message->data, &op, sizeof op);
  return send(fd, request, header->nlmsg_len, 0) == static_cast<ssize_t>(header->nlmsg_len);
}

}  // namespace

HostProcessEvents::~HostProcessEvents() { Stop(); }

bool HostProcessEvents::Start(Handler handler) {
  handler_ = std::move(handler);
  socket_ = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
  if (socket_ < 0) {
    FailFromErrno(errno);
    return false;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  address.nl_pid = 0;  // the kernel picks a unique one
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !SendListen(socket_, true) ||
      pipe2(wakeFd_, O_CLOEXEC) != 0) {
    FailFromErrno(errno);
    close(socket_);
    socket_ = -1;
    return false;
  }
  thread_ = std::thread(&HostProcessEvents::Loop, this);
  return true;
}

void HostProcessEvents::Stop() {
  if (socket_ < 0) return;
  const char byte = 0;
  (void)!write(wakeFd_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  SendListen(socket_, false);
  close(socket_);
  close(wakeFd_[0]);
  close(wakeFd_[1]);
  socket_ = -1;
}

void HostProcessEvents::Loop() {
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) continue;  // an overrun (ENOBUFS) loses events; later ones still come
    auto remaining = static_cast<int>(got);
    // The kernel's macros compare the header's unsigned length with an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
      if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP) continue;
      const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)) || message->len < sizeof(proc_event)) {
        continue;
      }
      proc_event event;
      std::memcpy(&event, message->data, sizeof event);
      HostProcessEvent out;
      switch (event.what) {
        case proc_event::PROC_EVENT_FORK:
          if (event.event_data.fork.child_pid != event.event_data.fork.child_tgid) continue;
          out = {HostProcessEvent::Fork, static_cast<DWORD>(event.event_data.fork.child_tgid),
                 static_cast<DWORD>(event.event_data.fork.parent_tgid)};
          break;
        case proc_event::PROC_EVENT_EXEC:
          out = {HostProcessEvent::Exec, static_cast<DWORD>(event.event_data.exec.process_tgid), 0};
          break;
        case proc_event::PROC_EVENT_EXIT:
          if (event.event_data.exit.process_pid != event.event_data.exit.process_tgid) continue;
          out = {HostProcessEvent::Exit, static_cast<DWORD>(event.event_data.exit.process_tgid), 0};
          break;
        default: continue;
      }
      handler_(out);
    }
  }
}

}  // namespace platform
