// How the permission readers are shared among the users whose events wait, how the room
// for waiting events is kept, and how an event not judged in time is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/qdapifsm/posix/ApPermissionDeadlines.h"
#include "drivers/qdapifsm/posix/ApReaderShares.h"
#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "platform/testkit/WaitUntil.h"

namespace qdapifsm::testing {
namespace {

constexpr std::int64_t kWait = 1000;

// Events by the order they were put (their "descriptor"), each with a flight of its own.
class Events {
 public:
  Events() : deadlines_(clock_, [this](int fd, bool allow) { answers_[fd] = allow; }) {}

  ApWaitingEvent Make(std::uint32_t user) {
    const int number = next_++;
    return ApWaitingEvent{user, 100 + number, 0, nullptr, deadlines_.Add(number, kWait, false, user)};
  }
  ApPermissionDeadlines& Deadlines() { return deadlines_; }
  std::map<int, bool>& Answers() { return answers_; }

 private:
  ManualClock clock_;
  std::map<int, bool> answers_;
  ApPermissionDeadlines deadlines_;
  int next_ = 0;
};

ApReaderShares SharesOf(Events& events, int readers, std::size_t room = 100) {
  return ApReaderShares(readers, room,
                        [&events](const ApWaitingEvent& event) { return events.Deadlines().Answered(event.flight); });
}

// Runs a script of steps, each a letter and a user: "p7" puts an event of user 7, "d7"
// says a reader is done with one of user 7's, "t7" takes the next event, which must be
// the oldest waiting of user 7, and "t-" takes nothing.
void RunScript(int readers, const std::string& script) {
  Events events;
  ApReaderShares shares = SharesOf(events, readers);
  std::map<std::uint32_t, std::vector<int>> waiting;  // per user, its events in order
  std::istringstream steps(script);
  for (std::string step; steps >> step;) {
    const char what = step[0];
    const std::string rest = step.substr(1);
    if (what == 'p') {
      ApWaitingEvent event = events.Make(static_cast<std::uint32_t>(std::stoul(rest)));
      waiting[event.user].push_back(event.flight->fd);
      EXPECT_FALSE(shares.Put(std::move(event)).has_value()) << step;
    } else if (what == 'd') {
      shares.Done(static_cast<std::uint32_t>(std::stoul(rest)));
    } else if (rest == "-") {
      const std::optional<ApWaitingEvent> taken = shares.Take();
      EXPECT_FALSE(taken.has_value()) << script << ": at " << step << " took one of user " << taken->user;
    } else {
      const auto user = static_cast<std::uint32_t>(std::stoul(rest));
      const std::optional<ApWaitingEvent> taken = shares.Take();
      ASSERT_TRUE(taken.has_value()) << script << ": at " << step << " took none";
      ASSERT_EQ(taken->user, user) << script << ": at " << step;
      EXPECT_EQ(taken->flight->fd, waiting[user].front()) << script << ": at " << step << " not the oldest";
      waiting[user].erase(waiting[user].begin());
    }
  }
}

TEST(ReaderSharesTest, NoUserHoldsEveryReader) {
  struct Case {
    const char* what;
    int readers;
    const char* script;
  };
  const Case cases[] = {
      {"one user flooding leaves one reader free for another", 3, "p1 p1 p1 p1 p1 t1 t1 t- p2 t2 t- d1 t1 t-"},
      {"a user with none waiting leaves the readers unused", 3, "p1 p1 p1 t1 t1 t- d1 d1 t1 t-"},
      {"root is a user like another: a user's flood does not starve it", 3,
       "p1000 p1000 p1000 p1000 t1000 t1000 p0 t0 t- d1000 t1000 t-"},
      {"and root's flood does not starve a user", 4, "p0 p0 p0 p0 p0 t0 t0 t0 t- p1000 t1000"},
      {"the user with the fewest being judged goes first", 4, "p1 p1 p1 p2 p2 t1 t2 t1 t2 t1 t- d2 t-"},
      {"among equals, the oldest waiting event", 4, "p2 p1 p3 t2 t1 t3 p3 p1 t3 t1"},
      {"three users each get a turn before any gets a second", 8,
       "p1 p1 p1 p2 p2 p2 p3 p3 p3 t1 t2 t3 t1 t2 t3 t1 t2 t3 t-"},
      {"a single reader: each user may take one", 1, "p1 p1 t1 t- p2 t2 t- d1 t1"},
      {"a done for a user with none judged changes nothing", 3, "d5 p5 p5 p5 t5 t5 t- d6 t-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunScript(c.readers, c.script);
  }
}

TEST(ReaderSharesTest, AFullRoomRefusesTheNewestOfTheUserWithTheMostWaiting) {
  Events events;
  ApReaderShares shares = SharesOf(events, 8, 3);
  EXPECT_FALSE(shares.Put(events.Make(1)));  // 0
  EXPECT_FALSE(shares.Put(events.Make(1)));  // 1
  EXPECT_FALSE(shares.Put(events.Make(2)));  // 2
  // Its own user has the most waiting: the new event gives way itself.
  std::optional<ApWaitingEvent> givesWay = shares.Put(events.Make(1));  // 3
  ASSERT_TRUE(givesWay);
  EXPECT_EQ(givesWay->flight->fd, 3);
  // Another user's event takes the place of the newest of the one with the most.
  givesWay = shares.Put(events.Make(3));  // 4
  ASSERT_TRUE(givesWay);
  EXPECT_EQ(givesWay->flight->fd, 1);
  EXPECT_EQ(shares.Waiting(), 3u);
  // One each now: whoever comes next gives way, whatever its user.
  givesWay = shares.Put(events.Make(4));  // 5
  ASSERT_TRUE(givesWay);
  EXPECT_EQ(givesWay->flight->fd, 5);
  std::vector<int> taken;
  while (std::optional<ApWaitingEvent> event = shares.Take()) taken.push_back(event->flight->fd);
  EXPECT_EQ(taken, (std::vector<int>{0, 2, 4}));
}

TEST(ReaderSharesTest, EventsAnsweredWhileTheyWaitLeaveTheirQueueAndItsRoom) {
  Events events;
  ApReaderShares shares = SharesOf(events, 3, 2);
  ApWaitingEvent first = events.Make(1);
  const ApPermissionDeadlines::FlightPtr refused = first.flight;
  EXPECT_FALSE(shares.Put(std::move(first)));
  EXPECT_FALSE(shares.Put(events.Make(1)));
  // Its deadline answered it meanwhile.
  EXPECT_TRUE(events.Deadlines().Answer(refused, false));
  EXPECT_EQ(shares.Waiting(), 1u);
  EXPECT_FALSE(shares.Put(events.Make(2))) << "the answered one's room is free again";
  const std::optional<ApWaitingEvent> next = shares.Take();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->flight->fd, 1);
  EXPECT_EQ(shares.TakeAll().size(), 1u);
  EXPECT_EQ(shares.Waiting(), 0u);
}

TEST(ReaderSharesTest, TheIntakeWaitsWhileAReaderPollsAndEndsAtStop) {
  Events events;
  ApReaderShares shares = SharesOf(events, 2);
  shares.Start();
  shares.Polling(true);
  std::promise<void> began;
  auto intake = std::async(std::launch::async, [&] {
    began.set_value();
    return shares.WaitUntilNonePolling();
  });
  began.get_future().wait();
  EXPECT_EQ(intake.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  shares.Polling(false);
  EXPECT_TRUE(intake.get()) << "no reader polls";
  shares.Polling(true);
  intake = std::async(std::launch::async, [&] { return shares.WaitUntilNonePolling(); });
  shares.Stop();
  EXPECT_FALSE(intake.get());
}

// At its deadline an event is refused, an open as a program start, and its user and name
// are told; a verdict allowing it that comes later refuses it all the same.
TEST(PermissionDeadlinesTest, WhatIsNotJudgedInTimeIsRefusedForItsUser) {
  ManualClock clock;
  std::mutex mutex;
  std::map<int, bool> answers;
  std::vector<std::string> told;
  ApPermissionDeadlines deadlines(
      clock,
      [&](int fd, bool allow) {
        std::lock_guard lock(mutex);
        answers[fd] = allow;
      },
      [&](const ApPermissionDeadlines::Flight& flight) {
        std::lock_guard lock(mutex);
        told.push_back(flight.name + (flight.start ? " start" : " open") + " of " +
                       (flight.user ? std::to_string(*flight.user) : std::string("?")));
      });
  deadlines.Start();
  const auto open = deadlines.Add(1, kWait, false, 1000u);
  const auto start = deadlines.Add(2, kWait, true, 0u);
  const auto unknown = deadlines.Add(3, kWait, false);
  const auto late = deadlines.Add(4, kWait, false, 1001u);
  const auto inTime = deadlines.Add(5, kWait, false, 1002u);
  deadlines.Name(open, "/home/u/big.iso");
  deadlines.Name(start, "/usr/bin/true");
  EXPECT_TRUE(deadlines.Answer(inTime, true));
  ASSERT_TRUE(clock.Settle());
  clock.Advance(kWait - 1);
  ASSERT_TRUE(clock.Settle());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, (std::map<int, bool>{{5, true}})) << "nothing before the deadline";
  }
  // The deadline thread and a late verdict race for the fourth: refused either way.
  clock.Advance(1);
  deadlines.Answer(late, true);
  ASSERT_TRUE(hwtest::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return answers.size() == 5;
  }));
  deadlines.Stop();
  EXPECT_EQ(answers, (std::map<int, bool>{{1, false}, {2, false}, {3, false}, {4, false}, {5, true}}));
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{" open of 1001", " open of ?", "/home/u/big.iso open of 1000",
                                            "/usr/bin/true start of 0"}));
  EXPECT_TRUE(deadlines.Answered(open));
}

}  // namespace
}  // namespace qdapifsm::testing
