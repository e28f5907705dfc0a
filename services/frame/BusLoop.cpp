#include "services/frame/BusLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sdbus-c++/IConnection.h>
#include <stdexcept>

namespace svcframe {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

constexpr int kIdleCheckMs = 250;

}  // namespace

void BusLoop::BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

BusLoop::BusLoop(sdbus::IConnection& connection) : connection_(connection) {
  wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const sigset_t set = StopSignals();
  signalFd_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!wakeFd_ || !signalFd_) throw std::runtime_error("the service loop could not make its descriptors");
}

BusLoop::~BusLoop() = default;

void BusLoop::Post(std::function<void()> task) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasEmpty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // The loop drains the queue until it finds it empty, so only the first task of a batch
  // needs to wake it: a scan posting an event per file then costs no system call per event.
  if (wasEmpty) Wake();
}

void BusLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  Wake();
}

void BusLoop::SetIdleExit(std::function<bool()> idle, std::chrono::milliseconds delay) {
  idle_ = std::move(idle);
  idleDelay_ = delay;
}

void BusLoop::Wake() {
  const uint64_t one = 1;
  // A full counter already wakes the loop; nothing is lost.
  [[maybe_unused]] ssize_t written = write(wakeFd_.get(), &one, sizeof one);
}

bool BusLoop::RunPosted() {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t got = read(wakeFd_.get(), &count, sizeof count);
  std::deque<std::function<void()>> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_) return false;
      if (tasks_.empty()) return true;
      batch.swap(tasks_);
    }
    // Taken in batches: posting threads never wait on a lock held while a task runs.
    while (!batch.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) return false;
      }
      std::function<void()> task = std::move(batch.front());
      batch.pop_front();
      task();
    }
  }
}

BusLoop::Exit BusLoop::Run() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> idleSince;
  for (;;) {
    while (connection_.processPendingRequest()) {
    }
    if (!RunPosted()) return Exit::kQuit;
    if (idle_) {
      if (!idle_()) {
        idleSince.reset();
      } else if (!idleSince) {
        idleSince = Clock::now();
      } else if (Clock::now() - *idleSince >= idleDelay_) {
        return Exit::kIdle;
      }
    }
    const sdbus::IConnection::PollData bus = connection_.getEventLoopPollData();
    int timeout = bus.getPollTimeout();
    if (idle_ && (timeout < 0 || timeout > kIdleCheckMs)) timeout = kIdleCheckMs;
    pollfd fds[3] = {{bus.fd, bus.events, 0}, {wakeFd_.get(), POLLIN, 0}, {signalFd_.get(), POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) return Exit::kQuit;
    if (fds[2].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] ssize_t got = read(signalFd_.get(), &info, sizeof info);
      return Exit::kStopSignal;
    }
  }
}

}  // namespace svcframe
