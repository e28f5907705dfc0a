// Hostile Ole10Native streams: the parsed data always lies inside the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugins/docsplit/Ole10Native.h"

namespace {

struct Bytes final : IArchHostStream {
  const std::uint8_t* data;
  std::size_t size_;
  std::uint64_t at = 0;
  Bytes(const std::uint8_t* d, std::size_t n) : data(d), size_(n) {}
  std::uint64_t size() override { return size_; }
  std::uint32_t read(void* buffer, std::uint32_t count) override {
    if (at >= size_) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size_ - at));
    std::memcpy(buffer, data + at, n);
    at += n;
    return n;
  }
  bool failed() override { return false; }
  IArchHostEntry* entry() override { return nullptr; }
  bool seek(std::uint64_t to) override {
    if (to > size_) return false;
    at = to;
    return true;
  }
  std::uint64_t tell() override { return at; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes stream(data, size);
  docsplit::Ole10Object object;
  if (docsplit::ParseOle10Native(stream, object) &&
      (object.dataOffset > size || object.size > size - object.dataOffset || object.name.size() >= 256))
    std::abort();
  return 0;
}
