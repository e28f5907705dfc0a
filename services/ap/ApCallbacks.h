// The four callbacks the service hands the protection library, and the target the report
// callback raises ThreatDetected on: the current protection control's events, set while
// one exists (none: nothing is raised). Callbacks run on the library's threads.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "outside/qdap/include/Qdap.h"
#include "services/ap/ApEngine.h"
#include "services/ap/ApEvents.h"

namespace apsvc {

int32_t ApPromptCallback(uint32_t, uint32_t, uint32_t, const QdapReportRecord*, uint32_t, uint32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t);
void ApNotifyCallback(uint32_t, uint32_t, uint32_t, uint32_t, const QdapReportRecord* record, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t action, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t);
void ApReportCallback(uint32_t, uint32_t, uint32_t, uint32_t, const QdapReportRecord* record, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                      const char16_t* quarantineId, uint32_t, uint32_t);
void ApLoggerCallback(uint32_t, const char16_t*, uint32_t, uint32_t);

// The report callback's work: the event (for a threat id other than 0) with the threat's
// name, category and level from the engine, and the debugger line.
void HandleThreatReport(IApEngine& engine, IApEvents* events, const QdapReportRecord& record,
                        const char16_t* quarantineId);

// Sets the report callback's engine and events; a raise in progress ends first.
void SetReportTarget(IApEngine* engine, IApEvents* events);

// Where the notify callback writes one line for each block and quarantine (the system
// log), with the file (or program) in host form and the threat's name beside it; none:
// nowhere.
void SetJournal(std::function<void(std::string_view line, std::string_view file, std::string_view threat)> journal);
// The user of a finding's process: as read when it was judged, else as it is now.
std::optional<uid_t> UserOf(const QdapReportRecord& record);

// That line, in host paths: what was done, to which file (or program), the threat, and the
// process whose operation it was and its user ("Blocked /srv/x.com: EICAR (threat 5), process
// 42 /bin/cat of uid 1000"; "of an unknown user" when the process could not be asked).
std::string JournalLine(std::uint32_t notifiedAction, const QdapReportRecord& record, std::string_view threatName,
                        std::optional<uid_t> user);

}  // namespace apsvc
