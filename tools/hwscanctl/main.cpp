// hwscanctl: starts and steers scans of the scan service and prints each of its signals as
// it arrives. The bus is the system bus (DBUS_SYSTEM_BUS_ADDRESS may name another).
//
//   hwscanctl [--answer stop|clean|wait] custom|quick|deep|context PATH
//   hwscanctl stop|pause|resume|cancel|stop-without-clean|enable-scheduler|disable-scheduler
//   hwscanctl watch
//   hwscanctl quarantine PATH | restore ID
//
// A started scan is followed until CleanerResultsReady. When the scan waits for a decision
// (prompt mode), --answer says what to send: stop (the default) ends it without cleaning,
// clean sends the scanner's document back unchanged (each threat's recommended action),
// wait sends nothing (another client decides). quarantine and restore go to the protection
// service, which acts with the caller's own rights.
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

#include "HwApSvcProxy.h"
#include "HwScanControlProxy.h"
#include "platform/program_options.h"

namespace {

constexpr const char* kBusName = "org.harrowind.HarrowindScanSvc";
constexpr const char* kPath = "/org/harrowind/HwScanControl";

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

int Usage() {
  std::fprintf(stderr,
               "usage: hwscanctl [--answer stop|clean|wait] custom|quick|deep|context PATH\n"
               "       hwscanctl stop|pause|resume|cancel|stop-without-clean|enable-scheduler|disable-scheduler\n"
               "       hwscanctl watch\n"
               "       hwscanctl quarantine PATH | restore ID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerProgramOptions(argc, argv, "hwscanctl",
                                     "usage: hwscanctl [--answer stop|clean|wait] custom|quick|deep|context PATH\n"
                                     "       hwscanctl stop|pause|resume|cancel|stop-without-clean|enable-scheduler|disable-scheduler\n"
                                     "       hwscanctl watch\n"
                                     "       hwscanctl quarantine PATH | restore ID\n"
                                     "Starts and steers scans of the scan service and prints each of its signals;\n"
                                     "quarantines a file through the protection service (printing the quarantine id)\n"
                                     "and restores one.\n"
                                     "  --help     print this help and exit\n  --version  print the version and exit\n")) {
    return 0;
  }
  std::string answer = "stop";
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--answer") {
    answer = argv[i + 1];
    i += 2;
  }
  if (i >= argc || (answer != "stop" && answer != "clean" && answer != "wait")) return Usage();
  const std::string command = argv[i++];
  const bool context = command == "context";
  const bool quarantine = command == "quarantine" || command == "restore";
  if (((context || quarantine) && i + 1 != argc) || (!context && !quarantine && i != argc)) return Usage();

  try {
    if (quarantine) {
      QuarantineClient client;
      if (command == "restore") {
        client.UnQuarantine(argv[i]);
        return 0;
      }
      const std::string id = client.QurantineFile(argv[i]);
      if (id.empty()) {
        std::fprintf(stderr, "hwscanctl: %s was not quarantined\n", argv[i]);
        return 1;
      }
      std::printf("%s\n", id.c_str());
      return 0;
    }
    ScanClient client;
    const std::map<std::string, std::function<void()>> starts = {
        {"custom", [&] { client.DoCustomScan(); }},
        {"quick", [&] { client.DoQuickScan(); }},
        {"deep", [&] { client.DoDeepScan(); }},
        {"context", [&] { client.RunContextScanner(argv[argc - 1]); }},
    };
    const std::map<std::string, std::function<void()>> steers = {
        {"stop", [&] { client.StopScan(); }},
        {"pause", [&] { client.PauseScan(); }},
        {"resume", [&] { client.ResumeScan(); }},
        {"cancel", [&] { client.CancelClean(); }},
        {"stop-without-clean", [&] { client.StopScannerWithoutClean(); }},
        {"enable-scheduler", [&] { client.EnableScheduler(); }},
        {"disable-scheduler", [&] { client.DisableScheduler(); }},
    };
    if (const auto steer = steers.find(command); steer != steers.end()) {
      steer->second();
      return 0;
    }
    const auto start = starts.find(command);
    if (start == starts.end() && command != "watch") return Usage();
    if (start != starts.end()) start->second();
    const std::optional<std::string> scanner = client.WaitScannerResults();
    // Without threats the service ends the run itself; in the automatic modes it does not
    // read an answer, so one sent there changes nothing.
    if (scanner && client.Threats() > 0 && answer != "wait" && command != "watch") {
      if (answer == "clean") {
        client.RunCleanner(*scanner);
      } else {
        client.StopScannerWithoutClean();
      }
    }
    client.WaitFinished();
    return 0;
  } catch (const sdbus::Error& error) {
    std::fprintf(stderr, "hwscanctl: %s: %s\n", error.getName().c_str(), error.getMessage().c_str());
    return 1;
  }
}
