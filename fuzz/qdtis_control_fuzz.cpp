// Hostile requests to the network filter's control device: packets of any length and
// content, verdicts for live, parked and gone connections. Answers stay within their
// room, and nothing a request says is read past its packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdtis/posix/TisControlAnswer.h"
#include "fuzz/QdtisQuietTransport.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Takes every request; the address endpoint is 127.0.0.1:80.
class QuietLower : public qdtis::TisLowerDevice {
 public:
  qdtis::NTSTATUS PassDown(qdtis::TisDevice, const qdtis::TisRequest&) override { return 0; }
  qdtis::NTSTATUS QueryAddressInformation(qdtis::TisDevice, std::uint64_t, std::vector<std::uint8_t>& answer) override {
    answer.assign(4, 0);
    const std::vector<std::uint8_t> address = qdtis::TisTransportAddress(0x0100007F, 80);
    answer.insert(answer.end(), address.begin(), address.end());
    return 0;
  }
  qdtis::NTSTATUS QueryIpAddressCount(std::uint32_t& count) override {
    count = 0;
    return 0;
  }
  qdtis::NTSTATUS QueryIpAddressTable(std::uint32_t, std::vector<qdtis::TisIpAddressEntry>&, std::uint32_t&) override {
    return 0;
  }
};

}  // namespace

// Input: packets, each a 2-byte little-endian length and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qdapifsm::ManualClock clock;
  QuietTransport transport;
  qdtis::TisDriver driver(clock, transport);
  const qdtis::QdTisEntry all{1, 0, 0, 0, 0, 0};
  std::size_t returned = 0;
  driver.DeviceControl(qdtis::IOCTL_QDTIS_ADD_ENTRY, &all, sizeof all, nullptr, 0, returned);
  driver.DeviceControl(qdtis::IOCTL_QDTIS_ENABLE, nullptr, 0, nullptr, 0, returned);
  // Keys 1 and 2: one parked (no buffer yet), one receiving.
  QuietLower lower;
  qdtis::TisRequest address;
  address.major = qdtis::TisMajor::Create;
  address.fileObject = 100;
  address.ea = qdtis::TisTransportAddressEa(0, 0);
  driver.Dispatch(qdtis::TisDevice::Tcp, address, lower);
  for (int i = 0; i < 2; ++i) {
    qdtis::TisRequest create;
    create.major = qdtis::TisMajor::Create;
    create.fileObject = 200 + i;
    create.ea = qdtis::TisConnectionContextEa(0);
    driver.Dispatch(qdtis::TisDevice::Tcp, create, lower);
    qdtis::TisRequest associate;
    associate.major = qdtis::TisMajor::InternalDeviceControl;
    associate.minor = qdtis::TDI_ASSOCIATE_ADDRESS;
    associate.fileObject = create.fileObject;
    associate.addressObject = address.fileObject;
    driver.Dispatch(qdtis::TisDevice::Tcp, associate, lower);
    const std::uint64_t key = driver.ConnectionOf(create.fileObject);
    driver.ConnectRequested(key, 0x0100007F, 0x5000);
    driver.ConnectCompleted(key, true);
    driver.Received(key, reinterpret_cast<const std::uint8_t*>("abc"), 3, 3);
  }

  std::size_t pos = 0;
  while (size - pos >= 2) {
    const std::size_t length = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    const std::size_t take = length <= size - pos ? length : size - pos;
    std::vector<std::uint8_t> packet(data + pos, data + pos + take);
    pos += take;
    qdtis::TisWireRequest request{};
    if (packet.size() >= sizeof request) std::memcpy(&request, packet.data(), sizeof request);
    // A lent delivery thread would wait for a stop no one sends.
    if (request.Code == qdtis::IOCTL_QDTIS_RELEASE_SLOT) continue;
    std::uint8_t answer[sizeof(qdtis::TisWireAnswer) + qdtis::kMaxControlOutput];
    int fds[3];
    int fdCount = 0;
    const std::size_t n =
        qdtis::TisAnswerRequest(driver, packet.data(), packet.size(), answer, sizeof answer, fds, fdCount);
    Check(n >= sizeof(qdtis::TisWireAnswer) && n <= sizeof answer);
    qdtis::TisWireAnswer head;
    std::memcpy(&head, answer, sizeof head);
    Check(head.OutputLength <= qdtis::kMaxControlOutput);
    Check(fdCount == 0 || fdCount == 3);
  }
  return 0;
}
