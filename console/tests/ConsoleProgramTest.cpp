// The program HwGui as a process: its command line, its registration, one console per
// user, and the statistics written back when it is terminated.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "console/ConsoleRegistration.h"
#include "console/SingleInstance.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "services/frame/testkit/PrivateBus.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {
namespace {

namespace fs = std::filesystem;
using svcframe::testing::ChildProcess;
// The console program's runs (registration, a second instance, a run to its end) take a
// second or so alone; 30 s leaves room for a busy machine.

TEST(StartKindTest, TheFirstArgumentDecides) {
  struct Case {
    QStringList arguments;
    StartKind kind;
  };
  // The letter case of a switch does not matter and both / and - introduce one, but only the first
  // argument counts: "0" followed by /regserver is an ordinary start.
  const Case cases[] = {
      {{}, StartKind::kOrdinary},
      {{QStringLiteral("0")}, StartKind::kOrdinary},
      {{QStringLiteral("/regserver")}, StartKind::kRegServer},
      {{QStringLiteral("-RegServer")}, StartKind::kRegServer},
      {{QStringLiteral("-UNREGSERVER")}, StartKind::kUnregServer},
      {{QStringLiteral("-Embedding")}, StartKind::kEmbedding},
      {{QStringLiteral("/Automation")}, StartKind::kEmbedding},
      {{QStringLiteral("RegServer")}, StartKind::kOrdinary},  // no switch character
      {{QStringLiteral("0"), QStringLiteral("/regserver")}, StartKind::kOrdinary},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStartKind(c.arguments), c.kind) << c.arguments.join(u' ').toStdString();
  }
}

// Each test gets its own runtime folder inside the fixture's machine folder. The test process and
// the programs it starts both use it, so they meet over one lock there and never meet a console of
// the user running the tests.
class ConsoleProgramTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    // The first parent drops x and the second drops the folder that stands for drive C, which
    // leaves the machine's root. Start hands this same folder to the program as HARROWIND_MACHINE.
    machine_ = fs::path(HostPath("C:\\x")).parent_path().parent_path().string();
    runtime_ = machine_ + "/runtime";
    fs::create_directories(runtime_);
    // The XDG rules want this folder open to its owner alone, while create_directories leaves the
    // mode to the umask.
    chmod(runtime_.c_str(), 0700);
    previousRuntime_ = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Set in the test process too, not just for the child: SingleInstance is also used directly
    // here and has to look in the same folder as the started program.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_));
  }
  void TearDown() override {
    qputenv("XDG_RUNTIME_DIR", previousRuntime_.toLocal8Bit());
    HwXmlFixture::TearDown();
  }
  // HwGui started with arguments, as a program of the machine's program folder.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments) {
    // The program is run from the machine's program folder because registration records where it
    // lives: the test expects C:\Program\HwGui as the server's path. A second Start in the same
    // test reuses the copy.
    const std::string program = HostPath("C:\\Program\\HwGui");
    if (!fs::exists(program)) fs::copy_file(HW_GUI, program);
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The offscreen platform needs no display. Both bus addresses name a socket that nothing here
    // creates, so the program has to do its work without a system or session bus.
    return std::make_unique<ChildProcess>(
        command, std::map<std::string, std::string>{{"HARROWIND_MACHINE", machine_},
                                                    {"XDG_RUNTIME_DIR", runtime_},
                                                    {"XDG_STATE_HOME", machine_ + "/state"},
                                                    {"QT_QPA_PLATFORM", "offscreen"},
                                                    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtime_ + "/none"},
                                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime_ + "/none"}});
  }
  // Reads a text value below HKEY_LOCAL_MACHINE. A missing key, an unread value and an empty value
  // give three different texts, so a test can say which of them it expects.
  static std::string Value(const std::string& key, const std::string& name) {
    HKEY handle = nullptr;
    if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<no key>";
    BYTE data[1024] = {};
    DWORD size = sizeof data, type = 0;
    const LONG error = platform::RegQueryValueEx(handle, name, &type, data, &size);
    platform::RegCloseKey(handle);
    if (error != ERROR_SUCCESS) return "<no value>";
    // The stored size may count the closing zero of the UTF-16 text. The zeros are cut off the
    // end, as with them the text would not equal a plain literal.
    std::string text = platform::Utf16LeToUtf8(data, size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }

  std::string machine_;
  std::string runtime_;
  // Kept so that TearDown can put it back for tests that run later in this process.
  QString previousRuntime_;
};

TEST_F(ConsoleProgramTest, RegistrationWritesTheAppIdAndFourClassesWithoutWindowOrBus) {
  auto reg = Start({"/regserver"});
  ASSERT_EQ(reg->Wait(hwtest::Bound(std::chrono::seconds(30))), 0);
  // The registry was changed by another process, so it is loaded again before Value reads it.
  ReloadMachine();
  const std::string classes = "SOFTWARE\\Classes\\";
  EXPECT_EQ(Value(classes + "AppID\\{640B1C90-2848-414C-89C2-441AF655E855}", ""), "HWGUI");
  EXPECT_EQ(Value(classes + "AppID\\HWGUI.EXE", "AppID"), "{640B1C90-2848-414C-89C2-441AF655E855}");
  for (const char* clsid : {"{6BE095F6-942F-4BA2-BC27-EABE4F2786A8}", "{571F698F-2C96-4CAD-A7B9-9FFD18112EDF}",
                            "{EC3CEA7C-B1EE-48E9-BB38-376C5A6DA0BA}", "{C51FEE15-1778-4FEB-B3A3-6E0F26CE7760}"}) {
    const std::string key = classes + "CLSID\\" + clsid;
    EXPECT_EQ(Value(key + "\\LocalServer32", ""), "C:\\Program\\HwGui") << clsid;
    // Empty means that the AppID value exists with nothing in it; a missing value would read "<no
    // value>".
    EXPECT_EQ(Value(key, "AppID"), "") << clsid;
  }
  EXPECT_EQ(Value(classes + "HWGUI.HWContextScan\\CurVer", ""), "HWGUI.HWContextScan.1");
  EXPECT_EQ(Value(classes + "HWGUI.HWContextScan.1", ""), "HWContextScan Class");

  auto unreg = Start({"-UnregServer"});
  ASSERT_EQ(unreg->Wait(hwtest::Bound(std::chrono::seconds(30))), 0);
  ReloadMachine();
  // "<no key>" rather than "<no value>": unregistering takes the whole key away, not just what it
  // held.
  EXPECT_EQ(Value(classes + "AppID\\HWGUI.EXE", "AppID"), "<no key>");
  EXPECT_EQ(Value(classes + "CLSID\\{6BE095F6-942F-4BA2-BC27-EABE4F2786A8}", ""), "<no key>");
}

TEST_F(ConsoleProgramTest, ASecondStartAsksTheFirstToShowAndEnds) {
  // The test process itself plays the first console, so the request of the second can be counted
  // directly.
  SingleInstance first;
  ASSERT_EQ(first.Acquire(), SingleInstance::Result::kFirst);
  int shown = 0;
  QObject::connect(&first, &SingleInstance::ShowRequested, [&shown] { ++shown; });
  auto second = Start({});
  ASSERT_EQ(second->Wait(hwtest::Bound(std::chrono::seconds(30))), 0);
  QElapsedTimer timer;
  timer.start();
  // The second program has already ended here, but its request reaches this process through the
  // event loop. Events are handled until the signal comes, for at most 10 seconds.
  while (shown == 0 && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  EXPECT_EQ(shown, 1);
}

TEST_F(ConsoleProgramTest, TerminationWritesTheStatisticsBack) {
  InstallDefaults();
  // Read before the program starts, as the later comparison needs the text from before any save.
  const std::string shipped = ReadProgramFile("stat\\HwApStatistics.xml");
  auto console = Start({"0"});
  // The console listens for later starts once it runs (a probe of its lock would itself
  // be a first console to the starting one).
  QElapsedTimer timer;
  timer.start();
  // This file in the runtime folder appears when the console starts to listen, which makes it a
  // sign of readiness that does not touch the lock.
  const fs::path server = fs::path(runtime_) / "{E9951D80-DAFF-476f-90C6-90B81A1EB7F3}";
  bool running = false;
  while (!running && timer.elapsed() < 30000) {
    running = fs::exists(server);
    if (!running) QThread::msleep(50);
  }
  ASSERT_TRUE(running);
  // Sent only after the console is seen running: by default SIGTERM ends a process at once, with
  // nothing written.
  console->Signal(SIGTERM);
  ASSERT_EQ(console->Wait(hwtest::Bound(std::chrono::seconds(30))), 0);
  const std::string written = ReadProgramFile("stat\\HwApStatistics.xml");
  EXPECT_NE(written, shipped);  // saved again by the console
  // A difference alone could also come from a damaged file, so two counters are looked for, still
  // at zero.
  EXPECT_NE(written.find("BlockedItems=\"0\""), std::string::npos);
  EXPECT_NE(written.find("QuarantinedItems=\"0\""), std::string::npos);
}

}  // namespace
}  // namespace hwconsole
