#include "tools/QDBD/BootLog.h"

#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/unique_handle.h"
#include "tools/QDBD/Limits.h"

namespace qdbd {

namespace {
constexpr const char* kLogName = "Qdbd.log";
}  // namespace

bool BootLog::Open(std::string_view folderPath) {
  Close();
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(folderPath, platform::NameMatch::AsScanned));
  if (folder.get() == INVALID_HANDLE_VALUE) return false;
  // Overwritten: the old entry goes first, a link as a link, and a new file takes its place.
  std::string existing;
  if (platform::ResolveNameAt(folder.get(), kLogName, platform::NameMatch::AsScanned, existing)) {
    // One that stays makes the create below fail, which the caller sees.
    static_cast<void>(platform::DeleteFileAt(folder.get(), existing, nullptr));
  }
  file_.reset(platform::CreateFileAt(folder.get(), kLogName));
  folder.reset();
  return IsOpen();
}

void BootLog::Close() { file_.reset(); }

void BootLog::Write(std::string message, bool display) {
  if (message.size() > kMaxMessageChars) message.resize(kMaxMessageChars);
  if (display && screen_ != nullptr) {
    std::fputs(message.c_str(), screen_);
    std::fflush(screen_);
  }
  if (!IsOpen()) return;
  message += "\r\n";
  DWORD written = 0;
  // The log has nowhere to report its own failure; the screen still shows the line.
  static_cast<void>(platform::WriteFile(file_.get(), message.data(), static_cast<DWORD>(message.size()), &written));
}

}  // namespace qdbd
