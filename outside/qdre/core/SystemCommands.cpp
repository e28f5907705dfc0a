// Commands on processes, threads, memory, kernel modules, hooks and the boot record. The
// processes are the overlay's and, when the overlay asks for them, the machine's own as its
// process list shows them; an overlay process stands in the place of a machine process of
// the same id.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "Engine.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace qdre {
namespace {

// The lowest process id an ordinary process has: 0 is the idle and 4 the system process.
constexpr std::uint32_t kFirstUserProcessId = 12;

// Answers other than QDRE_WALK_CONTINUE stop a walk, so a callback that returns an unexpected
// value ends it instead of letting it run on.
bool StopsWalk(std::int32_t answer) { return answer != QDRE_WALK_CONTINUE; }

// The record starts zeroed, so a field that is not set here reaches the callback as zero. The 260
// passed to CopyWide has to agree with the length of modulePath.
RootkitModuleRecord ModuleRecord(const OverlayModule& module) {
  RootkitModuleRecord record{};
  record.imageBase = module.base;
  record.entryPoint = module.entry;
  record.imageSize = module.size;
  CopyWide(record.modulePath, 260, module.path);
  return record;
}

// A hook item with the texts it points at; empty texts are absent (null).
class HookItem {
 public:
  // The item holds raw pointers, so the converted texts are kept as members and are built before
  // the body takes their addresses. The item is good only while this object lives, which in the
  // walks is the length of one callback.
  explicit HookItem(const OverlayHook& hook)
      : processPath_(platform::Utf8ToUtf16(hook.processPath)),
        targetModule_(platform::Utf8ToUtf16(hook.targetModule)),
        rootkitModule_(platform::Utf8ToUtf16(hook.rootkitModule)),
        device_(platform::Utf8ToUtf16(hook.device)),
        driver_(platform::Utf8ToUtf16(hook.driver)),
        section_(hook.sectionName),
        targetFunction_(hook.targetFunction),
        rootkitFunction_(hook.rootkitFunction) {
    RootkitHookItem& item = device_item_.hook;
    item.hidden = hook.hidden ? 1 : 0;
    item.flags = hook.flags;
    item.ssdtIndex = hook.ssdtIndex;
    item.processId = hook.pid;
    item.processPath = Wide(processPath_);
    item.patchCount = hook.patchCount;
    item.sectionName = Narrow(section_);
    item.targetImageBase = hook.targetBase;
    item.targetImageSize = hook.targetSize;
    item.targetModulePath = Wide(targetModule_);
    item.targetFunctionName = Narrow(targetFunction_);
    item.targetFunctionAddress = hook.targetAddress;
    item.rootkitImageBase = hook.rootkitBase;
    item.rootkitImageSize = hook.rootkitSize;
    item.rootkitModulePath = Wide(rootkitModule_);
    item.rootkitFunctionName = Narrow(rootkitFunction_);
    item.rootkitFunctionAddress = hook.rootkitAddress;
    // One codeLength covers both arrays, so only as many bytes are copied as both codes have, and
    // at most kHookCodeBytes. Codes of 5 and 3 bytes would be cut to 3; ParseHookLine pads the
    // shorter one beforehand, so a hook read from text loses nothing here.
    const std::size_t length = std::min({hook.targetCode.size(), hook.rootkitCode.size(), kHookCodeBytes});
    std::copy_n(hook.targetCode.begin(), length, item.targetCode);
    std::copy_n(hook.rootkitCode.begin(), length, item.rootkitCode);
    item.codeLength = static_cast<std::uint16_t>(length);
    device_item_.deviceName = Wide(device_);
    device_item_.driverName = Wide(driver_);
    device_item_.irpMajorFunction = hook.irp;
    device_item_.fastIo = hook.fastIo ? 1 : 0;
    isDevice_ = hook.itemType == QDRE_ITEM_HOOK_DEVICE;
  }
  // A copy's item would still point at the strings of the object it was copied from, and those may
  // be gone before the copy is, so copying is ruled out.
  HookItem(const HookItem&) = delete;
  HookItem& operator=(const HookItem&) = delete;

  // A device hook hands out the whole record, and other kinds hand out only the hook part inside
  // it. The callback learns which layout to read from the item type passed beside the pointer, so
  // both must come from the same hook.
  void* Item() { return isDevice_ ? static_cast<void*>(&device_item_) : static_cast<void*>(&device_item_.hook); }

 private:
  // The pointer stays valid only while the string is neither changed nor destroyed. The text
  // members are therefore left alone once the constructor has run.
  static const QDREWChar* Wide(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }
  static const char* Narrow(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

  std::u16string processPath_, targetModule_, rootkitModule_, device_, driver_;
  std::string section_, targetFunction_, rootkitFunction_;
  RootkitDeviceHookItem device_item_{};
  bool isDevice_ = false;
};

// Gives the bit that HookWalk tests against the request's kinds mask. A type without a bit yields
// 0, and 0 masked with anything stays 0, so HookWalk passes over it whatever the caller asks for;
// ProcessWalk reports the IAT and ring 3 kinds instead.
std::uint32_t HookKindBit(std::int32_t itemType) {
  switch (itemType) {
    case QDRE_ITEM_HOOK_SSDT: return QDRE_HOOK_KIND_SSDT;
    case QDRE_ITEM_HOOK_IDT: return QDRE_HOOK_KIND_IDT;
    case QDRE_ITEM_HOOK_NTDLL_EXPORT: return QDRE_HOOK_KIND_NTDLL_EXPORT;
    case QDRE_ITEM_HOOK_NTOS_EXPORT: return QDRE_HOOK_KIND_NTOS_EXPORT;
    case QDRE_ITEM_HOOK_SYSENTER: return QDRE_HOOK_KIND_SYSENTER;
    case QDRE_ITEM_HOOK_DEVICE: return QDRE_HOOK_KIND_DEVICE;
    case QDRE_ITEM_HOOK_CODE_RING0: return QDRE_HOOK_KIND_CODE_RING0;
    default: return 0;  // user-mode hooks come with their processes
  }
}

// The pointer leads into overlay.processes and goes stale once that vector grows or loses an
// entry. Null means that the overlay has no such process; KillProcess and ReadMemory then turn to
// the machine if the overlay allows it.
OverlayProcess* FindProcess(Overlay& overlay, std::uint32_t pid) {
  for (OverlayProcess& process : overlay.processes) {
    if (process.pid == pid) return &process;
  }
  return nullptr;
}

// Bounds of the machine's process and module lists.
constexpr std::size_t kMaxMachineProcesses = std::size_t{1} << 22;
// Limits the list of one process; modules past this count are not reported.
constexpr std::size_t kMaxMachineModules = 8192;

// A module of a machine process; the items' addresses are 32-bit words, so one mapped
// above them is given without its base and size.
OverlayModule MachineModule(HANDLE process, HMODULE handle, std::uint32_t pid, const std::string& path) {
  OverlayModule module;
  module.pid = pid;
  module.path = path;
  module.hidden = false;
  MODULEINFO info{};
  if (platform::GetModuleInformation(process, handle, &info, sizeof info)) {
    const auto base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    const auto entry = reinterpret_cast<std::uintptr_t>(info.EntryPoint);
    // The first test must come first, because the subtraction would wrap for a base above 32 bits.
    // A base of 0xFFFF0000 leaves room for 0x10000 bytes, so an image of that size still passes
    // and one byte more leaves base, size and entry unset.
    if (base <= 0xFFFFFFFFu && info.SizeOfImage <= 0x100000000ull - base) {
      module.base = static_cast<std::uint32_t>(base);
      module.size = info.SizeOfImage;
      // An entry point above 32 bits is given as 0, since its low half alone would look like a
      // real address.
      module.entry = entry <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(entry) : 0;
    }
  }
  return module;
}

// The machine's own processes that the overlay does not stand in for, with their modules
// when asked, added to the overlay's. A process the machine cannot open or name (its image
// lies outside every drive) is left out; machine processes come without threads.
void AddMachineProcesses(Overlay& overlay, bool withModules) {
  // The additions go into the caller's Overlay and would be saved along with it. Call this only on
  // an object that is not stored afterwards, as ProcessWalk does.
  if (!overlay.machineProcesses) return;
  std::vector<DWORD> ids(1024);
  DWORD filled = 0;
  while (true) {
    if (!platform::EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &filled)) return;
    // A completely filled buffer may have been cut short, so it is doubled and the question asked
    // again: 1024 ids, then 2048, up to 4194304. At that bound the list is used as it stands.
    if (filled < ids.size() * sizeof(DWORD) || ids.size() >= kMaxMachineProcesses) break;
    ids.resize(ids.size() * 2);
  }
  ids.resize(filled / sizeof(DWORD));
  std::set<std::uint32_t> taken;
  // The set starts with the overlay's own ids, so a machine process with one of them is skipped
  // below and the overlay's stands in its place.
  for (const OverlayProcess& process : overlay.processes) taken.insert(process.pid);
  for (const DWORD pid : ids) {
    // The insert does two jobs: it fails for an id the overlay holds, and it fails for one that
    // the machine's list has already given. The low ids are sorted out before they enter the set.
    if (pid < kFirstUserProcessId || !taken.insert(pid).second) continue;
    const platform::UniqueHandle handle(platform::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (handle.get() == nullptr) continue;
    OverlayProcess process;
    process.pid = pid;
    process.hidden = false;
    // A null module asks for the path of the process's own image. Without a path the process is
    // dropped together with its modules, because both are added inside this block.
    if (platform::GetModuleFileNameEx(handle.get(), nullptr, process.path, 520) != 0 && !process.path.empty()) {
      if (withModules) {
        std::vector<HMODULE> modules(64);
        DWORD needed = 0;
        // The first call has room for 64 handles and also learns how many bytes the full list
        // needs. Only when that is more does the list grow to the reported count, within the cap,
        // for a second call; if the second call fails, needed is cleared so that no handle is
        // used.
        if (platform::EnumProcessModules(handle.get(), modules.data(),
                                         static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed) &&
            needed > modules.size() * sizeof(HMODULE)) {
          modules.resize(std::min<std::size_t>(needed / sizeof(HMODULE), kMaxMachineModules));
          if (!platform::EnumProcessModules(handle.get(), modules.data(),
                                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
            needed = 0;
          }
        }
        // Modules can be loaded between the two calls, so needed may exceed what the buffer holds.
        // Taking the smaller count keeps the loop on handles that were really written.
        modules.resize(std::min<std::size_t>(needed / sizeof(HMODULE), modules.size()));
        for (HMODULE module : modules) {
          std::string path;
          // A module without a readable path is left out by itself; the rest of the process's list
          // goes on.
          if (platform::GetModuleFileNameEx(handle.get(), module, path, 260) == 0 || path.empty()) continue;
          overlay.modules.push_back(MachineModule(handle.get(), module, pid, path));
        }
      }
      overlay.processes.push_back(std::move(process));
    }
  }
}

// Reads a machine process's memory; the Windows error, ERROR_PARTIAL_COPY for a range that
// is only partly there.
DWORD ReadMachineMemory(std::uint32_t pid, const void* address, void* buffer, std::uint32_t size) {
  const platform::UniqueHandle handle(platform::OpenProcess(PROCESS_VM_READ, FALSE, pid));
  if (handle.get() == nullptr) return platform::GetLastError();
  // The call can succeed and still report fewer bytes than asked, so the count is checked as well.
  // On an error the buffer may already have been partly written.
  std::size_t read = 0;
  DWORD error = ERROR_SUCCESS;
  if (!platform::ReadProcessMemory(handle.get(), address, buffer, size, &read)) {
    error = platform::GetLastError();
  } else if (read != size) {
    error = ERROR_PARTIAL_COPY;
  }
  return error;
}

DWORD KillMachineProcess(std::uint32_t pid) {
  const platform::UniqueHandle handle(platform::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (handle.get() == nullptr) return platform::GetLastError();
  // The ended process gets exit code 1. The error is fetched at once, before the handle's cleanup
  // can replace it.
  const DWORD error = platform::TerminateProcess(handle.get(), 1) ? ERROR_SUCCESS : platform::GetLastError();
  return error;
}

}  // namespace

// Reports the processes in ascending id order, each followed by its modules and then by its
// user-mode hooks when these are asked for. The items live on this function's stack and in its
// local overlay, so a callback must copy what it wants to keep.
std::int32_t ProcessWalk(void* in) {
  const auto* request = static_cast<const RootkitProcessWalkRequest*>(in);
  if (request == nullptr || request->callback == nullptr)
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  AddMachineProcesses(overlay, request->walkModules != 0);
  // The machine's processes were appended behind the overlay's; sorting merges the two groups.
  // Modules and hooks are not sorted and come in the order in which the overlay holds them.
  std::sort(overlay.processes.begin(), overlay.processes.end(),
            [](const OverlayProcess& a, const OverlayProcess& b) { return a.pid < b.pid; });
  for (const OverlayProcess& process : overlay.processes) {
    std::vector<RootkitThreadEntry> threads;
    for (const OverlayThread& thread : process.threads)
      threads.push_back(RootkitThreadEntry{thread.suspended ? 1u : 0u, thread.id});
    RootkitProcessItem item{};
    item.threadCount = static_cast<std::uint32_t>(threads.size());
    item.processId = process.pid;
    item.parentProcessId = process.parent;
    CopyWide(item.imagePath, 520, process.path);
    item.hidden = process.hidden ? 1 : 0;
    // The pointer refers to the vector of this loop pass, which therefore has to outlive the
    // module callbacks too: they reach the same item through moduleItem.process. A process without
    // threads gets null and a count of 0.
    item.threads = threads.empty() ? nullptr : threads.data();
    if (StopsWalk(request->callback(QDRE_ITEM_PROCESS, &item, request->context))) return QDRE_STATUS_STOPPED;
    if (request->walkModules != 0) {
      for (const OverlayModule& module : overlay.modules) {
        if (module.pid != process.pid) continue;
        RootkitModuleItem moduleItem{};
        moduleItem.process = &item;
        moduleItem.hidden = module.hidden ? 1 : 0;
        moduleItem.imageBase = module.base;
        moduleItem.entryPoint = module.entry;
        moduleItem.imageSize = module.size;
        CopyWide(moduleItem.modulePath, 260, module.path);
        if (StopsWalk(request->callback(QDRE_ITEM_MODULE, &moduleItem, request->context))) return QDRE_STATUS_STOPPED;
      }
    }
    // This loop does not depend on walkModules. A hook is reported only beside a listed process
    // with its id, which may also be a machine process, since the overlay's check does not tie
    // hooks to process lines.
    for (const OverlayHook& hook : overlay.hooks) {
      const bool wanted = (hook.itemType == QDRE_ITEM_HOOK_IAT && request->reportIatHooks != 0) ||
                          (hook.itemType == QDRE_ITEM_HOOK_CODE_RING3 && request->reportCodeRing3Hooks != 0);
      if (!wanted || hook.pid != process.pid) continue;
      HookItem hookItem(hook);
      if (StopsWalk(request->callback(hook.itemType, hookItem.Item(), request->context))) return QDRE_STATUS_STOPPED;
    }
  }
  return QDRE_STATUS_SUCCESS;
}

std::int32_t SystemModuleWalk(void* in) {
  const auto* request = static_cast<const RootkitCallbackRequest*>(in);
  if (request == nullptr || request->callback == nullptr)
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  // System modules come from the overlay alone; machineProcesses has no influence here.
  for (const OverlayModule& module : overlay.systemModules) {
    RootkitSystemModuleItem item{};
    item.hidden = module.hidden ? 1 : 0;
    item.module = ModuleRecord(module);
    if (StopsWalk(request->callback(QDRE_ITEM_SYSTEM_MODULE, &item, request->context))) return QDRE_STATUS_STOPPED;
  }
  return QDRE_STATUS_SUCCESS;
}

std::int32_t HookWalk(void* in) {
  const auto* request = static_cast<const RootkitHookWalkRequest*>(in);
  if (request == nullptr || request->callback == nullptr)
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  for (const OverlayHook& hook : overlay.hooks) {
    // An empty kinds mask matches nothing, so the walk then succeeds without calling back.
    if ((HookKindBit(hook.itemType) & request->kinds) == 0) continue;
    HookItem item(hook);
    if (StopsWalk(request->callback(hook.itemType, item.Item(), request->context))) return QDRE_STATUS_STOPPED;
  }
  return QDRE_STATUS_SUCCESS;
}

std::int32_t BootRecordWalk(void* in) {
  const auto* request = static_cast<const RootkitCallbackRequest*>(in);
  if (request == nullptr || request->callback == nullptr)
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  for (const OverlaySector& sector : overlay.sectors) {
    // The record below points into this string and into the sector's data, so the string has to
    // stay in scope until the callback returns.
    const std::u16string module = platform::Utf8ToUtf16(sector.module);
    RootkitSectorRecord record{};
    record.sectorNumber = sector.number;
    record.dataLength = static_cast<std::uint32_t>(sector.data.size());
    record.rootkitFlag = sector.rootkit ? 1 : 0;
    record.diskDispatchAddress = sector.dispatch;
    record.diskDispatchRootkitAddress = sector.leads;
    record.data = sector.data.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(sector.data.data());
    record.rootkitModulePath = module.empty() ? nullptr : module.c_str();
    if (StopsWalk(request->callback(QDRE_ITEM_BOOT_SECTOR, &record, request->context))) return QDRE_STATUS_STOPPED;
  }
  // Boot hooks follow after the last sector, so a callback that stops during the sectors never
  // gets to see them.
  for (const OverlayBootHook& hook : overlay.bootHooks) {
    RootkitBootHookRecord record{};
    record.rootkitFunctionAddress = hook.rootkitAddress;
    record.targetFunctionAddress = hook.targetAddress;
    record.rootkitFlag = hook.rootkit ? 1 : 0;
    // Details longer than the record's array are cut to fit; shorter ones leave the rest of the
    // zeroed array at zero.
    std::copy_n(hook.details.begin(), std::min(hook.details.size(), sizeof record.details), record.details);
    if (StopsWalk(request->callback(QDRE_ITEM_BOOT_HOOK, &record, request->context))) return QDRE_STATUS_STOPPED;
  }
  return QDRE_STATUS_SUCCESS;
}

std::int32_t KillProcess(void* in) {
  if (in == nullptr) return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  const std::uint32_t pid = *static_cast<const std::uint32_t*>(in);
  DWORD error = ERROR_SUCCESS;
  // Ids 0 to 11 are refused before the overlay is even read. An overlay process with such an id
  // can thus be listed by ProcessWalk but not killed.
  if (pid < kFirstUserProcessId) {
    error = ERROR_ACCESS_DENIED;
  } else {
    // It is declared ahead of the load and destroyed after the store, so its lifetime spans the
    // whole read, change and write. Keep this order when editing.
    OverlayChange change;
    Overlay overlay;
    if (!LoadOverlay(overlay)) {
      error = ERROR_INVALID_DATA;
    } else if (FindProcess(overlay, pid) == nullptr) {
      error = overlay.machineProcesses ? KillMachineProcess(pid) : ERROR_INVALID_PARAMETER;
    } else {
      // Modules and memory have to go with their process, because CheckOverlay refuses both for an
      // id that no process line declares. Only the user-mode hook kinds are removed; a kernel hook
      // that names this id stays.
      std::erase_if(overlay.processes, [pid](const OverlayProcess& p) { return p.pid == pid; });
      std::erase_if(overlay.modules, [pid](const OverlayModule& m) { return m.pid == pid; });
      std::erase_if(overlay.memory, [pid](const OverlayMemory& m) { return m.pid == pid; });
      std::erase_if(overlay.hooks, [pid](const OverlayHook& h) {
        return h.pid == pid && (h.itemType == QDRE_ITEM_HOOK_IAT || h.itemType == QDRE_ITEM_HOOK_CODE_RING3);
      });
      if (!StoreOverlay(overlay)) error = platform::GetLastError();
    }
  }
  // Success and failure are both logged, after the overlay objects have left their scope. The
  // error was already copied to a local, so their cleanup cannot change it.
  LogAction("kill process " + std::to_string(pid), error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

std::int32_t ReadMemory(void* in, void* out) {
  const auto* request = static_cast<const RootkitMemoryReadRequest*>(in);
  // Failures go through here so that the caller's output word and Fail get the same error.
  const auto failed = [out](DWORD error, std::int32_t status) {
    PutWord(out, error);
    return Fail(error, status);
  };
  if (request == nullptr || request->buffer == nullptr || request->size == 0)
    return failed(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return failed(ERROR_INVALID_DATA, QDRE_STATUS_FAILED);
  // The overlay is asked first: a process it holds is read from its memory regions only, never
  // from a machine process with the same id.
  if (FindProcess(overlay, request->processId) == nullptr) {
    if (!overlay.machineProcesses) return failed(ERROR_INVALID_PARAMETER, QDRE_STATUS_FAILED);
    const DWORD error = ReadMachineMemory(request->processId, request->address, request->buffer, request->size);
    if (error != ERROR_SUCCESS) return failed(error, QDRE_STATUS_FAILED);
    PutWord(out, ERROR_SUCCESS);
    return QDRE_STATUS_SUCCESS;
  }
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(request->address);
  bool touched = false;
  for (const OverlayMemory& region : overlay.memory) {
    if (region.pid != request->processId) continue;
    const std::uint64_t base = region.base;
    const std::uint64_t length = region.bytes.size();
    // Comparing address - base with the length avoids a sum that could overflow. For a region at
    // 0x1000 with 0x20 bytes, a read of 0x10 bytes at 0x1010 has offset 0x10 and fits exactly; a
    // read of 0x11 bytes only touches the region.
    if (address >= base && address - base < length) {
      const std::uint64_t offset = address - base;
      if (request->size <= length - offset) {
        std::memcpy(request->buffer, region.bytes.data() + offset, request->size);
        PutWord(out, ERROR_SUCCESS);
        return QDRE_STATUS_SUCCESS;
      }
      // The search goes on after a partial hit, since a later region may hold the whole range.
      // Neighbouring regions are not joined, so a read across their border ends as a partial copy.
      touched = true;
    } else if (address < base && base - address < request->size) {
      // The read starts below the region but reaches into it, which also counts as a partial hit.
      touched = true;
    }
  }
  return failed(touched ? ERROR_PARTIAL_COPY : ERROR_NOACCESS, QDRE_STATUS_FAILED);
}

std::int32_t ThreadCommand(void* in, void* out, bool terminate) {
  const auto* request = static_cast<const RootkitThreadRequest*>(in);
  if (request == nullptr) {
    PutWord(out, ERROR_INVALID_PARAMETER);
    return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  }
  // This value stays in place when the process or the thread is not found. Threads of machine
  // processes end here as well, because only the overlay is searched.
  DWORD error = ERROR_INVALID_PARAMETER;
  {
    OverlayChange change;
    Overlay overlay;
    if (!LoadOverlay(overlay)) {
      error = ERROR_INVALID_DATA;
    } else if (OverlayProcess* process = FindProcess(overlay, request->processId)) {
      const auto thread = std::find_if(process->threads.begin(), process->threads.end(),
                                       [&](const OverlayThread& t) { return t.id == request->threadId; });
      if (thread != process->threads.end()) {
        if (terminate) {
          process->threads.erase(thread);
        } else {
          // Suspension is a flag and not a count, so suspending a suspended thread succeeds and
          // changes nothing.
          thread->suspended = true;
        }
        error = StoreOverlay(overlay) ? ERROR_SUCCESS : platform::GetLastError();
      }
    }
  }
  LogAction(std::string(terminate ? "terminate thread " : "suspend thread ") + std::to_string(request->processId) +
                "." + std::to_string(request->threadId),
            error);
  PutWord(out, error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

std::int32_t ThreadStartAddress(void* in, void* out) {
  const auto* entry = static_cast<const RootkitThreadEntry*>(in);
  if (entry == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  // The request names a thread without its process. Searching through all processes still gives
  // one answer, because CheckOverlay refuses a thread id that is used twice.
  for (const OverlayProcess& process : overlay.processes) {
    for (const OverlayThread& thread : process.threads) {
      if (thread.id != entry->threadId) continue;
      *static_cast<RootkitThreadStartAddress*>(out) =
          RootkitThreadStartAddress{thread.startAddress, thread.startAddress};
      return QDRE_STATUS_SUCCESS;
    }
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

// Repairing means dropping the hook from the overlay, after which HookWalk no longer reports it.
// An index without an SSDT hook gives ERROR_NOT_FOUND, and a wrong address leaves the overlay as
// it was.
std::int32_t RepairSsdt(void* in) {
  const auto* request = static_cast<const RootkitSsdtRepairRequest*>(in);
  if (request == nullptr) return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
  DWORD error = ERROR_NOT_FOUND;
  {
    OverlayChange change;
    Overlay overlay;
    if (!LoadOverlay(overlay)) {
      error = ERROR_INVALID_DATA;
    } else {
      const auto hook = std::find_if(overlay.hooks.begin(), overlay.hooks.end(), [&](const OverlayHook& h) {
        return h.itemType == QDRE_ITEM_HOOK_SSDT && h.ssdtIndex == request->ssdtIndex;
      });
      if (hook != overlay.hooks.end()) {
        // The entry goes back to the function it held before the hook.
        if (hook->targetAddress != request->address) {
          error = ERROR_INVALID_PARAMETER;
        } else {
          overlay.hooks.erase(hook);
          error = StoreOverlay(overlay) ? ERROR_SUCCESS : platform::GetLastError();
        }
      }
    }
  }
  LogAction("repair ssdt " + std::to_string(request->ssdtIndex), error);
  return error == ERROR_SUCCESS ? QDRE_STATUS_SUCCESS : Fail(error);
}

}  // namespace qdre
