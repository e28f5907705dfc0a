#include "console/scan/ScanTexts.h"

#include <array>

namespace hwconsole {

namespace {

QString FromTable(const char* const* table, std::size_t size, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= size || table[index] == nullptr) return {};
  return QString::fromLatin1(table[index]);
}

constexpr const char* kRiskLevels[] = {nullptr, "Severe", "High", "Elevated", "Moderate", "Low"};
constexpr const char* kAdvice[] = {nullptr,       "Delete",        "Ignore",   "Quarantine",
                                   "Report Only", "Ignore Always", "Disinfect"};
constexpr const char* kChoices[] = {nullptr, "Remove", "Allow", "Disinfect/Quarantine", nullptr, "Allow Always"};
constexpr const char* kTaken[] = {nullptr, "Deleted",        "Ignored",    "Quarantined",
                                  nullptr, "Ignored Always", "Disinfected"};
constexpr const char* kObjectTypes[] = {"Url", "Cookie", "Process", "Registry", "File", "Folder", "MD5", "FileName"};

}  // namespace

QString RiskLevelText(int level) { return FromTable(kRiskLevels, std::size(kRiskLevels), level); }

QString AdviseTypeText(int code) { return FromTable(kAdvice, std::size(kAdvice), code); }

QString ChoosingAdviseText(int code) { return code == kActionReportOnly ? QString() : AdviseTypeText(code); }

QString ChoiceText(int code) { return FromTable(kChoices, std::size(kChoices), code); }

int ChoiceCode(const QString& text) {
  for (int code = 1; code < static_cast<int>(std::size(kChoices)); ++code)
    if (kChoices[code] != nullptr && text.compare(QLatin1String(kChoices[code]), Qt::CaseInsensitive) == 0) return code;
  return 0;
}

QString ActionTakenText(int cleanerResult) {
  const QString text = FromTable(kTaken, std::size(kTaken), cleanerResult);
  return text.isEmpty() ? QStringLiteral("Cancelled") : text;
}

QString ScannerStageText(int stage, bool safeMode) {
  QString text;
  switch (stage) {
    case 2: text = QStringLiteral("Scanning Registry :"); break;
    case 3: text = QStringLiteral("Scanning Cookies :"); break;
    case 4: text = QStringLiteral("Scanning Files :"); break;
    case 6: text = QStringLiteral("Scanning Process :"); break;
    case 7: text = QStringLiteral("Scanning RootKits:"); break;
    default: return {};
  }
  return safeMode ? text : QStringLiteral("Currently ") + text;
}

QString ObjectTypeText(int type) { return FromTable(kObjectTypes, std::size(kObjectTypes), type); }

}  // namespace hwconsole
