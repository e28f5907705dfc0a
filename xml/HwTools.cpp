#include "xml/HwTools.h"

#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::RequireElement;

namespace {

constexpr const char* kFileName = "HwTools.xml";
constexpr const char* kRecoveryOptions = "//HwTools/HwRecovery/HwRecoveryOption";
constexpr const char* kSecurityOptions = "//HwTools/HwSecurity/HwSecurityOption";

}  // namespace

// CHwRecoveryOption

CHwRecoveryOption::CHwRecoveryOption(HwNode option) : option_(RequireElement(std::move(option))) {}

int CHwRecoveryOption::Id() const { return CHwCommon::GetAtrributeINTValue(option_, "id"); }
std::string CHwRecoveryOption::Name() const { return CHwCommon::GetAtrributeSTRINGValue(option_, "name"); }
int CHwRecoveryOption::Enabled() const { return CHwCommon::GetAtrributeBOOLValue(option_, "enabled"); }
void CHwRecoveryOption::SetEnabled(int enabled) { CHwCommon::SetAtrributeBOOLValue(option_, "enabled", enabled); }

// CHwSecurityOption

CHwSecurityOption::CHwSecurityOption(HwNode option) : option_(RequireElement(std::move(option))) {}

int CHwSecurityOption::Id() const { return CHwCommon::GetAtrributeINTValue(option_, "id"); }
std::string CHwSecurityOption::Name() const { return CHwCommon::GetAtrributeSTRINGValue(option_, "name"); }

// CHwToolsFactory

int CHwToolsFactory::Initialize(std::string_view) {
  bool loaded = false;
  document_ = hwxml::LoadProgramFile(kFileName, loaded);
  return loaded ? 1 : 0;
}

int CHwToolsFactory::Save(std::string_view) {
  hwxml::SaveProgramFile(document_, kFileName);
  return 1;
}

std::string CHwToolsFactory::Text() const { return hwxml::Held(document_).Text(); }

void CHwToolsFactory::Close() { document_.reset(); }

std::vector<std::unique_ptr<CHwRecoveryOption>> CHwToolsFactory::GetRecoveryOptions() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewViews<CHwRecoveryOption>(document, document.Select(kRecoveryOptions));
}

std::vector<std::unique_ptr<CHwSecurityOption>> CHwToolsFactory::GetSecurityOptions() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewViews<CHwSecurityOption>(document, document.Select(kSecurityOptions));
}
