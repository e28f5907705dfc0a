#include "console/remote/PolicyConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "console/remote/PolicyProtocol.h"
#include "platform/debug_output.h"

namespace hwremote {
namespace {

void SendAck(PolicyChannel& channel) {
  const char ack[kAckBytes] = {};
  channel.Send(ack, sizeof ack);
}

std::string Seconds(std::chrono::milliseconds limit) { return std::to_string((limit.count() + 999) / 1000) + " s"; }

class Connection {
 public:
  Connection(PolicyChannel& channel, PolicyCommands& commands, const ConnectionContext& context)
      : channel_(channel), commands_(commands), context_(context) {}

  void Serve() {
    for (;;) {
      char buffer[kMaxRequestBytes + 1] = {};
      channel_.SetDeadline(std::chrono::steady_clock::now() + context_.limits.request);
      const long got = channel_.Receive(buffer, kMaxRequestBytes);
      if (got == PolicyChannel::kTimedOut) {
        Journal("ended: no request within " + Seconds(context_.limits.request));
        return;
      }
      if (got < 0) SendAck(channel_);
      if (got <= 0) return;
      const std::string_view received(buffer, static_cast<std::size_t>(got));
      platform::OutputDebugString(RequestText(received));

      PolicyRequest request = ParsePolicyRequest(received);
      switch (request.type) {
        case PolicyRequest::Type::Close: return;
        case PolicyRequest::Type::Command:
          if (request.number >= POLICY_CMD_RESTART_ALERT && request.number <= POLICY_CMD_UPDATE)
            Journal("command " + std::to_string(request.number));
          if (commands_.Run(request.number)) SendAck(channel_);
          break;
        case PolicyRequest::Type::Refused:
          platform::OutputDebugString("Policy header refused: the body size is no number from 1 to 1048576");
          Journal("refused: a policy header whose body size is no number from 1 to 1048576");
          return;
        case PolicyRequest::Type::Deploy: {
          platform::OutputDebugString(std::to_string(request.number));
          platform::OutputDebugString(std::to_string(request.size));
          std::string body = std::move(request.prefix);
          if (!ReceiveBody(body, static_cast<std::size_t>(request.size))) return;
          SendAck(channel_);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::string refusal;
          if (SaveClientSettingsIntoXMLFile(body, request.number, &refusal)) {
            Journal("policy " + std::to_string(request.number) + " replaced " +
                    std::string(PolicyFileOf(request.number)->fileName).substr(1));
          } else {
            Journal("refused: policy " + std::to_string(request.number) + ": " + refusal);
          }
          break;
        }
      }
    }
  }

 private:
  // The rest of a body after its first bytes, within the body's deadline; false when the
  // peer closed, a receive failed (acknowledged then, as a failed request receive is) or
  // the deadline passed.
  bool ReceiveBody(std::string& body, std::size_t size) {
    channel_.SetDeadline(std::chrono::steady_clock::now() + context_.limits.body);
    char buffer[16384];
    while (body.size() < size) {
      const std::size_t want = std::min(sizeof buffer, size - body.size());
      const long got = channel_.Receive(buffer, want);
      if (got == PolicyChannel::kTimedOut) {
        Journal("ended: no whole policy body within " + Seconds(context_.limits.body));
        return false;
      }
      if (got < 0) SendAck(channel_);
      if (got <= 0) return false;
      body.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  void Journal(const std::string& what) const {
    if (context_.journal) context_.journal("remote management: " + context_.peer + ": " + what);
  }

  PolicyChannel& channel_;
  PolicyCommands& commands_;
  const ConnectionContext& context_;
};

}  // namespace

void DeployPolicyThreadProc(PolicyChannel& channel, PolicyCommands& commands, const ConnectionContext& context) {
  try {
    Connection(channel, commands, context).Serve();
  } catch (const std::exception& error) {
    char text[512];
    std::snprintf(text, sizeof text, "Deploy ThreadPorc Policy Failed (Error:%s)", error.what());
    platform::OutputDebugString(text);
  }
}

}  // namespace hwremote
