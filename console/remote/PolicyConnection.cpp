#include "console/remote/PolicyConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "console/remote/PolicyProtocol.h"
#include "console/remote/RemoteLimits.h"
#include "platform/debug_output.h"

namespace hwremote {
namespace {

void SendAck(PolicyChannel& channel) {
  const char ack[kAckBytes] = {};
  channel.Send(ack, sizeof ack);
}

// The rest of a body after its first bytes; false when the peer closed or a receive
// failed (acknowledged then, as a failed request receive is).
bool ReceiveBody(PolicyChannel& channel, std::string& body, std::size_t size) {
  char buffer[16384];
  while (body.size() < size) {
    const std::size_t want = std::min(sizeof buffer, size - body.size());
    const long got = channel.Receive(buffer, want);
    if (got < 0) SendAck(channel);
    if (got <= 0) return false;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void Serve(PolicyChannel& channel, PolicyCommands& commands) {
  for (;;) {
    char buffer[kMaxRequestBytes + 1] = {};
    const long got = channel.Receive(buffer, kMaxRequestBytes);
    if (got < 0) SendAck(channel);
    if (got <= 0) return;
    const std::string_view received(buffer, static_cast<std::size_t>(got));
    platform::OutputDebugString(RequestText(received));

    PolicyRequest request = ParsePolicyRequest(received);
    switch (request.type) {
      case PolicyRequest::Type::Close:
        return;
      case PolicyRequest::Type::Command:
        if (commands.Run(request.number)) SendAck(channel);
        break;
      case PolicyRequest::Type::Refused:
        platform::OutputDebugString("Policy header refused: the body size is no number from 1 to 1048576");
        return;
      case PolicyRequest::Type::Deploy: {
        platform::OutputDebugString(std::to_string(request.number));
        platform::OutputDebugString(std::to_string(request.size));
        std::string body = std::move(request.prefix);
        if (!ReceiveBody(channel, body, static_cast<std::size_t>(request.size))) return;
        SendAck(channel);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        SaveClientSettingsIntoXMLFile(body, request.number);
        break;
      }
    }
  }
}

}  // namespace

void DeployPolicyThreadProc(PolicyChannel& channel, PolicyCommands& commands) {
  try {
    Serve(channel, commands);
  } catch (const std::exception& error) {
    char text[512];
    std::snprintf(text, sizeof text, "Deploy ThreadPorc Policy Failed (Error:%s)", error.what());
    platform::OutputDebugString(text);
  }
}

}  // namespace hwremote
