// The derivative scanner: finds what still points to a detected object and hands every
// find to the core through its context (event 68), removing it through the context first
// when asked. Registry and folder access goes through the context's services only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remediation/Limits.h"
#include "remediation/RemSystemBlocks.h"

class RegistryLocations;
class SystemData;

namespace rem {

// How a derivative scan goes.
struct DerivativeMode {
  bool allUsers = false;  // every user's registry locations, not the key as written
  bool remove = false;    // each find is removed before it is reported
};

class DerivativeScan {
 public:
  DerivativeScan(RemScanContext& context, RemDetectionRecord& record, DerivativeMode mode,
                 RegistryLocations& registryLocations, SystemData& systemData)
      : context_(context),
        record_(record),
        allUsers_(mode.allUsers),
        remove_(mode.remove),
        registryLocations_(registryLocations),
        sd_(systemData) {}

  std::int32_t Run(const std::string& path);

  // Reports (the report step): each removes first when asked; the status of the removal,
  // or kOk.
  std::int32_t ReportFile(const std::string& path, std::uint32_t fileKind, const std::string& line = {});
  std::int32_t ReportFolder(const std::string& path);
  std::int32_t ReportCreateKey(const std::string& key);
  std::int32_t ReportDeleteKey(const std::string& key);
  // A null value name is the default value; empty old data reports none.
  std::int32_t ReportSetValue(const std::string& key, const std::string* valueName, std::uint32_t type,
                              const std::vector<std::uint8_t>& oldData, const std::vector<std::uint8_t>& newData);
  std::int32_t ReportDeleteValue(const std::string& key, const std::string* valueName, std::uint32_t type,
                                 const std::vector<std::uint8_t>& data);
  // A report only, never a removal (browser and shell registrations).
  std::int32_t NoteDeleteKey(const std::string& key);
  std::int32_t NoteDeleteValue(const std::string& key, const std::string& valueName, std::uint32_t type,
                               const std::vector<std::uint8_t>& data);

  // The context's registry services in UTF-8. Enumerations run from the last index down.
  bool KeyExists(const std::string& key);
  std::vector<std::string> SubKeys(const std::string& key);
  std::vector<std::string> ValueNames(const std::string& key);
  bool ReadValue(const std::string& key, const std::string* valueName, std::uint32_t size,
                 std::vector<std::uint8_t>& data, std::uint32_t& type);
  bool ReadText(const std::string& key, const std::string* valueName, std::string& text);
  // The concrete locations of a key: with the all-users flag those the context gives
  // (last first), else the key as written.
  std::vector<std::string> Locations(const std::string& key);

  bool allUsers() const { return allUsers_; }
  bool remove() const { return remove_; }
  RemScanContext& context() { return context_; }
  SystemData& systemData() { return sd_; }

 private:
  std::int32_t Report(RemDerivativeRecord& derivative, std::int32_t (*removal)(DerivativeScan&, const void*),
                      const void* removalData);
  // A whole registry key, removed first by removal when asked (null: noted only).
  std::int32_t ReportWholeKey(const std::string& key, std::int32_t (*removal)(DerivativeScan&, const void*));
  void Event(std::int32_t code);
  std::int32_t FolderProcedure(const std::string& folder, int depth);
  std::int32_t RegistryLocation(const std::string& location);
  void ReportKeyTree(const std::string& key, int depth);

  RemScanContext& context_;
  RemDetectionRecord& record_;
  bool allUsers_;
  bool remove_;
  RegistryLocations& registryLocations_;
  SystemData& sd_;
};

// The load-point sweep of a detected file (detection kinds 4 and 7).
std::int32_t LoadPointSweep(DerivativeScan& scan, const std::string& path);

// Whether a line of a text file names the path as a whole token (not as part of a longer
// name such as "a.exe.bak"), without regard to ASCII case.
bool LineNamesPath(std::string_view line, std::string_view path);
// Whether a line of the file names the path; the file is read through its handle, no link
// followed, up to the size limit.
bool FileHasLineNaming(const std::string& file, const std::string& path);
// Rewrites the file without the lines that name the path (temporary file, sync, rename).
bool RemoveLinesNaming(const std::string& file, const std::string& path);

}  // namespace rem
