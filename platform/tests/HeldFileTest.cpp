// A file a thread holds open is read through its descriptor by every route the engine and
// its core take to a path: its name is never looked up again, so a rename of its folder
// meanwhile, a folder of another case beside it (with a clean file, a FIFO, or nothing) or
// a mount over its folder changes nothing that is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/opened_files.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/posix/unique_fd.h"

namespace {

namespace fs = std::filesystem;

class HeldFileTest : public MachineFixture {};

std::string ReadAll(HANDLE file) {
  std::string text;
  char buffer[256];
  DWORD got = 0;
  while (platform::ReadFile(file, buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
  platform::CloseHandle(file);
  return text;
}

TEST_F(HeldFileTest, TheHeldFileIsReadWhateverItsNameLeadsToNow) {
  // The file opened lies at r\x\t.com now; its event named r\d\t.com, since renamed away.
  const struct {
    const char* decoy;
    std::function<void()> lay;
  } decoys[] = {
      {"nothing under the name", [] {}},
      {"a clean file in a folder of another case", [this] { WriteHostFile("C:\\r\\D\\t.com", "clean"); }},
      {"a FIFO in a folder of another case",
       [this] {
         MakeHostFolder("C:\\r\\D");
         ASSERT_EQ(::mkfifo(HostPath("C:\\r\\D\\t.com").c_str(), 0644), 0);
       }},
      {"an empty folder of another case", [this] { MakeHostFolder("C:\\r\\D"); }},
  };
  const struct {
    const char* route;
    std::function<std::string()> read;
  } routes[] = {
      {"CreateFile",
       [] {
         HANDLE file = platform::CreateFile("C:\\r\\d\\t.com", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
         return file == INVALID_HANDLE_VALUE ? "error " + std::to_string(platform::GetLastError()) : ReadAll(file);
       }},
      {"OpenFile",
       [] {
         std::FILE* file = platform::OpenFile("C:\\r\\d\\t.com", "rb");
         if (file == nullptr) return "error " + std::to_string(platform::GetLastError());
         char buffer[64] = {};
         const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
         std::fclose(file);
         return std::string(buffer, got);
       }},
      {"its folder, then the file in it",
       [] {
         HANDLE folder = platform::OpenFolderNoFollow("C:\\r\\d", platform::NameMatch::AsScanned);
         if (folder == INVALID_HANDLE_VALUE) return "error " + std::to_string(platform::GetLastError());
         HANDLE file = platform::OpenFileAt(folder, "t.com", GENERIC_READ);
         platform::CloseHandle(folder);
         return file == INVALID_HANDLE_VALUE ? "error " + std::to_string(platform::GetLastError()) : ReadAll(file);
       }},
      {"its attributes",
       [] {
         const DWORD attributes = platform::GetFileAttributes("C:\\r\\d\\t.com");
         return std::string(attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
                                ? "threat"
                                : "not a file");
       }},
  };
  for (const auto& decoy : decoys) {
    fs::remove_all(HostPath("C:\\r"));
    WriteHostFile("C:\\r\\x\\t.com", "threat");
    decoy.lay();
    const platform::UniqueFd event(::open(HostPath("C:\\r\\x\\t.com").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(event);
    const platform::ScopedOpenedFile held(HostPath("C:\\r\\d\\t.com"), event.get());
    for (const auto& route : routes) EXPECT_EQ(route.read(), "threat") << decoy.decoy << ", " << route.route;
  }
}

TEST_F(HeldFileTest, OtherFilesAndWritesStillGoByName) {
  WriteHostFile("C:\\r\\d\\t.com", "threat");
  WriteHostFile("C:\\r\\d\\other.txt", "other");
  const platform::UniqueFd event(::open(HostPath("C:\\r\\d\\t.com").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(event);
  const platform::ScopedOpenedFile held(HostPath("C:\\r\\d\\t.com"), event.get());
  std::FILE* other = platform::OpenFile("C:\\r\\d\\other.txt", "rb");
  ASSERT_NE(other, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(std::string(buffer, std::fread(buffer, 1, sizeof buffer, other)), "other");
  std::fclose(other);
  // A write reaches the file by its name, never through the held descriptor.
  HANDLE written = platform::CreateFile("C:\\r\\d\\t.com", GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  ASSERT_NE(written, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  EXPECT_TRUE(platform::WriteFile(written, "new", 3, &put));
  platform::CloseHandle(written);
  EXPECT_EQ(ReadHostFile("C:\\r\\d\\t.com"), "neweat");
}

}  // namespace
