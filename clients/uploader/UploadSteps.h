// The steps every upload shares: where the service is, whether to send at all, reading
// record values that may be missing, and writing the outcome to the debugger output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clients/uploader/HwULService.h"

namespace hwul {

// "http://<Server>/hwulservice/HwULService.asmx" from HwMisc.xml, read afresh; none
// (with a debugger line naming the operation) when the management console is off or
// names no server, or the file cannot be read.
std::optional<std::string> ReportingServiceUrl(std::string_view operation);

// The full path of a record the caller names in a folder of the program folder; none,
// with a debugger line, for a name that would leave the folder.
std::optional<std::string> RecordPath(std::string_view operation, std::string_view folder, std::string_view fileName);
void ReportUnreadableRecord(std::string_view operation, std::string_view path);

// A value read through the settings library; unset when it raises (a missing attribute
// or element).
HwULService::Field Read(const std::function<std::string()>& getter);
std::optional<int> ReadNumber(const std::function<int()>& getter);

// Writes a gathered value (unset values are not written), after its label when given.
void TraceField(const HwULService::Field& value);
void TraceLabelled(std::string_view label, const HwULService::Field& value);

// Risk level 1 "Severe" ... 5 "Low"; others unset.
HwULService::Field RiskLevelText(const std::optional<int>& level);

// Runs a member's body; an exception ends it with "<member>: Caught exception" on the
// debugger output, so none leaves the library.
void GuardMember(const char* member, const std::function<void()>& body);

// The success text for code 0, the failure text for any other.
void ReportOutcome(int code, std::string_view success, std::string_view failure);

}  // namespace hwul
