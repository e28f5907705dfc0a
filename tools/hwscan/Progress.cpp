#include "tools/hwscan/Progress.h"

namespace hwscan {

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

ProgressLine::ProgressLine(std::FILE* out, bool enabled, std::size_t width)
    : out_(out), enabled_(enabled && out != nullptr), width_(width < 20 ? 20 : width) {}

void ProgressLine::AddFile(std::string_view folder, std::uint64_t bytes, Clock::time_point now) {
  AddFiles(folder, 1, bytes, now);
}

void ProgressLine::AddFiles(std::string_view folder, std::uint64_t files, std::uint64_t bytes, Clock::time_point now) {
  files_ += files;
  bytes_ += bytes;
  if (!enabled_) return;
  if (drawn_ && now - last_ < kInterval) return;
  folder_.assign(folder);
  last_ = now;
  drawn_ = true;
  // Erase to the end of the line: the new text may be shorter than the old.
  std::fprintf(out_, "\r%s\x1b[K", Text().c_str());
  std::fflush(out_);
}

void ProgressLine::Clear() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  drawn_ = false;
}

std::string ProgressLine::Text() const {
  char head[96];
  std::snprintf(head, sizeof head, "%llu files, %.1f MB", static_cast<unsigned long long>(files_),
                static_cast<double>(bytes_) / (1024.0 * 1024.0));
  std::string line = head;
  if (folder_.empty()) return line;
  line += ", in ";
  // The end of the folder tells the most: cut from its start to fit the width, never
  // inside a UTF-8 sequence.
  const std::string folder = Printable(folder_);
  const std::size_t room = width_ > line.size() + 1 ? width_ - line.size() - 1 : 0;
  if (folder.size() <= room) return line + folder;
  if (room <= 3) return line.substr(0, line.size() - 5);
  std::size_t start = folder.size() - (room - 3);
  while (start < folder.size() && (static_cast<unsigned char>(folder[start]) & 0xC0) == 0x80) ++start;
  return line + "..." + folder.substr(start);
}

}  // namespace hwscan
