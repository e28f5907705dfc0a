#include "bench/BareListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

BareListener::BareListener(const std::string& folder) {
  group_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (group_ < 0) return;
  if (fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
    close(group_);
    group_ = -1;
    return;
  }
  thread_ = std::thread([this] {
    alignas(fanotify_event_metadata) char buffer[8192];
    while (!stop_) {
      pollfd fds{group_, POLLIN, 0};
      if (poll(&fds, 1, 50) <= 0) continue;
      ssize_t length = read(group_, buffer, sizeof buffer);
      for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(m, length);
           m = FAN_EVENT_NEXT(m, length)) {
        const fanotify_response response{m->fd, FAN_ALLOW};
        (void)!write(group_, &response, sizeof response);
        close(m->fd);
      }
    }
  });
}

BareListener::~BareListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (group_ >= 0) close(group_);
}
