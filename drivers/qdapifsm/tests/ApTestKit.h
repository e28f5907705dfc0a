// Test helpers: an in-process client that records and answers notifications, a probe
// over a table of files, and a loaded driver on a throw-away machine.
#pragma once

#include <cstring>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/posix/ApPortClient.h"
#include "platform/testkit/MachineFixture.h"

namespace qdapifsm::testing {

inline constexpr const char* kVolume = "\\Device\\HarddiskVolume1";

class ScriptedClient : public ApPortChannel {
 public:
  // The verdict for each notification; allow by default. A test sets it while an event
  // source's thread may be asking it: each ask takes a copy under a lock.
  class Answer {
   public:
    using Verdict = std::function<ApPortReply(const ApReceived&)>;
    Answer& operator=(Verdict verdict) {
      std::lock_guard lock(mutex_);
      verdict_ = std::move(verdict);
      return *this;
    }
    ApPortReply operator()(const ApReceived& received) const {
      Verdict verdict;
      {
        std::lock_guard lock(mutex_);
        verdict = verdict_;
      }
      return verdict(received);
    }

   private:
    mutable std::mutex mutex_;
    Verdict verdict_ = [](const ApReceived&) { return ApPortReply{0, 1, 0, 0}; };
  };
  Answer answer;

  NTSTATUS Send(const void* data, std::size_t size, ApPortReply* reply, std::int64_t) override {
    ApReceived received;
    received.replyLength = reply != nullptr ? 16 : 0;
    received.notification.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    received.Prepare();
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(received);
    }
    if (reply != nullptr) *reply = answer(received);
    return STATUS_SUCCESS;
  }
  std::vector<ApReceived> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::uint32_t> Operations() {
    std::vector<std::uint32_t> ops;
    for (const ApReceived& r : Sent()) ops.push_back(r.Header().Operation);
    return ops;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<ApReceived> sent_;
};

class TableProbe : public ApFileProbe {
 public:
  NTSTATUS Probe(const ApCallbackData& data, ApProbe& probe) override {
    std::lock_guard lock(mutex_);
    const auto it = files.find(data.name);
    if (it == files.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    probe = it->second;
    return STATUS_SUCCESS;
  }
  // A file (stream id from a counter) or a directory at a name below the volume.
  void AddFile(const std::string& name, bool directory = false) {
    std::lock_guard lock(mutex_);
    files[name] = ApProbe{true, directory, ++nextStream_, std::nullopt};
  }
  std::mutex mutex_;
  std::map<std::string, ApProbe> files;

 private:
  std::uint64_t nextStream_ = 0;
};

// The text of a UTF-16LE attribute of a received notification ("" when absent).
inline std::string AttributeText(const ApReceived& received, std::uint32_t id) {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  if (!ApFindAttribute(received.notification.data(), received.notification.size(), id, data, length)) return {};
  std::u16string text(length / 2, u'\0');
  std::memcpy(text.data(), data, length / 2 * 2);
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// The requester's user a notification carries; none when it carries none.
inline std::optional<std::uint32_t> AttributeUser(const ApReceived& received) {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  std::uint32_t user = 0;
  if (!ApFindAttribute(received.notification.data(), received.notification.size(), AP_ATTR_USER, data, length) ||
      length != sizeof user) {
    return std::nullopt;
  }
  std::memcpy(&user, data, sizeof user);
  return user;
}

// A machine with two fixture processes (an explorer 100 and its child app 200), the
// driver loaded on it and the scripted client connected.
class DriverFixture : public MachineFixture {
 protected:
  static constexpr std::uint64_t kApp = 200;

  // Runs before the driver loads: a test may describe the machine here.
  virtual void BeforeLoad() {}

  void SetUp() override {
    MachineFixture::SetUp();
    BeforeLoad();
    platform::ProcessTable& table = UseProcessTable();
    AddProcess(table, 100, 4, "C:\\Windows\\explorer.exe");
    AddProcess(table, kApp, 100, "C:\\Tools\\app.exe");
    driver_ = std::make_unique<ApDriver>(*clock_, &probe_);
    ASSERT_EQ(driver_->Load(), STATUS_SUCCESS);
    ASSERT_TRUE(driver_->PortConnect(&client_));
  }
  void TearDown() override {
    driver_.reset();
    MachineFixture::TearDown();
  }

  static bool AddProcess(platform::ProcessTable& table, DWORD id, DWORD parent, std::string image) {
    platform::FixtureProcess process;
    process.id = id;
    process.parentId = parent;
    process.image = std::move(image);
    return table.Add(std::move(process));
  }

  NTSTATUS Command(std::uint32_t code, std::uint64_t argument = 0, std::uint8_t enable = 0) {
    const ApPortCommand command{code, 0, argument, enable, {}};
    return driver_->PortMessage({.input = &command, .inputLength = kApCommandArgumentSize}).status;
  }
  void MonitorFiles(bool on) { ASSERT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_FILE, on ? 1 : 0), STATUS_SUCCESS); }

  std::shared_ptr<ApCallbackData> Op(std::uint64_t pid, const std::string& relative) {
    auto data = std::make_shared<ApCallbackData>();
    data->processId = pid;
    data->name = std::string(kVolume) + relative;
    data->instance = driver_->FindInstance(data->name);
    return data;
  }
  // A create as the file system would pass it: PreCreate, then PostCreate when asked.
  ApPreOp Create(std::uint64_t pid, const std::string& relative, std::uint32_t access, std::uint32_t disposition,
                 std::uint32_t options = 0, std::shared_ptr<ApCallbackData>* out = nullptr) {
    auto data = Op(pid, relative);
    data->desiredAccess = access;
    data->createOptions = ApCreateOptions(disposition, options);
    const ApPreOp result = driver_->PreCreate(data);
    if (result == ApPreOp::SuccessWithCallback) driver_->PostCreate(data, STATUS_SUCCESS);
    if (out != nullptr) *out = data;
    return result;
  }
  ApPreOp Read(const std::string& relative, std::uint64_t pid = kApp) {
    return Create(pid, relative, FILE_READ_DATA, FILE_OPEN);
  }

  std::unique_ptr<ApClock> ownedClock_;
  ApClock* clock_ = &SteadyClock();
  TableProbe probe_;
  ScriptedClient client_;
  std::unique_ptr<ApDriver> driver_;
};

}  // namespace qdapifsm::testing
