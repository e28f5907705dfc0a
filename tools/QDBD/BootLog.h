// What the boot-time program tells: boot-screen lines (standard output, which the journal
// keeps) and, when asked, the log "Qdbd.log" beside the delete and white lists. Each log
// write is the message followed by CR LF.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/common/Format.h"
#include "platform/handles.h"
#include "platform/unique_handle.h"

namespace qdbd {

class BootLog {
 public:
  explicit BootLog(std::FILE* screen) : screen_(screen) {}
  ~BootLog() { Close(); }
  BootLog(const BootLog&) = delete;
  BootLog& operator=(const BootLog&) = delete;

  // Creates or overwrites the log in the folder (a drive path), no link followed.
  bool Open(std::string_view folder);
  bool IsOpen() const { return file_.get() != INVALID_HANDLE_VALUE; }
  void Close();

  // To the screen and the log.
  template <typename... A>
  void Display(std::string_view format, const A&... args) {
    Write(Format(format, args...), true);
  }
  // To the log only.
  template <typename... A>
  void Log(std::string_view format, const A&... args) {
    Write(Format(format, args...), false);
  }

 private:
  void Write(std::string message, bool display);
  std::FILE* screen_;
  platform::UniqueHandle file_;
};

}  // namespace qdbd
