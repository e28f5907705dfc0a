// Hostile remote-management connections: whatever a peer sends, in whatever pieces, the
// connection never reads a request of more than 20 bytes or past a body, answers only
// with whole 30-byte acknowledgements, and each request reads the same way twice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/remote/PolicyConnection.h"
#include "console/remote/PolicyProtocol.h"
#include "console/remote/RemoteLimits.h"
#include "platform/modules.h"
#include "platform/testkit/PlatformHooks.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class Quiet : public hwremote::PolicyWindow, public hwremote::PowerPort {
 public:
  // Shown, then stopped before showing, in turn.
  bool RunAlert(std::string_view) override { return shown_ = !shown_; }
  void Post(int) override {}
  bool Reboot() override { return true; }
  bool PowerOff() override { return false; }

 private:
  bool shown_ = false;
};

// Hands the input out in pieces whose lengths the first byte chooses.
class ScriptedChannel : public hwremote::PolicyChannel {
 public:
  ScriptedChannel(std::uint8_t pattern, std::string_view bytes) : pattern_(pattern), bytes_(bytes) {}
  long Receive(char* buffer, std::size_t size) override {
    Check(size > 0);
    if (bytes_.empty()) return receives_++ % 2 == 0 ? 0 : -1;
    const std::size_t piece = 1 + ((pattern_ >> (receives_++ % 5)) & 0x1f);
    const std::size_t count = std::min({size, piece, bytes_.size()});
    std::copy_n(bytes_.data(), count, buffer);
    bytes_.remove_prefix(count);
    return static_cast<long>(count);
  }
  bool Send(const char* bytes, std::size_t size) override {
    Check(size == hwremote::kAckBytes && std::all_of(bytes, bytes + size, [](char c) { return c == 0; }));
    ++acks_;
    return true;
  }
  std::size_t acks() const { return acks_; }
  std::size_t receives() const { return receives_; }

 private:
  std::uint8_t pattern_;
  std::string_view bytes_;
  std::size_t receives_ = 0;
  std::size_t acks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No program folder: nothing is ever written.
  static const bool once = (platform::SetModuleFileName("hw.exe"), true);
  (void)once;
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string_view request = bytes.substr(0, hwremote::kMaxRequestBytes);
  const hwremote::PolicyRequest first = hwremote::ParsePolicyRequest(request);
  const hwremote::PolicyRequest again = hwremote::ParsePolicyRequest(request);
  Check(first.type == again.type && first.number == again.number && first.size == again.size &&
        first.prefix == again.prefix);
  if (first.type == hwremote::PolicyRequest::Type::Deploy) {
    Check(first.size >= 1 && first.size <= hwremote::kMaxPolicyBodyBytes);
    Check(first.prefix.size() <= static_cast<std::size_t>(first.size));
  }

  Quiet quiet;
  hwremote::PolicyCommands commands(quiet, quiet);
  ScriptedChannel channel(data[0], bytes);
  hwremote::DeployPolicyThreadProc(channel, commands);
  Check(channel.acks() <= channel.receives());
  return 0;
}
