#include <dirent.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdtis/TisLimits.h"
#include "drivers/qdtis/posix/TisControlClient.h"
#include "drivers/qdtis/posix/TisControlSocket.h"
#include "drivers/qdtis/testkit/TisProbe.h"
#include "drivers/qdtis/tests/TisTestKit.h"
#include "platform/posix/unique_dir.h"
#include "platform/testkit/WaitUntil.h"

namespace qdtis {
namespace {

using testing::Control;
using testing::RecordingTransport;

int OpenDescriptors() {
  int count = 0;
  const platform::UniqueDir dir(::opendir("/proc/self/fd"));
  if (!dir) {
    ADD_FAILURE() << "cannot list /proc/self/fd: " << std::strerror(errno);
    return -1;
  }
  while (const dirent* e = ::readdir(dir.get()))
    if (e->d_name[0] != '.') ++count;
  return count;
}

class TisControlTest : public ::testing::Test {
 protected:
  qdapifsm::ManualClock clock_;
  RecordingTransport transport_;
  TisDriver driver_{clock_, transport_};
};

TEST_F(TisControlTest, LengthsAndCodes) {
  std::uint8_t out[8] = {};
  std::size_t returned = 99;
  EXPECT_EQ(driver_.DeviceControl(IOCTL_QDTIS_GET_MODE, nullptr, 0, out, 8, returned), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(returned, 0u);
  const std::uint32_t mode = 3;
  EXPECT_EQ(Control(driver_, IOCTL_QDTIS_SET_MODE, &mode, 4), STATUS_SUCCESS);
  EXPECT_EQ(driver_.DeviceControl(IOCTL_QDTIS_GET_MODE, nullptr, 0, out, 4, returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out[0], 3);

  const auto shortVerdict = testing::Verdict(kKindDisconnect, 1, 0);
  const auto oversized = testing::Verdict(kKindData, 1, 0, 0, 1, std::string(kMaxEventData + 1, 'x'));
  const auto unknownKey = testing::Verdict(kKindConnection, 12345, 0);
  const QdTisEntry entry{7, 0, 0, 0, 0, 0};
  const std::uint32_t id = 8;
  const std::uint32_t badSlot = 32;
  struct Case {
    const char* name;
    std::uint32_t code;
    const void* in;
    std::size_t inSize;
    NTSTATUS expected;
  } cases[] = {
      {"verdict of 80 bytes", IOCTL_QDTIS_SET_VERDICT, shortVerdict.data(), 80, STATUS_INVALID_PARAMETER},
      {"data over 8192 bytes", IOCTL_QDTIS_SET_VERDICT, oversized.data(), oversized.size(), STATUS_INVALID_PARAMETER},
      {"verdict for a gone connection", IOCTL_QDTIS_SET_VERDICT, unknownKey.data(), unknownKey.size(),
       STATUS_INVALID_HANDLE},
      {"mode of 3 bytes", IOCTL_QDTIS_SET_MODE, &mode, 3, STATUS_INVALID_PARAMETER},
      {"entry of 19 bytes", IOCTL_QDTIS_ADD_ENTRY, &entry, 19, STATUS_INVALID_PARAMETER},
      {"entry", IOCTL_QDTIS_ADD_ENTRY, &entry, 20, STATUS_SUCCESS},
      {"the same id again", IOCTL_QDTIS_ADD_ENTRY, &entry, 20, STATUS_SUCCESS},
      {"remove unknown id", IOCTL_QDTIS_REMOVE_ENTRY, &id, 4, STATUS_NOT_FOUND},
      {"remove known id", IOCTL_QDTIS_REMOVE_ENTRY, &entry.Id, 4, STATUS_SUCCESS},
      {"stop before start", IOCTL_QDTIS_STOP_EVENTS, nullptr, 0, STATUS_SUCCESS},
      {"ping", IOCTL_QDTIS_PING, nullptr, 0, STATUS_SUCCESS},
      {"reserved", IOCTL_QDTIS_RESERVED2, nullptr, 0, STATUS_SUCCESS},
      {"unknown code", 0x21200C, nullptr, 0, STATUS_INVALID_DEVICE_REQUEST},
      {"slot 32", IOCTL_QDTIS_RELEASE_SLOT, &badSlot, 4, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(Control(driver_, c.code, c.in, c.inSize), c.expected) << c.name;
}

TEST_F(TisControlTest, ReaderCountNeverGoesBelowZero) {
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_START_EVENTS), STATUS_SUCCESS);
  Control(driver_, IOCTL_QDTIS_SIGNAL_INC);
  Control(driver_, IOCTL_QDTIS_SIGNAL_DEC);
  Control(driver_, IOCTL_QDTIS_SIGNAL_DEC);
  EXPECT_EQ(driver_.Events().Readers(), 0);
  Control(driver_, IOCTL_QDTIS_SIGNAL_INC);
  EXPECT_EQ(driver_.Events().Readers(), 1);
}

TEST_F(TisControlTest, ASecondStartReleasesTheFirstSet) {
  const int before = OpenDescriptors();
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_START_EVENTS), STATUS_SUCCESS);
  const int started = OpenDescriptors();
  EXPECT_EQ(started - before, 3);  // the section and the two events
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_START_EVENTS), STATUS_SUCCESS);
  EXPECT_EQ(OpenDescriptors(), started);
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_STOP_EVENTS), STATUS_SUCCESS);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Waits (real time, bounded) until cond holds.
template <typename F>
bool Eventually(F cond) {
  return hwtest::WaitUntil(cond);
}

TEST_F(TisControlTest, WithoutAHeartbeatDeliveryStops35SecondsAfterStart) {
  const std::int64_t start = clock_.NowMs();
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_START_EVENTS), STATUS_SUCCESS);
  Control(driver_, IOCTL_QDTIS_SIGNAL_INC);
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    const std::uint32_t slot = 0;
    Control(driver_, IOCTL_QDTIS_RELEASE_SLOT, &slot, 4);
    returned = true;
  });
  auto& events = driver_.Events();
  // The first run clears the start's heartbeat; the next finds none and starts the grace timer.
  clock_.Advance(kWatchdogFirstMs);
  ASSERT_TRUE(Eventually([&] {
    return TisProbe::WatchdogDueMs(events) == start + kWatchdogFirstMs + kWatchdogPeriodMs;
  }));
  clock_.Advance(kWatchdogPeriodMs);
  ASSERT_TRUE(Eventually([&] { return TisProbe::WatchdogDueMs(events) == start + 35002; }));
  clock_.Advance(34999 - kWatchdogPeriodMs - kWatchdogFirstMs);
  // The watchdog has seen 34999 ms and waits on: delivery still runs.
  ASSERT_TRUE(clock_.Settle());
  EXPECT_FALSE(TisProbe::WatchdogExpired(events));
  EXPECT_FALSE(returned);
  clock_.Advance(3);
  EXPECT_TRUE(Eventually([&] { return returned.load(); }));
  EXPECT_TRUE(TisProbe::WatchdogExpired(events));
  reader.join();
  Control(driver_, IOCTL_QDTIS_STOP_EVENTS);
}

TEST_F(TisControlTest, AHeartbeatKeepsDeliveryAlive) {
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_START_EVENTS), STATUS_SUCCESS);
  auto& events = driver_.Events();
  std::int64_t due = clock_.NowMs() + kWatchdogFirstMs;
  for (int i = 0; i < 5; ++i) {
    Control(driver_, IOCTL_QDTIS_SET_LATCH);
    clock_.Advance(due - clock_.NowMs());
    due += kWatchdogPeriodMs;
    ASSERT_TRUE(Eventually([&] { return TisProbe::WatchdogDueMs(events) == due; })) << i;
  }
  EXPECT_FALSE(TisProbe::WatchdogExpired(events));
  Control(driver_, IOCTL_QDTIS_STOP_EVENTS);
}

}  // namespace
}  // namespace qdtis

namespace qdtis {
namespace {

class TisControlSocketTest : public TisControlTest {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/hw-qdtis-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/" + kControlName;
    ASSERT_TRUE(socket_.Start(path_));
  }
  void TearDown() override {
    socket_.Stop();
    ::rmdir(folder_.c_str());
  }
  std::string folder_, path_;
  TisControlSocket socket_{driver_};
};

TEST_F(TisControlSocketTest, RequestsAnswersAndTheSharedObjects) {
  struct stat info;
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  TisControlClient control;
  ASSERT_TRUE(control.Connect(path_));
  std::uint32_t mode = 9;
  std::size_t returned = 0;
  EXPECT_EQ(control.Call(IOCTL_QDTIS_GET_MODE, nullptr, 0, &mode, 4, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(mode, 0u);
  std::uint8_t eight[8];
  EXPECT_EQ(control.Call(IOCTL_QDTIS_GET_MODE, nullptr, 0, eight, 8, &returned), STATUS_INVALID_PARAMETER);
  const std::vector<std::uint8_t> huge(kMaxControlInput + 100, 0);
  EXPECT_EQ(control.Call(IOCTL_QDTIS_SET_VERDICT, huge.data(), huge.size()), STATUS_INVALID_PARAMETER);

  int fds[3] = {-1, -1, -1};
  ASSERT_EQ(control.Call(IOCTL_QDTIS_START_EVENTS, nullptr, 0, nullptr, 0, nullptr, &fds), STATUS_SUCCESS);
  for (int fd : fds) ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fds[0], &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(kSectionBytes));

  // A thread lent for delivery blocks its own handle only. A reader and a watched
  // connection give it an event to deliver.
  ASSERT_EQ(control.Call(IOCTL_QDTIS_SIGNAL_INC), STATUS_SUCCESS);
  const QdTisEntry everything{1, 0, 0, 0, 0, 0};
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ADD_ENTRY, &everything, sizeof everything), STATUS_SUCCESS);
  ASSERT_EQ(Control(driver_, IOCTL_QDTIS_ENABLE), STATUS_SUCCESS);
  testing::RecordingLower lower;
  testing::OpenTcpAddress(driver_, lower, 0x1000, 0x3930, 4242);
  const std::uint64_t key = testing::OpenTcpConnection(driver_, lower, 0x1001, 0x1000);
  driver_.ConnectRequested(key, 0x0100007F, 0x5000);
  driver_.ConnectCompleted(key, true);
  TisControlClient lent;
  ASSERT_TRUE(lent.Connect(path_));
  std::atomic<bool> back{false};
  std::thread reader([&] {
    const std::uint32_t slot = 0;
    EXPECT_EQ(lent.Call(IOCTL_QDTIS_RELEASE_SLOT, &slot, 4), STATUS_SUCCESS);
    back = true;
  });
  // The lent thread's loop runs once the client hears of this connection's event.
  pollfd delivered{fds[1], POLLIN, 0};
  EXPECT_EQ(::poll(&delivered, 1, 10000), 1);
  EXPECT_EQ(control.Call(IOCTL_QDTIS_PING), STATUS_SUCCESS);
  EXPECT_FALSE(back);
  EXPECT_EQ(control.Call(IOCTL_QDTIS_STOP_EVENTS), STATUS_SUCCESS);
  reader.join();
  EXPECT_TRUE(back);
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace qdtis
