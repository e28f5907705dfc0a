// The progress line hwscan keeps on a terminal while it scans: files and megabytes so far
// and the current folder, redrawn at most a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace hwscan {

// Text fit for a terminal: control characters (which a hostile file name may hold to
// drive the terminal) become '?'. Other bytes pass as they are.
std::string Printable(std::string_view text);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{250};

  // Draws on out, `width` columns wide; a disabled line only counts.
  ProgressLine(std::FILE* out, bool enabled, std::size_t width);

  // One scanned file of `bytes` bytes in `folder`; redraws when kInterval has passed.
  void AddFile(std::string_view folder, std::uint64_t bytes, Clock::time_point now = Clock::now());
  // Several files of `bytes` bytes in all, the last of them in `folder`.
  void AddFiles(std::string_view folder, std::uint64_t files, std::uint64_t bytes,
                Clock::time_point now = Clock::now());
  // Clears the line, so what follows starts on a clean one.
  void Clear();

  bool Enabled() const { return enabled_; }
  std::uint64_t Files() const { return files_; }
  std::uint64_t Bytes() const { return bytes_; }
  // The line as it would be drawn now, without the carriage return.
  std::string Text() const;

 private:
  std::FILE* out_;
  bool enabled_;
  std::size_t width_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::string folder_;
  bool drawn_ = false;
  Clock::time_point last_{};
};

}  // namespace hwscan
