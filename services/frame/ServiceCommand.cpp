#include "services/frame/ServiceCommand.h"

#include <string_view>

#include "platform/text.h"

namespace svcframe {

ServiceCommand ParseServiceCommand(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // A token starts after '-' or '/' and runs to the next blank, '-' or '/'; one argument
    // may hold several ("-RegServer/x").
    for (std::size_t i = 0; i < argument.size(); ++i) {
      if (argument[i] != '-' && argument[i] != '/') continue;
      std::size_t end = i + 1;
      while (end < argument.size() && argument[end] != '-' && argument[end] != '/' && argument[end] != ' ') ++end;
      const std::string_view token = std::string_view(argument).substr(i + 1, end - i - 1);
      if (platform::EqualsNoCase(token, "UnregServer")) return ServiceCommand::kUnregServer;
      if (platform::EqualsNoCase(token, "RegServer")) return ServiceCommand::kRegServer;
      if (platform::EqualsNoCase(token, "Service")) return ServiceCommand::kService;
      i = end - 1;
    }
  }
  return ServiceCommand::kRun;
}

}  // namespace svcframe
