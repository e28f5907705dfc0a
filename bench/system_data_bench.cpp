// Abbreviation and expansion as every scanned file meets them: a table of a machine with
// twenty user profiles (the folders of each user's shell), against a path that matches
// several folders and one that matches none.
#include <benchmark/benchmark.h>

#include <list>
#include <string>

#include "engine/common/SystemData.h"

namespace {

// Times SystemData's two lookups, folder to token and token to folder, over the table that Fill
// builds. Each benchmark fills its own SystemData before its loop, so the 206 additions (6 for the
// machine, 10 for each of 20 users) stay out of the measured time. The loop then repeats one
// lookup into a list declared outside it, and DoNotOptimize keeps the compiler from discarding the
// result.
void Fill(SystemData& data) {
  auto add = [&](const char* token, std::string folder) { data.AddSpecialFolder(token, folder); };
  add("%WINDOWS%", "C:\\Windows");
  add("%SYSTEM%", "C:\\Windows\\System32");
  add("%PROGRAM_FILES%", "C:\\Program Files");
  // Tokens and folders are many to many: this token gets a second folder, and C:\ProgramData below
  // gets two tokens.
  add("%PROGRAM_FILES%", "C:\\Program Files (x86)");
  add("%COMMON_APPDATA%", "C:\\ProgramData");
  add("%ALLUSERSPROFILE%", "C:\\ProgramData");
  for (int user = 0; user < 20; ++user) {
    const std::string profile = "C:\\Users\\User" + std::to_string(user);
    const std::string roaming = profile + "\\AppData\\Roaming";
    const std::string menu = roaming + "\\Microsoft\\Windows\\Start Menu";
    add("%PROFILE%", profile);
    add("%APPDATA%", roaming);
    add("%LOCAL_APPDATA%", profile + "\\AppData\\Local");
    add("%LOCAL_SETTINGS%", profile + "\\AppData\\Local");
    add("%STARTMENU%", menu);
    add("%PROGRAMS%", menu + "\\Programs");
    add("%STARTUP%", menu + "\\Programs\\Startup");
    add("%COOKIES%", roaming + "\\Microsoft\\Windows\\Cookies");
    add("%DESKTOPDIRECTORY%", profile + "\\Desktop");
    add("%FAVORITES%", profile + "\\Favorites");
  }
}

void BM_AbbreviateStartupFile(benchmark::State& state) {
  SystemData data;
  Fill(data);
  // Five of User7's folders lead to this file: the profile, Roaming, Start Menu, Programs and
  // Startup.
  const char* path = "C:\\Users\\User7\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\run.exe";
  std::list<std::string> paths;
  for (auto _ : state) {
    data.GetAbbreviatedPaths(path, paths);
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_AbbreviateStartupFile);

void BM_AbbreviateUnknownFile(benchmark::State& state) {
  SystemData data;
  Fill(data);
  std::list<std::string> paths;
  for (auto _ : state) {
    // Every folder in the table is on C:, so this path differs from each at its first character.
    data.GetAbbreviatedPaths("D:\\Games\\Something\\bin\\game.exe", paths);
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_AbbreviateUnknownFile);

void BM_ExpandPerUserToken(benchmark::State& state) {
  SystemData data;
  Fill(data);
  std::list<std::string> paths;
  for (auto _ : state) {
    // Fill adds this token once per user, so it stands for 20 folders, User0's to User19's.
    data.GetExpandedPaths("%APPDATA%\\Evil\\evil.exe", paths);
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_ExpandPerUserToken);

}  // namespace

BENCHMARK_MAIN();
