// The permission events the kernel holds an opener for, each answered exactly once: by
// the thread that decides it, or here when its deadline passes first: the open or program
// start is then refused (and told, with its user), as nothing is read or run unjudged. A
// client that decides in the reader's own thread cannot be cut short, so the wait the
// driver promises is kept here. An event held for a prompt waits for the prompt instead.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "drivers/qdapifsm/ApClock.h"

namespace qdapifsm {

class ApPermissionDeadlines {
 public:
  struct Flight {
    int fd = -1;
    std::int64_t deadlineMs = 0;
    bool start = false;                 // a program start, else an open
    std::string name;                   // for the line of a refusal
    std::optional<std::uint32_t> user;  // of the process that caused it
    bool answered = false;
    bool held = false;
  };
  using FlightPtr = std::shared_ptr<Flight>;
  // Gives the kernel its answer for one event's descriptor.
  using Respond = std::function<void(int fd, bool allow)>;
  // Told of an event refused at its deadline (its name "" when not known).
  using Refused = std::function<void(const Flight& flight)>;

  ApPermissionDeadlines(ApClock& clock, Respond respond, Refused refused = nullptr);
  ~ApPermissionDeadlines();
  ApPermissionDeadlines(const ApPermissionDeadlines&) = delete;
  ApPermissionDeadlines& operator=(const ApPermissionDeadlines&) = delete;

  void Start();
  // Events still held are not answered here: their readers answer them.
  void Stop();

  // Every event gets the same wait, so the list stays in deadline order.
  FlightPtr Add(int fd, std::int64_t waitMs, bool start = false, std::optional<std::uint32_t> user = std::nullopt);
  // The name the event's line gives, once it is known.
  void Name(const FlightPtr& flight, std::string name);
  // The event's verdict; false (and nothing sent) when the deadline answered it already.
  // A verdict allowing it that comes past its deadline refuses it all the same. Afterwards the deadline
  // never touches the descriptor, which may then be closed.
  bool Answer(const FlightPtr& flight, bool allow);
  // The event waits for a prompt from now on: its deadline no longer applies.
  void Hold(const FlightPtr& flight);
  // Whether the event was answered (by its verdict or its deadline).
  bool Answered(const FlightPtr& flight);

 private:
  void Loop();

  ApClock& clock_;
  Respond respond_;
  Refused refused_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<FlightPtr> flights_;
  bool idle_ = false;  // the thread waits for the first event, not for a deadline
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qdapifsm
