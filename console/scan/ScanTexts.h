// The texts of the scan windows: risk levels, the action codes a threat carries
// (adviseType, actionRequested, cleanerResult share one vocabulary), scanner stages and
// the object types of a threat's traces.
#pragma once

#include <QString>

namespace hwconsole {

// Action codes.
inline constexpr int kActionDelete = 1;
inline constexpr int kActionIgnore = 2;
inline constexpr int kActionQuarantine = 3;
inline constexpr int kActionReportOnly = 4;
inline constexpr int kActionIgnoreAlways = 5;
inline constexpr int kActionDisinfect = 6;

// 1 "Severe" ... 5 "Low"; any other level is empty.
QString RiskLevelText(int level);
// The engine's advice: "Delete", "Ignore", "Quarantine", "Report Only", "Ignore Always",
// "Disinfect"; empty outside 1 to 6.
QString AdviseTypeText(int code);
// The advice in the choosing list, where "Report Only" has no row text.
QString ChoosingAdviseText(int code);
// What the user may choose: 3 "Disinfect/Quarantine", 1 "Remove", 2 "Allow", 5 "Allow
// Always"; empty for other codes.
QString ChoiceText(int code);
// The code of a choice, compared without regard to case; 0 for any other text.
int ChoiceCode(const QString& text);
// The cleaner's outcome: "Deleted", "Ignored", "Quarantined", "Ignored Always",
// "Disinfected", and "Cancelled" for any other value.
QString ActionTakenText(int cleanerResult);
// Label 1200 while scanning; the safe-mode scanner's texts lack "Currently ". Empty for
// a stage without a text.
QString ScannerStageText(int stage, bool safeMode);
// The type cell of an infected object; empty for an unknown type.
QString ObjectTypeText(int type);

}  // namespace hwconsole
