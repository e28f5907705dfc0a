// Notifications as the client receives them over the port's socket: their records,
// the prompt exchange with its pended operations, and the wait for a reply.
#include <future>
#include <thread>

#include "drivers/qdapifsm/posix/ApSocketPort.h"
#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdapifsm/tests/ApTestKit.h"
#include "platform/machine.h"
#include "platform/testkit/WaitUntil.h"

namespace qdapifsm::testing {
namespace {

// Sends notifications through a real socket port and checks both the records that arrive and what
// the driver does with the verdicts sent back. A driver callback runs on the test's thread or one
// beside it, while client_ receives each message and may reply to its messageId. A first answer of
// AP_VERDICT_PROMPT makes the driver ask a second time, after pending the operation or, in the
// 2003 profile, within the same call. Time-outs run on a manual clock, so a test steps through
// them without really waiting.
class NotificationsTest : public DriverFixture {
 protected:
  // The same manual_ goes to the fixture and to the port, so one Advance moves time for both. The
  // fixture's own client is disconnected before the socket port starts, and monitoring is switched
  // on once client_ has connected.
  void SetUp() override {
    clock_ = &manual_;
    DriverFixture::SetUp();
    driver_->PortDisconnect();
    port_ = std::make_unique<ApSocketPort>(*driver_, manual_);
    const std::string path = platform::MachineRoot() + "/" + kApPortName;
    ASSERT_TRUE(port_->Start(path));
    ASSERT_TRUE(client_.Connect(path));
    probe_.AddFile(std::string(kVolume) + "\\a.exe");
    MonitorFiles(true);
    ASSERT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_REGISTRY, 1), STATUS_SUCCESS);
  }
  // The port was built on *driver_, so it is destroyed before the base TearDown takes the fixture
  // down.
  void TearDown() override {
    client_.Disconnect();
    port_.reset();
    DriverFixture::TearDown();
  }
  // Answers every notification with the verdicts given, in turn, on a thread of its own.
  std::thread Answer(std::vector<std::uint32_t> verdicts, std::vector<ApReceived>* seen) {
    // The thread takes one message per verdict and stops early if none comes within the wait, so
    // join() still returns. The verdicts are copied but seen is the caller's vector, so the caller
    // joins before reading it.
    return std::thread([this, verdicts, seen] {
      for (std::uint32_t verdict : verdicts) {
        std::optional<ApReceived> received = client_.GetMessage(10000);
        if (!received) return;
        seen->push_back(*received);
        client_.Reply(received->messageId, verdict);
      }
    });
  }

  // The application's read of \a.exe, pended: the future of its completion.
  std::future<ApCompletion> PendedRead(std::promise<ApCompletion>& done) {
    // The completion holds done by reference, so the promise has to outlive the pended operation.
    // It may complete once: a second set_value on the same promise would throw.
    auto data = Op(kApp, "\\a.exe");
    data->desiredAccess = FILE_READ_DATA;
    data->createOptions = ApCreateOptions(FILE_OPEN, 0);
    data->complete = [&done](const ApCompletion& completion) { done.set_value(completion); };
    EXPECT_EQ(driver_->PreCreate(data), ApPreOp::Pending);
    return done.get_future();
  }

  ManualClock manual_;
  // Hides the fixture's member of the same name, the one PromptOn2003Test uses with an answer
  // function. Messages here cross the socket and need a thread to answer them.
  ApPortClient client_;
  std::unique_ptr<ApSocketPort> port_;
};

TEST_F(NotificationsTest, OddValueDataIsFollowedByTwoZeroBytes) {
  std::vector<ApReceived> seen;
  std::thread answerer = Answer({AP_VERDICT_ALLOW}, &seen);
  const std::uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(driver_->RegistryPreSetValue({.processId = kApp,
                                          .keyPath = "\\REGISTRY\\MACHINE\\SOFTWARE\\Test",
                                          .valueName = "Odd",
                                          .type = 3,
                                          .data = data,
                                          .size = 3}),
            STATUS_SUCCESS);
  answerer.join();
  ASSERT_EQ(seen.size(), 1u);
  const ApReceived& received = seen[0];
  EXPECT_EQ(received.replyLength, sizeof(ApPortReply));
  EXPECT_EQ(received.Header().Signature, kApSignature);
  EXPECT_EQ(received.Header().Category, AP_CATEGORY_REGISTRY);
  EXPECT_EQ(received.Header().Operation, AP_OP_REG_NEW_VALUE);
  EXPECT_EQ(received.Header().ValueType, 3u);
  EXPECT_EQ(received.Header().TimeoutMs, kApTimeoutMs);
  // What arrives is cut to UsedSize and not padded to the full notification buffer.
  EXPECT_EQ(received.notification.size(), received.Header().UsedSize);
  EXPECT_EQ(AttributeText(received, AP_ATTR_VALUE_PATH), "HKLM\\SOFTWARE\\Test\\Odd");
  const std::uint8_t* value = nullptr;
  std::size_t length = 0;
  ASSERT_TRUE(ApFindAttribute(received.notification.data(), received.notification.size(), AP_ATTR_VALUE_DATA, value,
                              length));
  ASSERT_EQ(length, 3u);
  // The attribute's length counts the 3 data bytes alone. Reading value + 5 goes two bytes past it
  // on purpose, to see the zeros that follow within the notification.
  EXPECT_EQ(std::vector<std::uint8_t>(value, value + 5), (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0, 0}));
}

TEST_F(NotificationsTest, AnAttributePastTheBufferSendsNothingAndTheChangeProceeds) {
  // Data as large as the whole buffer can't fit, since the header and the attribute's overhead
  // need room too. The change is still let through with STATUS_SUCCESS.
  const std::vector<std::uint8_t> data(kApNotificationBufferSize, 1);
  EXPECT_EQ(driver_->RegistryPreSetValue({.processId = kApp,
                                          .keyPath = "\\REGISTRY\\MACHINE\\SOFTWARE\\Test",
                                          .valueName = "Big",
                                          .type = 3,
                                          .data = data.data(),
                                          .size = data.size()}),
            STATUS_SUCCESS);
  EXPECT_FALSE(client_.GetMessage(50).has_value());
  // One that just fits goes.
  auto notification = ApBuildNotification(AP_CATEGORY_REGISTRY, AP_OP_REG_NEW_VALUE, 1, 0);
  const std::size_t room = kApNotificationBufferSize - kApNotificationHeaderSize - kApAttributeOverhead;
  // One byte over the room left is refused and UsedSize stays at the header's size, so a failed
  // add leaves nothing half written. Exactly room bytes then bring UsedSize to the full buffer
  // size.
  EXPECT_EQ(ApAddAttribute(*notification, AP_ATTR_VALUE_DATA, data.data(), room + 1), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(notification->UsedSize, kApNotificationHeaderSize);
  EXPECT_EQ(ApAddAttribute(*notification, AP_ATTR_VALUE_DATA, data.data(), room), STATUS_SUCCESS);
  EXPECT_EQ(notification->UsedSize, kApNotificationBufferSize);
}

TEST_F(NotificationsTest, APromptIsPendedAndAWorkerAsksAgain) {
  // A second answer that still settles nothing, whether prompt or pended, lets the operation
  // continue; it isn't asked a third time.
  for (const std::uint32_t second : {AP_VERDICT_PROMPT, AP_VERDICT_PENDED}) {
    SCOPED_TRACE(second);
    std::vector<ApReceived> seen;
    std::thread answerer = Answer({AP_VERDICT_PROMPT, second}, &seen);
    std::promise<ApCompletion> done;
    auto outcome = PendedRead(done);
    ASSERT_EQ(outcome.wait_for(hwtest::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(outcome.get().kind, ApCompletion::Continue);
    answerer.join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Header().Flags & AP_NOTIFY_PROMPT, 0u);
    EXPECT_EQ(seen[0].Header().TimeoutMs, kApTimeoutMs);
    EXPECT_EQ(seen[1].Header().Flags & AP_NOTIFY_PROMPT, AP_NOTIFY_PROMPT);
    EXPECT_EQ(seen[1].Header().TimeoutMs, kApPromptTimeoutMs);
    // The second question is a notification of its own with a later sequence number, not the first
    // one sent again.
    EXPECT_GT(seen[1].Header().Sequence, seen[0].Header().Sequence);
  }
}

TEST_F(NotificationsTest, APromptedDenialRefusesThePendedCreate) {
  std::vector<ApReceived> seen;
  std::thread answerer = Answer({AP_VERDICT_PROMPT, AP_VERDICT_DENY}, &seen);
  std::promise<ApCompletion> done;
  auto outcome = PendedRead(done);
  ASSERT_EQ(outcome.wait_for(hwtest::kWaitLimit), std::future_status::ready) << "the pended create's completion";
  const ApCompletion completion = outcome.get();
  // Continue would let the create go on down; Complete ends it here with the status given.
  EXPECT_EQ(completion.kind, ApCompletion::Complete);
  EXPECT_EQ(completion.status, STATUS_ACCESS_DENIED);
  answerer.join();
}

TEST_F(NotificationsTest, NoReplyWithinEightSecondsAllowsAndCachesNothing) {
  // Read blocks until a verdict or the time-out, so it runs on another thread while this one moves
  // the clock.
  std::future<ApPreOp> result = std::async(std::launch::async, [&] { return Read("\\a.exe"); });
  const std::optional<ApReceived> received = client_.GetMessage(10000);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->Header().TimeoutMs, kApTimeoutMs);
  // The clock may move only once the request waits on it. Advanced sooner, the time could pass
  // before the request had begun to count it.
  ASSERT_TRUE(hwtest::WaitUntil([&] { return manual_.Waiters() != 0; })) << "the request to wait on the clock";
  const int waiting = manual_.Waiters();
  manual_.Advance(kApTimeoutMs - 1);
  // The request has seen the last millisecond before its time-out and waits on.
  ASSERT_TRUE(manual_.Settle());
  EXPECT_EQ(manual_.Waiters(), waiting);
  // A wait of zero seconds only polls: timeout here means that Read has not returned yet.
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  manual_.Advance(1);
  EXPECT_EQ(result.get(), ApPreOp::SuccessNoCallback);
  // The allowance came from silence, not from a verdict, so no entry is left for a later read to
  // be answered from.
  EXPECT_EQ(driver_->Cache().Count(), 0u);
  client_.Reply(received->messageId, AP_VERDICT_DENY);  // too late: nobody waits for it
}

class PromptOn2003Test : public DriverFixture {
 protected:
  // The profile is written in this hook so that it is in place when the driver loads.
  void BeforeLoad() override { WriteProfile("[system]\nos = 2003\n"); }
};

TEST_F(PromptOn2003Test, TheSameThreadAsksAgain) {
  probe_.AddFile(std::string(kVolume) + "\\a.exe");
  MonitorFiles(true);
  int asked = 0;
  // The counter goes up with each notification: the first gets the prompt verdict, and a later one
  // gets 2.
  client_.answer = [&](const ApReceived&) { return ApPortReply{0, ++asked == 1 ? AP_VERDICT_PROMPT : 2u, 0, 0}; };
  // Read itself returns the final result, not Pending, so there is no completion to wait for.
  EXPECT_EQ(Read("\\a.exe"), ApPreOp::Complete);
  ASSERT_EQ(client_.Sent().size(), 2u);
  EXPECT_EQ(client_.Sent()[1].Header().Flags, AP_NOTIFY_PROMPT);
  EXPECT_EQ(client_.Sent()[1].Header().TimeoutMs, kApPromptTimeoutMs);
}

}  // namespace
}  // namespace qdapifsm::testing
