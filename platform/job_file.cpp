/*
 * Converts between the bytes of a work-item file and a JobFile. ParseJobFile moves one Reader
 * through the buffer: fixed section, then the texts and the triggers at the two offsets that
 * section holds. BuildJobFile appends the same fields in the same order to a vector and patches
 * those offsets in once the positions are known. The two must stay in step field by field. Fields
 * that JobFile has no member for are skipped on reading and written as constants, so parsing and
 * rebuilding a file does not keep them.
 */
#include "platform/job_file.h"

#include <cstring>

#include "platform/text.h"

namespace platform {

namespace {

constexpr std::size_t kFixedSize = 68;
// Two words, eight date and time words, four double words, three specific words and 6 bytes of
// padding: 4 + 16 + 16 + 6 + 6 = 48.
constexpr std::size_t kTriggerSize = 48;
// Offsets in the fixed section. From kPriority on, the run-time limit, the exit code, the
// status and the flags follow it, four bytes each.
constexpr std::size_t kAppNameOffset = 20;
constexpr std::size_t kTriggerOffset = 22;
constexpr std::size_t kPriority = 32;

// A bounds-checked cursor over bytes it does not own; the buffer must outlive it. A failed read
// may leave the position partly advanced, so callers give up at the first false.
class Reader {
 public:
  Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
  bool Skip(std::size_t count) {
    // Testing count against size_ first keeps size_ - count from wrapping below zero, and nothing
    // is added to at_ that could overflow.
    if (!(count <= size_ && at_ <= size_ - count)) return false;
    at_ += count;
    return true;
  }
  bool Word(WORD& value) {
    if (!(2 <= size_ && at_ <= size_ - 2)) return false;
    value = static_cast<WORD>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool Dword(DWORD& value) {
    WORD low = 0;
    WORD high = 0;
    if (!Word(low) || !Word(high)) return false;
    value = low | static_cast<DWORD>(high) << 16;
    return true;
  }
  // A count of UTF-16 units with the NUL, then the units; 0 is an empty text.
  bool Text(std::string& text) {
    WORD count = 0;
    if (!Word(count)) return false;
    const std::size_t bytes = std::size_t{count} * 2;
    if (!(bytes <= size_ && at_ <= size_ - bytes)) return false;
    std::size_t length = bytes;
    // The NUL is dropped if present but not required: a count of 4 holding "abc" and NUL converts
    // 6 bytes, yet the position moves by all 8.
    if (length >= 2 && data_[at_ + length - 2] == 0 && data_[at_ + length - 1] == 0) length -= 2;
    text = Utf16LeToUtf8(data_ + at_, length);
    at_ += bytes;
    return true;
  }
  std::size_t At() const { return at_; }
  // Unchecked, because each later read tests the position itself.
  void Seek(std::size_t at) { at_ = at; }

 private:
  const BYTE* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void PutWord(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
}

void PutDword(std::vector<BYTE>& out, DWORD value) {
  PutWord(out, static_cast<WORD>(value));
  PutWord(out, static_cast<WORD>(value >> 16));
}

// Overwrites two bytes already in the vector; it does not grow it.
void SetWord(std::vector<BYTE>& out, std::size_t at, WORD value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}

void PutText(std::vector<BYTE>& out, const std::string& text) {
  if (text.empty()) {
    PutWord(out, 0);
    return;
  }
  const std::vector<std::uint8_t> units = Utf8ToUtf16Le(text, true);
  PutWord(out, static_cast<WORD>(units.size() / 2));
  out.insert(out.end(), units.begin(), units.end());
}

}  // namespace

// Fills job as it goes, so after false it may hold a mix of old and new values.
bool ParseJobFile(const BYTE* data, std::size_t size, JobFile& job) {
  if (data == nullptr || size < kFixedSize) return false;
  Reader in(data, size);
  DWORD status = 0;
  WORD appNameOffset = 0;
  WORD triggerOffset = 0;
  if (!in.Word(job.productVersion) || !in.Word(job.fileVersion)) return false;
  std::memcpy(job.uuid, data + 4, sizeof job.uuid);
  in.Seek(kAppNameOffset);
  if (!in.Word(appNameOffset) || !in.Word(triggerOffset)) return false;
  in.Seek(kPriority);
  if (!in.Dword(job.priority) || !in.Dword(job.maxRunTimeMs) || !in.Dword(job.exitCode) || !in.Dword(status) ||
      !in.Dword(job.flags)) {
    return false;
  }
  job.status = static_cast<HRESULT>(status);
  in.Seek(kFixedSize);
  // This word ends at 70, the lowest application name offset accepted below.
  if (!in.Word(job.runningInstances)) return false;
  // The texts start where the fixed section says; a writer may leave room before them.
  if (appNameOffset < in.At() || appNameOffset > size) return false;
  in.Seek(appNameOffset);
  WORD userData = 0;
  WORD reserved = 0;
  if (!in.Text(job.application) || !in.Text(job.parameters) || !in.Text(job.workingDirectory) || !in.Text(job.author) ||
      !in.Text(job.comment) || !in.Word(userData) || !in.Skip(userData) || !in.Word(reserved) || !in.Skip(reserved)) {
    return false;
  }
  // The trigger section may not overlap the texts and data just read, though a gap before it is
  // allowed.
  if (triggerOffset < in.At() || triggerOffset > size) return false;
  in.Seek(triggerOffset);
  WORD count = 0;
  if (!in.Word(count)) return false;
  // A reused JobFile would otherwise keep its earlier triggers.
  job.triggers.clear();
  for (WORD i = 0; i < count; ++i) {
    JobTrigger t;
    WORD triggerSize = 0;
    WORD unused = 0;
    if (!in.Word(triggerSize) || triggerSize != kTriggerSize || !in.Word(unused) || !in.Word(t.beginYear) ||
        !in.Word(t.beginMonth) || !in.Word(t.beginDay) || !in.Word(t.endYear) || !in.Word(t.endMonth) ||
        !in.Word(t.endDay) || !in.Word(t.startHour) || !in.Word(t.startMinute) || !in.Dword(t.minutesDuration) ||
        !in.Dword(t.minutesInterval) || !in.Dword(t.flags) || !in.Dword(t.type) || !in.Word(t.specific0) ||
        !in.Word(t.specific1) || !in.Word(t.specific2) || !in.Skip(6)) {
      return false;
    }
    job.triggers.push_back(t);
  }
  // Bytes after the last trigger are ignored.
  return true;
}

std::vector<BYTE> BuildJobFile(const JobFile& job) {
  std::vector<BYTE> out;
  PutWord(out, job.productVersion);
  PutWord(out, job.fileVersion);
  out.insert(out.end(), std::begin(job.uuid), std::end(job.uuid));
  PutWord(out, 0);   // application name offset, set below
  PutWord(out, 0);   // trigger offset, set below
  PutWord(out, 0);   // error retry count
  PutWord(out, 0);   // error retry interval
  PutWord(out, 10);  // idle deadline
  PutWord(out, 10);  // idle wait
  PutDword(out, job.priority);
  PutDword(out, job.maxRunTimeMs);
  PutDword(out, job.exitCode);
  PutDword(out, static_cast<DWORD>(job.status));
  PutDword(out, job.flags);
  // The fields so far end at 52, so this adds 16 zero bytes.
  out.resize(kFixedSize, 0);  // the last run time: never
  PutWord(out, job.runningInstances);
  SetWord(out, kAppNameOffset, static_cast<WORD>(out.size()));
  PutText(out, job.application);
  PutText(out, job.parameters);
  PutText(out, job.workingDirectory);
  PutText(out, job.author);
  PutText(out, job.comment);
  PutWord(out, 0);  // user data
  PutWord(out, 0);  // reserved data
  // With all five texts empty this is 70 + 5 * 2 + 4 = 84.
  SetWord(out, kTriggerOffset, static_cast<WORD>(out.size()));
  PutWord(out, static_cast<WORD>(job.triggers.size()));
  for (const JobTrigger& t : job.triggers) {
    PutWord(out, kTriggerSize);
    PutWord(out, 0);
    for (WORD w :
         {t.beginYear, t.beginMonth, t.beginDay, t.endYear, t.endMonth, t.endDay, t.startHour, t.startMinute}) {
      PutWord(out, w);
    }
    for (DWORD d : {t.minutesDuration, t.minutesInterval, t.flags, t.type}) PutDword(out, d);
    // The three zero words are the 6 bytes the parser skips.
    for (WORD w : {t.specific0, t.specific1, t.specific2, WORD{0}, WORD{0}, WORD{0}}) PutWord(out, w);
  }
  return out;
}

}  // namespace platform
