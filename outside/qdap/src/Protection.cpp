/*
 * Decides whether file operations and program starts may go on, and carries out what follows from
 * a finding. Notifications come either through a port, read by the DecideLoop threads, or as calls
 * from a filter hosted in this process; both end in Decide, which scans the object and gives a
 * verdict. Quarantine and the notify and report callbacks are left to Follow, after the answer.
 * mutex_ guards starting, stopping and settings, while monitors, queued findings and the last
 * quarantined file have locks of their own. Settings made before Start are kept and sent to the
 * filter then.
 */
#include "outside/qdap/src/Protection.h"

#include <chrono>
#include <cstring>

#include "drivers/qdapifsm/ApNotification.h"
#include "include/Qdte.h"
#include "platform/caller_access.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/text.h"

namespace qdap {

using namespace qdapifsm;

namespace {

constexpr int kWaitMs = 200;

// The fixed head of a notification; a short one reads as zeros past its end.
class Head {
 public:
  Head(const std::uint8_t* bytes, std::size_t size) { std::memcpy(raw_, bytes, std::min(size, sizeof raw_)); }
  template <class T>
  T At(std::size_t offset) const {
    T value;
    std::memcpy(&value, raw_ + offset, sizeof value);
    return value;
  }
  // A field may fill all its characters with no terminator: find then gives npos and the whole
  // field is kept.
  std::u16string Text(std::size_t offset, std::size_t chars) const {
    std::u16string text(chars, u'\0');
    std::memcpy(text.data(), raw_ + offset, chars * 2);
    return text.substr(0, text.find(u'\0'));
  }

 private:
  std::uint8_t raw_[kApNotificationHeaderSize] = {};
};

// The requester's user as the filter read it when the event came; none when not told.
std::optional<std::uint32_t> UserAttribute(const std::uint8_t* notification, std::size_t size) {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  std::uint32_t user = 0;
  if (!ApFindAttribute(notification, size, AP_ATTR_USER, data, length) || length != sizeof user) return std::nullopt;
  std::memcpy(&user, data, sizeof user);
  return user;
}

std::string Attribute(const std::uint8_t* notification, std::size_t size, std::uint32_t id) {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  if (!ApFindAttribute(notification, size, id, data, length)) return {};
  std::u16string text(length / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  return platform::Utf16ToUtf8(text);
}

// The monitor that watches an operation; 0 for operations this library lets pass.
std::uint32_t MonitorFor(std::uint32_t operation) {
  switch (operation) {
    case AP_OP_FILE_OPEN_READ: return QDAP_MONITOR_FILE_OPEN_READ;
    case AP_OP_FILE_OPEN_WRITE: return QDAP_MONITOR_FILE_OPEN_WRITE;
    case AP_OP_FILE_CREATE: return QDAP_MONITOR_FILE_CREATE;
    case AP_OP_FILE_RENAME: return QDAP_MONITOR_FILE_RENAME;
    case AP_OP_FILE_CLOSE_MODIFIED: return QDAP_MONITOR_FILE_CLOSE_MODIFIED;
    case AP_OP_PROCESS_START: return QDAP_MONITOR_PROCESS_START;
    default: return 0;
  }
}

bool AnyActive(const std::map<std::uint32_t, Monitor>& monitors, std::uint32_t first, std::uint32_t last) {
  for (const auto& [id, monitor] : monitors)
    if (id >= first && id <= last && monitor.active) return true;
  return false;
}

}  // namespace

// Swaps whatever stands before the first backslash for the volume: "D:" and "abc\dir\a.txt" give
// "D:\dir\a.txt". A form with no backslash, or an empty volume, gives an empty path, which Decide
// lets pass uncached.
std::string WindowsPathOf(const std::string& volume, const std::string& pathForm) {
  const std::size_t slash = pathForm.find('\\');
  if (slash == std::string::npos || volume.empty()) return {};
  return volume + pathForm.substr(slash);
}

Protection& Protection::Instance() {
  static Protection protection;
  return protection;
}

// The threads must be joined before their std::thread members are destroyed, or the program would
// terminate.
Protection::~Protection() { Stop(); }

// Prefers a filter that already listens on the machine's port and hosts one only when that
// connection fails, so exactly one of port_ and host_ is set after success. A failure leaves
// started_ false and both of them empty.
std::uint32_t Protection::Start() {
  std::lock_guard lock(mutex_);
  if (started_) {
    // A filter that lost its marks watches nothing: it is loaded again.
    if (!host_ || !host_->MarksLost()) return QDAP_ERROR_ALREADY_RUNNING;
    StopLocked();
  }
  judging_ = true;
  quarantineBound_.Restart();
  // The engine is made ready before the monitors set the marks: its pattern automaton is
  // loaded (or built again, where the stored one does not load on this processor) at its
  // first scan, and the first openers after a start would all wait behind that one load,
  // past their deadline.
  static constexpr char kFirstScan[] = "harrowind";
  QDFW_BOOL suspicious = FALSE;
  static_cast<void>(QdfwDetectThreatInBuf(kFirstScan, sizeof kFirstScan - 1, &suspicious));
  const std::string path = platform::MachineRoot() + "/" + kApPortName;
  port_ = std::make_unique<ApPortClient>();
  if (!port_->Connect(path)) {
    // No filter listens: load one here, and be its client in process.
    port_.reset();
    host_ = std::make_unique<FilterHost>();
    const std::uint32_t loaded = host_->Load(path);
    if (loaded != QDAP_ERROR_SUCCESS || !host_->Connect(&inProcess_)) {
      host_.reset();
      return loaded != QDAP_ERROR_SUCCESS ? loaded : std::uint32_t{QDAP_ERROR_INTERNAL};
    }
  }
  {
    std::lock_guard follow(followMutex_);
    // An earlier stop left this true, and the new follower would return at once on an empty queue.
    followStop_ = false;
  }
  follower_ = std::thread(&Protection::FollowLoop, this);
  // The monitors go last: they turn notifications on, so the filter must know the extensions and
  // allowed processes by then. The follower runs already, because a hosted filter may bring a
  // finding before this line is done.
  if (!SendExtensions() || !SendAllowedPids() || !SendMonitors()) {
    if (host_) host_->Disconnect();
    port_.reset();
    host_.reset();
    StopFollowing();
    return QDAP_ERROR_INTERNAL;
  }
  // Set before the threads start, since DecideLoop leaves as soon as it reads false. A hosted
  // filter needs no such threads: it calls Send on its own.
  started_ = true;
  if (port_) {
    for (int i = 0; i < kDecisionThreads; ++i) threads_.emplace_back(&Protection::DecideLoop, this);
  }
  return QDAP_ERROR_SUCCESS;
}

std::uint32_t Protection::State() {
  if (!started_.load()) return QDAP_STATE_STOPPED;
  std::lock_guard lock(mutex_);
  // Without marks nothing is asked about: that is no protection.
  if (host_ && host_->MarksLost()) return QDAP_STATE_STOPPED;
  // Unjudged clears judging_ and the next verdict sets it again, so an engine that fails shows as
  // partial protection until it judges something.
  if (!judging_.load()) return QDAP_STATE_PARTIAL;
  return host_ && host_->Partial() ? QDAP_STATE_PARTIAL : QDAP_STATE_STARTED;
}

void Protection::Stop() {
  std::lock_guard lock(mutex_);
  StopLocked();
}

// Runs with mutex_ held, even while it joins threads, so nothing on the deciding or following path
// may take mutex_.
void Protection::StopLocked() {
  if (!started_) return;
  // Cleared first to end the DecideLoop threads. port_ itself must last until they are joined,
  // because they read from it.
  started_ = false;
  Command(AP_CMD_SET_MONITOR, AP_MONITOR_FILE, 0);
  Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, 0);
  if (port_) port_->Disconnect();
  if (host_) host_->Disconnect();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  port_.reset();
  // The filter's threads end with it, their decisions made.
  host_.reset();
  StopFollowing();
}

void Protection::StopFollowing() {
  {
    std::lock_guard lock(followMutex_);
    // Set under the lock, so the follower cannot miss it between testing its condition and going
    // to sleep.
    followStop_ = true;
  }
  followChanged_.notify_all();
  if (follower_.joinable()) follower_.join();
}

NTSTATUS Protection::ToFilter(const void* input, std::size_t inputLength) {
  if (host_) return host_->Command(input, inputLength, nullptr, 0, nullptr);
  if (port_) return port_->SendCommand(input, inputLength, nullptr, 0, nullptr);
  return STATUS_SUCCESS;
}

bool Protection::Command(std::uint32_t code, std::uint64_t argument, std::uint8_t enable) {
  const ApPortCommand command{code, 0, argument, enable, {}};
  return ToFilter(&command, kApCommandArgumentSize) == STATUS_SUCCESS;
}

bool Protection::SendExtensions() {
  if (!extensions_) return true;
  // Eight head bytes, with the code in the first four and zeros after it, then each extension as
  // pairs of low and high byte, closed by a zero pair. The single extension "exe" makes 8 + 6 + 2
  // = 16 bytes; an empty list sends the head alone.
  std::vector<std::uint8_t> input(8, 0);
  const std::uint32_t code = AP_CMD_SET_EXTENSIONS;
  std::memcpy(input.data(), &code, sizeof code);
  for (const std::u16string& extension : *extensions_) {
    for (char16_t c : extension) {
      input.push_back(static_cast<std::uint8_t>(c & 0xFF));
      input.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    input.push_back(0);
    input.push_back(0);
  }
  return ToFilter(input.data(), input.size()) == STATUS_SUCCESS;
}

bool Protection::SendMonitors() {
  bool files = false, processes = false;
  {
    std::lock_guard lock(monitorsMutex_);
    // Two switches are sent, one for ids 1001 to 1010 and one for 2001 to 2003, each on while any
    // monitor in its range is active. Decide tells the single monitors apart later. The lock ends
    // before the commands go out, so decisions that need the monitors are not held up.
    files = AnyActive(monitors_, QDAP_MONITOR_FILE_OPEN_READ, QDAP_MONITOR_FILE_LAST);
    processes = AnyActive(monitors_, QDAP_MONITOR_PROCESS_START, QDAP_MONITOR_PROCESS_LAST);
  }
  return Command(AP_CMD_SET_MONITOR, AP_MONITOR_FILE, files ? 1 : 0) &&
         Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, processes ? 1 : 0);
}

bool Protection::SendAllowedPids() {
  if (!Command(AP_CMD_CLEAR_ALLOWED_PIDS)) return false;
  for (std::uint32_t pid : allowedPids_)
    if (!Command(AP_CMD_ADD_ALLOWED_PID, pid)) return false;
  return true;
}

void Protection::SetMonitorActive(std::uint32_t id, bool active) {
  std::lock_guard lock(mutex_);
  {
    std::lock_guard monitors(monitorsMutex_);
    // The lock is held just for this change, as SendMonitors takes it again. An id not seen before
    // gets its entry here.
    monitors_[id].active = active;
  }
  if (started_) SendMonitors();
}

void Protection::SetMonitorAction(std::uint32_t id, std::uint32_t kind, std::uint32_t action) {
  std::lock_guard lock(monitorsMutex_);
  // kind is an index into actions, so values outside the six QDAP_KIND_* codes are dropped without
  // notice. No command follows a change, since Decide looks the action up itself.
  if (kind < 1 || kind > 6) return;
  monitors_[id].actions[kind] = action;
}

void Protection::AddAllowedPid(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  // Remembered even while stopped, because Start sends the whole list again. A pid added twice is
  // kept twice.
  allowedPids_.push_back(pid);
  if (started_) Command(AP_CMD_ADD_ALLOWED_PID, pid);
}

void Protection::RemoveAllAllowedPids() {
  std::lock_guard lock(mutex_);
  allowedPids_.clear();
  if (started_) Command(AP_CMD_CLEAR_ALLOWED_PIDS);
}

bool Protection::SetExtensionList(std::vector<std::u16string> extensions) {
  std::lock_guard lock(mutex_);
  std::optional<std::vector<std::u16string>> previous = std::move(extensions_);
  extensions_ = std::move(extensions);
  if (started_ && !SendExtensions()) {
    // The old list comes back, so that a later Start does not send the one just refused.
    extensions_ = std::move(previous);
    return false;
  }
  return true;
}

void Protection::ClearCache() {
  std::lock_guard lock(mutex_);
  if (started_) Command(AP_CMD_FLUSH_CACHE);
}

std::optional<Monitor> Protection::MonitorOf(std::uint32_t id) {
  std::lock_guard lock(monitorsMutex_);
  const auto it = monitors_.find(id);
  if (it == monitors_.end()) return std::nullopt;
  // A copy, so the lock is not held through a scan or a prompt, and a change made meanwhile
  // affects later decisions only.
  return it->second;
}

void Protection::Log(std::uint32_t level, const std::string& line) {
  // The pointer is loaded once, so clearing the callback between the test and the call does no
  // harm. The text lives just for the call; a logger that keeps it must copy it.
  if (QdapLoggerCallback logger = logger_.load()) logger(level, platform::Utf8ToUtf16(line).c_str(), 0, 0);
}

void Protection::DecideLoop() {
  while (started_) {
    std::optional<ApReceived> received = port_->GetMessage(kWaitMs);
    if (!received) continue;
    std::optional<FollowUp> followUp;
    // An answer is owed whatever happens: without a decision the operation passes, as when
    // the client is gone.
    ApPortReply reply{0, AP_VERDICT_ALLOW, 0, AP_REPLY_NO_CACHE};
    try {
      reply =
          Decide(received->notification.data(), received->notification.size(), received->replyLength != 0, followUp);
    } catch (const std::exception& error) {
      platform::OutputDebugString(std::string("qdap: a notification could not be decided: ") + error.what());
    }
    if (received->replyLength != 0) port_->Reply(received->messageId, reply.Verdict, reply.ReplyFlags);
    if (followUp) Follow(*followUp);
  }
}

// Runs on the hosted filter's thread. A null reply means no answer is awaited. The status is
// success even when Decide throws, since the default answer then lets the operation pass.
NTSTATUS Protection::InProcessClient::Send(const void* data, std::size_t size, ApPortReply* reply, std::int64_t) {
  std::optional<FollowUp> followUp;
  ApPortReply answer{0, AP_VERDICT_ALLOW, 0, AP_REPLY_NO_CACHE};
  try {
    answer = protection_.Decide(static_cast<const std::uint8_t*>(data), size, reply != nullptr, followUp);
  } catch (const std::exception& error) {
    platform::OutputDebugString(std::string("qdap: a notification could not be decided: ") + error.what());
  }
  if (reply != nullptr) *reply = answer;
  // The opener waits for the answer, not for a quarantine or the host's callbacks.
  if (followUp) {
    std::lock_guard lock(protection_.followMutex_);
    protection_.followUps_.push_back(std::move(*followUp));
    protection_.followChanged_.notify_one();
  }
  return STATUS_SUCCESS;
}

void Protection::FollowLoop() {
  std::unique_lock lock(followMutex_);
  for (;;) {
    followChanged_.wait(lock, [&] { return followStop_ || !followUps_.empty(); });
    // Leaves only with an empty queue, so findings queued before a stop are still carried out:
    // with three left, Follow runs three times before the return.
    if (followUps_.empty()) return;
    const FollowUp followUp = std::move(followUps_.front());
    followUps_.pop_front();
    // Unlocked while Follow works, so that filter threads can go on queueing.
    lock.unlock();
    try {
      Follow(followUp);
    } catch (const std::exception& error) {
      platform::OutputDebugString(std::string("qdap: a finding could not be followed up: ") + error.what());
    }
    lock.lock();
  }
}

// Works in steps, several of which may settle the answer early: find an active monitor, find the
// path, scan, then turn the engine's kind into the monitor's action. followUp is filled only when
// that action is not QDAP_ACTION_ALLOW; left empty, it tells the caller that there is nothing to
// quarantine or report.
ApPortReply Protection::Decide(const std::uint8_t* notification, std::size_t size, bool awaited,
                               std::optional<FollowUp>& followUp) {
  const Head head(notification, size);
  const auto answer = [](std::uint32_t verdict, std::uint32_t flags) { return ApPortReply{0, verdict, 0, flags}; };
  const std::uint32_t operation = head.At<std::uint32_t>(offsetof(ApPortNotification, Operation));
  const std::uint32_t monitorId = MonitorFor(operation);
  const std::optional<Monitor> monitor = monitorId != 0 ? MonitorOf(monitorId) : std::nullopt;
  if (!monitor || !monitor->active) return answer(AP_VERDICT_ALLOW, 0);

  const bool process = operation == AP_OP_PROCESS_START;
  std::string path;
  if (process) {
    path = Attribute(notification, size, AP_ATTR_IMAGE_PATH);
  } else {
    const std::u16string volume =
        head.Text(offsetof(ApPortNotification, VolumeName), sizeof(ApPortNotification::VolumeName) / sizeof(char16_t));
    // A rename is judged by the name the file is about to have, not by the one it leaves.
    path = WindowsPathOf(platform::Utf16ToUtf8(volume),
                         Attribute(notification, size,
                                   operation == AP_OP_FILE_RENAME ? AP_ATTR_TARGET_PATH : AP_ATTR_PATH));
  }
  if (path.empty()) return answer(AP_VERDICT_ALLOW, AP_REPLY_NO_CACHE);
  const std::u16string widePath = platform::Utf8ToUtf16(path);

  QdfwObjectScanResult result{};
  // Emptied so that a text Unjudged finds afterwards comes from this scan and not from an earlier
  // one.
  platform::SetLastFailureText("");
  // FALSE with no threat means the engine reached no verdict; FALSE with a threat is still a
  // finding and goes on below.
  const bool keep = QdfwScanFileTrace(widePath.c_str(), nullptr, FALSE, &result) != FALSE;
  // Only an object that is there to be read is refused for want of a verdict: a file about to
  // be created, or the name a rename is about to give, holds nothing yet, and a close after
  // writing (of a file since renamed or removed) refuses nothing; each is judged at its next
  // open.
  const bool opened = process || operation == AP_OP_FILE_OPEN_READ || operation == AP_OP_FILE_OPEN_WRITE;
  if (!keep && result.threatId == 0 && awaited && opened) {
    // No verdict is not a clean one, whatever the monitor does with unknown files.
    Unjudged(path, process);
    return answer(AP_VERDICT_DENY, AP_REPLY_NO_CACHE);
  }
  if (keep || result.threatId != 0) judging_ = true;
  // The engine counts kinds from 0, the interface from 1: engine kind 2 becomes 3,
  // QDAP_KIND_KNOWN_BAD. Values such as -1 or 6 become QDAP_KIND_UNKNOWN, which also keeps the
  // index into actions in range.
  const std::uint32_t kind = result.kind >= 0 && result.kind <= 5 ? static_cast<std::uint32_t>(result.kind) + 1
                                                                  : std::uint32_t{QDAP_KIND_UNKNOWN};
  const std::uint32_t action = monitor->actions[kind];
  if (action == QDAP_ACTION_ALLOW) return answer(AP_VERDICT_ALLOW, keep ? 0u : std::uint32_t{AP_REPLY_NO_CACHE});

  FollowUp found;
  found.monitorId = monitorId;
  found.kind = kind;
  found.processId =
      static_cast<std::uint32_t>(head.At<std::uint64_t>(process ? offsetof(ApPortNotification, SubjectProcessId)
                                                                : offsetof(ApPortNotification, ProcessId)));
  found.user = UserAttribute(notification, size);
  // When the notification names no user, the process itself is asked, and it is asked now because
  // it may be gone by the time Follow runs.
  if (!found.user) found.user = platform::ProcessOwner(static_cast<int>(found.processId));
  // Taken while this thread still holds the event's descriptor.
  if (action == QDAP_ACTION_QUARANTINE) found.judged = JudgedFile::Held(path);
  found.threatId = static_cast<std::uint32_t>(result.threatId);
  found.action = action;
  found.process = process;
  found.object = widePath;
  // The process examined: the requester of a file operation, the starting process itself.
  found.image = process ? widePath : head.Text(offsetof(ApPortNotification, ProcessName), kProcessNameMaxChars + 1);
  // Stands for action values not handled below: the operation passes, and Follow still reports it.
  std::uint32_t verdict = AP_VERDICT_ALLOW;
  if (action == QDAP_ACTION_BLOCK || action == QDAP_ACTION_QUARANTINE) {
    verdict = AP_VERDICT_DENY;
  } else if (action == QDAP_ACTION_PROMPT) {
    const QdapReportRecord record = found.Record();
    QdapPromptCallback prompt = prompt_.load();
    // The callback runs before the answer is given, so the opener waits for it. With no callback
    // set nobody can allow the operation, and it is refused.
    verdict = prompt != nullptr && prompt(monitorId, kind, found.processId, &record, 0, 0, 0, 0, 0, 0) != 0
                  ? AP_VERDICT_ALLOW
                  : AP_VERDICT_DENY;
  }
  found.refused = verdict == AP_VERDICT_DENY;
  followUp = std::move(found);
  // Refusals and findings are asked about again: only clean verdicts are cached.
  return answer(verdict, AP_REPLY_NO_CACHE);
}

void Protection::Unjudged(const std::string& path, bool process) {
  std::string reason = platform::GetLastFailureText();
  if (reason.empty()) reason = "the engine gave no verdict (error " + std::to_string(platform::GetLastError()) + ")";
  judging_ = false;
  // Counts each refusal, written or not, so the total in the next line covers the silent ones too.
  const std::uint64_t count = ++unjudged_;
  // One line a second at most: a user could otherwise fill the journal with them.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::int64_t last = lastUnjudgedLine_.load();
  // The first refusal is written at once. After a line at 5000 ms, a refusal at 5400 is only
  // counted and one at 6000 is written again. When two threads read the same old time, the
  // exchange lets just one through.
  if (count > 1 && (now - last < 1000 || !lastUnjudgedLine_.compare_exchange_strong(last, now))) return;
  lastUnjudgedLine_ = now;
  platform::ReportSystemEvent(platform::SystemEventLevel::kWarning, "qdap: " + platform::HostPathText(path) + ": " +
                                                                        (process ? "a program start" : "an operation") +
                                                                        " was refused: it could not be judged (" +
                                                                        reason + "); " + std::to_string(count) +
                                                                        " refused so far");
}

void Protection::Follow(const FollowUp& followUp) {
  QdapReportRecord record = followUp.Record();
  std::uint32_t notified = followUp.refused ? QDAP_NOTIFY_BLOCKED : 0;
  std::u16string quarantineId;
  const std::string path = platform::Utf16ToUtf8(followUp.object);
  if (followUp.action == QDAP_ACTION_QUARANTINE) {
    QDFW_WCHAR id[QDFW_QUARANTINE_ID_CHARS] = {};
    platform::FileIdentity file, folder;
    const bool named = platform::GetPathIdentity(path, file, folder);
    if (!named) {
      // The name is gone, and the last quarantine took this same object for this same process:
      // that finding was told already, so this one ends without a line or a callback. taken_
      // remembers one quarantine only.
      std::lock_guard lock(takenMutex_);
      if (taken_ == std::pair{followUp.processId, followUp.object}) return;
    }
    const std::uint64_t bytes = named ? file.size : 0;
    std::optional<std::string> refusal =
        followUp.threatId != 0 ? quarantineBound_.Refusal(followUp.user, bytes) : std::nullopt;
    // The quarantine finds the file by its name: only while that still leads to the file
    // judged, never to what a user put there meanwhile.
    if (!refusal && followUp.threatId != 0 && followUp.judged) refusal = followUp.judged->Elsewhere(path);
    const std::string who = followUp.user ? "user " + std::to_string(*followUp.user) : std::string("a user not known");
    if (refusal) {
      // Refused all the same; the file stays where it is.
      platform::ReportSystemEvent(platform::SystemEventLevel::kWarning, "qdap: " + platform::HostPathText(path) +
                                                                            " of " + who +
                                                                            " was blocked without a copy: " + *refusal);
    } else if (followUp.threatId != 0 &&
               QdfwQuarantineFile2W(kRealTimeSource, static_cast<std::int32_t>(followUp.threatId),
                                    followUp.object.c_str(), id, QDFW_QUARANTINE_ID_CHARS) != QDFW_CLEANING_FAILED) {
      // Counted even when the file judged turns out to keep a name, since a copy was taken all the
      // same.
      quarantineBound_.Took(followUp.user, bytes);
      if (followUp.judged && followUp.judged->StillNamed()) {
        // What went was not the file judged alone: another file took the name meanwhile,
        // or the threat has a name besides. The copy stays restorable; nothing is claimed.
        platform::ReportSystemEvent(
            platform::SystemEventLevel::kWarning,
            "qdap: " + platform::HostPathText(path) + " of " + who + " was blocked, not quarantined: the file judged " +
                "keeps a name (quarantine " + platform::Utf16ToUtf8(id) + " holds what its name led to)");
      } else {
        quarantineId = id;
        notified = QDAP_NOTIFY_QUARANTINED;
        std::lock_guard lock(takenMutex_);
        taken_ = {followUp.processId, followUp.object};
      }
    } else {
      // Also reached with threat id 0, where no quarantine is tried. notified stays at
      // QDAP_NOTIFY_BLOCKED, because Decide refuses whenever the action is quarantine.
      Log(1, "Could not quarantine " + path + ": blocked");
    }
  }
  Log(4, (notified == QDAP_NOTIFY_QUARANTINED ? "Quarantined " : notified != 0 ? "Blocked " : "Reported ") + path);
  // Zero means the operation was let pass: the host then gets a report but no notification.
  if (notified != 0) {
    if (QdapNotifyCallback notify = notify_.load())
      notify(followUp.monitorId, followUp.kind, followUp.processId, followUp.threatId, &record, 0, 0, 0, 0, 0, 0, 0, 0,
             notified, 0, 0, 0, 0, 0, 0);
  }
  if (QdapReportCallback report = report_.load())
    report(followUp.monitorId, followUp.kind, followUp.processId, followUp.threatId, &record, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0, 0, quarantineId.empty() ? nullptr : quarantineId.c_str(), 0, 0);
}

// Copies no text: the pointers lead into this FollowUp, which must stay alive and unmoved while
// the record is in use. An unknown user reads as 0, which is also root's id, so ProcessUserKnown
// has to be looked at first.
QdapReportRecord FollowUp::Record() const {
  QdapReportRecord record{};
  record.Kind = process ? 2 : 1;
  record.MonitorId = monitorId;
  record.ProcessId = processId;
  record.ThreatId = threatId;
  (process ? record.ProcessObject : record.FileObject) = object.c_str();
  record.FindingKind = kind;
  record.Action = action;
  record.ProcessImage = image.empty() ? nullptr : image.c_str();
  record.ProcessUserKnown = user.has_value() ? 1 : 0;
  record.ProcessUser = user.value_or(0);
  return record;
}

}  // namespace qdap
