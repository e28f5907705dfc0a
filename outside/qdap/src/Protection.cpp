#include "outside/qdap/src/Protection.h"

#include <cstring>

#include "drivers/qdapifsm/ApNotification.h"
#include "include/Qdte.h"
#include "platform/debug_output.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace qdap {

using namespace qdapifsm;

namespace {

constexpr int kWaitMs = 200;

std::string Attribute(const ApReceived& received, std::uint32_t id) {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  if (!ApFindAttribute(received.notification.data(), received.notification.size(), id, data, length)) return {};
  std::u16string text(length / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  return platform::Utf16ToUtf8(text);
}

std::string FieldText(const char16_t* field, std::size_t chars) {
  std::size_t length = 0;
  while (length < chars && field[length] != 0) ++length;
  return platform::Utf16ToUtf8(std::u16string_view(field, length));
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

std::string WindowsPathOf(const std::string& volume, const std::string& pathForm) {
  const std::size_t slash = pathForm.find('\\');
  if (slash == std::string::npos || volume.empty()) return {};
  return volume + pathForm.substr(slash);
}

Protection& Protection::Instance() {
  static Protection protection;
  return protection;
}

Protection::~Protection() { Stop(); }

std::uint32_t Protection::Start() {
  std::lock_guard lock(mutex_);
  if (started_) return QDAP_ERROR_ALREADY_RUNNING;
  const std::string path = platform::MachineRoot() + "/" + kApPortName;
  port_ = std::make_unique<ApPortClient>();
  if (!port_->Connect(path)) {
    // No filter listens: load one here.
    host_ = std::make_unique<FilterHost>();
    const std::uint32_t loaded = host_->Load(path);
    if (loaded != QDAP_ERROR_SUCCESS || !port_->Connect(path)) {
      host_.reset();
      port_.reset();
      return loaded != QDAP_ERROR_SUCCESS ? loaded : std::uint32_t{QDAP_ERROR_INTERNAL};
    }
  }
  if (!SendExtensions() || !SendAllowedPids() || !SendMonitors()) {
    port_.reset();
    host_.reset();
    return QDAP_ERROR_INTERNAL;
  }
  started_ = true;
  for (int i = 0; i < kDecisionThreads; ++i) threads_.emplace_back(&Protection::DecideLoop, this);
  return QDAP_ERROR_SUCCESS;
}

void Protection::Stop() {
  std::lock_guard lock(mutex_);
  if (!started_) return;
  started_ = false;
  Command(AP_CMD_SET_MONITOR, AP_MONITOR_FILE, 0);
  Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, 0);
  port_->Disconnect();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  port_.reset();
  host_.reset();
}

bool Protection::Command(std::uint32_t code, std::uint64_t argument, std::uint8_t enable) {
  if (!port_) return true;
  const ApPortCommand command{code, 0, argument, enable, {}};
  return port_->SendCommand(&command, kApCommandArgumentSize, nullptr, 0, nullptr) == STATUS_SUCCESS;
}

bool Protection::SendExtensions() {
  if (!port_ || !extensions_) return true;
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
  return port_->SendCommand(input.data(), input.size(), nullptr, 0, nullptr) == STATUS_SUCCESS;
}

bool Protection::SendMonitors() {
  bool files = false, processes = false;
  {
    std::lock_guard lock(monitorsMutex_);
    files = AnyActive(monitors_, QDAP_MONITOR_FILE_OPEN_READ, QDAP_MONITOR_FILE_LAST);
    processes = AnyActive(monitors_, QDAP_MONITOR_PROCESS_START, QDAP_MONITOR_PROCESS_LAST);
  }
  return Command(AP_CMD_SET_MONITOR, AP_MONITOR_FILE,
                 files ? 1 : 0) &&
         Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS,
                 processes ? 1 : 0);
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
    monitors_[id].active = active;
  }
  if (started_) SendMonitors();
}

void Protection::SetMonitorAction(std::uint32_t id, std::uint32_t kind, std::uint32_t action) {
  std::lock_guard lock(monitorsMutex_);
  if (kind < 1 || kind > 6) return;
  monitors_[id].actions[kind] = action;
}

void Protection::AddAllowedPid(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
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
  return it->second;
}

void Protection::Log(std::uint32_t level, const std::string& line) {
  if (QdapLoggerCallback logger = logger_.load()) logger(level, platform::Utf8ToUtf16(line).c_str(), 0, 0);
}

void Protection::DecideLoop() {
  while (started_) {
    std::optional<ApReceived> received = port_->GetMessage(kWaitMs);
    if (!received) continue;
    try {
      Decide(*received);
    } catch (const std::exception& error) {
      // An answer is still owed: the operation passes, as when the client is gone.
      platform::OutputDebugString(std::string("qdap: a notification could not be decided: ") + error.what());
      if (received->replyLength != 0) port_->Reply(received->messageId, AP_VERDICT_ALLOW, AP_REPLY_NO_CACHE);
    }
  }
}

void Protection::Decide(const ApReceived& received) {
  const ApPortNotification& header = received.Header();
  const bool reply = received.replyLength != 0;
  const auto answer = [&](std::uint32_t verdict, std::uint32_t flags) {
    if (reply) port_->Reply(received.messageId, verdict, flags);
  };
  const std::uint32_t monitorId = MonitorFor(header.Operation);
  const std::optional<Monitor> monitor = monitorId != 0 ? MonitorOf(monitorId) : std::nullopt;
  if (!monitor || !monitor->active) return answer(AP_VERDICT_ALLOW, 0);

  const bool process = header.Operation == AP_OP_PROCESS_START;
  std::string path;
  if (process) {
    path = Attribute(received, AP_ATTR_IMAGE_PATH);
  } else {
    const std::string volume = FieldText(header.VolumeName, std::size(header.VolumeName));
    path = WindowsPathOf(volume, Attribute(received, header.Operation == AP_OP_FILE_RENAME ? AP_ATTR_TARGET_PATH
                                                                                           : AP_ATTR_PATH));
  }
  if (path.empty()) return answer(AP_VERDICT_ALLOW, AP_REPLY_NO_CACHE);
  const std::u16string widePath = platform::Utf8ToUtf16(path);

  QdfwObjectScanResult result{};
  const bool keep = QdfwScanFileTrace(widePath.c_str(), nullptr, FALSE, &result) != FALSE;
  const std::uint32_t kind = result.kind >= 0 && result.kind <= 5 ? static_cast<std::uint32_t>(result.kind) + 1
                                                                  : std::uint32_t{QDAP_KIND_UNKNOWN};
  const std::uint32_t action = monitor->actions[kind];
  if (action == QDAP_ACTION_ALLOW) return answer(AP_VERDICT_ALLOW, keep ? 0u : std::uint32_t{AP_REPLY_NO_CACHE});

  const std::uint32_t pid = static_cast<std::uint32_t>(process ? header.SubjectProcessId : header.ProcessId);
  const std::uint32_t threatId = static_cast<std::uint32_t>(result.threatId);
  QdapReportRecord record{};
  record.Kind = process ? 2 : 1;
  record.MonitorId = monitorId;
  record.ProcessId = pid;
  record.ThreatId = threatId;
  (process ? record.ProcessObject : record.FileObject) = widePath.c_str();
  record.FindingKind = kind;
  record.Action = action;

  std::uint32_t verdict = AP_VERDICT_ALLOW;
  std::uint32_t notified = 0;
  std::u16string quarantineId;
  if (action == QDAP_ACTION_BLOCK) {
    verdict = AP_VERDICT_DENY;
    notified = QDAP_NOTIFY_BLOCKED;
  } else if (action == QDAP_ACTION_QUARANTINE) {
    verdict = AP_VERDICT_DENY;
    notified = QDAP_NOTIFY_BLOCKED;
    QDFW_WCHAR id[QDFW_QUARANTINE_ID_CHARS] = {};
    if (threatId != 0 && QdfwQuarantineFile2W(kRealTimeSource, static_cast<std::int32_t>(threatId), widePath.c_str(),
                                              id, QDFW_QUARANTINE_ID_CHARS) != QDFW_CLEANING_FAILED) {
      quarantineId = id;
      notified = QDAP_NOTIFY_QUARANTINED;
    } else {
      Log(1, "Could not quarantine " + path + ": blocked");
    }
  } else if (action == QDAP_ACTION_PROMPT) {
    QdapPromptCallback prompt = prompt_.load();
    verdict = prompt != nullptr && prompt(monitorId, kind, pid, &record, 0, 0, 0, 0, 0, 0) != 0 ? AP_VERDICT_ALLOW
                                                                                                  : AP_VERDICT_DENY;
    if (verdict == AP_VERDICT_DENY) notified = QDAP_NOTIFY_BLOCKED;
  }
  // Refusals and findings are asked about again: only clean verdicts are cached.
  answer(verdict, AP_REPLY_NO_CACHE);
  Log(4, (notified == QDAP_NOTIFY_QUARANTINED ? "Quarantined " : notified != 0 ? "Blocked " : "Reported ") + path);
  if (notified != 0) {
    if (QdapNotifyCallback notify = notify_.load())
      notify(monitorId, kind, pid, threatId, &record, 0, 0, 0, 0, 0, 0, 0, 0, notified, 0, 0, 0, 0, 0, 0);
  }
  if (QdapReportCallback report = report_.load())
    report(monitorId, kind, pid, threatId, &record, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           quarantineId.empty() ? nullptr : quarantineId.c_str(), 0, 0);
}

}  // namespace qdap
