#include "engine/results/ScanErrors.h"

#include <utility>

#include "engine/common/DuviroDigineUtils.h"
#include "platform/text.h"

void ScanError::Set(int action, std::string_view item, int code) {
  action_ = action;
  item_.assign(item);
  code_ = code;
  DuviroDigineUtils::GetCurrentDateTimeStampUTC(time_);
}

void ScanErrors::AddError(int action, std::string_view item, int code) {
  for (const ScanError& listed : errors_) {
    if (listed.GetAction() == action && platform::EqualsNoCase(listed.GetItem(), item)) return;
  }
  ScanError error;
  error.Set(action, item, code);
  errors_.push_back(std::move(error));
}

void ScanErrors::Append(const ScanError& error) { errors_.push_back(error); }
