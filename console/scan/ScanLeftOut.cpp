/*
 * Walks a scan's results document once, as a stream of XML tokens, and turns what it finds into at
 * most three lines of text. A stack of open element names tells under which parents an element
 * stands, while two flags, a total and a list of counted reasons are gathered. An error first
 * passes the filter for links, devices and registry keys, then gets its wording from its action
 * and code. The lines are put together only after the whole document has been read without an
 * error.
 */
#include "console/scan/ScanLeftOut.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "include/Qdte.h"
#include "platform/errors.h"
#include "plugins/ArchPlugin.h"

namespace hwconsole {

namespace {

// The system's codes the reasons name.
constexpr int kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5, kSharingViolation = 32, kLockViolation = 33;

// A damaged container's entry carries its format id as the code: the reason names its kind.
QString DamagedContainer(int formatId) {
  switch (static_cast<std::uint32_t>(formatId)) {
    case FILETYPE_NSIS:
    case FILETYPE_MSI: return QStringLiteral("damaged installer");
    case FILETYPE_EMAIL: return QStringLiteral("damaged message");
    case FILETYPE_OLE_ARCHIVE: return QStringLiteral("damaged document");
    default: return QStringLiteral("damaged archive");
  }
}

// The action is looked at first, because it decides what the code means: for a corrupted archive
// it is a format id, for an action without its own wording a system error code. So code 5 normally
// gives "access denied", but with a corrupted archive it is looked up as a format.
QString Reason(int action, int code) {
  switch (action) {
    case QDFW_EVENT_ARCHIVE_CORRUPTED: return DamagedContainer(code);
    case QDFW_EVENT_ARCHIVE_ENCRYPTED: return QStringLiteral("encrypted archive");
    case QDFW_EVENT_ARCHIVE_DEPTH_LIMIT: return QStringLiteral("archive nesting limit");
    case QDFW_EVENT_ARCHIVE_MEMBER_LIMIT: return QStringLiteral("archive member count limit");
    case QDFW_EVENT_ARCHIVE_SIZE_LIMIT: return QStringLiteral("archive size limit");
    case QDFW_EVENT_ARCHIVE_RATIO_LIMIT: return QStringLiteral("archive compression ratio limit");
    case QDFW_EVENT_ARCHIVE_READER_LIMIT: return QStringLiteral("archive reader limit");
    case QDFW_EVENT_ARCHIVE_NO_TEMP_SPACE: return QStringLiteral("no temporary space");
    default: break;
  }
  // The caller groups by the finished text, so codes that share a wording are counted together:
  // one 32 and one 33 become "2 in use".
  switch (code) {
    case kFileNotFound:
    case kPathNotFound: return QStringLiteral("not found");
    case kAccessDenied: return QStringLiteral("access denied");
    case kSharingViolation:
    case kLockViolation: return QStringLiteral("in use");
    default: break;
  }
  // Any other code in the system's own words, never as a bare number.
  std::string text;
  // A code attribute that is missing or not a number arrives as 0 and ends here, without asking
  // the system for a text.
  if (code <= 0 || !platform::FormatSystemMessage(static_cast<DWORD>(code), text))
    return QStringLiteral("could not be read");
  // The text has to fit inside brackets after a count: "Device not ready." with a line break
  // behind it becomes "device not ready". Trimming comes first, or the line break would hide the
  // full stop from the next test.
  QString words = QString::fromStdString(text).trimmed();
  if (words.endsWith(u'.')) words.chop(1);
  if (!words.isEmpty()) words[0] = words[0].toLower();
  return words;
}

// The engine writes "true" or "false"; a number is read as one too.
bool FlagOff(QStringView value) {
  const QString text = value.toString().trimmed();
  if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return true;
  // toInt gives 0 for "0" and also for text it cannot parse; the flag tells them apart, so "0" is
  // off while "maybe" or an empty value is not.
  bool number = false;
  return text.toInt(&number) == 0 && number;
}

// Passed over with nothing behind them to scan (links, devices), or registry keys: no
// object left shut.
bool OpenedNothingToMiss(int action) {
  return action == QDFW_EVENT_SKIPPED_LINK || action == QDFW_EVENT_SKIPPED_SPECIAL_FILE ||
         action == QDFW_EVENT_REGISTRY_SUBKEYS_NOT_LISTED || action == QDFW_EVENT_REGISTRY_VALUES_NOT_LISTED ||
         action == QDFW_EVENT_REGISTRY_KEY_NOT_OPENED;
}

}  // namespace

QStringList ScanLeftOutLines(const QString& document) {
  // Both flags start as false, so a document that lacks the attribute gives no line about it.
  bool archivesOff = false;
  bool scannedNothing = false;
  int notOpened = 0;
  std::vector<std::pair<QString, int>> reasons;  // in the order they first came up
  QXmlStreamReader xml(document);
  // An element is pushed at the end of its own turn and popped at its end tag, so while it is
  // looked at the path holds only its ancestors and the last entry is its parent.
  QStringList path;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement) {
      if (!path.isEmpty()) path.removeLast();
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    const QString name = xml.name().toString();
    const QXmlStreamAttributes attributes = xml.attributes();
    if (name == QLatin1String("numTracesScanned") && path.contains(QLatin1String("scannerResults")) &&
        attributes.hasAttribute(QLatin1String("total"))) {
      scannedNothing = attributes.value(QLatin1String("total")).toLongLong() == 0;
    } else if (name == QLatin1String("scannerOptions") && attributes.hasAttribute(QLatin1String("scanArchives"))) {
      archivesOff = FlagOff(attributes.value(QLatin1String("scanArchives")));
    } else if (name == QLatin1String("error") && !path.isEmpty() && path.last() == QLatin1String("errors") &&
               path.contains(QLatin1String("scannerResults"))) {
      const int action = attributes.value(QLatin1String("action")).toInt();
      if (!OpenedNothingToMiss(action)) {
        ++notOpened;
        const QString reason = Reason(action, attributes.value(QLatin1String("code")).toInt());
        auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == reason; });
        if (it == reasons.end()) {
          reasons.emplace_back(reason, 1);
        } else {
          ++it->second;
        }
      }
    }
    path.push_back(name);
  }
  // An error also ends the loop, so this is where a document that breaks off is told from one read
  // to its end; half-gathered counts are dropped.
  if (xml.hasError()) return {};
  QStringList lines;
  // A run that reached no object is no clean result.
  if (scannedNothing) lines << QStringLiteral("Nothing was scanned: the scan reached no object to look at.");
  if (archivesOff) lines << QStringLiteral("Archives were not opened: archive scanning was off for this scan.");
  if (notOpened > 0) {
    QStringList counts;
    for (const auto& [reason, count] : reasons) counts << QStringLiteral("%1 %2").arg(count).arg(reason);
    // Two objects denied and one in use give "Not opened: 3 objects (2 access denied, 1 in use)."
    // The reasons go in with the last arg call, so a percent sign in a system message is not taken
    // for a placeholder.
    lines << QStringLiteral("Not opened: %1 %2 (%3).")
                 .arg(notOpened)
                 .arg(notOpened == 1 ? QStringLiteral("object") : QStringLiteral("objects"))
                 .arg(counts.join(QStringLiteral(", ")));
  }
  return lines;
}

}  // namespace hwconsole
