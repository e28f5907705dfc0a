/*
 * Runs the driver model inside this process and ties its parts together. Load brings up the
 * driver, the port, the fanotify source and the process events in that order, and undoes what was
 * loaded when the port or the source fails. Connect then attaches a client and Command passes its
 * commands straight to the driver. Unload stops the parts before it destroys them.
 */
#include "outside/qdap/src/FilterHost.h"

#include <unistd.h>

#include "outside/qdap/include/Qdap.h"
#include "platform/debug_output.h"

namespace qdap {

using namespace qdapifsm;

FilterHost::FilterHost() : driver_(SteadyClock()) {}

FilterHost::~FilterHost() { Unload(); }

std::uint32_t FilterHost::Load(const std::string& portPath) {
  if (driver_.Load() != STATUS_SUCCESS) return QDAP_ERROR_INCORRECT_FUNCTION;
  loaded_ = true;
  source_ = std::make_unique<ApFanotifySource>(driver_);
  port_ = std::make_unique<ApSocketPort>(driver_, SteadyClock());
  if (!port_->Start(portPath)) {
    Unload();
    return QDAP_ERROR_INTERNAL;
  }
  if (!source_->Start()) {
    platform::OutputDebugString("qdap: fanotify is not available: files cannot be watched");
    Unload();
    return QDAP_ERROR_INCORRECT_FUNCTION;
  }
  // Both callbacks use source_, so it must exist before this object starts and until it has
  // stopped.
  processes_ = std::make_unique<ApLiveProcesses>(
      driver_, [this](std::uint64_t pid) { source_->ForgetExec(pid); },
      [this](std::uint64_t pid) { source_->JudgeStart(pid); });
  if (!processes_->Start()) platform::OutputDebugString("qdap: no process events; exits go unreported");
  return QDAP_ERROR_SUCCESS;
}

bool FilterHost::Connect(ApPortChannel* client) { return loaded_ && driver_.PortConnect(client); }

void FilterHost::Disconnect() {
  if (loaded_) driver_.PortDisconnect();
}

NTSTATUS FilterHost::Command(const void* input, std::size_t inputLength, void* output, std::size_t outputLength,
                             std::uint32_t* returned) {
  const qdapifsm::ApCommandReply reply = driver_.PortMessage({.input = input,
                                                              .inputLength = inputLength,
                                                              .output = output,
                                                              .outputLength = outputLength,
                                                              .callerProcessId = static_cast<std::uint64_t>(getpid())});
  if (returned != nullptr) *returned = reply.returned;
  return reply.status;
}

// Load also comes here with only some parts made, hence the tests; a second call finds nothing
// left to do.
void FilterHost::Unload() {
  // The client goes first, so nothing waits for it any more.
  if (port_) port_->Stop();
  // Process events stop before the source, since their callbacks call into it.
  if (processes_) processes_->Stop();
  if (source_) source_->Stop();
  if (loaded_) driver_.Unload();
  loaded_ = false;
  processes_.reset();
  port_.reset();
  source_.reset();
}

}  // namespace qdap
