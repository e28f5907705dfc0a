// The control device's codes.
#include <cstring>

#include "drivers/qdtis/TisDriver.h"
#include "drivers/qdtis/TisLimits.h"

namespace qdtis {

// Arguments are checked for size and null, then copied with memcpy, so the caller's buffers need
// no alignment. returned is zeroed first because only GET_MODE produces output; every other path
// leaves it at 0.
NTSTATUS TisDriver::DeviceControl(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                  std::size_t outSize, std::size_t& returned) {
  returned = 0;
  auto exactly = [&](std::size_t wantIn, std::size_t wantOut) { return inSize == wantIn && outSize == wantOut; };
  switch (code) {
    case IOCTL_QDTIS_PING:
    case IOCTL_QDTIS_RESERVED1:
    case IOCTL_QDTIS_RESERVED2: return STATUS_SUCCESS;
    case IOCTL_QDTIS_ENABLE: {
      std::uint32_t mode;
      {
        std::lock_guard<std::mutex> lock(modeMutex_);
        mode = mode_;
      }
      // The mode is copied and modeMutex_ released before mutex_ is taken, so no case here holds
      // both locks and no lock order arises between them. With mode 0 inspection is switched on
      // without judging existing connections again.
      Lock lock(mutex_);
      inspection_ = 1;
      if (mode != 0) Rejudge(lock, nullptr, 2);
      return STATUS_SUCCESS;
    }
    case IOCTL_QDTIS_DISABLE: {
      std::lock_guard<std::mutex> lock(mutex_);
      inspection_ = 0;
      return STATUS_SUCCESS;
    }
    case IOCTL_QDTIS_GET_MODE: {
      if (!exactly(0, 4) || out == nullptr) return STATUS_INVALID_PARAMETER;
      std::lock_guard<std::mutex> lock(modeMutex_);
      std::memcpy(out, &mode_, 4);
      returned = 4;
      return STATUS_SUCCESS;
    }
    case IOCTL_QDTIS_SET_MODE: {
      if (!exactly(4, 0) || in == nullptr) return STATUS_INVALID_PARAMETER;
      std::lock_guard<std::mutex> lock(modeMutex_);
      std::memcpy(&mode_, in, 4);
      return STATUS_SUCCESS;
    }
    case IOCTL_QDTIS_START_EVENTS: return events_.Start();
    case IOCTL_QDTIS_STOP_EVENTS: return events_.Stop();
    case IOCTL_QDTIS_SIGNAL_INC: return events_.ReaderAdd();
    case IOCTL_QDTIS_SIGNAL_DEC: return events_.ReaderRemove();
    case IOCTL_QDTIS_RELEASE_SLOT: {
      if (!exactly(4, 0) || in == nullptr) return STATUS_INVALID_PARAMETER;
      std::uint32_t slot;
      std::memcpy(&slot, in, 4);
      // This call keeps the client's thread in the delivery loop and returns only once the buffer
      // is stopped, unless the slot or the buffer's state is refused at once.
      return events_.RunReader(slot);
    }
    // The client has to repeat this: the watchdog clears the flag on each run that finds it set
    // and ends delivery when it stays clear through the grace period.
    case IOCTL_QDTIS_SET_LATCH: events_.Heartbeat(); return STATUS_SUCCESS;
    case IOCTL_QDTIS_SET_VERDICT: {
      if (in == nullptr || outSize != 0 || inSize < kVerdictBytes) return STATUS_INVALID_PARAMETER;
      TisEventRecord verdict{};
      std::memcpy(&verdict, in, kVerdictBytes);
      // DataLength counts only for data verdicts; other kinds are taken as carrying no data. The
      // bound is tested before the addition, and the total must then match exactly: 10 data bytes
      // need an input of kVerdictBytes + 10.
      const std::size_t dataSize = verdict.Kind == kKindData ? verdict.Data.DataLength : 0;
      if (dataSize > kMaxEventData) return STATUS_INVALID_PARAMETER;
      if (inSize != kVerdictBytes + dataSize) return STATUS_INVALID_PARAMETER;
      // The data lies at offset 76 and may run past the 112 bytes.
      const std::uint8_t* data = static_cast<const std::uint8_t*>(in) + kDataOffset;
      return ApplyVerdict(verdict, dataSize ? data : nullptr, dataSize);
    }
    case IOCTL_QDTIS_ADD_ENTRY: {
      if (!exactly(sizeof(QdTisEntry), 0) || in == nullptr) return STATUS_INVALID_PARAMETER;
      QdTisEntry entry;
      std::memcpy(&entry, in, sizeof entry);
      std::uint32_t mode;
      {
        std::lock_guard<std::mutex> lock(modeMutex_);
        mode = mode_;
      }
      {
        Lock lock(mutex_);
        // The entry is not in watchList_ until the Add below, so Rejudge gets it by pointer. Add
        // runs after mutex_ is released.
        if (mode != 0 && inspection_) Rejudge(lock, &entry, 1);
      }
      watchList_.Add(entry);
      return STATUS_SUCCESS;
    }
    case IOCTL_QDTIS_REMOVE_ENTRY: {
      if (!exactly(4, 0) || in == nullptr) return STATUS_INVALID_PARAMETER;
      std::uint32_t id;
      std::memcpy(&id, in, 4);
      return watchList_.Remove(id);
    }
    case IOCTL_QDTIS_CLEAR_ENTRIES: watchList_.Clear(); return STATUS_SUCCESS;
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
}

}  // namespace qdtis
