// The factory protocol: what initialising answers, what a failure leaves, where the
// program folder is, and how saves treat the user's file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"
#include "xml/HwXml.h"
#include "xml/HwXmlLimits.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordText =
    "<QdfwQuarantineRecordXML quarantineId=\"{Q}\" threatId=\"7\"><fixes/></QdfwQuarantineRecordXML>";
constexpr const char* kResultsText =
    "<QdfwDuviroDigineResults><summary scanDescription=\"d\"/></QdfwDuviroDigineResults>";
constexpr const char* kMalformed = "<Scan-Config><ScanSetting></Scan-Config>";

class HwFactoryTest : public HwXmlFixture {
 protected:
  // Every file of the machine with its contents.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(drive_)) {
      if (entry.is_regular_file())
        files[entry.path().string()] = ReadHostFile(entry.path().string().substr(drive_.size()));
    }
    return files;
  }
};

// Each operation's sense of its answer, as the suite's callers rely on it: some answer 1
// for success, some 1 for failure. A failure creates and changes no file, and a save
// afterwards raises rather than write an empty document over the user's file.
TEST_F(HwFactoryTest, InitialisingAnswersInEachOperationsOwnSense) {
  for (const char* folder : {"ManualScan", "RealTime", "Update", "Event"}) {
    MakeHostFolder(std::string(kProgramFolder) + "\\" + folder);
  }
  std::string text;  // the input of the operations that parse text
  // Runs the operation on a fresh factory; then, given somewhere to put it, what a save raises.
  const struct {
    const char* operation;
    const char* file;  // where the input goes; null: it is text
    const char* good;
    std::function<int(HRESULT*)> run;
    int answers[3];  // good, missing, malformed
  } cases[] = {
      {"CHwScanSettingsFactory::Initailize",
       "C:\\Program\\HwScanConfig.xml",
       "<Scan-Config/>",
       [&](HRESULT* saved) {
         CHwScanSettingsFactory factory;
         const int answer = factory.Initailize();
         if (saved) *saved = Raised([&] { factory.Save(); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwResultsFactory::Initialize",
       nullptr,
       kResultsText,
       [&](HRESULT* saved) {
         CHwResultsFactory factory;
         const int answer = factory.Initialize(text);
         if (saved) *saved = Raised([&] { factory.Save("r.xml"); });
         return answer;
       },
       {0, 1, 1}},
      {"CHwResultsFactory::InitializeWithFile",
       "C:\\Records\\r.xml",
       kResultsText,
       [&](HRESULT* saved) {
         CHwResultsFactory factory;
         const int answer = factory.InitializeWithFile("C:\\Records\\r.xml");
         if (saved) *saved = Raised([&] { factory.Save("r.xml"); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwApSettingsFactory::Initialize",
       "C:\\Program\\HwApConfig.xml",
       "<ApConfig/>",
       [&](HRESULT* saved) {
         CHwApSettingsFactory factory;
         const int answer = factory.Initialize();
         if (saved) *saved = Raised([&] { factory.Save(); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwUpdateSettingsFactory::Initailize",
       "C:\\Program\\HwUpdateConfig.xml",
       "<UpdateConfig/>",
       [&](HRESULT* saved) {
         CHwUpdateSettingsFactory factory;
         const int answer = factory.Initailize();
         if (saved) *saved = Raised([&] { factory.Save(); });
         return answer;
       },
       {0, 1, 1}},
      {"CHwToolsFactory::Initialize",
       "C:\\Program\\HwTools.xml",
       "<HwTools/>",
       [&](HRESULT* saved) {
         CHwToolsFactory factory;
         const int answer = factory.Initialize("");
         if (saved) *saved = Raised([&] { factory.Save(""); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwLogRotationFactory::Initialize",
       "C:\\Program\\HwLogRotation.xml",
       "<Rotation/>",
       [&](HRESULT* saved) {
         CHwLogRotationFactory factory;
         const int answer = factory.Initialize();
         if (saved) *saved = Raised([&] { factory.Save(); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwMiscSettingsFactory::Initailize",
       "C:\\Program\\HwMisc.xml",
       "<HwMisc/>",
       [&](HRESULT* saved) {
         CHwMiscSettingsFactory factory;
         const int answer = factory.Initailize();
         if (saved) *saved = Raised([&] { factory.Save(); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwApResultsFactory::Initialize",
       "C:\\Program\\RealTime\\r.xml",
       "<RealTimeResults/>",
       [&](HRESULT* saved) {
         CHwApResultsFactory factory;
         const int answer = factory.Initialize("C:\\Program\\RealTime\\r.xml");
         if (saved) *saved = Raised([&] { factory.Save("r.xml"); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwUpdateLogFactory::Initialize",
       "C:\\Program\\Update\\r.xml",
       "<HwUpdateLog/>",
       [&](HRESULT* saved) {
         CHwUpdateLogFactory factory;
         const int answer = factory.Initialize("C:\\Program\\Update\\r.xml");
         if (saved) *saved = Raised([&] { factory.Save("r.xml"); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwEventLogFactory::Initialize",
       "C:\\Program\\Event\\r.xml",
       "<HwEventLog/>",
       [&](HRESULT* saved) {
         CHwEventLogFactory factory;
         const int answer = factory.Initialize("C:\\Program\\Event\\r.xml");
         if (saved) *saved = Raised([&] { factory.Save("r.xml"); });
         return answer;
       },
       {1, 0, 0}},
      {"CHwEnterpriseUpdateManifestFactory::Initialize",
       "C:\\Downloads\\manifest.xml",
       "<Tovik/>",
       [&](HRESULT*) { return CHwEnterpriseUpdateManifestFactory().Initialize("C:\\Downloads\\manifest.xml"); },
       {1, 0, 0}},
      {"CHwQurantineResultFactory::Initialize",
       nullptr,
       kRecordText,
       [&](HRESULT*) { return CHwQurantineResultFactory().Initialize(text); },
       {0, 1, 1}},
      {"CHwQurantineResultFactory::InitializeWithFile",
       "C:\\Quarantine\\QR{Q}7.xml",
       kRecordText,
       [&](HRESULT*) { return CHwQurantineResultFactory().InitializeWithFile("C:\\Quarantine\\QR{Q}7.xml"); },
       {0, 1, 1}},
  };
  for (const auto& c : cases) {
    for (const int input : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.operation) + (input == 0 ? " good" : input == 1 ? " missing" : " malformed"));
      const std::string bytes = input == 0 ? c.good : input == 1 ? "" : kMalformed;
      text = bytes;
      if (c.file != nullptr) {
        fs::remove(HostPath(c.file));
        if (input != 1) WriteHostFile(c.file, bytes);
      }
      const std::map<std::string, std::string> before = Files();
      EXPECT_EQ(c.run(nullptr), c.answers[input]);
      EXPECT_EQ(Files(), before);
      if (input == 0) continue;
      HRESULT saved = E_POINTER;  // the readers of records have no save
      c.run(&saved);
      EXPECT_EQ(saved, E_POINTER);
      EXPECT_EQ(Files(), before);
    }
  }
}

TEST_F(HwFactoryTest, WhatADomWouldRefuseDoesNotLoad) {
  const std::string deep = [] {
    std::string text;
    for (std::size_t i = 0; i <= hwxml::kMaxDocumentDepth; ++i) text += "<d>";
    for (std::size_t i = 0; i <= hwxml::kMaxDocumentDepth; ++i) text += "</d>";
    return text;
  }();
  const std::string large = "<a>" + std::string(hwxml::kMaxDocumentBytes, 'x') + "</a>";
  const struct {
    const char* what;
    std::string text;
    int answer;
  } cases[] = {
      {"one element", "<a/>", 0},
      {"comments around it", "<!--x--><a/><?pi y?>", 0},
      {"the deepest accepted", deep.substr(3, deep.size() - 7), 0},
      {"two document elements", "<a/><b/>", 1},
      {"no element", "<!--x-->", 1},
      {"nothing", "", 1},
      {"an attribute twice", "<a v=\"1\" w=\"2\" v=\"3\"/>", 1},
      {"too deep", deep, 1},
      {"too large", large, 1},
      {"unclosed", "<a><b></a>", 1},
  };
  for (const auto& c : cases) {
    CHwResultsFactory factory;
    EXPECT_EQ(factory.Initialize(c.text), c.answer) << c.what;
    EXPECT_EQ(factory.GetThreats().size(), 0u) << c.what;
  }
}

TEST_F(HwFactoryTest, FilesLoadAsUtf8OrAsUtf16WithTheirByteOrderMark) {
  const std::string text = "<QdfwQuarantineRecordXML name=\"Wurm \xC3\xBC\" threatId=\"7\"/>";
  std::string le = "\xFF\xFE";
  std::string be = "\xFE\xFF";
  for (const char16_t unit : platform::Utf8ToUtf16(text)) {
    le += static_cast<char>(unit & 0xFF);
    le += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit & 0xFF);
  }
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, le, be}) {
    WriteHostFile("C:\\Quarantine\\QR{Q}7.xml", bytes);
    CHwQurantineResultFactory factory;
    ASSERT_EQ(factory.InitializeWithFile("C:\\Quarantine\\QR{Q}7.xml"), 0);
    EXPECT_EQ(factory.GetQurantineResults()->ThreatName(), "Wurm \xC3\xBC");
  }
}

TEST_F(HwFactoryTest, TheProgramFolderIsTheExecutablesWhateverTheCurrentFolder) {
  AddDrive('D');
  std::string config = Shipped("HwScanConfig.xml");
  WriteHostFile("D:\\Tools\\HwScanConfig.xml", config);
  WriteHostFile("C:\\Other\\HwScanConfig.xml", kMalformed);
  const std::string decoy = ReadHostFile("C:\\Other\\HwScanConfig.xml");
  platform::SetModuleFileName("D:\\Tools\\prog");
  const fs::path previous = fs::current_path();
  fs::current_path(HostPath("C:\\Other"));
  CHwScanSettingsFactory factory;
  const int loaded = factory.Initailize();
  if (loaded == 1) {
    factory.GetScanConfig(1)->SetPriority(3);
    factory.Save();
  }
  fs::current_path(previous);
  ASSERT_EQ(loaded, 1);
  CHwScanSettingsFactory again;
  ASSERT_EQ(again.Initailize(), 1);
  EXPECT_EQ(again.GetScanConfig(1)->Priority(), 3);
  EXPECT_EQ(ReadHostFile("C:\\Other\\HwScanConfig.xml"), decoy);
}

// A program outside every drive, or a path without a folder, would mean the current
// drive's root: nothing is loaded from there and nothing saved.
TEST_F(HwFactoryTest, WithoutAProgramFolderNothingLoadsAndNothingIsSaved) {
  WriteProgramFile("HwScanConfig.xml", Shipped("HwScanConfig.xml"));
  WriteHostFile("C:\\HwScanConfig.xml", Shipped("HwScanConfig.xml"));
  MakeHostFolder("C:\\Program\\ManualScan");
  CHwScanSettingsFactory settings;
  ASSERT_EQ(settings.Initailize(), 1);
  CHwResultsFactory results;
  ASSERT_EQ(results.Initialize(kResultsText), 0);
  const std::map<std::string, std::string> before = Files();
  for (const char* program : {"", "hw.exe"}) {  // "": this test program, outside the machine's drives
    SCOPED_TRACE(program);
    platform::SetModuleFileName(program);
    CHwScanSettingsFactory fresh;
    EXPECT_EQ(fresh.Initailize(), 0);
    EXPECT_EQ(fresh.GetScanConfig(1), nullptr);  // an empty document, not an error
    EXPECT_EQ(fresh.GetScanSchedule(), nullptr);
    EXPECT_EQ(Raised([&] { settings.Save(); }), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Raised([&] { results.Save("r.xml"); }), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  }
  EXPECT_EQ(Files(), before);
}

TEST_F(HwFactoryTest, SavesKeepThePermissionBitsAndRefuseAReadOnlyFile) {
  WriteProgramFile("HwScanConfig.xml", Shipped("HwScanConfig.xml"));
  const std::string host = HostPath("C:\\Program\\HwScanConfig.xml");
  ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
  CHwScanSettingsFactory factory;
  ASSERT_EQ(factory.Initailize(), 1);
  factory.GetScanConfig(0)->SetAction(1);
  factory.Save();
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
  const std::string saved = ReadProgramFile("HwScanConfig.xml");
  factory.GetScanConfig(0)->SetAction(2);
  EXPECT_EQ(Raised([&] { factory.Save(); }), static_cast<HRESULT>(0x80070005));
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), saved);
}

TEST_F(HwFactoryTest, OperationsWithoutADocumentRaise) {
  CHwScanSettingsFactory settings;
  EXPECT_EQ(Raised([&] { settings.GetScanConfig(1); }), E_POINTER);
  EXPECT_EQ(Raised([&] { settings.GetScanSchedule(); }), E_POINTER);
  EXPECT_EQ(Raised([&] { settings.Save(); }), E_POINTER);
  settings.Close();
  CHwResultsFactory results;
  EXPECT_EQ(Raised([&] { results.GetThreats(); }), E_POINTER);
  EXPECT_EQ(Raised([&] { results.Save("r.xml"); }), E_POINTER);
  std::unique_ptr<CHwScanSummary> summary = results.GetScanSummary();
  EXPECT_EQ(Raised([&] { summary->ThreatsFound(); }), E_POINTER);
  results.Close();
  CHwQurantineResultFactory records;
  EXPECT_EQ(Raised([&] { records.GetQurantineResults(); }), E_POINTER);
  EXPECT_EQ(Raised([&] { records.Close(); }), E_POINTER);
  ASSERT_EQ(records.Initialize(kRecordText), 0);
  records.Close();
  EXPECT_EQ(Raised([&] { records.Close(); }), E_POINTER);  // released once
}

}  // namespace
