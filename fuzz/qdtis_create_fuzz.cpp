// Hostile creates through the network filter's devices: the first byte picks the device,
// the rest are the extended attributes. Nothing is read past them, a value always lies
// inside them, and the tables hold only what a create recorded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdtis/TisDriver.h"
#include "drivers/qdtis/testkit/TisProbe.h"
#include "fuzz/QdtisQuietTransport.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Answers the address query with the create's own attributes, as hostile as they came.
class EchoLower : public qdtis::TisLowerDevice {
 public:
  explicit EchoLower(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  qdtis::NTSTATUS PassDown(qdtis::TisDevice, const qdtis::TisRequest&) override { return 0; }
  qdtis::NTSTATUS QueryAddressInformation(qdtis::TisDevice, std::uint64_t, std::vector<std::uint8_t>& answer) override {
    answer = bytes_;
    return 0;
  }
  qdtis::NTSTATUS QueryIpAddressCount(std::uint32_t& count) override {
    count = 1;
    return 0;
  }
  qdtis::NTSTATUS QueryIpAddressTable(std::uint32_t room, std::vector<qdtis::TisIpAddressEntry>& table,
                                      std::uint32_t& needed) override {
    needed = bytes_.empty() ? 1 : bytes_[0];
    if (room < needed) return qdtis::STATUS_BUFFER_OVERFLOW;
    table.assign(needed, {0x0100007F, 1});
    return 0;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<std::uint8_t> ea(data + 1, data + size);
  const std::uint8_t* value = nullptr;
  std::size_t valueSize = 0;
  const qdtis::TisCreateKind kind = qdtis::TisParseCreateEa(ea.data(), ea.size(), value, valueSize);
  if (kind != qdtis::TisCreateKind::None) {
    Check(value >= ea.data() && valueSize <= ea.size() &&
          static_cast<std::size_t>(value - ea.data()) <= ea.size() - valueSize);
  }

  qdapifsm::ManualClock clock;
  QuietTransport transport;
  qdtis::TisDriver driver(clock, transport);
  EchoLower lower(ea);
  static const qdtis::TisDevice kDevices[] = {qdtis::TisDevice::Tcp, qdtis::TisDevice::Udp, qdtis::TisDevice::Ip,
                                              qdtis::TisDevice::RawIp};
  qdtis::TisRequest create;
  create.major = qdtis::TisMajor::Create;
  create.fileObject = 7;
  create.ea = ea;
  // The raw IP name comes from the same bytes, as UTF-16 units.
  for (std::size_t i = 0; i + 1 < ea.size() && i < 16; i += 2)
    create.name.push_back(static_cast<char16_t>(ea[i] | (ea[i + 1] << 8)));
  driver.Dispatch(kDevices[data[0] % 4], create, lower);
  const std::size_t addresses = qdtis::TisProbe::Addresses(driver).size();
  const bool connection = driver.ConnectionOf(7) != 0;
  Check(addresses + (connection ? 1 : 0) <= 1);
  Check(addresses == 0 || kind == qdtis::TisCreateKind::TransportAddress);
  Check(!connection || kind == qdtis::TisCreateKind::ConnectionContext);

  qdtis::TisRequest close;
  close.major = qdtis::TisMajor::Close;
  close.fileObject = 7;
  driver.Dispatch(kDevices[data[0] % 4], close, lower);
  Check(qdtis::TisProbe::Addresses(driver).empty() && driver.ConnectionOf(7) == 0);
  return 0;
}
