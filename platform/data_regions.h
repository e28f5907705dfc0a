// Reading a file by its data regions. A hole (a stretch the file system keeps no data
// for) reads as zeros, so it is told by its length and never read: a file of great size
// and little data reads in the time its data takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "platform/handles.h"
#include "platform/memory.h"

namespace platform {

// One piece of a file: size bytes read into bytes, or (bytes null) a hole of size zeros.
struct FilePiece {
  const unsigned char* bytes = nullptr;
  std::uint64_t size = 0;
};

class DataRegionReader {
 public:
  // From the file's position to its end (or for at most limit bytes), in pieces of at most
  // pieceSize bytes read; the file is left positioned after the last piece given out.
  DataRegionReader(HANDLE file, std::size_t pieceSize, std::uint64_t limit = UINT64_MAX);
  DataRegionReader(std::FILE* file, std::size_t pieceSize);
  ~DataRegionReader();
  DataRegionReader(const DataRegionReader&) = delete;
  DataRegionReader& operator=(const DataRegionReader&) = delete;

  // The next piece; false at the end, or when reading failed or no buffer could be had
  // (Failed() then, with the last error set).
  bool Next(FilePiece& piece);
  bool Failed() const { return failed_; }
  // From here on pieces are read by turns into the caller's buffers, each of at least
  // pieceSize bytes: the pieces given out before stay as they are while the next is read
  // (all but the last buffers.size() - 1 of them), for a caller that hands pieces to another
  // thread. The buffers outlive the reader.
  void ReadInto(std::span<unsigned char* const> buffers) { callers_ = buffers; }
  // The file's size when reading began.
  std::uint64_t Size() const { return size_; }
  // Whether holes are looked for: when not, every piece is read bytes, and each but the
  // last is pieceSize bytes.
  bool LooksForHoles() const { return sparse_; }

  // For a caller that reads the pieces of a file with no holes looked for on several
  // threads at once: reads up to want bytes at offset bytes past where reading began, from
  // any thread. The count read, short only at the file's end; -1 with error set when the
  // read failed.
  std::int64_t ReadAt(std::uint64_t offset, unsigned char* into, std::size_t want, DWORD& error) const;
  // Ends reading by ReadAt: count bytes were given out, and the file is left after them.
  // error, when not ERROR_SUCCESS, is why reading failed (Failed() then, with it the last
  // error).
  void EndReadAt(std::uint64_t count, DWORD error);

 private:
  void Begin(int fd, bool positioned);
  bool Read(FilePiece& piece);

  std::shared_ptr<void> object_;  // keeps a handle's file open while it is read
  std::FILE* stream_ = nullptr;
  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t left_ = UINT64_MAX;  // bytes still to give out
  std::uint64_t holeEnd_ = 0;        // where the data region being read ends (0: look again)
  bool sparse_ = false;              // the file may have holes: they are looked for
  bool failed_ = false;
  bool ended_ = false;
  bool filled_ = false;                      // the last read filled the buffer
  std::span<unsigned char* const> callers_;  // the caller's buffers, when given
  std::size_t turn_ = 0;
  std::size_t pieceSize_;
  HeapBlock<unsigned char> buffer_;  // made at the first read, no larger than the file asks
  std::size_t capacity_ = 0;
};

}  // namespace platform
