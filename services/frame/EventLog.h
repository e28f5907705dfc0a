// The services' event log: one journal line per event an admin acts on, under the
// service's name, with its priority and, where the line names a file or a threat, those
// as fields of their own (`journalctl -o verbose`); to standard output as well when the
// program does not run as a service. Without the journal the line goes to syslog.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace svcframe {

// Texts the frame writes.
inline constexpr std::string_view kServiceStarted = "Service started";
inline constexpr std::string_view kServiceStopped = "Service stopped";

// The syslog priorities the lines take.
enum class EventLevel : int {
  kError = 3,    // something failed
  kWarning = 4,  // a threat was detected or blocked
  kNotice = 5,   // something was changed: a quarantine, a restore, protection switched, an update
  kInfo = 6,     // start and stop
};

// A field of the journal entry beside its text; the name is upper case letters, digits
// and '_' (kFileField, kThreatField).
struct EventField {
  std::string_view name;
  std::string_view value;
};
inline constexpr std::string_view kFileField = "HARROWIND_FILE";
inline constexpr std::string_view kThreatField = "HARROWIND_THREAT";

// At most 255 characters of the text are written; control characters in it and in the
// fields are shown as platform::LogSafe shows them.
void LogEvent(std::string_view serviceName, std::string_view text, bool alsoToConsole);
void LogEvent(std::string_view serviceName, EventLevel level, std::string_view text, bool alsoToConsole,
              std::initializer_list<EventField> fields = {});

// The entry in the journal's native form: one "NAME=value" line each for the text, the
// priority, the facility, the name and the fields, each value made one line.
std::string JournalEntry(std::string_view serviceName, EventLevel level, std::string_view text,
                         std::initializer_list<EventField> fields);
// Sends an entry to the journal's socket; false (errno set) when it is not there.
[[nodiscard]] bool SendJournalEntry(const std::string& socketPath, std::string_view entry);
inline constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

}  // namespace svcframe
