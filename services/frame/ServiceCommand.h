// The service programs' command line: the first token after '-' or '/' that the program
// knows, compared without regard to case, decides what the run does.
#pragma once

#include <string>
#include <vector>

namespace svcframe {

enum class ServiceCommand {
  kRun,          // no known token: run (as a service or as a local server)
  kRegServer,    // register the entries, without the service; then end
  kService,      // as kRegServer, then install the service; then end
  kUnregServer,  // remove every entry and the service; then end
};

ServiceCommand ParseServiceCommand(const std::vector<std::string>& arguments);

}  // namespace svcframe
