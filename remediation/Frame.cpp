// The library's state and its life cycle: RemInitialize fills the special-folder tables
// and builds the helper state once; RemShutdown undoes both. No reference count.
#include "remediation/Frame.h"

#include <mutex>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "remediation/Limits.h"

namespace rem {
namespace {

constexpr int kPlatformWin9x = 1;

struct LibraryState {
  std::atomic<int> initialized{0};
  std::mutex lock;  // held by the two life-cycle exports only
  SystemData systemData;
  HelperState helpers;
};

LibraryState& State() {
  static LibraryState* state = new LibraryState();  // lives as long as the process
  return *state;
}

// The kernel32 helpers by name; a machine that lacks them leaves the pointers null, and
// the exports that need them fail one by one.
void LoadKernel32Funcs(HelperState& h) {
  static constexpr const char* kName = "DuviroDigineUtils::LoadKernel32Funcs";
  ScopeTrace trace(kName);
  h.kernel32 = platform::LoadLibrary("kernel32.dll");
  if (h.kernel32 == nullptr) {
    trace.LogError("%s: GetModuleHandle failed for kernel32.dll, errCd=%d", kName, platform::GetLastError());
    return;
  }
  h.createToolhelp32Snapshot =
      reinterpret_cast<PFN_CreateToolhelp32Snapshot>(platform::GetProcAddress(h.kernel32, "CreateToolhelp32Snapshot"));
  const bool ansi = h.platformType == kPlatformWin9x;
  h.process32First = platform::GetProcAddress(h.kernel32, ansi ? "Process32First" : "Process32FirstW");
  h.process32Next = platform::GetProcAddress(h.kernel32, ansi ? "Process32Next" : "Process32NextW");
  h.module32First = platform::GetProcAddress(h.kernel32, ansi ? "Module32First" : "Module32FirstW");
  h.module32Next = platform::GetProcAddress(h.kernel32, ansi ? "Module32Next" : "Module32NextW");
  h.backupRead = reinterpret_cast<PFN_BackupRead>(platform::GetProcAddress(h.kernel32, "BackupRead"));
  h.backupSeek = reinterpret_cast<PFN_BackupSeek>(platform::GetProcAddress(h.kernel32, "BackupSeek"));
}

void CreateHelpers(LibraryState& s) {
  static constexpr const char* kName = "DuviroDigineUtils::Create";
  ScopeTrace trace(kName);
  HelperState& h = s.helpers;
  h.systemData = &s.systemData;
  h.fileUtils = new (std::nothrow) FileUtils();
  if (h.fileUtils == nullptr) {
    trace.LogError("%s: Unable to allocate memory for file utils\n", kName);
    return;
  }
  if (SysInfoUtils::GetPlatformType(&h.platformType) == 0) LoadKernel32Funcs(h);
}

void DisposeHelpers(LibraryState& s) {
  HelperState& h = s.helpers;
  delete h.fileUtils;
  if (h.psapi != nullptr) platform::FreeLibrary(h.psapi);
  if (h.kernel32 != nullptr) platform::FreeLibrary(h.kernel32);
  h = HelperState{};
}

}  // namespace

bool Initialized() { return State().initialized.load(std::memory_order_acquire) != 0; }
SystemData& Data() { return State().systemData; }
HelperState& Helpers() { return State().helpers; }

std::size_t TextUnits(const RemWChar* text) {
  std::size_t n = 0;
  while (text[n] != 0) {
    if (++n > kMaxTextUnits) return SIZE_MAX;
  }
  return n;
}

bool ReadText(const RemWChar* text, std::string& out) {
  if (text == nullptr) return false;
  const std::size_t n = TextUnits(text);
  if (n == 0 || n == SIZE_MAX) return false;
  out = platform::Utf16ToUtf8(std::u16string_view(text, n));
  return true;
}

RemStatus PutText(std::u16string_view text, RemWChar* buffer, std::uint32_t* size) {
  const std::uint64_t needed = text.size() + 1;
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<std::uint32_t>(needed);
    return REM_BUFFER_TOO_SMALL;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  *size = static_cast<std::uint32_t>(text.size());
  return REM_OK;
}

}  // namespace rem

REM_EXPORT RemStatus RemInitialize(void) {
  rem::LibraryState& s = rem::State();
  try {
    std::lock_guard lock(s.lock);
    if (s.initialized.load() == 0) {
      s.systemData.Initialize();
      rem::CreateHelpers(s);
      // Set whatever the two steps achieved: the exports then fail one by one.
      s.initialized.store(1, std::memory_order_release);
    }
  } catch (...) {
    CommonTrace::GetInstance().Print(kLogError, "%s: Caught exception\n", "RemInitialize");
  }
  return REM_OK;
}

REM_EXPORT RemStatus RemShutdown(void) {
  rem::LibraryState& s = rem::State();
  try {
    std::lock_guard lock(s.lock);
    if (s.initialized.load() != 0) {
      s.initialized.store(0, std::memory_order_release);
      rem::DisposeHelpers(s);
      s.systemData.Clear();
    }
  } catch (...) {
    CommonTrace::GetInstance().Print(kLogError, "%s: Caught exception\n", "RemShutdown");
  }
  return REM_OK;
}
