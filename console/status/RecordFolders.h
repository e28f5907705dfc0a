// The console's record folders and the small helpers its pages share: the program
// folder, the record time stamps, the listing of a record folder and today's weekday.
// Times are local, on the settable clock, with English names whatever the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/uploader/RecordTime.h"

namespace hwstatus {

// The four record folders, by kind.
enum class RecordKind { RealTime = 0, ManualScan = 1, Update = 2, Event = 3 };
inline constexpr RecordKind kRecordKinds[] = {RecordKind::RealTime, RecordKind::ManualScan, RecordKind::Update,
                                              RecordKind::Event};

// A record's local time stamp; none when it is no valid date and time.
using RecordTime = std::optional<hwul::DateTime>;

// The user's folder of records of that kind: "<program folder>\RealTime" (ManualScan,
// Update, Event) for root, the user's own state folder's for anyone else; empty when there
// is none.
std::string RecordFolder(RecordKind kind);

// Fourteen digits YYYYMMDDhhmmss of a real date and time, nothing else.
RecordTime ParseRecordFileTime(std::string_view stem);
// "YYYY-MM-DDThh:mm:ss", taken as it stands.
RecordTime ParseUtcTime(std::string_view text);
// "%Y%m%d%H%M%S.xml": the name a record of that time has.
std::string RecordFileName(const hwul::DateTime& stamp);
// Whole seconds from year 0, for ordering and for the rotation's cut-off.
long long SecondsOf(const hwul::DateTime& stamp);
hwul::DateTime FromSeconds(long long seconds);
// The current local time.
hwul::DateTime LocalNow();

// One record file: its time stamp and its name as the folder holds it.
struct RecordEntry {
  hwul::DateTime stamp;
  std::string fileName;
};
// The plain files "*.xml" of a record folder whose names are time stamps, oldest first;
// "temp.xml", sub-folders, links and names that are no time stamp are left out.
std::vector<RecordEntry> ListRecords(RecordKind kind);
std::vector<hwul::DateTime> ListRecordDates(RecordKind kind);

// "Sun" to "Sat" for today.
std::string GetTodayName();

}  // namespace hwstatus
