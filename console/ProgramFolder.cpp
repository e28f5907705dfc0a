#include "console/ProgramFolder.h"

#include <cstdio>
#include <string>

#include "console/ConsoleLimits.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "xml/HwComError.h"
#include "xml/HwProgramFolder.h"

namespace hwconsole {

namespace {

// Seconds a new record's name moves on at most while names are taken.
constexpr int kMaxRecordNameTries = 3600;
// The longest core version line read.
constexpr int kMaxCoreVersionLine = 256;

}  // namespace

QString ReadCoreVersion() {
  const QString none = QStringLiteral("N/A");
  // The program folder's, whoever reads it: not a record of the user's own.
  const std::string folder = platform::ProgramFolder();
  if (folder.empty()) return none;
  std::FILE* file = platform::OpenFile(folder + "\\Definitions\\CoreVer.txt", "rb");
  if (!file) return none;
  char line[kMaxCoreVersionLine] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return QString();
  QString text = QString::fromUtf8(line);
  while (text.endsWith(u'\n') || text.endsWith(u'\r')) text.chop(1);
  return text;
}

QByteArray ReadProgramFile(const QString& relativePath) {
  const QString folder = QString::fromStdString(platform::ProgramFolder());
  if (folder.isEmpty()) return {};
  const std::string path = (folder + u'\\' + relativePath).toStdString();
  std::FILE* file = platform::OpenFile(path, "rb");
  if (!file) return {};
  QByteArray bytes;
  char chunk[16384];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (read > kMaxProgramFileBytes - static_cast<size_t>(bytes.size())) {
      bytes.clear();
      break;
    }
    bytes.append(chunk, static_cast<qsizetype>(read));
  }
  std::fclose(file);
  return bytes;
}

QPixmap ProgramPicture(const QString& relativePath) {
  QPixmap picture;
  const QByteArray bytes = ReadProgramFile(relativePath);
  if (!bytes.isEmpty()) picture.loadFromData(bytes);
  return picture;
}

QDateTime LocalNow() {
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return QDateTime(QDate(now.wYear, now.wMonth, now.wDay), QTime(now.wHour, now.wMinute, now.wSecond));
}

QString FreeRecordName(const QString& folder, const QDateTime& at) {
  QDateTime stamp = at;
  QString name;
  for (int i = 0; i < kMaxRecordNameTries; ++i) {
    name = stamp.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".xml");
    std::string path;
    try {
      path = hwxml::RecordFilePath(folder.toStdString(), name.toStdString());
    } catch (const CHwComError&) {
      return name;
    }
    if (platform::GetFileAttributes(path) == INVALID_FILE_ATTRIBUTES) return name;
    stamp = stamp.addSecs(1);
  }
  return name;
}

}  // namespace hwconsole
