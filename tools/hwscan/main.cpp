// hwscan: scans a folder through the engine's exports with the shipped definitions and
// prints a short summary. Until the safe-mode scanner exists, this is the main job's host.
//
//   hwscan [--engine FOLDER] [--quarantine FOLDER] [--results FILE] [FOLDER]
//
// Without a FOLDER it writes the harmless test samples (the standard test file among
// them) into a sample folder beside the program and scans that.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/api/Qdte.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tools/hwscan/TestSamples.h"

namespace {

struct Detection {
  std::string threat;
  std::string category;
  std::string item;
  int32_t threatId;
};

// Per trace type, the last scanned and found counts the engine reported.
std::map<int32_t, std::pair<int32_t, int32_t>> gCounts;
std::vector<Detection> gDetections;

QDFW_BOOL OnDetail(int32_t, int32_t traceType, const char* threatName, const char* item, const char* category,
                   int32_t threatId, int32_t scanned, int32_t found) {
  gCounts[traceType] = {scanned, found};
  if (threatId != 0 && threatName != nullptr)
    gDetections.push_back({threatName, category != nullptr ? category : "", item != nullptr ? item : "", threatId});
  return TRUE;
}

// The engine takes the machine's Windows form of a path.
std::string WindowsPath(const std::string& hostPath) {
  std::error_code error;
  const std::string full = std::filesystem::absolute(hostPath, error).lexically_normal().string();
  std::string windows;
  if (!error && platform::FromHostPath(full, windows)) return windows;
  return hostPath;
}

const char* ResultName(int32_t result) {
  switch (result) {
    case QDFW_SCANNING_SUCCESS: return "Success";
    case QDFW_SCANNING_ABORTED: return "Aborted";
    case QDFW_SCANNING_REBOOT_NEEDED: return "Reboot Needed";
    default: return "Failed";
  }
}

int Usage() {
  std::fprintf(stderr, "usage: hwscan [--engine FOLDER] [--quarantine FOLDER] [--results FILE] [FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string engine = HWSCAN_ENGINE_FOLDER;
  std::string quarantine = HWSCAN_QUARANTINE_FOLDER;
  std::string results = HWSCAN_RESULTS_FILE;
  std::string target;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--engine" || arg == "--quarantine" || arg == "--results") && i + 1 < argc) {
      (arg == "--engine" ? engine : arg == "--quarantine" ? quarantine : results) = argv[++i];
    } else if (arg == "-h" || arg == "--help" || (!arg.empty() && arg.front() == '-') || !target.empty()) {
      return Usage();
    } else {
      target = arg;
    }
  }
  if (target.empty()) {
    target = HWSCAN_SAMPLE_FOLDER;
    if (!hwsamples::WriteSampleFolder(target)) {
      std::fprintf(stderr, "hwscan: cannot write the test samples into %s\n", target.c_str());
      return 1;
    }
    std::printf("Wrote the harmless test samples into %s\n", target.c_str());
  }

  if (!QdfwOpenDuviroDigineA(WindowsPath(engine).c_str(), WindowsPath(quarantine).c_str())) {
    std::fprintf(stderr, "hwscan: the engine did not open with %s (error %lu)\n", engine.c_str(),
                 static_cast<unsigned long>(platform::GetLastError()));
    return 1;
  }
  QdfwResetScanOptions();
  QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE);
  QdfwSetScanOption(QDFW_SCAN_ARCHIVES, TRUE);
  // The folder alone: no boot record, start-up places, known folders, processes, registry
  // or cookies.
  QdfwSetScanOption(QDFW_SCAN_MBR, FALSE);
  QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE);
  QdfwSetScanOption(QDFW_SCAN_PROCESSES, FALSE);
  QdfwSetScanOption(QDFW_SCAN_REGISTRY, FALSE);
  QdfwSetScanOption(QDFW_SCAN_COOKIES, FALSE);
  QdfwSetLowRiskThreatDetection(TRUE);
  QdfwSetScanProgressDetailCallbackA(&OnDetail);
  if (!QdfwAddPathToScanA(WindowsPath(target).c_str())) {
    std::fprintf(stderr, "hwscan: the engine refused the path %s\n", target.c_str());
    QdfwCloseDuviroDigine();
    return 1;
  }
  std::printf("Scanning %s\n", target.c_str());
  const int32_t result = QdfwRunScanner();

  constexpr int32_t kFiles = 4, kFolders = 5, kArchiveMembers = 18;
  std::printf("\nScan result: %s\n", ResultName(result));
  std::printf("Files scanned: %d, found: %d\n", gCounts[kFiles].first, gCounts[kFiles].second);
  std::printf("Folders scanned: %d, found: %d\n", gCounts[kFolders].first, gCounts[kFolders].second);
  if (gCounts.count(kArchiveMembers) != 0)
    std::printf("Archive members scanned: %d, found: %d\n", gCounts[kArchiveMembers].first,
                gCounts[kArchiveMembers].second);
  std::printf("Threats detected: %zu\n", gDetections.size());
  for (const Detection& d : gDetections)
    std::printf("  %s [%s] (threat %d): %s\n", d.threat.c_str(), d.category.c_str(), d.threatId, d.item.c_str());

  // The results document through the two-call getter: its size, then the text.
  bool saved = false;
  if (const uint32_t size = QdfwGetScannerResultsSizeA(); size != 0) {
    std::vector<char> text(size + 1u, '\0');
    if (QdfwGetScannerResultsA(text.data(), static_cast<uint32_t>(text.size()))) {
      std::ofstream out(results, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(std::strlen(text.data())));
      saved = static_cast<bool>(out.flush());
    }
  }
  if (saved) {
    std::printf("Results document: %s\n", results.c_str());
  } else {
    std::printf("Results document: not saved (error %lu)\n", static_cast<unsigned long>(platform::GetLastError()));
  }

  QdfwCloseDuviroDigine();
  return result == QDFW_SCANNING_SUCCESS && saved ? 0 : 1;
}
