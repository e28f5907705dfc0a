#include "drivers/qdtis/posix/TisControlAnswer.h"

#include <cstring>

namespace qdtis {

std::size_t TisAnswerRequest(TisDriver& driver, const std::uint8_t* packet, std::size_t size, std::uint8_t* answer,
                             std::size_t answerRoom, int (&fds)[3], int& fdCount) {
  fdCount = 0;
  TisWireAnswer head{STATUS_INVALID_PARAMETER, 0};
  std::size_t length = sizeof head;
  if (answerRoom < sizeof head + kMaxControlOutput) return 0;
  if (size >= sizeof(TisWireRequest) && size - sizeof(TisWireRequest) <= kMaxControlInput) {
    TisWireRequest request;
    std::memcpy(&request, packet, sizeof request);
    const std::size_t inSize = size - sizeof request;
    // The caller's output room is believed only up to what any code returns; a larger
    // one still fails the exact-length checks as it would on the device.
    std::uint8_t out[kMaxControlOutput] = {};
    const std::size_t outSize = request.OutputSize;
    std::size_t returned = 0;
    if (outSize <= kMaxControlOutput) {
      head.Status = driver.DeviceControl(request.Code, inSize ? packet + sizeof request : nullptr, inSize,
                                         outSize ? out : nullptr, outSize, returned);
    } else {
      head.Status = driver.DeviceControl(request.Code, inSize ? packet + sizeof request : nullptr, inSize, nullptr,
                                         outSize, returned);
    }
    head.OutputLength = static_cast<std::uint32_t>(returned);
    std::memcpy(answer + sizeof head, out, returned);
    length += returned;
    if (request.Code == IOCTL_QDTIS_START_EVENTS && NT_SUCCESS(head.Status)) {
      std::uint64_t view = 0;
      if (driver.Events().SharedHandles(fds[0], fds[1], fds[2], view)) fdCount = 3;
    }
  }
  std::memcpy(answer, &head, sizeof head);
  return length;
}

}  // namespace qdtis
