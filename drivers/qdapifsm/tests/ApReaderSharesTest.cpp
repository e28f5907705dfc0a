// How the permission readers are shared among the users whose events wait, how stand-ins
// take the place of readers slow on one event, how the room for waiting events is kept,
// and how an event not judged in time is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/qdapifsm/ApLimits.h"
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
  ManualClock& Clock() { return clock_; }
  std::map<int, bool>& Answers() { return answers_; }

 private:
  ManualClock clock_;
  std::map<int, bool> answers_;
  ApPermissionDeadlines deadlines_;
  int next_ = 0;
};

// Stops the shares as a case ends, so that a wait of theirs on another thread ends too.
struct StopsAtEnd {
  ApReaderShares& shares;
  ~StopsAtEnd() { shares.Stop(); }
};

// Until a wait on the clock has begun and looked at the time it shows.
[[nodiscard]] bool WaitsOnTheClock(ManualClock& clock) {
  return hwtest::WaitUntil([&] { return clock.Waiters() > 0; }) && clock.Settle();
}

ApReaderShares SharesOf(Events& events, int readers, std::size_t room = 100) {
  return ApReaderShares(events.Clock(), readers, kMostReaders, room,
                        [&events](const ApWaitingEvent& event) { return events.Deadlines().Answered(event.flight); });
}

// Runs a script of steps, each a letter and a user: "p7" puts an event of user 7, "d7"
// says the reader that took the first of user 7's being judged is done with it, "t7" takes
// the next event with the first reader free, which must be the oldest waiting of user 7,
// and "t-" takes nothing.
void RunScript(int readers, const std::string& script) {
  Events events;
  ApReaderShares shares = SharesOf(events, readers);
  std::map<std::uint32_t, std::vector<int>> waiting;   // per user, its events in order
  std::vector<std::pair<int, std::uint32_t>> judging;  // reader and user, by the order they were taken
  const auto freeReader = [&] {
    int reader = 0;
    while (std::any_of(judging.begin(), judging.end(), [&](const auto& taken) { return taken.first == reader; }))
      ++reader;
    return reader;
  };
  std::istringstream steps(script);
  for (std::string step; steps >> step;) {
    const char what = step[0];
    const std::string rest = step.substr(1);
    if (what == 'p') {
      ApWaitingEvent event = events.Make(static_cast<std::uint32_t>(std::stoul(rest)));
      waiting[event.user].push_back(event.flight->fd);
      EXPECT_FALSE(shares.Put(std::move(event)).has_value()) << step;
    } else if (what == 'd') {
      const auto user = static_cast<std::uint32_t>(std::stoul(rest));
      const auto it =
          std::find_if(judging.begin(), judging.end(), [&](const auto& taken) { return taken.second == user; });
      // None of the user's: a reader judging nothing says it is done.
      shares.Done(it == judging.end() ? freeReader() : it->first);
      if (it != judging.end()) judging.erase(it);
    } else if (rest == "-") {
      const std::optional<ApWaitingEvent> taken = shares.Take(freeReader());
      EXPECT_FALSE(taken.has_value()) << script << ": at " << step << " took one of user " << taken->user;
    } else {
      const auto user = static_cast<std::uint32_t>(std::stoul(rest));
      const int reader = freeReader();
      const std::optional<ApWaitingEvent> taken = shares.Take(reader);
      ASSERT_TRUE(taken.has_value()) << script << ": at " << step << " took none";
      ASSERT_EQ(taken->user, user) << script << ": at " << step;
      EXPECT_EQ(taken->flight->fd, waiting[user].front()) << script << ": at " << step << " not the oldest";
      waiting[user].erase(waiting[user].begin());
      judging.emplace_back(reader, user);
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

// Two users' slow events hold every reader between them: once their step has passed they
// no longer count, and a third user's event gets a stand-in. A user past its share gets
// none, however slow its events.
TEST(ReaderSharesTest, ReadersSlowOnOneEventMakeWayForAStandIn) {
  Events events;
  ApReaderShares shares = SharesOf(events, kLiveReaders);
  shares.Start();
  const int share = shares.Share();
  for (int i = 0; i <= share; ++i) EXPECT_FALSE(shares.Put(events.Make(1)));
  for (int reader = 0; reader < share; ++reader) ASSERT_EQ(shares.Take(reader)->user, 1u);
  EXPECT_FALSE(shares.Put(events.Make(2)));
  ASSERT_EQ(shares.Take(share)->user, 2u);
  EXPECT_FALSE(shares.Put(events.Make(3)));
  EXPECT_FALSE(shares.StandIn()) << "the readers count while their step lasts";
  auto needed = std::async(std::launch::async, [&] { return shares.WaitUntilStandInNeeded(); });
  const StopsAtEnd stops{shares};
  events.Clock().Advance(kReaderStepMs - 1);
  ASSERT_TRUE(WaitsOnTheClock(events.Clock()));
  EXPECT_EQ(needed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(shares.StandIn());
  events.Clock().Advance(1);
  EXPECT_TRUE(needed.get()) << "woken when the first step ends";
  const std::optional<int> place = shares.StandIn();
  ASSERT_EQ(place, kLiveReaders);
  EXPECT_FALSE(shares.StandIn()) << "one free reader for the one event";
  std::optional<ApWaitingEvent> taken = shares.Take(*place);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->user, 3u);
  // The first user's last event waits for a reader of its share, slow or not.
  events.Clock().Advance(kReaderStepMs);
  EXPECT_FALSE(shares.StandIn()) << "a user past its share never grows the pool";
  EXPECT_EQ(shares.Waiting(), 1u);
  // The second user is under its share: its next event gets a stand-in of its own.
  EXPECT_FALSE(shares.Put(events.Make(2)));
  ASSERT_EQ(shares.StandIn(), kLiveReaders + 1);
  taken = shares.Take(kLiveReaders + 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->user, 2u);
  // A reader of the first user done takes its waiting event itself: no stand-in for it.
  shares.Done(0);
  EXPECT_FALSE(shares.StandIn());
  taken = shares.Take(0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->user, 1u);
  needed = std::async(std::launch::async, [&] { return shares.WaitUntilStandInNeeded(); });
  shares.Stop();
  EXPECT_FALSE(needed.get());
}

// Every reader slow and nothing to take: no step ends, until the readers take events again.
// Then the step of those is waited for, and a stand-in started when it ends.
TEST(ReaderSharesTest, TheStepsOfEventsTakenWhileNoneWasWaitedForAreWaitedFor) {
  Events events;
  ApReaderShares shares = SharesOf(events, 2);
  shares.Start();
  const auto takeBoth = [&] {
    EXPECT_FALSE(shares.Put(events.Make(1)));
    EXPECT_FALSE(shares.Put(events.Make(2)));
    ASSERT_EQ(shares.Take(0)->user, 1u);
    ASSERT_EQ(shares.Take(1)->user, 2u);
  };
  takeBoth();
  auto needed = std::async(std::launch::async, [&] { return shares.WaitUntilStandInNeeded(); });
  const StopsAtEnd stops{shares};
  ASSERT_TRUE(WaitsOnTheClock(events.Clock()));
  events.Clock().Advance(kReaderStepMs);
  ASSERT_TRUE(hwtest::WaitUntil([&] { return events.Clock().Waiters() == 0; })) << "no step left to wait for";
  shares.Done(0);
  shares.Done(1);
  takeBoth();
  EXPECT_FALSE(shares.Put(events.Make(3)));
  EXPECT_FALSE(shares.StandIn()) << "both readers count while their new step lasts";
  events.Clock().Advance(kReaderStepMs);
  ASSERT_EQ(needed.wait_for(hwtest::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(needed.get());
  EXPECT_EQ(shares.StandIn(), 2);
}

// However many users' slow events wait, the threads stop at the most readers; a reader done
// takes what waits.
TEST(ReaderSharesTest, StandInsAreBoundedWhateverManyUsersWait) {
  Events events;
  ApReaderShares shares = SharesOf(events, kLiveReaders);
  int reader = 0;
  for (std::uint32_t user = 1; reader < kMostReaders; ++user) {
    for (int i = 0; i < shares.Share() && reader < kMostReaders; ++i, ++reader) {
      EXPECT_FALSE(shares.Put(events.Make(user)));
      if (reader >= kLiveReaders) {
        ASSERT_EQ(shares.StandIn(), reader);
      }
      const std::optional<ApWaitingEvent> taken = shares.Take(reader);
      ASSERT_TRUE(taken);
      ASSERT_EQ(taken->user, user);
      events.Clock().Advance(kReaderStepMs);
    }
  }
  EXPECT_FALSE(shares.Put(events.Make(1000)));
  events.Clock().Advance(kReaderStepMs);
  EXPECT_FALSE(shares.StandIn()) << "no more than the most readers";
  shares.Done(kMostReaders - 1);
  EXPECT_FALSE(shares.StandIn());
  const std::optional<ApWaitingEvent> taken = shares.Take(kMostReaders - 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->user, 1000u);
}

// A stand-in with nothing to take waits for what comes; it ends when idle a while, or when
// the readers it stood in for count again, and at Stop.
TEST(ReaderSharesTest, AStandInEndsWhenIdleOrThePoolIsBackToItsSize) {
  Events events;
  ApReaderShares shares = SharesOf(events, 2);
  shares.Start();
  EXPECT_FALSE(shares.Put(events.Make(1)));
  EXPECT_FALSE(shares.Put(events.Make(2)));
  ASSERT_EQ(shares.Take(0)->user, 1u);
  ASSERT_EQ(shares.Take(1)->user, 2u);
  events.Clock().Advance(kReaderStepMs);
  const auto judgeOne = [&](std::uint32_t user) {
    EXPECT_FALSE(shares.Put(events.Make(user)));
    ASSERT_EQ(shares.StandIn(), 2);
    ASSERT_EQ(shares.Take(2)->user, user);
    shares.Done(2);
  };
  const auto waits = [&] { return std::async(std::launch::async, [&] { return shares.StandInWaits(2); }); };
  judgeOne(3);
  std::future<bool> waiting = waits();
  const StopsAtEnd stops{shares};
  ASSERT_TRUE(WaitsOnTheClock(events.Clock()));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(shares.Put(events.Make(4)));
  EXPECT_TRUE(waiting.get()) << "it takes what comes";
  ASSERT_EQ(shares.Take(2)->user, 4u);
  shares.Done(2);

  waiting = waits();
  ASSERT_TRUE(WaitsOnTheClock(events.Clock()));
  events.Clock().Advance(kStandInIdleMs - 1);
  ASSERT_TRUE(events.Clock().Settle());
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  events.Clock().Advance(1);
  EXPECT_FALSE(waiting.get()) << "idle for a while";
  EXPECT_FALSE(shares.StandIn()) << "nothing waits";

  judgeOne(5);  // its place is free again
  waiting = waits();
  ASSERT_TRUE(WaitsOnTheClock(events.Clock()));
  shares.Stop();
  EXPECT_FALSE(waiting.get()) << "at Stop";
  shares.Start();

  judgeOne(6);
  waiting = waits();
  shares.Done(0);
  ASSERT_TRUE(WaitsOnTheClock(events.Clock()));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "one slow reader is still stood in for";
  shares.Done(1);
  EXPECT_FALSE(waiting.get()) << "the pool counts its size without it";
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
  for (int reader = 0; std::optional<ApWaitingEvent> event = shares.Take(reader); ++reader)
    taken.push_back(event->flight->fd);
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
  const std::optional<ApWaitingEvent> next = shares.Take(0);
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
