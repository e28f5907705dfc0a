// The uploads end to end: settings and records on a throw-away machine, the stand-in
// service on loopback, and what its own XML parser reads from each request.
#include "clients/uploader/HwLogUploader.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clients/uploader/tests/SoapPeer.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testkit/PlatformHooks.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

constexpr const char* kServiceNs = "{http://tempuri.org/}";
constexpr const char* kStamp = "20100307140509.xml";
constexpr const char* kQuarantineRecord = "QR{6F1B2C3D-0000-4000-8000-00000000ABCD}7.xml";

class UploaderTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    platform::SetFixedClock(std::nullopt);
    HwXmlFixture::TearDown();
  }

  void Console(std::string_view server, bool enabled = true) const {
    WriteProgramFile("HwMisc.xml", "<HwMisc><Console Server=\"" + std::string(server) +
                                       "\" PolicyPort=\"1212\" Enabled=\"" + (enabled ? "true" : "false") +
                                       "\"/></HwMisc>");
  }
  void StatusSettings(bool automaticUpdate = true, bool scheduled = true) const {
    WriteProgramFile("HwApConfig.xml", "<ApConfig Enabled=\"true\" KnownBadApplicationAction=\"4\"/>");
    WriteProgramFile("stat\\HwApStatistics.xml",
                     "<ApStatistics BlockedItems=\"2147483647\" QuarantinedItems=\"1\">"
                     "<LastUpdatePerformed datetime=\"Mon Mar 08 2010, 08:00:00 AM\"/>"
                     "<LastScanPerformed datetime=\"Sun Mar 07 2010, 02:05:09 PM\"/></ApStatistics>");
    WriteProgramFile("HwUpdateConfig.xml", std::string("<UpdateConfig AutomaticUpdate=\"") +
                                               (automaticUpdate ? "true" : "false") + "\" TimeInterval=\"4\"/>");
    WriteProgramFile("HwScanConfig.xml",
                     std::string("<Scan-Config><ScanSchedules><ScanSchedule starttime=\"09:30\" enabled=\"") +
                         (scheduled ? "true" : "false") +
                         "\" EnableSun=\"false\" EnableMon=\"true\" EnableTue=\"false\" EnableWed=\"false\""
                         " EnableThu=\"false\" EnableFri=\"false\" EnableSat=\"false\"/></ScanSchedules></Scan-Config>");
  }
  void Records(std::string_view name = kStamp) const {
    const std::string n(name);
    WriteProgramFile("ManualScan\\" + n,
                     "<QdfwDuviroDigineResults><summary threatDefinitionVersion=\"1234\" scanDescription=\"Quick Scan\">"
                     "<scannerResults><numThreats found=\"3\"/></scannerResults>"
                     "<cleanerResults><numThreats total=\"2\"/></cleanerResults></summary></QdfwDuviroDigineResults>");
    WriteProgramFile("Update\\" + n,
                     "<HwUpdateLog DownloadedLatestVersion=\"5.2\" Status=\"Success\" Source=\"Global\"/>");
    WriteProgramFile(
        "RealTime\\" + n,
        "<RealTimeResults ThreatId=\"1\" ThreatName=\"Trojan.Test\" ThreatCategory=\"Trojan\" ThreatLevel=\"2\""
        " ActionTaken=\"4\" Trace=\"C:\\x.exe\" ThreatDef=\"5.1\" DateTime=\"\"/>");
    WriteProgramFile("Event\\" + n, "<HwEventLog Module=\"RealTime\" Event=\"Enabled\"/>");
    WriteProgramFile(std::string("quarantine\\") + kQuarantineRecord,
                     "<QdfwQuarantineRecordXML quarantineId=\"{6F1B2C3D-0000-4000-8000-00000000ABCD}\" threatId=\"7\""
                     " name=\"Worm.Test\" category=\"Worm\" level=\"5\" dateTimeStampUTC=\"2010-03-22T17:15:59\""
                     " Source=\"1\"/>");
  }

  // The item's fields as the peer read them, by name: the children of the one item
  // element, or of the parameter element for the status upload.
  static std::map<std::string, PeerElement> Fields(const PeerRequest& request) {
    const bool hasItem = std::any_of(request.elements.begin(), request.elements.end(),
                                     [](const PeerElement& e) { return e.depth == 5; });
    std::map<std::string, PeerElement> fields;
    for (const PeerElement& e : request.elements) {
      if (e.depth == (hasItem ? 5 : 4)) fields[e.tag.substr(std::string(kServiceNs).size())] = e;
    }
    return fields;
  }
  static std::string Value(const std::map<std::string, PeerElement>& fields, const std::string& name) {
    const auto found = fields.find(name);
    if (found == fields.end()) return "<absent>";
    return found->second.nil ? "<nil>" : found->second.text;
  }
  // In a forked child: a network and host-name namespace of its own with loopback and a
  // veth pair (both ends 02:00:5E:10:00:0A, one holding 10.77.0.5), then, for each host
  // name and NIS domain, the identity fields of a client-log upload to a peer started
  // there. "skip" when the namespace or the pair cannot be made.
  std::string IdentityFieldsOfNamedHosts() const {
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) return "skip";
    if (std::system("(ip link set lo up && ip link add hwtest0 address 02:00:5e:10:00:0a type veth peer name "
                    "hwtest1 address 02:00:5e:10:00:0a && ip addr add 10.77.0.5/24 dev hwtest0 && "
                    "ip link set hwtest0 up) >/dev/null 2>&1") != 0) {
      return "skip";
    }
    std::string report;
    for (const auto& [host, domain] : {std::pair<std::string, std::string>{"hw-probe.example", "HWGROUP"},
                                       std::pair<std::string, std::string>{"localhost", "(none)"}}) {
      if (sethostname(host.data(), host.size()) != 0 || setdomainname(domain.data(), domain.size()) != 0) {
        return "skip";
      }
      SoapPeer peer("true");
      Console(peer.Server());
      CHwAllLogUploader::StartUpLoadClientLog();
      const std::vector<PeerRequest> requests = peer.Requests();
      if (requests.size() != 1) return report + "requests: " + std::to_string(requests.size());
      const auto fields = Fields(requests[0]);
      for (const char* name : {"ClientName", "SystemName", "IpAddress", "MacAddress", "DomainWorkGroup"})
        report += host + " " + name + "=" + Value(fields, name) + "\n";
    }
    return report;
  }
  static bool Logged(const std::vector<std::string>& lines, std::string_view text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
};

struct Operation {
  const char* name;
  std::function<void()> call;
  const char* parameter;
  const char* item;  // empty: the fields stand in the parameter
  std::vector<std::string> fields;
  const char* success;
};

std::vector<Operation> Operations() {
  return {
      {"UploadManualScanLogData",
       [] { CHwAllLogUploader::UploadManualScanLog(kStamp); },
       "ManualScanloginfo",
       "ManualScanLogInfo",
       {"ClientName", "MacAddress", "DateTime", "ScanType", "TotalThreatsDetected", "TotalThreatsCleaned", "DefVersion",
        "ScanStatus"},
       "UploadManualScanLogData Success"},
      {"UploadUpdateLogData",
       [] { CHwAllLogUploader().UploadUpdateLog(kStamp); },
       "Updateloginfo",
       "UpdateLogInfo",
       {"ClientName", "MacAddress", "DateTime", "ThreatName", "UpdateStatus", "UpdateSource", "DefVersion"},
       "UploadUpdateLogData   Success"},
      {"UploadRealTimeLogData",
       [] { CHwAllLogUploader::StartUploadRealtimeLog(kStamp); },
       "RealTimeloginfo",
       "RealTimeLogInfo",
       {"ClientName", "MacAddress", "DateTime", "ThreatName", "RiskLevel", "ActionTaken", "DefVersion"},
       "UploadRealTimeLogData   Success"},
      {"UploadEventLogData",
       [] { CHwAllLogUploader::StartUploadEventLog(kStamp); },
       "Eventloginfo",
       "EventLogInfo",
       {"ClientName", "MacAddress", "DateTime", "Module", "Event"},
       "UploadEventLogData   Success"},
      {"UploadQuarantineLogData",
       [] { CHwAllLogUploader::StartUploadQuarantineLog(kQuarantineRecord); },
       "Quarantineloginfo",
       "QuarantineLogInfo",
       {"ClientName", "MacAddress", "DateTime", "ThreatName", "ThreatCategery", "RiskLevel", "Quarantinedby"},
       "UploadQuarantineLogData   Success"},
      {"UploadSystemStatusLogData",
       [] { CHwAllLogUploader::StartUploadSystemStatus("7.1.0", "2010-03-08"); },
       "SysStatusloginfo",
       "",
       {"MacAddress", "IpAddress", "status", "ActionOnThreatDetection", "TotalThreatsDetectedTillDate",
        "LastUpdatePerformed", "DuviroDigineVersion", "GlobalDuviroDigineUpdated", "UpdateSchedule",
        "LastScanPerformed", "NextScanSchedule"},
       "systemStatusLog   Success"},
      {"UploadClientLogData",
       [] { CHwAllLogUploader::StartUpLoadClientLog(); },
       "Clientloginfo",
       "CleintLogInfo",
       {"ClientName", "IpAddress", "MacAddress", "DomainWorkGroup", "ProductName", "OSName", "version",
        "OSManufacturer", "Processor", "SystemName", "SerialNumber", "BootDevice", "WindowsDirectory",
        "SystemDirectory", "RegisterUser", "Organization", "TotalPhysicalMemory", "AvailablePhysicalMemory",
        "PageingFile"},
       "ClientLog   Success"},
  };
}

TEST_F(UploaderTest, EachOperationPostsOneWellFormedRequest) {
  StatusSettings();
  Records();
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    SoapPeer peer("true");
    Console(peer.Server());
    platform::StartDebugOutputCapture();
    op.call();
    const std::vector<std::string> lines = platform::StopDebugOutputCapture();
    EXPECT_TRUE(Logged(lines, op.success));

    const std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const PeerRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/hwulservice/HwULService.asmx");
    EXPECT_EQ(request.Header("Host"), peer.Server());
    EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(request.Header("SOAPAction"), "\"http://tempuri.org/" + std::string(op.name) + "\"");
    EXPECT_EQ(request.Header("Accept"), "text/xml");
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
    ASSERT_TRUE(request.parsed) << request.body;
    EXPECT_NE(request.body.find("xmlns:xsd="), std::string::npos);
    EXPECT_NE(request.body.find("xmlns:soapenc="), std::string::npos);

    std::vector<std::string> shape;
    std::vector<std::string> fieldNames;
    const int fieldDepth = *op.item != '\0' ? 5 : 4;
    for (const PeerElement& e : request.elements) {
      if (e.depth < fieldDepth) shape.push_back(std::to_string(e.depth) + e.tag);
      if (e.depth == fieldDepth) fieldNames.push_back(e.tag);
      EXPECT_LE(e.depth, fieldDepth) << e.tag;
    }
    std::vector<std::string> expectedShape = {
        "0{http://schemas.xmlsoap.org/soap/envelope/}Envelope", "1{http://schemas.xmlsoap.org/soap/envelope/}Body",
        "2" + std::string(kServiceNs) + op.name, "3" + std::string(kServiceNs) + op.parameter};
    if (*op.item != '\0') expectedShape.push_back("4" + std::string(kServiceNs) + op.item);
    EXPECT_EQ(shape, expectedShape);
    std::vector<std::string> expectedFields;
    for (const std::string& field : op.fields) expectedFields.push_back(kServiceNs + field);
    EXPECT_EQ(fieldNames, expectedFields);
  }
}

TEST_F(UploaderTest, RecordFieldValues) {
  StatusSettings();
  Records();
  // A second set of records: a name that is no time stamp, and odd levels and actions.
  WriteProgramFile(
      "RealTime\\odd.xml",
      "<RealTimeResults ThreatName=\"Adware.Test\" ThreatLevel=\"6\" ActionTaken=\"3\" ThreatDef=\"5.1\"/>");
  WriteProgramFile("Update\\odd.xml", "<HwUpdateLog Status=\"Failed\" Source=\"Local\"/>");
  // A file the user quarantined by hand through the protection service.
  WriteProgramFile("quarantine\\QR{6F1B2C3D-0000-4000-8000-00000000ABCD}8.xml",
                   "<QdfwQuarantineRecordXML quarantineId=\"{6F1B2C3D-0000-4000-8000-00000000ABCD}\" threatId=\"8\""
                   " name=\"Worm.Test\" dateTimeStampUTC=\"2010-03-22T17:15:59\" Source=\"3\"/>");

  const struct {
    const char* name;
    std::function<void()> call;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"manual scan",
       [] { CHwAllLogUploader::UploadManualScanLog(kStamp); },
       {{"DateTime", "03/07/2010 02:05:09 PM"},
        {"ScanType", "Quick Scan"},
        {"TotalThreatsDetected", "3"},
        {"TotalThreatsCleaned", "2"},
        {"DefVersion", "1234"},
        {"ScanStatus", "Completed"}}},
      {"update",
       [] { CHwAllLogUploader().UploadUpdateLog(kStamp); },
       {{"ThreatName", "<nil>"}, {"UpdateStatus", "Success"}, {"UpdateSource", "Global"}, {"DefVersion", "5.2"}}},
      {"update without a version",
       [] { CHwAllLogUploader().UploadUpdateLog("odd.xml"); },
       {{"DateTime", "Invalid DateTime"}, {"ThreatName", "<nil>"}, {"UpdateStatus", "Failed"}, {"DefVersion", "<nil>"}}},
      {"real-time",
       [] { CHwAllLogUploader::StartUploadRealtimeLog(kStamp); },
       {{"ThreatName", "Trojan.Test"}, {"RiskLevel", "High"}, {"ActionTaken", "Quarantined"}, {"DefVersion", "5.1"}}},
      {"real-time, unknown level and action",
       [] { CHwAllLogUploader::StartUploadRealtimeLog("odd.xml"); },
       {{"DateTime", "Invalid DateTime"}, {"RiskLevel", "<nil>"}, {"ActionTaken", "<nil>"}}},
      {"event",
       [] { CHwAllLogUploader::StartUploadEventLog(kStamp); },
       {{"DateTime", "03/07/2010 02:05:09 PM"}, {"Module", "RealTime"}, {"Event", "Enabled"}}},
      // The stamp is UTC and goes unconverted, whatever the local zone.
      {"quarantine",
       [] {
         setenv("TZ", "America/New_York", 1);
         tzset();
         CHwAllLogUploader::StartUploadQuarantineLog(kQuarantineRecord);
         setenv("TZ", "UTC", 1);
         tzset();
       },
       {{"DateTime", "03/22/2010 05:15:59 PM"},
        {"ThreatName", "Worm.Test"},
        {"ThreatCategery", "Worm"},
        {"RiskLevel", "Low"},
        {"Quarantinedby", "Realtime Protection"}}},
      {"quarantine by hand",
       [] { CHwAllLogUploader::StartUploadQuarantineLog("QR{6F1B2C3D-0000-4000-8000-00000000ABCD}8.xml"); },
       {{"Quarantinedby", "User"}}},
      {"status",
       [] { CHwAllLogUploader::StartUploadSystemStatus("7.1.0", "2010-03-08"); },
       {{"status", "Enabled"},
        {"ActionOnThreatDetection", "Disinfect/Quarantine"},
        {"TotalThreatsDetectedTillDate", "2147483648"},
        {"LastUpdatePerformed", "Mon Mar 08 2010, 08:00:00 AM"},
        {"DuviroDigineVersion", "7.1.0"},
        {"GlobalDuviroDigineUpdated", "2010-03-08"},
        {"UpdateSchedule", "Enabled(Time interval:4 hrs)"},
        {"LastScanPerformed", "Sun Mar 07 2010, 02:05:09 PM"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoapPeer peer("true");
    Console(peer.Server());
    c.call();
    const std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto fields = Fields(requests[0]);
    for (const auto& [name, value] : c.expected) {
      EXPECT_EQ(Value(fields, name), value) << name;
    }
  }
}

// 8 March 2010 is a Monday; the schedule runs on Mondays at 09:30.
TEST_F(UploaderTest, StatusSchedulesFollowTheSettingsAndTheClock) {
  const auto monday = [](int hour, int minute) {
    return (std::int64_t{1268006400} + hour * 3600 + minute * 60) * 1000;  // 2010-03-08 00:00 UTC
  };
  const struct {
    const char* name;
    bool automaticUpdate, scheduled;
    std::int64_t now;
    const char* updateSchedule;
    const char* nextScan;
  } cases[] = {
      {"Monday 09:15", true, true, monday(9, 15), "Enabled(Time interval:4 hrs)", "Mon Mar 08 2010, 09:30:00 AM"},
      {"Monday 10:00", true, true, monday(10, 0), "Enabled(Time interval:4 hrs)", "Mon Mar 15 2010, 09:30:00 AM"},
      {"Sunday", false, true, monday(-12, 0), "Disabled", "Mon Mar 08 2010, 09:30:00 AM"},
      {"schedule off", false, false, monday(9, 15), "Disabled", "N/A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusSettings(c.automaticUpdate, c.scheduled);
    platform::SetFixedClock(c.now);
    SoapPeer peer("true");
    Console(peer.Server());
    CHwAllLogUploader::StartUploadSystemStatus("7.1.0", "2010-03-08");
    const std::vector<PeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto fields = Fields(requests[0]);
    EXPECT_EQ(Value(fields, "UpdateSchedule"), c.updateSchedule);
    EXPECT_EQ(Value(fields, "NextScanSchedule"), c.nextScan);
  }
}

// ClientName is the host name, SystemName its first label in capitals, IpAddress the host
// name's address unless that is loopback (then an interface's), MacAddress the last
// adapter's, DomainWorkGroup the NIS domain (none: empty).
TEST_F(UploaderTest, IdentityFieldsNameTheHostAsItIsSet) {
  if (geteuid() != 0) GTEST_SKIP() << "a namespace of our own needs root";
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    const std::string report = IdentityFieldsOfNamedHosts();
    (void)!write(channel[1], report.data(), report.size());
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  if (report == "skip") GTEST_SKIP() << "no namespace or veth pair can be made here";
  EXPECT_EQ(report, "hw-probe.example ClientName=hw-probe.example\n"
                    "hw-probe.example SystemName=HW-PROBE\n"
                    "hw-probe.example IpAddress=10.77.0.5\n"
                    "hw-probe.example MacAddress=02:00:5E:10:00:0A\n"
                    "hw-probe.example DomainWorkGroup=HWGROUP\n"
                    "localhost ClientName=localhost\n"
                    "localhost SystemName=LOCALHOST\n"
                    "localhost IpAddress=10.77.0.5\n"
                    "localhost MacAddress=02:00:5E:10:00:0A\n"
                    "localhost DomainWorkGroup=\n");
}

TEST_F(UploaderTest, InventoryComesFromTheHostTheProfileAndTheRegistry) {
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\HARDWARE\\Description\\System\\CentralProcessor\\0]\n"
                                "\"ProcessorNameString\"=\"Test CPU @ 3.00GHz\"\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n"
                                "\"RegisteredOwner\"=\"Ann Owner\"\n"
                                "\"RegisteredOrganization\"=\"Example & Co\"\n"),
            ERROR_SUCCESS);
  SoapPeer peer("true");
  Console(peer.Server());
  CHwAllLogUploader::StartUpLoadClientLog();
  const std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto fields = Fields(requests[0]);
  EXPECT_EQ(Value(fields, "ProductName"), "HW Quillon ");
  EXPECT_EQ(Value(fields, "Processor"), "Test CPU @ 3.00GHz");
  EXPECT_EQ(Value(fields, "RegisterUser"), "Ann Owner");
  EXPECT_EQ(Value(fields, "Organization"), "Example & Co");
  EXPECT_EQ(Value(fields, "WindowsDirectory"), "C:\\Windows");
  EXPECT_EQ(Value(fields, "SystemDirectory"), "C:\\Windows\\system32");
  EXPECT_EQ(Value(fields, "SerialNumber"), "<nil>");
  EXPECT_EQ(Value(fields, "BootDevice"), "<nil>");
  const std::string systemName = Value(fields, "SystemName");
  EXPECT_FALSE(systemName.empty());
  EXPECT_LE(systemName.size(), 15u);
  EXPECT_EQ(systemName.find_first_of("abcdefghijklmnopqrstuvwxyz."), std::string::npos) << systemName;
  for (const char* figure : {"TotalPhysicalMemory", "AvailablePhysicalMemory", "PageingFile"}) {
    const std::string value = Value(fields, figure);
    EXPECT_FALSE(value.empty()) << figure;
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << figure << " " << value;
  }
  // Kilobytes and bytes of the same memory.
  EXPECT_LE(std::stoull(Value(fields, "AvailablePhysicalMemory")) / 1024,
            std::stoull(Value(fields, "TotalPhysicalMemory")));
}

TEST_F(UploaderTest, OutcomesReachTheDebuggerOutput) {
  Records();
  const struct {
    const char* mode;
    bool success;
  } cases[] = {{"true", true},     {"false", true},    {"fault", false},
               {"http500", false}, {"garbage", false}, {"refused", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SoapPeer peer(std::string_view(c.mode) == "refused" ? "true" : c.mode);
    Console(peer.Server());
    if (std::string_view(c.mode) == "refused") peer.Stop();
    platform::StartDebugOutputCapture();
    CHwAllLogUploader::StartUploadEventLog(kStamp);
    CHwAllLogUploader::StartUploadRealtimeLog(kStamp);
    const std::vector<std::string> lines = platform::StopDebugOutputCapture();
    EXPECT_TRUE(Logged(lines, c.success ? "UploadEventLogData   Success" : "UploadEventLogData   fail"));
    EXPECT_TRUE(Logged(lines, c.success ? "UploadRealTimeLogData   Success" : "UploadRealTimeLogData   fail"));
    // The real-time upload names the failure; the others do not.
    const auto fail = std::find(lines.begin(), lines.end(), "UploadRealTimeLogData   fail");
    if (!c.success) {
      ASSERT_NE(fail, lines.end());
      ASSERT_NE(fail + 1, lines.end());
      EXPECT_FALSE((fail + 1)->empty());
    }
    EXPECT_EQ(peer.Requests().size(), std::string_view(c.mode) == "refused" ? 0u : 2u);
  }
}

// The full time-out of a request: the peer reads it and never answers.
TEST_F(UploaderTest, ASilentServiceFailsAfterTheTimeOut) {
  Records();
  SoapPeer peer("silent");
  Console(peer.Server());
  platform::StartDebugOutputCapture();
  CHwAllLogUploader::StartUploadEventLog(kStamp);
  const std::vector<std::string> lines = platform::StopDebugOutputCapture();
  EXPECT_TRUE(Logged(lines, "UploadEventLogData   fail"));
  EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST_F(UploaderTest, FieldTextReachesTheServiceIntact) {
  WriteProgramFile("Event\\" + std::string(kStamp),
                   "<HwEventLog Module=\"a&amp;b&lt;c&gt;d &quot;q&quot;\" Event=\"bell&#7;end\r\n\"/>");
  WriteProgramFile("Event\\utf8.xml", "<HwEventLog Module=\"Caf\xC3\xA9\" Event=\"\xE6\x9B\xB4\xE6\x96\xB0\"/>");
  SoapPeer peer("true");
  Console(peer.Server());
  CHwAllLogUploader::StartUploadEventLog(kStamp);
  CHwAllLogUploader::StartUploadEventLog("utf8.xml");
  const std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[0].parsed) << requests[0].body;
  EXPECT_EQ(Value(Fields(requests[0]), "Module"), "a&b<c>d \"q\"");
  const std::string event = Value(Fields(requests[0]), "Event");
  EXPECT_EQ(event.substr(0, 4), "bell");
  EXPECT_EQ(event.substr(4, 3), "\xEF\xBF\xBD");  // the control character, replaced
  EXPECT_EQ(Value(Fields(requests[1]), "Module"), "Caf\xC3\xA9");
  EXPECT_EQ(Value(Fields(requests[1]), "Event"), "\xE6\x9B\xB4\xE6\x96\xB0");
}

TEST_F(UploaderTest, NothingIsSentWithoutConsoleServerOrReadableRecord) {
  Records();
  StatusSettings();
  WriteProgramFile("Event\\broken.xml", "<HwEventLog Module=\"x\"");
  WriteProgramFile("RealTime\\other.xml", "<HwEventLog Module=\"x\" Event=\"y\"/>");
  WriteHostFile("C:\\Program\\outside.xml", "<HwEventLog Module=\"x\" Event=\"y\"/>");
  SoapPeer peer("true");
  const struct {
    const char* name;
    std::string server;
    bool enabled;
    std::function<void()> call;
  } cases[] = {
      {"console off", peer.Server(), false, [] { CHwAllLogUploader::StartUploadEventLog(kStamp); }},
      {"console off, status", peer.Server(), false, [] { CHwAllLogUploader::StartUploadSystemStatus("1", "2"); }},
      {"console off, inventory", peer.Server(), false, [] { CHwAllLogUploader::StartUpLoadClientLog(); }},
      {"no server", "", true, [] { CHwAllLogUploader::UploadManualScanLog(kStamp); }},
      {"missing record", peer.Server(), true, [] { CHwAllLogUploader::StartUploadEventLog("missing.xml"); }},
      {"malformed record", peer.Server(), true, [] { CHwAllLogUploader::StartUploadEventLog("broken.xml"); }},
      {"another kind of record", peer.Server(), true, [] { CHwAllLogUploader::StartUploadRealtimeLog("other.xml"); }},
      {"missing quarantine record", peer.Server(), true,
       [] { CHwAllLogUploader::StartUploadQuarantineLog("QR{x}1.xml"); }},
      {"missing update record", peer.Server(), true, [] { CHwAllLogUploader().UploadUpdateLog("none.xml"); }},
      {"name leaving the folder", peer.Server(), true,
       [] { CHwAllLogUploader::StartUploadEventLog("..\\outside.xml"); }},
      {"name with a slash", peer.Server(), true, [] { CHwAllLogUploader::StartUploadEventLog("../outside.xml"); }},
      {"dot-dot", peer.Server(), true, [] { CHwAllLogUploader::StartUploadEventLog(".."); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Console(c.server, c.enabled);
    platform::StartDebugOutputCapture();
    c.call();
    const std::vector<std::string> lines = platform::StopDebugOutputCapture();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("nothing sent") != std::string::npos; }));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Success") != std::string::npos || line.find("fail") != std::string::npos;
    }));
  }
  // Without HwMisc.xml at all.
  std::remove(HostPath("C:\\Program\\HwMisc.xml").c_str());
  CHwAllLogUploader::StartUploadEventLog(kStamp);
  EXPECT_TRUE(peer.Requests().empty());
}

}  // namespace

namespace {

// The shared library over the shared settings library, in a program placed on the
// test's machine: it finds its record and settings in its own folder.
TEST_F(UploaderTest, TheSharedLibraryUploadsFromAProgramOfItsOwn) {
  const std::string program = HostPath("C:\\Program\\hwul_probe");
  std::filesystem::copy_file(HWUL_PROBE, program);
  WriteProgramFile("Event\\" + std::string(kStamp), "<HwEventLog Module=\"Update\" Event=\"Completed\"/>");
  SoapPeer peer("true");
  Console(peer.Server());
  const std::string command = "HARROWIND_MACHINE='" + root_ + "' '" + program + "' event " + kStamp;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Value(Fields(requests[0]), "Module"), "Update");
  EXPECT_EQ(Value(Fields(requests[0]), "DateTime"), "03/07/2010 02:05:09 PM");
}

}  // namespace
