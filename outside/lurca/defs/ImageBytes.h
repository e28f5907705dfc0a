// The memory an image lies in: the bytes of one built in memory, or room that a stored image
// is read into. Room of half a megabyte or more lies in huge pages where the system gives them:
// a fresh page costs a fault on first touch, and on the machines measured a megabyte read
// into ordinary pages cost ten times what it cost in one huge page (every start-up reads
// the whole image). Such room is rounded up to whole huge pages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lurca {

// Gives back the room an image was read into.
struct UnmapRoom {
  std::size_t length = 0;
  void operator()(char* at) const;
};

class ImageBytes {
 public:
  ImageBytes() = default;
  explicit ImageBytes(std::string bytes) : text_(std::move(bytes)) {}
  // size bytes of room, their contents undefined until written.
  static ImageBytes Room(std::size_t size);

  char* Data() { return mapped_ != nullptr ? mapped_.get() : text_.data(); }
  std::size_t Size() const { return mapped_ != nullptr ? size_ : text_.size(); }
  std::string_view View() const {
    return mapped_ != nullptr ? std::string_view(mapped_.get(), size_) : std::string_view(text_);
  }

 private:
  std::string text_;
  std::unique_ptr<char, UnmapRoom> mapped_;
  std::size_t size_ = 0;
};

}  // namespace lurca
