// The filter's port as its client drives it: any bytes as a command, with an output
// buffer whose room and alignment the first byte chooses; and the same bytes read as a
// notification's attributes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/ApNotification.h"
#include "platform/machine.h"
#include "platform/process_table.h"

namespace {

char gFolder[] = "/tmp/qdapifsm_fuzz_XXXXXX";

qdapifsm::ApDriver& Driver() {
  static qdapifsm::ApDriver* driver = [] {
    if (mkdtemp(gFolder) != nullptr) {
      platform::SetMachineRoot(gFolder);
      std::atexit([] { std::filesystem::remove_all(gFolder); });
    }
    platform::SetProcessTable(std::make_shared<platform::ProcessTable>());
    auto* made = new qdapifsm::ApDriver(qdapifsm::SteadyClock());
    made->Load();
    return made;
  }();
  return *driver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::vector<std::uint8_t> input(data + 1, data + size);
  alignas(8) std::uint8_t output[512 + 8];
  const std::size_t room = (choice & 0x7F) * 4u;
  const qdapifsm::ApCommandReply reply = Driver().PortMessage({.input = input.empty() ? nullptr : input.data(),
                                                               .inputLength = input.size(),
                                                               .output = output + (choice >> 7),
                                                               .outputLength = room});
  if (reply.returned > room) abort();
  Driver().Cache().Lookup("\\Device\\HarddiskVolume1\\a.exe", 1, std::nullopt);

  const std::uint8_t* attribute = nullptr;
  std::size_t length = 0;
  for (std::uint32_t id = 0; id <= qdapifsm::AP_ATTR_VALUE_DATA; ++id) {
    if (qdapifsm::ApFindAttribute(data, size, id, attribute, length) &&
        (attribute < data || length > size || attribute - data > static_cast<std::ptrdiff_t>(size - length))) {
      abort();
    }
  }
  return 0;
}
