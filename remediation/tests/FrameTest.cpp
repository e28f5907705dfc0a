// The frame every export shares: the initialised flag comes before the block, a null
// block is refused, and initialisation is a flag, not a count.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "remediation/tests/RemTestKit.h"

namespace {

struct ExportCase {
  const char* name;
  std::function<RemStatus(void*)> call;
};

template <typename Block>
ExportCase Case(const char* name, RemStatus (*fn)(Block*)) {
  return {name, [fn](void* block) { return fn(static_cast<Block*>(block)); }};
}
template <typename Block>
ExportCase Case(const char* name, RemStatus (*fn)(const Block*)) {
  return {name, [fn](void* block) { return fn(static_cast<const Block*>(block)); }};
}

// Every export but the two life-cycle ones. A new family adds its exports here.
std::vector<ExportCase> AllExports() {
  return {
      Case("RemFileOpen", RemFileOpen),
      Case("RemFileClose", RemFileClose),
      Case("RemFileSeek", RemFileSeek),
      Case("RemFileRead", RemFileRead),
      Case("RemFileWrite", RemFileWrite),
      Case("RemFileDelete", RemFileDelete),
      Case("RemFileCopy", RemFileCopy),
      Case("RemFileAppend", RemFileAppend),
      Case("RemFileTruncate", RemFileTruncate),
      Case("RemFileInsertChunk", RemFileInsertChunk),
      Case("RemFileRemoveChunk", RemFileRemoveChunk),
      Case("RemFileGetAttrib", RemFileGetAttrib),
      Case("RemFileSetAttrib", RemFileSetAttrib),
      Case("RemFileGetADSInfo", RemFileGetADSInfo),
      Case("RemFileIsProtected", RemFileIsProtected),
      Case("RemFileGetExpandedPathCount", RemFileGetExpandedPathCount),
      Case("RemFileGetExpandedPath", RemFileGetExpandedPath),
      Case("RemFileGetAbbreviatedPathCount", RemFileGetAbbreviatedPathCount),
      Case("RemFileGetAbbreviatedPath", RemFileGetAbbreviatedPath),
      Case("RemFileXlateFromDrivePrefix", RemFileXlateFromDrivePrefix),
      Case("RemFolderCreate", RemFolderCreate),
      Case("RemFolderDelete", RemFolderDelete),
      Case("RemFolderCopy", RemFolderCopy),
      Case("RemFolderFindFirstFile", RemFolderFindFirstFile),
      Case("RemFolderFindNextFile", RemFolderFindNextFile),
      Case("RemFolderFindFileClose", RemFolderFindFileClose),
      Case("RemProcessSnapshot", RemProcessSnapshot),
      Case("RemProcessKill", RemProcessKill),
      Case("RemProcessSuspend", RemProcessSuspend),
      Case("RemProcessResume", RemProcessResume),
      Case("RemProcessIsRunningAsWow64", RemProcessIsRunningAsWow64),
      Case("RemRegistryKeyCreate", RemRegistryKeyCreate),
      Case("RemRegistryKeyDelete", RemRegistryKeyDelete),
      Case("RemRegistryTreeDelete", RemRegistryTreeDelete),
      Case("RemRegistryKeyQueryInfo", RemRegistryKeyQueryInfo),
      Case("RemRegistryEnumKey", RemRegistryEnumKey),
      Case("RemRegistryEnumValue", RemRegistryEnumValue),
      Case("RemRegistryValueGet", RemRegistryValueGet),
      Case("RemRegistryValueSet", RemRegistryValueSet),
      Case("RemRegistryValueDelete", RemRegistryValueDelete),
      Case("RemRegistryGetUserKeyCount", RemRegistryGetUserKeyCount),
      Case("RemRegistryGetUserKey", RemRegistryGetUserKey),
      Case("RemServiceStart", RemServiceStart),
      Case("RemServiceStop", RemServiceStop),
      Case("RemServiceDisable", RemServiceDisable),
      Case("RemServiceEnable", RemServiceEnable),
      Case("RemServiceDelete", RemServiceDelete),
      Case("RemServicePause", RemServicePause),
      Case("RemServiceResume", RemServiceResume),
      Case("RemServiceQueryStatus", RemServiceQueryStatus),
      Case("RemSystemExec", RemSystemExec),
      Case("RemSystemGetScheduledJobsEnum", RemSystemGetScheduledJobsEnum),
      Case("RemSystemDeleteScheduledJob", RemSystemDeleteScheduledJob),
      Case("RemScanDerivatives", RemScanDerivatives),
  };
}

class FrameTest : public MachineFixture {};

TEST_F(FrameTest, TheFlagComesBeforeTheBlockAndIsNoCount) {
  ASSERT_EQ(AllExports().size(), 54u);
  // A block whose every field is garbage: only the frame may look at it.
  std::vector<unsigned char> garbage(256, 0xAB);
  auto expectAll = [&](void* block, RemStatus expected, const char* when) {
    for (const ExportCase& e : AllExports()) EXPECT_EQ(e.call(block), expected) << e.name << " " << when;
  };
  expectAll(nullptr, REM_NOT_INITIALIZED, "before RemInitialize, null block");
  expectAll(garbage.data(), REM_NOT_INITIALIZED, "before RemInitialize, garbage block");
  EXPECT_EQ(RemShutdown(), REM_OK);  // without RemInitialize: changes nothing
  expectAll(nullptr, REM_NOT_INITIALIZED, "after a lone RemShutdown");

  EXPECT_EQ(RemInitialize(), REM_OK);
  EXPECT_EQ(RemInitialize(), REM_OK);
  expectAll(nullptr, REM_INVALID_ARGUMENT, "initialised, null block");
  EXPECT_EQ(RemShutdown(), REM_OK);  // one shutdown after two initialisations shuts it down
  expectAll(nullptr, REM_NOT_INITIALIZED, "after shutdown");

  EXPECT_EQ(RemInitialize(), REM_OK);  // revives it
  expectAll(nullptr, REM_INVALID_ARGUMENT, "initialised again");
  WriteHostFile("C:\\x\\f.txt", "data");
  const std::u16string path = platform::Utf8ToUtf16("C:\\x\\f.txt");
  RemFileGetAttribParams attrib{path.c_str(), 0};
  EXPECT_EQ(RemFileGetAttrib(&attrib), REM_OK);
  EXPECT_EQ(RemShutdown(), REM_OK);
}

}  // namespace
