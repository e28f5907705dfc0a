// hwscanctl: starts and steers scans of the scan service and prints each of its signals as
// it arrives. The bus is the system bus (DBUS_SYSTEM_BUS_ADDRESS may name another).
// `hwscanctl --help` tells the commands and the exit codes. quarantine and restore go to
// the protection service, which acts with the caller's own rights.
//
// A started scan is followed until CleanerResultsReady. When the scan waits for a decision
// (prompt mode), --answer says what to send: stop (the default) ends it without cleaning,
// clean sends the scanner's document back unchanged (each threat's recommended action),
// wait sends nothing (another client decides).
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <filesystem>
#include <string>

#include "HwApSvcProxy.h"
#include "HwScanControlProxy.h"
#include "platform/files.h"
#include "platform/program_options.h"
#include "services/frame/BusText.h"
#include "services/frame/CallerAccess.h"
#include "tools/hwscan/ScanReport.h"
#include "tools/hwscanctl/QuarantineList.h"
#include "tools/hwscanctl/ServiceReason.h"

namespace {

constexpr const char* kBusName = "org.harrowind.HarrowindScanSvc";
constexpr const char* kPath = "/org/harrowind/HwScanControl";
// The scan service's answer to a steer with no run (services/scan/HwScanControl.h).
constexpr const char* kNoScanRunningError = "org.harrowind.Error.NoScanRunning";

class ScanClient final : public sdbus::ProxyInterfaces<org::harrowind::IHwScanControl_proxy> {
 public:
  ScanClient() : ProxyInterfaces(sdbus::createSystemBusConnection(), kBusName, kPath) { registerProxy(); }
  ~ScanClient() { unregisterProxy(); }

  // Waits for the scanner's document (once), then for the end of the run.
  std::optional<std::string> WaitScannerResults() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return scanner_.has_value() || finished_; });
    return finished_ ? std::nullopt : scanner_;
  }
  void WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
  }
  int Threats() const { return threats_; }
  // The scanner's document of the run, once it came (also when the run has ended since).
  std::optional<std::string> ScannerDocument() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanner_;
  }

 private:
  static void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  void onCurrentScanItem(const int32_t& stage, const std::string& item) override {
    Print("CurrentScanItem " + std::to_string(stage) + " " + item);
  }
  void onThreatDetected(const std::string& name, const std::string& item, const std::string& category,
                        const int32_t& id, const int32_t& level, const int32_t& advice) override {
    ++threats_;
    Print("ThreatDetected " + name + " [" + category + "] threat " + std::to_string(id) + " level " +
          std::to_string(level) + " advice " + std::to_string(advice) + ": " + item);
  }
  void onScannerResultsReady(const std::string& document) override {
    Print("ScannerResultsReady (" + std::to_string(document.size()) + " bytes)");
    std::lock_guard<std::mutex> lock(mutex_);
    scanner_ = document;
    changed_.notify_all();
  }
  void onCleanerResultsReady(const std::string& document) override {
    Print("CleanerResultsReady (" + std::to_string(document.size()) + " bytes)");
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  void onStartScheduledScan() override { Print("StartScheduledScan"); }
  void onCurrentClean(const std::string& item) override { Print("CurrentClean " + item); }
  void onQurantinedItem(const std::string& text) override { Print("QurantinedItem " + text); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> scanner_;
  bool finished_ = false;
  int threats_ = 0;
};

// What the process reports to its caller.
constexpr int kExitClean = 0;         // the scan found nothing (or a command was carried out)
constexpr int kExitThreatsFound = 1;  // the scan found threats
constexpr int kExitFailed = 2;        // bad command line, no service, or the scan failed

const char* const kUsage =
    "usage: hwscanctl [--answer stop|clean|wait] custom|quick|deep\n"
    "       hwscanctl [--answer stop|clean|wait] context PATH\n"
    "       hwscanctl stop|pause|resume|cancel|stop-without-clean|enable-scheduler|disable-scheduler\n"
    "       hwscanctl watch\n"
    "       hwscanctl quarantine PATH | restore ID | list\n"
    "       hwscanctl --help | --version\n";

// The protection service's quarantine, for the file a user names and the id it answers.
class QuarantineClient final : public sdbus::ProxyInterfaces<org::harrowind::IHwQuarantineControl_proxy> {
 public:
  QuarantineClient()
      : ProxyInterfaces(sdbus::createSystemBusConnection(), "org.harrowind.HarrowindAPSvc",
                        "/org/harrowind/HwQuarantineControl") {
    registerProxy();
  }
  ~QuarantineClient() { unregisterProxy(); }
};

// A user's name, else the uid as a number.
std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitFailed;
}

int Help() {
  std::printf("%s\n"
              "Starts a scan of the scan service (custom, quick or deep with the service's settings,\n"
              "context: the file or folder PATH, a host path or a drive path, without looking inside\n"
              "archives) and prints its signals until it ends, or steers the scan running (saying what\n"
              "it asked; with no scan running it says so), or watches the next run the caller may see\n"
              "(root: any; a member: its own, from whatever client). quarantine moves the file PATH\n"
              "into the quarantine through the protection service and prints its quarantine id; restore\n"
              "gives the file of an id back and says where (both with the caller's rights; when not done,\n"
              "hwscanctl says why); list shows the quarantine\n"
              "records the caller may see: id, date, threat, whose the files were, and the original\n"
              "path. Only root and the members of the group harrowind may use the services.\n"
              "\n"
              "  --answer stop   a scan waiting for a decision ends without cleaning (the default)\n"
              "  --answer clean  each threat gets its recommended action\n"
              "  --answer wait   another client decides\n"
              "  --help          print this help and exit\n"
              "  --version       print the version and exit\n"
              "\n"
              "Exit status:\n"
              "  0  the scan found nothing, or the command was carried out\n"
              "  1  the scan found threats\n"
              "  2  the scan failed or could not look at everything, the service could not be\n"
              "     reached or refused the request, or the command line is wrong\n",
              kUsage);
  return kExitClean;
}

// A refusal because the caller is not one of the suite's operators: the bus's policy
// refuses its message, or the service's own check refuses the caller.
bool RefusedAsOutsider(const sdbus::Error& error) {
  if (error.getName() != svcframe::kAccessDeniedError) return false;
  const std::string& message = error.getMessage();
  return message.rfind("Rejected send message", 0) == 0 || message == "The caller may not use this service";
}

// The outcome of a followed run, from the scanner's document.
int ExitCodeOf(const std::optional<std::string>& document, int threatsSignalled) {
  hwscan::ScanReport report;
  if (!document || !hwscan::ReadScanReport(*document, report)) {
    std::fprintf(stderr, "hwscanctl: the service gave no readable scanner results\n");
    return threatsSignalled > 0 ? kExitThreatsFound : kExitFailed;
  }
  // What was not scanned is said whatever was found: a threat does not make the rest clean.
  if (!report.unscanned.empty())
    std::fprintf(stderr, "hwscanctl: %s\n", hwscan::UnscannedSummary(report.unscanned).c_str());
  if (report.threatsFound > 0 || threatsSignalled > 0) return kExitThreatsFound;
  return report.unscanned.empty() ? kExitClean : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string answer = "stop";
  int i = 1;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return Help();
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("hwscanctl %s (Harrowind Antivirus System)\n", platform::kSuiteVersion);
    return kExitClean;
  }
  if (i + 1 < argc && std::string(argv[i]) == "--answer") {
    answer = argv[i + 1];
    i += 2;
  }
  if (i >= argc || (answer != "stop" && answer != "clean" && answer != "wait")) return Usage();
  const std::string command = argv[i++];
  const bool context = command == "context";
  const bool quarantine = command == "quarantine";
  const bool restore = command == "restore";
  const bool list = command == "list";
  const bool named = context || quarantine || restore;
  if ((named && i + 1 != argc) || (!named && i != argc)) return Usage();
  std::string path;
  if (context || quarantine) {
    path = argv[argc - 1];
    // The service does not share this process's current folder: a relative host path is
    // made whole here. A drive path ("C:\\x", "\\\\server\\share") goes as it is.
    const bool drivePath = (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
                            path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
                           path.rfind("\\\\", 0) == 0;
    if (!path.empty() && path[0] != '/' && !drivePath) {
      std::error_code error;
      path = std::filesystem::absolute(path, error).lexically_normal().string();
    }
    // A host name may hold bytes that are not UTF-8: they cross by the bus's rule.
    if (!drivePath) path = svcframe::HostPathToBus(path);
  }

  try {
    if (quarantine || restore || list) {
      QuarantineClient client;
      if (list) {
        const std::string listing = hwscanctl::QuarantineListing(
            client.GetQurantinedRecords(), [](std::string_view recorded) { return platform::HostPathText(recorded); },
            UserName);
        std::fputs(listing.c_str(), stdout);
        return kExitClean;
      }
      if (restore) {
        const std::string id = argv[i];
        // Read first: once restored, the record is gone. A caller that may restore it may read it.
        const std::optional<hwscanctl::QuarantineRow> row = hwscanctl::ReadQuarantineRow(client.GetQurantineRecord(id));
        client.UnQuarantine(id);
        if (row && !row->path.empty()) {
          std::string where = platform::HostPathText(row->path);
          if (row->more > 0) where += " (and " + std::to_string(row->more) + " more)";
          std::printf("Restored %s to %s\n", id.c_str(), where.c_str());
        } else {
          std::printf("Restored %s\n", id.c_str());
        }
        return kExitClean;
      }
      const std::string id = client.QurantineFile(path);
      if (id.empty()) {
        std::fprintf(stderr, "hwscanctl: %s was not quarantined\n", argv[argc - 1]);
        return kExitFailed;
      }
      std::printf("%s\n", id.c_str());
      return kExitClean;
    }
    ScanClient client;
    const std::map<std::string, std::function<void()>> starts = {
        {"custom", [&] { client.DoCustomScan(0, {}); }},
        {"quick", [&] { client.DoQuickScan(); }},
        {"deep", [&] { client.DoDeepScan(); }},
        {"context", [&] { client.RunContextScanner(path); }},
    };
    // Each with what it did: a steer is a request to the run there is (none: it changes nothing).
    const std::map<std::string, std::pair<std::function<void()>, const char*>> steers = {
        {"stop", {[&] { client.StopScan(); }, "Asked the running scan to stop"}},
        {"pause", {[&] { client.PauseScan(); }, "Asked the running scan to pause"}},
        {"resume", {[&] { client.ResumeScan(); }, "Asked the paused scan to resume"}},
        {"cancel", {[&] { client.CancelClean(); }, "Asked the running clean to stop"}},
        {"stop-without-clean",
         {[&] { client.StopScannerWithoutClean(); }, "Asked the waiting scan to end without cleaning"}},
        {"enable-scheduler", {[&] { client.EnableScheduler(); }, "Scheduled scans switched on"}},
        {"disable-scheduler", {[&] { client.DisableScheduler(); }, "Scheduled scans switched off"}},
    };
    if (const auto steer = steers.find(command); steer != steers.end()) {
      steer->second.first();
      std::printf("%s\n", steer->second.second);
      return kExitClean;
    }
    const auto start = starts.find(command);
    if (start == starts.end() && command != "watch") return Usage();
    if (start != starts.end()) {
      start->second();
    } else {
      // A call the service may refuse: an outsider is told so at once rather than left
      // waiting for signals the bus never sends it.
      client.WatchScans();
      std::printf("Watching the scans of %s\n", ::getuid() == 0 ? "every user" : UserName(::getuid()).c_str());
      std::fflush(stdout);
    }
    const std::optional<std::string> scanner = client.WaitScannerResults();
    // Without threats the service ends the run itself; in the automatic modes it does not
    // read an answer, so one sent there changes nothing (the run may have ended already).
    if (scanner && client.Threats() > 0 && answer != "wait" && command != "watch") {
      try {
        if (answer == "clean") {
          client.RunCleanner(*scanner);
        } else {
          client.StopScannerWithoutClean();
        }
      } catch (const sdbus::Error& error) {
        if (error.getName() != kNoScanRunningError) throw;
      }
    }
    client.WaitFinished();
    return ExitCodeOf(client.ScannerDocument(), client.Threats());
  } catch (const sdbus::Error& error) {
    if (RefusedAsOutsider(error)) {
      std::fprintf(stderr, "hwscanctl: only members of the group %s may %s\n", svcframe::kServiceGroup,
                   quarantine || restore || list ? "use the quarantine" : "start, steer or watch scans");
    } else if (error.getName() == kNoScanRunningError) {
      std::fprintf(stderr, "hwscanctl: no scan is running\n");
    } else if (quarantine || restore) {
      // The service's reason, in its words, after what was not done.
      std::fprintf(stderr, "hwscanctl: %s was not %s: %s\n", argv[argc - 1], quarantine ? "quarantined" : "restored",
                   hwscanctl::ReasonOf(error.getMessage()).c_str());
    } else {
      std::fprintf(stderr, "hwscanctl: %s: %s\n", error.getName().c_str(), error.getMessage().c_str());
    }
    return kExitFailed;
  }
}
