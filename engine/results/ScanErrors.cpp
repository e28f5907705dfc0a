#include "engine/results/ScanErrors.h"

#include <utility>

#include "engine/threat/DuviroDigineUtils.h"
#include "platform/text.h"

void ScanError::Set(int action, std::string_view item, int code) {
  action_ = action;
  item_.assign(item);
  code_ = code;
  DuviroDigineUtils::GetCurrentDateTimeStampUTC(time_);
}

void ScanErrors::AddError(int action, std::string_view item, int code) {
  if (!listed_.emplace(action, platform::ToUpperAscii(item)).second) return;
  ScanError error;
  error.Set(action, item, code);
  errors_.push_back(std::move(error));
}

void ScanErrors::Append(const ScanError& error) {
  listed_.emplace(error.GetAction(), platform::ToUpperAscii(error.GetItem()));
  errors_.push_back(error);
}
