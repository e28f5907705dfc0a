// Running processes, loaded modules and kernel modules: keys, document form and clones.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProcessTrace.h"
#include "engine/threat/SystemModuleTrace.h"
#include "engine/threat/WideRecordText.h"
#include "engine/threat/tests/TraceDocument.h"
#include "platform/errors.h"

namespace {

class ProcessModuleTraceTest : public TraceMachineWithDocument {};

TEST_F(ProcessModuleTraceTest, Keys) {
  std::string key;
  ProcessTrace::BuildTraceKey("C:\\a.exe", 1234, key);
  EXPECT_EQ(key, "1234, C:\\a.exe");
  ProcessTrace process;
  process.Init("C:\\a.exe", 1234, true);
  process.BuildTraceKey(key);
  EXPECT_EQ(key, "1234, C:\\a.exe");

  ModuleTrace::BuildTraceKey(1234, "C:\\a.exe", "C:\\b.dll", key);
  EXPECT_EQ(key, "1234,C:\\a.exe,C:\\b.dll");
  ModuleTrace::BuildTraceKey(1234, "", "C:\\b.dll", key);
  EXPECT_EQ(key, "1234,C:\\b.dll");
  ModuleTrace module;
  ASSERT_TRUE(module.Init({.processId = 1234, .processPath = "C:\\a.exe", .modulePath = "C:\\b.dll"}));
  module.BuildTraceKey(key);
  EXPECT_EQ(key, "1234,C:\\a.exe,C:\\b.dll");

  // A kernel module has the same key from the walk item and from its stored trace.
  RootkitSystemModuleItem item{};
  item.hidden = 1;
  record_text::Store(item.module.modulePath, "C:\\Windows\\system32\\drivers\\hide.sys");
  ModuleTrace::BuildTraceKeyFromModuleInfo(&item, key);
  EXPECT_EQ(key, "0,C:\\Windows\\system32\\drivers\\hide.sys");
  SystemModuleTrace system;
  ASSERT_TRUE(system.InitFromModuleRecord(0, &item.module, nullptr));
  std::string stored;
  system.BuildTraceKey(stored);
  EXPECT_EQ(stored, key);
  ModuleTrace::BuildTraceKeyFromModuleInfo(nullptr, key);
  EXPECT_EQ(key, "");
}

TEST_F(ProcessModuleTraceTest, ModuleInitRefusesMissingInputAndCutsLongPaths) {
  ModuleTrace module;
  ASSERT_TRUE(module.Init({.processId = 7, .processPath = "C:\\owner.exe", .modulePath = "C:\\first.dll"}));
  EXPECT_FALSE(module.Init({.processId = 8, .processPath = "C:\\other.exe"}));
  EXPECT_FALSE(module.InitFromModuleRecord(8, nullptr, "C:\\other.exe"));
  EXPECT_EQ(module.processId, 7u);
  EXPECT_EQ(module.processPath, "C:\\owner.exe");
  EXPECT_EQ(module.ModulePath(), "C:\\first.dll");

  // An empty owner keeps the stored one.
  const std::string longPath = "C:\\" + std::string(297, 'm');  // 300 characters
  ASSERT_TRUE(module.Init({.processId = 9, .processPath = "", .modulePath = longPath.c_str()}));
  EXPECT_EQ(module.processPath, "C:\\owner.exe");
  EXPECT_EQ(module.ModulePath(), longPath.substr(0, 259));
  std::string key;
  module.BuildTraceKey(key);
  EXPECT_EQ(key, "9,C:\\owner.exe," + longPath.substr(0, 259));
  XmlNode element = NewElement();
  ASSERT_TRUE(module.AddTraceInfoToXML(&parser_, element));
  EXPECT_EQ(Attr(element, "modPath"), longPath.substr(0, 259));

  // A record whose path fills every unit is read within the record.
  RootkitModuleRecord full{};
  for (auto& unit : full.modulePath) unit = u'x';
  ASSERT_TRUE(module.InitFromModuleRecord(1, &full, nullptr));
  EXPECT_EQ(module.ModulePath(), std::string(259, 'x'));
}

TEST_F(ProcessModuleTraceTest, ProcessSurvivesWriteThenRead) {
  WriteHostFile("C:\\Evil\\run.exe", "MZ evil");
  ProcessTrace made;
  const QdfwCRC8 crc{0x04030201, 0x08070605};
  made.Init("C:\\Evil\\run.exe", 1234, false, &crc);
  made.hidden = true;
  made.isMemoryModule = true;
  made.detectionType = 11;
  EXPECT_EQ(made.md5.size(), 32u);
  EXPECT_EQ(made.fileSize, 7);

  XmlNode element = NewElement();
  ASSERT_TRUE(made.AddTraceInfoToXML(&parser_, element));
  EXPECT_EQ(Attr(element, "hidden"), "true");
  EXPECT_EQ(Attr(element, "pid"), "1234");
  EXPECT_EQ(Attr(element, "procPath"), made.key);
  EXPECT_EQ(Attr(element, "crc8"), "0102030405060708");
  EXPECT_EQ(Attr(element, "detectionType"), "11");

  ProcessTrace read;
  ASSERT_TRUE(read.ParseTraceInfo(&parser_, element));
  EXPECT_EQ(read.key, made.key);
  EXPECT_EQ(read.processId, 1234u);
  EXPECT_TRUE(read.hidden);
  EXPECT_TRUE(read.isMemoryModule);
  EXPECT_EQ(read.crc8, crc);
  EXPECT_EQ(read.md5, made.md5);
  EXPECT_EQ(read.detectionType, 11u);

  // A plain process writes only what it has.
  ProcessTrace plain;
  plain.Init("C:\\gone.exe", 5, false);
  XmlNode bare = NewElement();
  ASSERT_TRUE(plain.AddTraceInfoToXML(&parser_, bare));
  for (const char* absent : {"hidden", "isMemoryModule", "crc8", "md5", "detectionType"}) {
    EXPECT_EQ(Attr(bare, absent), "<none>") << absent;
  }
  platform::SetLastError(0);
  EXPECT_FALSE(plain.AddTraceInfoToXML(&parser_, XmlNode()));
  EXPECT_EQ(platform::GetLastError(), 16007u);
}

TEST_F(ProcessModuleTraceTest, ProcessDocumentValidation) {
  struct Case {
    const char* pid;
    const char* path;
    bool parses;
    DWORD lastError;  // 0: not checked
  };
  const Case cases[] = {
      {"12", "C:\\a.exe", true, 0},  {nullptr, "C:\\a.exe", false, 0}, {"12", "", false, 16004},
      {"12", nullptr, false, 16004}, {nullptr, nullptr, false, 16004},
  };
  for (const Case& c : cases) {
    XmlNode element = NewElement();
    if (c.pid) Put(element, "pid", c.pid);
    if (c.path) Put(element, "procPath", c.path);
    ProcessTrace trace;
    platform::SetLastError(0);
    EXPECT_EQ(trace.ParseTraceInfo(&parser_, element), c.parses) << (c.pid ? c.pid : "-") << (c.path ? c.path : "-");
    if (c.lastError != 0) {
      EXPECT_EQ(platform::GetLastError(), c.lastError);
    }
  }
}

TEST_F(ProcessModuleTraceTest, ModuleSurvivesWriteThenReadAndStaysHidden) {
  ModuleTrace made;
  const QdfwCRC8 crc{1, 2};
  ASSERT_TRUE(made.Init({.processId = 1234,
                         .processPath = "C:\\a.exe",
                         .modulePath = "C:\\Hidden\\evil.dll",
                         .base = 0x10000000,
                         .imageSize = 0x8000,
                         .entryPoint = 0x10001000,
                         .crc = &crc}));
  made.hidden = true;
  made.isFileInfector = true;
  made.isMemoryModule = true;
  made.md5 = "00112233445566778899AABBCCDDEEFF";
  made.detectionType = 3;
  XmlNode element = NewElement();
  ASSERT_TRUE(made.AddTraceInfoToXML(&parser_, element));
  EXPECT_EQ(Attr(element, "base"), "10000000");
  EXPECT_EQ(Attr(element, "size"), "8000");
  EXPECT_EQ(Attr(element, "entryPoint"), "10001000");

  ModuleTrace read;
  ASSERT_TRUE(read.ParseTraceInfo(&parser_, element));
  EXPECT_TRUE(read.hidden);
  EXPECT_EQ(read.processId, 1234u);
  EXPECT_EQ(read.processPath, "C:\\a.exe");
  EXPECT_EQ(read.ModulePath(), "C:\\Hidden\\evil.dll");
  EXPECT_EQ(read.moduleRecord.imageBase, 0x10000000u);
  EXPECT_EQ(read.moduleRecord.imageSize, 0x8000u);
  EXPECT_EQ(read.moduleRecord.entryPoint, 0x10001000u);
  EXPECT_TRUE(read.isFileInfector);
  EXPECT_TRUE(read.isMemoryModule);
  EXPECT_EQ(read.crc8, crc);
  EXPECT_EQ(read.md5, made.md5);
  EXPECT_EQ(read.detectionType, 3u);
  std::string key;
  read.BuildTraceKey(key);
  EXPECT_EQ(key, "1234,C:\\a.exe,C:\\Hidden\\evil.dll");

  // Only a process module needs its process id; a module path is always needed.
  XmlNode noPid = NewElement();
  Put(noPid, "modPath", "C:\\Windows\\system32\\drivers\\x.sys");
  ModuleTrace processModule;
  EXPECT_FALSE(processModule.ParseTraceInfo(&parser_, noPid));
  SystemModuleTrace kernelModule;
  EXPECT_TRUE(kernelModule.ParseTraceInfo(&parser_, noPid));
  XmlNode noPath = NewElement();
  Put(noPath, "pid", "4");
  EXPECT_FALSE(kernelModule.ParseTraceInfo(&parser_, noPath));
}

TEST_F(ProcessModuleTraceTest, ResetFreesBothMaps) {
  ProcessTrace trace;
  trace.Init("C:\\a.exe", 1234, false);
  trace.threads[1240] = std::make_unique<ProcessItemEntry>();
  trace.threads[1241] = std::make_unique<ProcessItemEntry>();
  auto module = std::make_unique<ProcessModuleEntry>();
  EXPECT_EQ(module->optionalScan, -1);
  EXPECT_EQ(module->moduleKind, -1);
  module->modulePath = "C:\\b.dll";
  module->threadIds = {1240};
  trace.modules["C:\\b.dll"] = std::move(module);
  trace.Reset();
  EXPECT_TRUE(trace.threads.empty());
  EXPECT_TRUE(trace.modules.empty());
  EXPECT_EQ(trace.processId, 0u);
  EXPECT_EQ(trace.key, "");
}

// A hidden object is only visible to the rootkit engine: the stored copy must say so,
// or its cleaning goes to the ordinary file functions that cannot see it.
TEST_F(ProcessModuleTraceTest, ClonesCarryTheIdentity) {
  WriteHostFile("C:\\Evil\\run.exe", "MZ");
  ProcessTrace process;
  const QdfwCRC8 crc{5, 6};
  process.Init("C:\\Evil\\run.exe", 77, false, &crc);
  process.isMemoryModule = true;
  process.detectionType = 12;
  process.modules["C:\\b.dll"] = std::make_unique<ProcessModuleEntry>();
  std::unique_ptr<Trace> clone = process.Clone();
  auto& processCopy = dynamic_cast<ProcessTrace&>(*clone);
  EXPECT_EQ(processCopy.key, process.key);
  EXPECT_EQ(processCopy.processId, 77u);
  EXPECT_TRUE(processCopy.isMemoryModule);
  EXPECT_EQ(processCopy.crc8, crc);
  EXPECT_EQ(processCopy.md5, process.md5);
  EXPECT_EQ(processCopy.detectionType, 12u);
  EXPECT_TRUE(processCopy.modules.empty());
  EXPECT_EQ(processCopy.fileSize, -1);  // the file's length is not part of a process's identity

  WriteHostFile("C:\\Windows\\system32\\drivers\\k.sys", "driver");
  for (bool kernel : {false, true}) {
    SCOPED_TRACE(kernel);
    std::unique_ptr<ModuleTrace> module =
        kernel ? std::make_unique<SystemModuleTrace>() : std::make_unique<ModuleTrace>();
    ASSERT_TRUE(module->Init({.processId = kernel ? 0u : 77u,
                              .processPath = kernel ? nullptr : "C:\\Evil\\run.exe",
                              .modulePath = "C:\\Windows\\system32\\drivers\\k.sys",
                              .base = 0xF7A00000,
                              .imageSize = 0x4000,
                              .entryPoint = 0xF7A00100,
                              .crc = &crc}));
    module->md5 = "FFEEDDCCBBAA99887766554433221100";  // what the scan computed stays
    module->isMemoryModule = true;
    module->isFileInfector = true;
    module->detectionType = 2;
    std::unique_ptr<Trace> copy = module->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTraceType(), kernel ? 22u : 19u);
    auto& moduleCopy = dynamic_cast<ModuleTrace&>(*copy);
    EXPECT_EQ(moduleCopy.key, module->key);
    EXPECT_EQ(moduleCopy.processId, module->processId);
    EXPECT_EQ(moduleCopy.processPath, module->processPath);
    EXPECT_EQ(std::memcmp(&moduleCopy.moduleRecord, &module->moduleRecord, sizeof(RootkitModuleRecord)), 0);
    EXPECT_EQ(moduleCopy.md5, "FFEEDDCCBBAA99887766554433221100");
    EXPECT_EQ(moduleCopy.crc8, crc);
    EXPECT_TRUE(moduleCopy.isMemoryModule);
    EXPECT_TRUE(moduleCopy.isFileInfector);
    EXPECT_EQ(moduleCopy.detectionType, 2u);
    EXPECT_EQ(moduleCopy.fileSize, 6);
  }
}

class HiddenCloneTest : public ProcessModuleTraceTest {
 protected:
  // Clones of a hidden process, process module and kernel module, checked to be hidden.
  void MakeCopies() {
    ProcessTrace process;
    process.Init("C:\\Hidden\\evil.exe", 1234, true);
    process.threads[1] = std::make_unique<ProcessItemEntry>();
    ModuleTrace module;
    ASSERT_TRUE(module.Init({.processId = 1234,
                             .processPath = "C:\\Hidden\\evil.exe",
                             .modulePath = "C:\\Hidden\\evil.dll",
                             .base = 1,
                             .imageSize = 2,
                             .entryPoint = 3}));
    module.hidden = true;
    SystemModuleTrace kernel;
    ASSERT_TRUE(kernel.Init({.modulePath = "C:\\Hidden\\hide.sys", .base = 1, .imageSize = 2, .entryPoint = 3}));
    kernel.hidden = true;

    for (const Trace* original : {static_cast<const Trace*>(&process), static_cast<const Trace*>(&module),
                                  static_cast<const Trace*>(&kernel)}) {
      std::unique_ptr<Trace> copy = original->Clone();
      ASSERT_NE(copy, nullptr);
      SCOPED_TRACE(copy->GetTraceType());
      EXPECT_EQ(copy->GetTraceType(), original->GetTraceType());
      EXPECT_TRUE(copy->hidden);
      EXPECT_EQ(copy->key, original->key);
      XmlNode element = NewElement();
      ASSERT_TRUE(copy->AddTraceInfoToXML(&parser_, element));
      EXPECT_EQ(Attr(element, "hidden"), "true");
      copies.push_back(std::move(copy));
    }
    EXPECT_TRUE(dynamic_cast<ProcessTrace&>(*copies[0]).threads.empty());
  }
  std::vector<std::unique_ptr<Trace>> copies;
};

TEST_F(HiddenCloneTest, ClonesOfHiddenTracesStayHidden) { MakeCopies(); }

TEST_F(HiddenCloneTest, HiddenClonesAreCleanedAsHidden) {
  StartContext();
  MakeCopies();
  // The file cleaning hands the hidden flag on, which sends the file to the rootkit engine.
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy->GetTraceType());
    cleaningUtils_.fix.calls.clear();
    copy->cleaningContext = &cleaner_;
    copy->Quarantine();
    ASSERT_FALSE(cleaningUtils_.fix.calls.empty()) << "the copy's file was not handed to the cleaning";
    for (const FixCall& call : cleaningUtils_.fix.calls) {
      EXPECT_TRUE(call.hidden) << call.op << " " << call.path;
      EXPECT_EQ(call.kind, copy->GetTraceType());
    }
  }
}

}  // namespace
