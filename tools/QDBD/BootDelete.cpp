#include "tools/QDBD/BootDelete.h"

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/unique_handle.h"
#include "tools/QDBD/BootEntry.h"
#include "tools/QDBD/BootLog.h"
#include "tools/QDBD/Limits.h"
#include "tools/QDBD/NtStatus.h"
#include "tools/QDBD/PathDeleter.h"
#include "tools/QDBD/RootkitDevice.h"
#include "tools/QDBD/SpecRecords.h"
#include "tools/QDBD/WhiteList.h"

namespace qdbd {

namespace {

constexpr const char* kFileListName = "QDFC.dat";
constexpr const char* kWhiteListName = "QDWL.dat";

// A spec file of the definitions folder, in both forms.
struct SpecFile {
  std::string devicePath;
  std::string folder;  // drive path of the definitions folder
  std::string name;
};

// The BootExecute value as stored; false (with the error) when it cannot be read.
LONG ReadBootExecute(HKEY key, std::vector<std::uint8_t>& data, DWORD& type) {
  DWORD size = 0;
  LONG rc = platform::RegQueryValueEx(key, kBootExecuteValue, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (size > kMaxBootExecuteBytes) return ERROR_MORE_DATA;
  data.assign(size, 0);
  rc = platform::RegQueryValueEx(key, kBootExecuteValue, &type, data.data(), &size);
  if (rc == ERROR_MORE_DATA) {
    // It grew between the two reads: once more with the size it has now.
    if (size > kMaxBootExecuteBytes) return rc;
    data.assign(size, 0);
    rc = platform::RegQueryValueEx(key, kBootExecuteValue, &type, data.data(), &size);
  }
  if (rc == ERROR_SUCCESS) data.resize(std::min<std::size_t>(size, data.size()));
  return rc;
}

std::optional<std::string> FindEntry() {
  platform::UniqueKey key;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  DWORD type = REG_NONE;
  const LONG rc = ReadBootExecute(key.get(), data, type);
  if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) return std::nullopt;
  return FindOwnEntry(data);
}

void RemoveOwnBootEntries(BootLog& log) {
  platform::UniqueKey key;
  LONG rc =
      platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
  if (rc != ERROR_SUCCESS) {
    log.Log("Can not open key, NtStatus=%X\n", NtStatusFromError(static_cast<DWORD>(rc)));
    return;
  }
  std::vector<std::uint8_t> data;
  DWORD type = REG_NONE;
  rc = ReadBootExecute(key.get(), data, type);
  std::vector<std::uint8_t> kept;
  ListError listError = ListError::None;
  if (rc != ERROR_SUCCESS) {
    log.Log("Can not read value, NtStatus=%X\n", NtStatusFromError(static_cast<DWORD>(rc)));
  } else if ((listError = RemoveOwnEntries(data, kept)) == ListError::BadLength) {
    log.Log("No info in buffer or bad count=<%u>\n", static_cast<std::uint32_t>(data.size()));
  } else if (listError == ListError::TooShort) {
    log.Log("No characters in buffer\n");
  } else if (listError == ListError::NoTerminator) {
    log.Log("Invalid buffer\n");
  } else {
    rc = platform::RegSetValueEx(key.get(), kBootExecuteValue, REG_MULTI_SZ, kept.data(),
                                 static_cast<DWORD>(kept.size()));
    if (rc != ERROR_SUCCESS) {
      const std::uint32_t status = NtStatusFromError(static_cast<DWORD>(rc));
      log.Log("Cannot set registry value '%wZ' Status: %d (0x%08X) ValueLen=%d\n", kBootExecuteValue,
              static_cast<std::int32_t>(status), status, static_cast<std::int32_t>(kept.size()));
    }
  }
}

void StartRootkitEngine(const std::string& programFolder, RootkitDevice& device, BootLog& log) {
  static constexpr const char* kName = "InitializeRootkitEngine";
  std::uint32_t status = device.Load(programFolder);
  if (status != STATUS_SUCCESS) {
    log.Log("%s: unable to open rootkit engine status=0x%08X\n", kName, status);
    return;
  }
  status = device.OpenDevice();
  if (status != STATUS_SUCCESS) {
    log.Log("%s: unable to open handle to rootkit engine status=0x%08X\n", kName, status);
    device.Close();
    return;
  }
  std::uint32_t version = 0;
  status = device.Control(kRootkitVersionControl, nullptr, 0, &version, sizeof version);
  if (status != STATUS_SUCCESS) {
    log.Log("%s: get version ioctl failed status=0x%08X\n", kName, status);
    device.Close();
  }
}

// Reads a spec file of the definitions folder record by record, no link followed.
// False when it could not be opened (error in the last error); readError is the status
// of a read that failed on the way.
bool ReadSpecFile(const SpecFile& spec, const SpecRecordSplitter::RecordFn& onRecord, std::uint32_t& readError) {
  readError = STATUS_SUCCESS;
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(spec.folder, platform::NameMatch::AsScanned));
  if (folder.get() == INVALID_HANDLE_VALUE) return false;
  std::string name;
  platform::UniqueHandle file;
  if (platform::ResolveNameAt(folder.get(), spec.name, platform::NameMatch::AsScanned, name)) {
    file.reset(platform::OpenFileAt(folder.get(), name, GENERIC_READ));
  }
  const DWORD openError = platform::GetLastError();
  folder.reset();
  if (file.get() == INVALID_HANDLE_VALUE) {
    platform::SetLastError(openError);
    return false;
  }
  SpecRecordSplitter splitter(onRecord);
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!platform::ReadFile(file.get(), buffer, sizeof buffer, &read)) {
      readError = NtStatusFromError(platform::GetLastError());
      break;
    }
    if (read == 0) {
      splitter.Finish();
      break;
    }
    if (!splitter.Feed(std::string_view(buffer, read))) break;
  }
  return true;
}

void ReadWhiteList(const SpecFile& spec, WhiteList& whiteList, BootLog& log) {
  std::uint32_t readError = STATUS_SUCCESS;
  const bool opened = ReadSpecFile(
      spec,
      [&](std::string_view record, bool tooLong) {
        if (tooLong) {
          log.Log("Skipping record over %u characters\n", static_cast<std::uint32_t>(kMaxRecordChars));
          return;
        }
        if (whiteList.AddRecord(record) == WhiteRecord::FolderWithoutBackslash) {
          log.Log("missing ending backslash in folder white list item<%wZ>\n", record);
        }
      },
      readError);
  if (!opened) {
    log.Log("Could not open specification file <%s>, status=<0x%X>\n", spec.devicePath,
            NtStatusFromError(platform::GetLastError()));
    return;
  }
  if (readError != STATUS_SUCCESS) {
    log.Log("Error reading record from spec file <%s> status=<0x%X>\n", spec.devicePath, readError);
  }
  log.Log("Just read white lists Count=<%u>\n", static_cast<std::uint32_t>(whiteList.Count()));
}

void DeleteListedFiles(const SpecFile& spec, const WhiteList& whiteList, RootkitDevice& device, BootLog& log) {
  std::uint32_t deleted = 0;
  std::uint32_t readError = STATUS_SUCCESS;
  bool started = false;
  const auto onRecord = [&](std::string_view record, bool tooLong) {
    if (!started) {
      log.Display("Deleting...\n");
      started = true;
    }
    if (tooLong) {
      log.Log("Skipping record over %u characters\n", static_cast<std::uint32_t>(kMaxRecordChars));
      return;
    }
    if (record.empty()) {
      if (log.IsOpen()) log.Log("Empty record <%u>\n", deleted);
      return;
    }
    const int shown = static_cast<int>(record.size());
    std::string drivePath;
    const PathCheck check = ToDrivePath(record, drivePath);
    if (check != PathCheck::Ok) {
      log.Log(check == PathCheck::BadComponents ? "Refusing record with empty, '.' or '..' components <%.*s>\n"
                                                : "Refusing record not in device form of this machine <%.*s>\n",
              shown, record);
      return;
    }
    const bool isFolder = record.back() == '\\';
    if (isFolder && whiteList.ProtectsFolder(record)) {
      log.Log("Ignoring whitelisted folder %.*s", shown, record);
      return;
    }
    if (!isFolder) {
      bool noName = false;
      const bool kept = whiteList.ProtectsFile(record, &noName);
      if (noName) log.Log("status=STATUS_OBJECT_PATH_SYNTAX_BAD\n");
      if (kept) {
        log.Log("Ignoring whitelisted file %.*s", shown, record);
        return;
      }
    }
    log.Display(isFolder ? "Attempting to delete folder %.*s" : "Attempting to delete file %.*s", shown, record);
    if (DeleteListedPath(record, drivePath, isFolder, log, device)) {
      ++deleted;
      log.Display(", deleted\n");
    } else {
      log.Display(", failed\n");
    }
  };
  if (!ReadSpecFile(spec, onRecord, readError)) {
    log.Display("Could not open specification file\n");
    log.Log("Error opening file, NtStatus is 0x%08X\n", NtStatusFromError(platform::GetLastError()));
    return;
  }
  if (!started) log.Display("Deleting...\n");
  if (readError != STATUS_SUCCESS) {
    log.Log("Error reading record from file <%s>, NtStatus=<0x%X>\n", spec.devicePath, readError);
    log.Log("Error reading file, NtStatus is 0x%08X\n", readError);
    return;
  }
  log.Display("Deleted <%u> record(s)\n", deleted);
}

void DeleteSpecFile(const SpecFile& spec, RootkitDevice& device, BootLog& log) {
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(spec.folder, platform::NameMatch::AsScanned));
  std::string name;
  const bool exists = folder.get() != INVALID_HANDLE_VALUE &&
                      platform::ResolveNameAt(folder.get(), spec.name, platform::NameMatch::AsScanned, name);
  folder.reset();
  if (!exists) return;
  std::string path = spec.folder;
  if (path.back() != '\\') path += '\\';
  DeleteListedPath(spec.devicePath, path + name, false, log, device);
}

void Run(const std::string& programFolder, BootLog& log, RootkitDevice& device) {
  const std::optional<std::string> entry = FindEntry();
  BootSwitches switches;
  if (entry) {
    switches = ParseBootSwitches(*entry);
    if (switches.definitionsFolder.empty()) {
      RemoveOwnBootEntries(log);
      return;
    }
  }
  std::optional<SpecFile> fileList;
  std::optional<SpecFile> whiteListFile;
  if (entry) {
    std::string folder;
    std::string devicePath = switches.definitionsFolder;
    if (devicePath.back() != '\\') devicePath += '\\';
    if (ToDrivePath(devicePath, folder) == PathCheck::Ok) {
      fileList = SpecFile{devicePath + kFileListName, folder, kFileListName};
      whiteListFile = SpecFile{devicePath + kWhiteListName, folder, kWhiteListName};
    }
  }
  if (switches.log && fileList) log.Open(fileList->folder);
  if (entry && !fileList) {
    log.Log("Refusing definitions folder not in device form of this machine <%s>\n", switches.definitionsFolder);
  }
  RemoveOwnBootEntries(log);
  StartRootkitEngine(programFolder, device, log);
  if (!entry) return;
  WhiteList whiteList;
  if (whiteListFile) ReadWhiteList(*whiteListFile, whiteList, log);
  log.Display("Cleaning listed files...\n");
  if (fileList) DeleteListedFiles(*fileList, whiteList, device, log);
  log.Display("Cleaning up....\n");
  if (fileList) DeleteSpecFile(*fileList, device, log);
  if (whiteListFile) DeleteSpecFile(*whiteListFile, device, log);
}

}  // namespace

void RunBootDelete(const std::string& programFolder, std::FILE* screen) {
  BootLog log(screen);
  RootkitDevice device;
  try {
    Run(programFolder, log, device);
  } catch (const std::bad_alloc&) {
    log.Log("%s: exception 0x%08X caught!\n", "NtProcessStartup", NtStatusFromError(ERROR_NOT_ENOUGH_MEMORY));
  } catch (const std::exception&) {
    log.Log("%s: exception 0x%08X caught!\n", "NtProcessStartup", STATUS_UNSUCCESSFUL);
  }
  device.Close();
  log.Display("Done\n");
}

}  // namespace qdbd
