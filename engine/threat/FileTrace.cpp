#include "engine/threat/FileTrace.h"

#include <array>

#include "engine/common/FileUtils.h"
#include "engine/common/StringManipUtils.h"

FileTrace::FileTrace() { FileTrace::SetDefaults(); }

void FileTrace::SetDefaults() {
  Trace::SetDefaults();
  isFolderADS = false;
  isFileInfector = false;
  fileSize = -1;
}

void FileTrace::CopyFileIdentity(FileTrace& copy) const {
  copy.key = key;
  copy.data = data;
  copy.isFolderADS = isFolderADS;
  copy.fileSize = fileSize;
  copy.isFileInfector = isFileInfector;
  copy.crc8 = crc8;
  copy.md5 = md5;
  copy.detectionType = detectionType;
}

std::unique_ptr<Trace> FileTrace::Clone() const {
  return CloneAs<FileTrace>("FileTrace::Clone", "FileTrace", [this](FileTrace& copy) {
    CopyFileIdentity(copy);
    copy.hidden = hidden;
  });
}

void FileTrace::Init(const char* path, const QdfwCRC8* crc, std::int32_t fileLength, bool isHidden,
                     bool computeMD5) {
  if (path == nullptr) path = "";
  key = path;
  if (!isHidden) {
    std::string full;
    if (FileUtils::GetFullPath(path, full, kNameFormLong) && !full.empty() && FileUtils::CheckFileExistsStr(full)) {
      key = full;
    }
  }
  if (fileLength >= 0) fileSize = fileLength;
  if (fileSize < 0 && FileUtils::CheckFileExistsStr(key)) {
    DWORD error = 0;
    fileSize = static_cast<std::int32_t>(FileUtils::GetFileLength(key.c_str(), &error));
  }
  hidden = isHidden;
  if (crc != nullptr) {
    crc8 = *crc;
    std::array<std::uint8_t, 8> bytes{};
    for (int i = 0; i < 4; ++i) {
      bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc->low >> (8 * i));
      bytes[static_cast<std::size_t>(i + 4)] = static_cast<std::uint8_t>(crc->high >> (8 * i));
    }
    StringManipUtils::HexEncode(bytes.data(), bytes.size(), data);
  }
  if (computeMD5 && GetTraceType() != trace_kinds::kArchiveFile.kind) {
    int error = 0;
    FileUtils::GetFileMD5(key.c_str(), md5, &error);
  }
  const std::size_t colon = key.rfind(':');
  if (colon != std::string::npos && colon >= 2 && FileUtils::CheckFolderExists(key.substr(0, colon).c_str())) {
    isFolderADS = true;
  }
}

bool FileTrace::AddTraceInfoToXML(CustomXMLParser* /*parser*/, XmlNode /*element*/) const { return true; }

bool FileTrace::ParseTraceInfo(CustomXMLParser* /*parser*/, XmlNode /*element*/) { return true; }

std::string FileTrace::GetTraceData() const { return std::string(); }

const TraceKindInfo& FileTrace::KindInfo() const { return trace_kinds::kFile; }
