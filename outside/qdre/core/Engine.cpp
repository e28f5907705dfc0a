// The rootkit engine's one entry point: the library's own commands (initialise,
// uninitialise, handles, logger) and the dispatch of the others to their command files.
// It sees the machine of the machine root through the platform layer, plus the hidden
// overlay that only it sees.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "Engine.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace qdre {
namespace {

// Both pointers are atomic because Log and SetError read them without taking Library's mutex.
// Uninitialising clears neither, so a logger or error setter stays in use until another call
// replaces it.
std::atomic<QDRELoggerFn> gLogger{nullptr};
std::atomic<QDRESetLastErrorFn> gHostSetLastError{nullptr};

// A function-local static is built on first use and its construction is thread-safe, so the lock
// doesn't depend on the initialisation order of other files' globals.
std::mutex& OverlayMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& ActionLogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string MachineFile(const char* name) { return platform::MachineRoot() + "/" + name; }

class Library {
 public:
  static Library& Instance() {
    static Library library;
    return library;
  }

  std::int32_t Call(std::uint32_t handle, std::int32_t command, void* in, void* out);

 private:
  std::int32_t Initialize(void* in);
  // The lock is released on return, so the answer holds only for the moment of the check. A handle
  // closed afterwards doesn't stop a command already dispatched.
  bool IsOpen(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    return initialized_ && handles_.count(handle) != 0;
  }

  std::mutex mutex_;  // guards the state below; never held while a caller's callback runs
  bool initialized_ = false;
  std::set<std::uint32_t> handles_;
  // Survives uninitialising, so old handles aren't reissued at once: open gives 0x100, and after
  // uninitialise and initialise the next open gives 0x101.
  std::uint32_t nextHandle_ = 0x100;
};

std::int32_t Library::Initialize(void* in) {
  if (in != nullptr) {
    const auto* request = static_cast<const RootkitInitRequest*>(in);
    if (request->size != sizeof(RootkitInitRequest)) return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
    // Stored before the overlay is loaded, so that a bad overlay's error already reaches the host.
    // A null request keeps the earlier setter, while a request with a null setter removes it.
    gHostSetLastError.store(request->setLastError);
  }
  // Loaded only to refuse a machine whose overlay is unreadable; the copy is dropped. LoadOverlay
  // has already set the last error, hence the plain return.
  Overlay overlay;
  if (!LoadOverlay(overlay)) return QDRE_STATUS_FAILED;
  std::lock_guard lock(mutex_);
  initialized_ = true;
  Log(kLevelMessage, "QDRE: initialized");
  return QDRE_STATUS_SUCCESS;
}

std::int32_t Library::Call(std::uint32_t handle, std::int32_t command, void* in, void* out) {
  // These four commands need no open handle and insist on 0. Others need an open one, so an
  // unknown command with a closed handle answers bad handle, not unknown command.
  switch (command) {
    case QDRE_CMD_INITIALIZE:
    case QDRE_CMD_UNINITIALIZE:
    case QDRE_CMD_OPEN_HANDLE:
    case QDRE_CMD_SET_LOGGER:
      if (handle != 0) return Fail(ERROR_INVALID_HANDLE, QDRE_STATUS_BAD_HANDLE);
      break;
    default:
      if (!IsOpen(handle)) return Fail(ERROR_INVALID_HANDLE, QDRE_STATUS_BAD_HANDLE);
      break;
  }
  switch (command) {
    case QDRE_CMD_INITIALIZE: return Initialize(in);
    case QDRE_CMD_UNINITIALIZE: {
      std::lock_guard lock(mutex_);
      initialized_ = false;
      handles_.clear();
      Log(kLevelMessage, "QDRE: uninitialized");
      return QDRE_STATUS_SUCCESS;
    }
    case QDRE_CMD_OPEN_HANDLE: {
      // PutWord would silently ignore a null, leaving a handle open that the caller never learned.
      if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER, QDRE_STATUS_BAD_PARAMETER);
      std::lock_guard lock(mutex_);
      if (!initialized_) return Fail(ERROR_NOT_READY, QDRE_STATUS_NOT_INITIALIZED);
      while (nextHandle_ == 0 || handles_.count(nextHandle_) != 0) ++nextHandle_;
      const std::uint32_t opened = nextHandle_++;
      handles_.insert(opened);
      PutWord(out, opened);
      return QDRE_STATUS_SUCCESS;
    }
    case QDRE_CMD_CLOSE_HANDLE: {
      std::lock_guard lock(mutex_);
      // Erasing an absent handle does nothing, so two threads closing the same one can both
      // succeed.
      handles_.erase(handle);
      return QDRE_STATUS_SUCCESS;
    }
    case QDRE_CMD_SET_LOGGER:
      // The logger itself is the input.
      gLogger.store(reinterpret_cast<QDRELoggerFn>(in));
      return QDRE_STATUS_SUCCESS;
    case QDRE_CMD_PROCESS_WALK: return ProcessWalk(in);
    case QDRE_CMD_SYSTEM_MODULE_WALK: return SystemModuleWalk(in);
    case QDRE_CMD_FILE_WALK: return FileWalk(in, false);
    case QDRE_CMD_REGISTRY_WALK: return RegistryWalk(in);
    case QDRE_CMD_HOOK_WALK: return HookWalk(in);
    case QDRE_CMD_DELETE_FILE: return DeleteFile(in);
    // Shares FileWalk with the plain walk; true forces recursion and reports a folder after its
    // contents, so the callback can delete as it goes.
    case QDRE_CMD_FOLDER_REMEDIATION_WALK: return FileWalk(in, true);
    case QDRE_CMD_COPY_FILE: return CopyFile(in, out);
    case QDRE_CMD_KILL_PROCESS: return KillProcess(in);
    case QDRE_CMD_DELETE_KEY: return DeleteKey(in, out);
    case QDRE_CMD_DELETE_VALUE: return DeleteValue(in, out);
    case QDRE_CMD_REPAIR_SSDT: return RepairSsdt(in);
    case QDRE_CMD_READ_MEMORY: return ReadMemory(in, out);
    case QDRE_CMD_SUSPEND_THREAD: return ThreadCommand(in, out, false);
    case QDRE_CMD_TERMINATE_THREAD: return ThreadCommand(in, out, true);
    case QDRE_CMD_THREAD_START_ADDRESS: return ThreadStartAddress(in, out);
    case QDRE_CMD_UNLOCK_FILE: return UnlockFile(in, out);
    case QDRE_CMD_READ_FILE: return ReadFile(in, out);
    case QDRE_CMD_FILE_ATTRIBUTES: return FileAttributes(in, out);
    case QDRE_CMD_VALUE_WALK: return ValueWalk(in, out);
    case QDRE_CMD_MBR_WALK: return BootRecordWalk(in);
    default: return Fail(ERROR_INVALID_FUNCTION, QDRE_STATUS_UNKNOWN_COMMAND);
  }
}

}  // namespace

bool ReadWide(const QDREWChar* text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  std::size_t n = 0;
  while (n < kMaxCallerText && text[n] != 0) ++n;
  // No NUL within the limit: 32767 units plus the NUL pass, 32768 units are refused. An empty text
  // succeeds, so callers that need one must check for it.
  if (n == kMaxCallerText) return false;
  out = platform::Utf16ToUtf8(std::u16string_view(text, n));
  return true;
}

void CopyWide(QDREWChar* field, std::size_t width, std::string_view text) {
  if (width == 0) return;
  const std::u16string wide = platform::Utf8ToUtf16(text);
  std::size_t n = std::min(wide.size(), width - 1);
  // Avoids cutting a surrogate pair in half. With width 260, n starts at 259; if unit 258 is a
  // high surrogate whose partner is cut off, n becomes 258.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::copy_n(wide.data(), n, field);
  // Clears the whole tail, not just one unit, so no earlier content of the field remains after the
  // text.
  std::fill(field + n, field + width, QDREWChar{0});
}

void SetError(DWORD error) {
  platform::SetLastError(error);
  if (const QDRESetLastErrorFn host = gHostSetLastError.load(); host != nullptr) host(error);
}

std::int32_t Fail(DWORD error, std::int32_t status) {
  SetError(error);
  return status;
}

void PutWord(void* out, std::uint32_t word) {
  if (out != nullptr) *static_cast<std::uint32_t*>(out) = word;
}

void Log(std::int32_t level, const std::string& text) {
  // Read once, so a logger removed by another thread between the test and the call can't turn into
  // a null call.
  const QDRELoggerFn logger = gLogger.load();
  if (logger == nullptr) return;
  const std::u16string wide = platform::Utf8ToUtf16(text);
  // The text lives only until the logger returns; a logger that keeps it must copy it.
  logger(u"QDRE", level, wide.c_str());
}

void LogAction(const std::string& action, DWORD error) {
  const std::string line =
      action + ": " + (error == ERROR_SUCCESS ? std::string("ok") : "error " + std::to_string(error));
  {
    // Keeps concurrent lines whole. The scope ends before Log, so the host's logger runs without
    // this lock. A failed append doesn't change the command's result.
    std::lock_guard lock(ActionLogMutex());
    std::ofstream(MachineFile(kActionLogFileName), std::ios::app | std::ios::binary) << line << "\n";
  }
  Log(error == ERROR_SUCCESS ? kLevelMessage : kLevelError, "QDRE: " + line);
}

bool LoadOverlay(Overlay& overlay) {
  overlay = Overlay();
  const std::filesystem::path path = MachineFile(kOverlayFileName);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return true;  // no overlay: nothing hidden
  std::string error = "the overlay is not a readable file";
  if (std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before reading, to bound the memory used.
    if (!ec && size > kMaxOverlayBytes) {
      error = "the overlay is larger than 16 MiB";
    } else if (!ec) {
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && ParseOverlay(text, overlay, error)) return true;
    }
  }
  // Drops anything a failed parse left behind; ListFolder ignores the result and counts on an
  // empty overlay.
  overlay = Overlay();
  Log(kLevelError, "QDRE: bad overlay " + path.string() + ": " + error);
  // Set after logging, since the host's logger could change the last error.
  SetError(ERROR_INVALID_DATA);
  return false;
}

// Callers hold an OverlayChange, because the temporary name is fixed and two stores at once would
// write the same file.
bool StoreOverlay(const Overlay& overlay) {
  const std::string path = MachineFile(kOverlayFileName);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << WriteOverlay(overlay);
    // Forces buffered data out so that a full disk shows in the stream's state before the rename.
    file.flush();
    if (!file) {
      file.close();
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      SetError(ERROR_CANTWRITE);
      return false;
    }
  }
  std::error_code ec;
  // Readers such as CopyFile load without the lock; renaming within one folder gives them the old
  // file or the new one, never a partial one.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    SetError(ERROR_CANTWRITE);
    return false;
  }
  return true;
}

// The mutex isn't recursive, so a thread must not create a second OverlayChange while one is
// alive.
OverlayChange::OverlayChange() { OverlayMutex().lock(); }
OverlayChange::~OverlayChange() { OverlayMutex().unlock(); }

}  // namespace qdre

// Any exception, whatever its cause, becomes QDRE_STATUS_FAILED with ERROR_NOT_ENOUGH_MEMORY;
// locks held by guards are released on the way out.
extern "C" __attribute__((visibility("default"))) std::int32_t QDRECall(std::uint32_t handle, std::int32_t command,
                                                                        void* in, void* out) {
  try {
    return qdre::Library::Instance().Call(handle, command, in, out);
  } catch (...) {
    // Nothing crosses the entry point.
    return qdre::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
