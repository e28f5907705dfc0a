// How each scan kind configures the engine from its profile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testkit/PlatformHooks.h"
#include "services/scan/ScanConfiguration.h"
#include "services/scan/tests/ScanTestKit.h"

namespace scansvc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeEngine;
using testing::NoProgress;
using testing::TableProfiles;

ScanProfile AllAreasOff(int action) {
  ScanProfile profile;
  profile.action = action;
  profile.paths = {{"C:\\Data", true}, {"C:\\Off", false}, {"D:\\More", true}};
  ScanExclusionSettings exclusions;
  exclusions.foldersExcluded = true;
  exclusions.folders = {"C:\\Keep"};
  exclusions.filesExcluded = false;
  exclusions.files = {"C:\\ignored.txt"};
  exclusions.extensionsExcluded = true;
  exclusions.extensions = {"exe"};
  profile.exclusions = exclusions;
  return profile;
}

TEST(ScanConfigurationTest, EachKindSetsItsOptionsPathsAndExclusions) {
  // The first pass switches 0 to 22 off; the boot record (36), outside that range, is set
  // off too when the profile leaves it off.
  std::vector<int> zeroTo22;
  for (int i = 0; i <= 22; ++i) zeroTo22.push_back(i);
  std::vector<int> customOff = zeroTo22;
  customOff.push_back(36);
  const struct {
    int kind;
    std::vector<int> on;
    std::vector<int> off;
    std::vector<std::string> paths;
    int clears;  // of the user-known entity list
    CustomScanSet set = CustomScanSet::kService;
  } cases[] = {
      {kCustomScan, {13, 6, 7, 4, 16, 19}, customOff, {"C:\\Data", "D:\\More"}, 1},
      // The safe-mode scanner's custom scan: no extras, and the low-risk detection untouched.
      {kCustomScan, {13, 6}, customOff, {"C:\\Data", "D:\\More"}, 1, CustomScanSet::kSafeMode},
      {kQuickScan, {}, {0, 15}, {}, 1},
      // The full scan runs as its settings show it: archives on, whatever the file holds.
      {kDeepScan, {11}, {}, {}, 1},
      {kQuickScan, {}, {0, 15}, {}, 1, CustomScanSet::kSafeMode},
      {kContextScan, {13, 6}, zeroTo22, {"C:\\one file.doc"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << (c.set == CustomScanSet::kSafeMode ? " safe mode" : ""));
    FakeEngine engine;
    TableProfiles profiles;
    for (int profile : {kCustomProfile, kQuickProfile, kDeepProfile}) profiles.profiles[profile] = AllAreasOff(1);
    NoProgress progress;
    EXPECT_EQ(ConfigureScanByKind(engine, profiles, progress,
                                  {.kind = c.kind, .path = "C:\\one file.doc", .customSet = c.set}),
              kCleanByAdvice);
    EXPECT_EQ(engine.OptionsSet(true), c.on);
    EXPECT_EQ(engine.OptionsSet(false), c.off);
    EXPECT_EQ(engine.paths, c.paths);
    EXPECT_EQ(engine.entityListClears, c.clears);
    if (c.kind == kCustomScan) {
      EXPECT_EQ(engine.lowRisk.has_value(), c.set == CustomScanSet::kService);
    }
    if (c.kind == kDeepScan) {
      EXPECT_EQ(engine.lowRisk, true);
    }
    if (c.kind == kContextScan) {
      EXPECT_THAT(engine.entities, IsEmpty());
      EXPECT_FALSE(engine.lowRisk.has_value());
      continue;
    }
    // Folders as stored, files not (their group is off), "exe" as the pattern "*.exe".
    ASSERT_EQ(engine.entities.size(), 2u);
    EXPECT_EQ(engine.entities[0].matchKind, 6);
    EXPECT_EQ(engine.entities[0].data, u"C:\\Keep");
    EXPECT_EQ(engine.entities[0].dataBytes, 14);
    EXPECT_EQ(engine.entities[1].matchKind, 5);
    EXPECT_EQ(engine.entities[1].data, u"*.exe");
    EXPECT_EQ(engine.entities[1].dataBytes, 10);
    for (const KnownEntity& entity : engine.entities) {
      EXPECT_EQ(entity.knownType, 4);
      EXPECT_EQ(entity.callerTag, 1234);
    }
  }
}

TEST(ScanConfigurationTest, CustomAreasSwitchTheirOptionsOn) {
  FakeEngine engine;
  TableProfiles profiles;
  ScanProfile profile;
  profile.systemMemory = profile.registry = profile.cookies = profile.rootkits = profile.archives = true;
  profile.bootSectors = profile.lowRiskPrograms = true;
  profiles.profiles[kCustomProfile] = profile;
  NoProgress progress;
  ConfigureScanByKind(engine, profiles, progress, {.kind = kCustomScan});
  EXPECT_THAT(engine.OptionsSet(true), ElementsAre(13, 6, 2, 4, 3, 1, 20, 36, 11, 7, 4, 16, 19));
  EXPECT_EQ(engine.lowRisk, true);
}

// A caller's own choice replaces the profile's areas and folders, never its action,
// archives or exclusions: a member's folders need not be written into root's settings.
TEST(ScanConfigurationTest, ACallersChoiceReplacesTheProfilesAreasAndFolders) {
  FakeEngine engine;
  TableProfiles profiles;
  ScanProfile profile = AllAreasOff(1);
  profile.systemMemory = profile.rootkits = profile.archives = true;
  profiles.profiles[kCustomProfile] = profile;
  NoProgress progress;
  CustomScanChoice chosen;
  chosen.registry = true;
  chosen.bootSectors = true;
  chosen.paths = {"C:\\home\\member\\Downloads"};
  EXPECT_EQ(ConfigureScanByKind(engine, profiles, progress, {.kind = kCustomScan, .chosen = chosen}), kCleanByAdvice);
  EXPECT_THAT(engine.OptionsSet(true), ElementsAre(13, 6, 3, 36, 11, 7, 4, 16, 19));
  EXPECT_THAT(engine.paths, ElementsAre("C:\\home\\member\\Downloads"));
  EXPECT_EQ(engine.entities.size(), 2U);  // the profile's folder and extension exclusions
}

// The scan runs without what the engine refuses, and the log tells each refusal; the
// unused indices the first pass switches off are no news.
TEST(ScanConfigurationTest, WhatTheEngineRefusesIsLogged) {
  FakeEngine engine;
  engine.refusesSettings = true;
  TableProfiles profiles;
  profiles.profiles[kCustomProfile] = AllAreasOff(1);
  NoProgress progress;
  platform::StartDebugOutputCapture();
  EXPECT_EQ(ConfigureScanByKind(engine, profiles, progress, {.kind = kCustomScan}), kCleanByAdvice);
  const std::vector<std::string> lines = platform::StopDebugOutputCapture();
  EXPECT_THAT(lines, ::testing::IsSupersetOf({
                         "QdfwSetScanOption: option 13 not set",
                         "QdfwSetScanOption: option 19 not set",
                         "QdfwSetLowRiskThreatDetection: the setting is not applied",
                         "QdfwAddPathToScan: C:\\Data is not scanned",
                         "QdfwAddPathToScan: D:\\More is not scanned",
                         "QdfwClearUserKnownEntityList: the previous exclusions may remain",
                     }));
  // Only the seven options the scan asks for (the boot record among them).
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("QdfwSetScanOption"); }),
            7);
  EXPECT_EQ(engine.paths, (std::vector<std::string>{"C:\\Data", "D:\\More"}));
}

TEST(ScanConfigurationTest, TheProfilesActionGivesTheCleaningModeAndAMissingProfilePrompts) {
  const struct {
    std::optional<int> action;
    int mode;
  } cases[] = {{0, kCleanQuarantineAll}, {1, kCleanByAdvice}, {2, kCleanPrompt},
               {7, kCleanPrompt},        {-1, kCleanPrompt},  {std::nullopt, kCleanPrompt}};
  for (const auto& c : cases) {
    for (int kind : {kCustomScan, kQuickScan, kDeepScan, kContextScan}) {
      FakeEngine engine;
      TableProfiles profiles;
      if (c.action) {
        for (int profile : {kCustomProfile, kQuickProfile, kDeepProfile}) profiles.profiles[profile].action = *c.action;
      }
      NoProgress progress;
      EXPECT_EQ(ConfigureScanByKind(engine, profiles, progress, {.kind = kind, .path = "C:\\x"}), c.mode)
          << "action " << c.action.value_or(-99) << " kind " << kind;
    }
  }
}

}  // namespace
}  // namespace scansvc
