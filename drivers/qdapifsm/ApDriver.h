// The active-protection filter: the driver-wide state, the commands of its one client,
// and the file, process and registry events that wait for the client's verdict. An
// event source (the live one over fanotify and the kernel's process events, or a test's)
// calls it; the client sits behind an ApPortChannel.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drivers/qdapifsm/ApClock.h"
#include "drivers/qdapifsm/ApExtensionList.h"
#include "drivers/qdapifsm/ApInstance.h"
#include "drivers/qdapifsm/ApPort.h"
#include "drivers/qdapifsm/ApProcessLists.h"
#include "drivers/qdapifsm/ApProcessTable.h"
#include "drivers/qdapifsm/ApRecentDenials.h"
#include "drivers/qdapifsm/ApVerdictCache.h"

namespace qdapifsm {

// State flags.
enum : std::uint32_t {
  AP_FLAG_REGISTERED = 0x1,
  AP_FLAG_FILE_MONITOR = 0x2,
  AP_FLAG_REGISTRY_CALLBACK = 0x4,
  AP_FLAG_REGISTRY_HOOKS = 0x8,
  AP_FLAG_PROCESS_MONITOR = 0x10,
  AP_FLAG_PORT = 0x20,
  AP_FLAG_AUX_DEVICE = 0x40,
  AP_FLAG_CACHE = 0x80,
  AP_FLAG_PROCESS_TABLE = 0x100,
  AP_FLAG_PROCESS_NOTIFY = 0x200,
  AP_FLAG_EXTENSION_LOCK = 0x400,
  AP_FLAG_DENIALS_LOCK = 0x800,
};

// Handed from pre-cleanup to post-cleanup.
struct ApCleanupRecord {
  ApNotificationPtr notification;
  std::string name;
  std::uint64_t stream = 0;
};

// One command through the port: its bytes, where its answer goes and who sent it.
struct ApCommandMessage {
  const void* input = nullptr;
  std::size_t inputLength = 0;
  void* output = nullptr;
  std::size_t outputLength = 0;
  std::uint64_t callerProcessId = 0;  // the client process that sent it; 0 unknown
};

// What a command gave: its status and the bytes it wrote to the output.
struct ApCommandReply {
  NTSTATUS status = STATUS_SUCCESS;
  std::uint32_t returned = 0;
};

// A value a process is about to set, as the registry monitor gives it.
struct ApValueSet {
  std::uint64_t processId = 0;
  std::string_view keyPath;  // in the kernel's form
  std::string_view valueName;
  std::uint32_t type = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// A registry change the client is asked about, and its answer.
struct ApRegistryQuestion {
  std::uint32_t operation = 0;
  std::uint64_t processId = 0;
  std::uint32_t attribute = 0;  // what path names: AP_ATTR_KEY_PATH or AP_ATTR_VALUE_PATH
  std::string_view path;
  const std::uint8_t* data = nullptr;  // the value's data; null sends none
  std::size_t size = 0;
  std::uint32_t valueType = 0;
};
struct ApRegistryAnswer {
  NTSTATUS status = STATUS_SUCCESS;
  std::uint32_t verdict = 0;
};

// The creation information of a starting process.
struct ApCreateInfo {
  std::uint64_t parentId = 0;
  std::string imageDeviceName;  // the image path in device form
};

// "\REGISTRY\MACHINE\..." becomes "HKLM\...", "\REGISTRY\USER\..." "HKU\...".
std::string ApShortenRegistryPath(std::string_view path);

class ApDriver {
 public:
  explicit ApDriver(ApClock& clock, ApFileProbe* probe = nullptr);
  ~ApDriver();
  // The file probe of the event source (set before file monitoring is switched on).
  void SetProbe(ApFileProbe* probe) { probe_ = probe; }
  ApDriver(const ApDriver&) = delete;
  ApDriver& operator=(const ApDriver&) = delete;

  // Load: the version from the machine's profile (below 5.2 the auxiliary device is
  // needed, and there is none), the process table from the running processes, an
  // instance on every local drive. A failed load leaves nothing behind.
  NTSTATUS Load();
  void Unload();

  // The port.
  // One client at a time; false when one is connected.
  bool PortConnect(ApPortChannel* channel);
  void PortDisconnect();
  // Decodes one command.
  ApCommandReply PortMessage(const ApCommandMessage& message);

  // Instances.
  NTSTATUS InstanceSetup(const ApVolume& volume, std::uint32_t flags, std::uint32_t deviceType,
                         std::uint32_t fileSystemType);
  static NTSTATUS InstanceQueryTeardown() { return STATUS_FLT_DO_NOT_DETACH; }
  void InstanceTeardown(ApInstance* instance);
  // The instance whose volume holds a normalized name, or null.
  ApInstance* FindInstance(std::string_view name);
  ApInstance* InstanceOfLetter(char letter);
  std::vector<ApInstance*> Instances();

  // File operations.
  ApPreOp PreCreate(const std::shared_ptr<ApCallbackData>& data);
  void PostCreate(const std::shared_ptr<ApCallbackData>& data, NTSTATUS createStatus);
  ApPreOp PreWrite(const std::shared_ptr<ApCallbackData>& data);
  ApPreOp PreSetInformation(const std::shared_ptr<ApCallbackData>& data);
  ApPreOp PreCleanup(const std::shared_ptr<ApCallbackData>& data);
  // draining: the instance is going away, nothing is sent. True: more processing required.
  bool PostCleanup(const std::shared_ptr<ApCallbackData>& data, bool draining = false);
  // The requester gave up on a pended operation.
  void CancelPended(const std::shared_ptr<ApCallbackData>& data);

  // Processes (below Vista SP1: ProcessNotify and LoadImageNotify; from it: ProcessNotifyEx).
  void ProcessNotify(std::uint64_t parentId, std::uint64_t processId, bool create);
  // True when the process may go on (a denial ends it).
  bool LoadImageNotify(std::string_view imageDeviceName, std::uint64_t processId);
  // Creation with info: the creation status (STATUS_ACCESS_DENIED refuses it); exit without.
  NTSTATUS ProcessNotifyEx(std::uint64_t processId, const ApCreateInfo* info);
  bool ProcessNotifyExRegistered() const { return vistaSp1_; }

  // Registry pre-operations from the registry monitor; paths in the kernel's form
  // ("\REGISTRY\MACHINE\SOFTWARE\X"). STATUS_ACCESS_DENIED refuses the change.
  NTSTATUS RegistryPreCreateKey(std::uint64_t processId, std::string_view keyPath);
  NTSTATUS RegistryPreSetValue(const ApValueSet& change);

  bool IsTrustedProcess(std::uint64_t processId) const;
  // Told whenever file monitoring is switched on or off (a live source marks and unmarks).
  void SetFileMonitorObserver(std::function<void(bool on)> observer);
  std::uint32_t Flags() const { return flags_.load(); }
  std::uint32_t Version() const { return version_; }
  std::uint64_t SystemProcessId() const { return systemProcessId_; }
  ApVerdictCache& Cache() { return cache_; }
  ApProcessTable& ProcessTable() { return processes_; }
  ApProcessLists& Lists() { return lists_; }
  ApClock& Clock() { return clock_; }
  // The modified flag of a stream, or nullopt without a context.
  std::optional<bool> StreamModified(std::uint64_t stream);

  // Sends a notification and waits for the verdict (data and instance null: no callback
  // data). Sets verdict and replyFlags; the notification is kept unless pended.
  NTSTATUS SendNotificationAndWait(ApNotificationPtr& notification, const std::shared_ptr<ApCallbackData>& data,
                                   ApInstance* instance, std::uint32_t& verdict, std::uint32_t& replyFlags);

 private:
  // Commands.
  NTSTATUS SetMonitor(std::uint32_t monitor, bool on);
  ApCommandReply GetPids(ApList list, std::uint8_t* output, std::size_t outputLength);
  NTSTATUS RegisterRegistryCallback();
  void UnregisterRegistryCallback();
  void SetFlag(std::uint32_t flag, bool on);
  void SetFileMonitor(bool on);

  // Processes.
  NTSTATUS StartProcessMonitoring();
  void ReportProcessStart(std::uint64_t processId, std::uint64_t parentId, bool& denied);
  void ReportProcessExit(std::uint64_t processId);

  // Files.
  // Trusted requesters pass; refused tells a process of the denied list.
  bool RequesterLetThrough(const ApCallbackData& data, bool& refused);
  NTSTATUS FillFileNotification(ApPortNotification& notification, const ApCallbackData& data);
  std::string PathForm(const ApInstance& instance, std::string_view name) const;
  // Sets the modified flag of a tracked stream; an untracked one stays untracked.
  void SetStreamModified(std::uint64_t stream, bool modified);
  // Tracks the stream, unmodified, unless it is tracked already.
  void TrackStream(std::uint64_t stream);
  void ForgetStream(std::uint64_t stream);

  // Registry.
  ApRegistryAnswer ReportRegistry(const ApRegistryQuestion& question);

  // Instances and their workers.
  void StartFiltering();
  void StartWorkers(ApInstance& instance);
  void StopWorkers(ApInstance& instance);
  void FlushPendedRequests(ApInstance& instance);
  void WorkerThread(ApInstance* instance);
  void CompletePended(ApPending& pending, std::uint32_t verdict);
  NTSTATUS Pend(ApNotificationPtr& notification, const std::shared_ptr<ApCallbackData>& data, ApInstance& instance);

  ApClock& clock_;
  std::atomic<ApFileProbe*> probe_;
  std::mutex observerMutex_;
  std::function<void(bool)> fileMonitorObserver_;
  std::atomic<std::uint32_t> flags_{0};
  std::uint32_t version_ = 0;
  bool vistaSp1_ = false;
  std::uint64_t systemProcessId_ = 0;
  std::atomic<std::uint32_t> sequence_{0};

  std::mutex portMutex_;
  ApPortChannel* channel_ = nullptr;
  std::shared_mutex clientProcessLock_;
  std::optional<std::uint64_t> clientProcess_;

  ApVerdictCache cache_;
  ApProcessTable processes_;
  ApExtensionList extensions_;
  ApProcessLists lists_;
  ApRecentDenials denials_;

  std::mutex streamsMutex_;
  std::unordered_map<std::uint64_t, bool> streams_;  // the modified flag of each stream context

  std::mutex instancesMutex_;
  std::list<std::unique_ptr<ApInstance>> instances_;
};

}  // namespace qdapifsm
