#include "tools/QDRC/RegRebootCleaner.h"

#include <cstdint>
#include <vector>

#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/unique_handle.h"
#include "tools/QDRC/RegSettings.h"

namespace qdrc {

void ApplyRecord(const RegFixRecord& record) {
  static constexpr const char* kName = "RegRebootCleaner::ApplyRecord";
  ScopeTrace trace(kName);
  RegSettings settings;
  if (!record.valueName.empty() && record.valueType == -1) {
    if (!settings.OpenExisting(record.hive, record.key)) return;
    const LONG rc = settings.DeleteValue(record.valueName);
    trace.LogDebug("%s: delete value <%s> of <%s>: %ld\n", kName, record.valueName, record.key, rc);
    return;
  }
  if (!record.valueName.empty()) {
    // Nothing decoded, nothing written: an empty value would stand for data never given.
    std::vector<std::uint8_t> data;
    if (!StringManipUtils::HexDecode(record.dataHex, data) || data.empty()) {
      trace.LogError("%s: bad data for value <%s> of <%s>\n", kName, record.valueName, record.key);
      return;
    }
    if (!settings.Open(record.hive, record.key)) return;
    const LONG rc = settings.WriteValue(record.valueName, static_cast<DWORD>(record.valueType), data.data(),
                                        static_cast<DWORD>(data.size()));
    trace.LogDebug("%s: write value <%s> of <%s>: %ld\n", kName, record.valueName, record.key, rc);
    return;
  }
  const std::size_t slash = record.key.rfind('\\');
  const std::string parent = slash == std::string::npos ? std::string() : record.key.substr(0, slash);
  const std::string name = slash == std::string::npos ? record.key : record.key.substr(slash + 1);
  if (name.empty()) return;  // never the hive itself
  if (!settings.OpenExisting(record.hive, parent)) return;
  const LONG rc = settings.DeleteKey(name);
  trace.LogDebug("%s: delete key <%s>: %ld\n", kName, record.key, rc);
}

void FixLineSplitter::EndLine() {
  if (!tooLong_) {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    tooLong_ = line_.size() > kMaxFixLineChars;
  }
  if (tooLong_) {
    reader_.LineTooLong();
  } else {
    reader_.Line(std::string_view(line_).substr(0, line_.find('\0')));
  }
  line_.clear();
  tooLong_ = false;
}

void FixLineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    const std::string_view part = bytes.substr(0, feed);
    // Room for the line and the carriage return before its line feed, never more.
    if (!tooLong_ && line_.size() + part.size() > kMaxFixLineChars + 1) {
      tooLong_ = true;
      line_.clear();
    } else if (!tooLong_) {
      line_.append(part);
    }
    if (feed == std::string_view::npos) return;
    EndLine();
    bytes.remove_prefix(feed + 1);
  }
}

void FixLineSplitter::Finish() {
  if (tooLong_ || !line_.empty()) EndLine();
}

bool ProcessFixFile(std::string_view systemFolder) {
  static constexpr const char* kName = "RegRebootCleaner::ProcessFixFile";
  ScopeTrace trace(kName);
  const platform::UniqueHandle folder(platform::OpenFolderNoFollow(systemFolder, platform::NameMatch::AsScanned));
  if (folder.get() == INVALID_HANDLE_VALUE) return false;
  std::string name;
  platform::UniqueHandle file;
  if (platform::ResolveNameAt(folder.get(), kFixFileName, platform::NameMatch::AsScanned, name)) {
    file.reset(platform::OpenFileAt(folder.get(), name, GENERIC_READ));
  }
  if (file.get() == INVALID_HANDLE_VALUE) {
    return false;
  }
  platform::FileIdentity identity;
  const bool known = platform::GetFileIdentity(file.get(), identity);
  RegFixReader reader(ApplyRecord);
  FixLineSplitter splitter(reader);
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!platform::ReadFile(file.get(), buffer, sizeof buffer, &read)) {
      trace.LogError("%s: read failed, error %lu\n", kName, platform::GetLastError());
      break;
    }
    if (read == 0) break;
    splitter.Feed(std::string_view(buffer, read));
  }
  splitter.Finish();
  file.reset();
  // Only the file that was read goes, never one put in its place meanwhile.
  if (!platform::DeleteFileAt(folder.get(), name, known ? &identity : nullptr)) {
    trace.LogError("%s: could not delete <%s>, error %lu\n", kName, name, platform::GetLastError());
  }
  return true;
}

}  // namespace qdrc
