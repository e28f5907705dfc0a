// A quarantine runs as the caller's job, off the bus thread: while a slow one goes on,
// another client's call is answered at once, the same user's second quarantine is refused
// at once, and the first caller gets its answer when the job ends. A file the engine will
// not copy for the caller is a bus error, not an empty id.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/errors.h"
#include "services/ap/ApService.h"
#include "services/ap/tests/ApTestKit.h"
#include "services/frame/testkit/ServiceBus.h"
#include "services/update/tests/UpdateTestKit.h"
#include "xml/tests/HwXmlFixture.h"
#include "platform/testkit/WaitUntil.h"

namespace apsvc {
namespace {

using svcframe::testing::ChildProcess;
using svcframe::testing::ServiceBus;

// Holds each quarantine until released.
struct Gate {
  // Guards entered and open, which the service's job threads and the test thread share; the first
  // test also takes it directly to read the final count.
  std::mutex mutex;
  std::condition_variable changed;
  // Counts the calls that got as far as the gate and is never reset. A call refused before the
  // engine is reached leaves it unchanged.
  int entered = 0;
  bool open = false;

  // Runs on the service's thread inside an engine hook. It counts itself in before waiting, so
  // AwaitEntered can see a job that is still held.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    // The wait gives up the mutex, so Open and AwaitEntered can take it meanwhile. A gate already
    // open lets the call through at once. Running out of time records a failure but still returns,
    // so the job ends and teardown is not stuck behind it.
    if (!changed.wait_for(lock, hwtest::kWaitLimit, [&] { return open; })) ADD_FAILURE() << "the gate never opened";
  }
  // Returns true once the count has been reached, even if that happened before the call, and false
  // when the limit runs out.
  bool AwaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, hwtest::kWaitLimit, [&] { return entered >= count; });
  }
  // Opens for good: callers waiting now and callers arriving later all pass.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class ApQuarantineBusTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
    settings_.settings->enabled = false;
    bus_ = std::make_unique<ServiceBus>(kApServiceBusName);
    // A failed assertion leaves SetUp here with service_ still null, which is why TearDown checks
    // the pointers.
    ASSERT_TRUE(bus_->Running());
    service_ = std::make_unique<ApService>(
        bus_->Context(), ApServiceDeps{library_, engine_, settings_, securityCenter_, "C:\\Program", 4242}, updates_);
    bus_->Serve();
  }
  // The gate opens first, because a test that failed early may have left a job waiting in Pass,
  // and stopping the service would then have to sit out the wait limit. The service is destroyed
  // before the bus whose context it was built with.
  void TearDown() override {
    gate_.Open();
    if (bus_ != nullptr) bus_->Quit();
    if (service_ != nullptr) service_->Stop();
    service_.reset();
    bus_.reset();
    HwXmlFixture::TearDown();
  }
  // Each string is one call, made in the order given by a separate python process. The address in
  // its environment sends it to the private bus instead of the machine's own.
  std::unique_ptr<ChildProcess> Client(const std::vector<std::string>& calls) {
    std::vector<std::string> command = {"/usr/bin/python3", AP_CLIENT};
    command.insert(command.end(), calls.begin(), calls.end());
    return std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{
                                                       {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}});
  }

  // Members are destroyed in reverse order, so the service goes first, and the gate and the log
  // outlive the doubles and hooks that refer to them.
  Gate gate_;
  testing::CallLog log_;
  testing::RecordingLibrary library_{log_};
  testing::ScriptedEngine engine_{log_};
  testing::TableSettings settings_;
  testing::KeptSecurityCenter securityCenter_;
  updsvc::testing::ScriptedHost updates_;
  std::unique_ptr<ServiceBus> bus_;
  std::unique_ptr<ApService> service_;
};

TEST_F(ApQuarantineBusTest, ASlowQuarantineLeavesTheServiceAnsweringAndIsOnePerCaller) {
  // Set before any client starts, so no job can be reading the hook while it is assigned. The id
  // contains the path, which ties each reply to its own request.
  engine_.quarantine = [this](std::string_view path) -> std::optional<std::string> {
    gate_.Pass();
    return "{id of " + std::string(path) + "}";
  };
  auto slow = Client({R"(Quarantine.QurantineFile=["C:\\data\\big.img"])"});
  // Without this wait the second client could get in first, and the Busy check would race with the
  // start of the job.
  ASSERT_TRUE(gate_.AwaitEntered(1));
  EXPECT_TRUE(service_->Busy());

  // Taken before the client process starts, so the five seconds also cover python's own startup.
  // The gate stays shut throughout, so the answer cannot be one that waited for the quarantine.
  const auto asked = std::chrono::steady_clock::now();
  auto other = Client({"GetApStatus", R"(Quarantine.QurantineFile=["C:\\data\\second.img"])"});
  ASSERT_TRUE(other->WaitForLine("done"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // rfind with position 0 is a starts-with test; the status value itself is not compared.
  EXPECT_EQ(other->Output()[1].rfind("reply GetApStatus ", 0), 0u);
  EXPECT_EQ(other->Output()[2], "error QurantineFile org.harrowind.Error.CallerBusy");

  gate_.Open();
  ASSERT_TRUE(slow->WaitForLine("done"));
  EXPECT_EQ(slow->Output()[1], R"(reply QurantineFile "{id of C:\\data\\big.img}")");
  // The caller is free again once answered.
  auto again = Client({R"(Quarantine.QurantineFile=["C:\\data\\second.img"])"});
  ASSERT_TRUE(again->WaitForLine("done"));
  EXPECT_EQ(again->Output()[1], R"(reply QurantineFile "{id of C:\\data\\second.img}")");
  // Two entries, big.img and the later second.img: the refused call never reached the engine.
  std::lock_guard<std::mutex> lock(gate_.mutex);
  EXPECT_EQ(gate_.entered, 2);
}

TEST_F(ApQuarantineBusTest, ASlowListingLeavesTheServiceAnswering) {
  // However many records the walk reads, it reads them off the bus thread.
  engine_.nextQuarantineId = [this](std::string_view) -> std::optional<std::string> {
    // Holds the first step of the walk. The empty result afterwards ends the walk with no ids,
    // hence the empty list in the reply.
    gate_.Pass();
    return std::nullopt;
  };
  auto listing = Client({"Quarantine.GetQurantinedRecords"});
  ASSERT_TRUE(gate_.AwaitEntered(1));
  auto other = Client({"GetApStatus"});
  ASSERT_TRUE(other->WaitForLine("done"));
  EXPECT_EQ(other->Output()[1].rfind("reply GetApStatus ", 0), 0u);
  gate_.Open();
  ASSERT_TRUE(listing->WaitForLine("done"));
  EXPECT_EQ(listing->Output()[1], "reply GetQurantinedRecords []");
}

TEST_F(ApQuarantineBusTest, AFileTheQuarantineWillNotTakeForTheCallerIsAnError) {
  engine_.quarantine = [](std::string_view) -> std::optional<std::string> {
    // The empty result only says that it failed; the reason travels in the last error, and the
    // client sees it as QuarantineTooLarge.
    platform::SetLastError(ERROR_DISK_FULL);
    return std::nullopt;
  };
  auto client = Client({R"(Quarantine.QurantineFile=["C:\\data\\sparse.img"])"});
  ASSERT_TRUE(client->WaitForLine("done"));
  EXPECT_EQ(client->Output()[1], "error QurantineFile org.harrowind.Error.QuarantineTooLarge");
  // TearDown calls Stop again, so a second Stop has to be harmless.
  service_->Stop();
  EXPECT_FALSE(service_->Busy());
}

}  // namespace
}  // namespace apsvc
