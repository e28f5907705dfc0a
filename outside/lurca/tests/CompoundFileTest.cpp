// The compound-file reader and the storage over it: every sample written by libgsf lists
// as the independent reader lists it; damaged headers, FATs and trees are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "CompoundFile.h"
#include "CompoundKit.h"
#include "HostStorage.h"
#include "platform/text.h"

namespace {

using lurca::cfb::CompoundFile;
using lurca::cfb::HostStorage;
using lurca::testkit::CompoundItem;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Show(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    if (c > u' ' && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

std::string Guid(const std::uint8_t* id) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[3], id[2],
                id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  return buf;
}

// The reader's view in the oracle's format.
std::string Listing(const CompoundFile& file) {
  std::map<std::vector<std::u16string>, std::string> lines;
  std::vector<std::pair<std::uint32_t, std::vector<std::u16string>>> todo{{0, {}}};
  while (!todo.empty()) {
    auto [index, parts] = todo.back();
    todo.pop_back();
    for (std::uint32_t c : file.entries()[index].children) {
      auto path = parts;
      path.push_back(file.entries()[c].name);
      std::string shown;
      for (std::size_t i = 0; i < path.size(); ++i) shown += (i ? "/" : "") + Show(path[i]);
      if (file.entries()[c].type == lurca::cfb::kStorage) {
        lines[path] = "S " + shown;
        todo.push_back({c, path});
      } else {
        std::vector<std::uint8_t> data;
        EXPECT_TRUE(file.ReadStream(c, data)) << shown;
        lines[path] = "F " + shown + " " + std::to_string(data.size()) + " " +
                      lurca::testkit::Hex(std::string(data.begin(), data.end()));
      }
    }
  }
  std::string out;
  for (const auto& [path, line] : lines) out += line + "\n";
  return out + "C " + Guid(file.entries()[0].classId) + "\n";
}

std::string Pattern(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

class CompoundFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lurca::testkit::CompoundToolsAvailable())
      GTEST_SKIP() << "python3-gi, gir1.2-gsf-1 or python3-olefile missing";
    dir_ = std::filesystem::temp_directory_path() / ("cfb_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  // A Word-like sample: mini streams, regular streams, nested storages, odd names.
  std::string Sample(int block = 512) {
    return lurca::testkit::WriteCompound(Path("sample" + std::to_string(block)),
                                         {{"WordDocument", Pattern(6000, 1)},
                                          {"1Table", Pattern(100, 2)},
                                          {"\x05SummaryInformation", Pattern(4096, 3)},
                                          {"ObjectPool/_1234/\x01Ole10Native", Pattern(4095, 4)},
                                          {"ObjectPool/_1234/\x03ObjInfo", "\x00\x03", false},
                                          {"ObjectPool/_99/Contents", ""},
                                          {"ObjectPool/empty", "", true},
                                          {"Data With Space", Pattern(70000, 5)}},
                                         "0609020000000000c000000000000046", block);
  }
  std::filesystem::path dir_;
};

TEST_F(CompoundFileTest, ListsWhatTheIndependentReaderLists) {
  for (int block : {512, 4096}) {
    const std::string bytes = Sample(block);
    ASSERT_FALSE(bytes.empty());
    CompoundFile file;
    ASSERT_TRUE(file.Open(Bytes(bytes))) << file.error();
    EXPECT_EQ(Listing(file), lurca::testkit::OracleListing(Path("sample" + std::to_string(block)))) << block;
  }
}

// Header fields as the sample has them.
std::uint32_t At(const std::string& b, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
void Put(std::string& b, std::size_t offset, std::uint32_t v) { std::memcpy(b.data() + offset, &v, 4); }

TEST_F(CompoundFileTest, DamagedFilesAreRefused) {
  const std::string good = Sample();
  ASSERT_FALSE(good.empty());
  const std::uint32_t fatSector = At(good, 76);
  const std::uint32_t dirStart = At(good, 48);
  const std::size_t fatAt = (std::size_t{fatSector} + 1) * 512;
  const std::size_t dirAt = (std::size_t{dirStart} + 1) * 512;
  struct Case {
    const char* what;
    void (*damage)(std::string&, std::size_t fatAt, std::size_t dirAt, std::uint32_t dirStart);
  } cases[] = {
      {"signature", [](std::string& b, std::size_t, std::size_t, std::uint32_t) { b[0] = 'X'; }},
      {"byte order", [](std::string& b, std::size_t, std::size_t, std::uint32_t) { b[28] = 0; }},
      {"sector size", [](std::string& b, std::size_t, std::size_t, std::uint32_t) { b[30] = 16; }},
      {"truncated header", [](std::string& b, std::size_t, std::size_t, std::uint32_t) { b.resize(300); }},
      {"FAT sector out of range",
       [](std::string& b, std::size_t, std::size_t, std::uint32_t) { Put(b, 76, 0x00FFFFF0); }},
      {"FAT count past the file",
       [](std::string& b, std::size_t, std::size_t, std::uint32_t) { Put(b, 44, 0x7FFFFFFF); }},
      {"directory chain loops",
       [](std::string& b, std::size_t fat, std::size_t, std::uint32_t dir) { Put(b, fat + 4 * dir, dir); }},
      {"directory start out of range",
       [](std::string& b, std::size_t, std::size_t, std::uint32_t) { Put(b, 48, 0x00FFFFF0); }},
      {"DIFAT chain loops",
       [](std::string& b, std::size_t, std::size_t, std::uint32_t) {
         // Claim 200 FAT sectors: 91 must come from a DIFAT sector that names itself next.
         Put(b, 44, 200);
         Put(b, 68, 1);
         Put(b, 72, 2);
         for (std::size_t i = 0; i < 128; ++i) Put(b, 2 * 512 + 4 * i, 1);
       }},
      {"root's child is the root",
       [](std::string& b, std::size_t, std::size_t dir, std::uint32_t) { Put(b, dir + 76, 0); }},
      {"sibling cycle",
       [](std::string& b, std::size_t, std::size_t dir, std::uint32_t) {
         const std::uint32_t child = At(b, dir + 76);
         Put(b, dir + 128 * child + 68, child);
       }},
      {"root entry of the wrong type",
       [](std::string& b, std::size_t, std::size_t dir, std::uint32_t) { b[dir + 66] = 1; }},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.damage(bad, fatAt, dirAt, dirStart);
    CompoundFile file;
    EXPECT_FALSE(file.Open(Bytes(bad))) << c.what;
  }
}

TEST_F(CompoundFileTest, ABrokenStreamChainFailsThatStreamOnly) {
  std::string bytes = Sample();
  CompoundFile file;
  ASSERT_TRUE(file.Open(Bytes(bytes)));
  std::uint32_t word = 0, data = 0;
  for (std::uint32_t i = 0; i < file.entries().size(); ++i) {
    if (file.entries()[i].name == u"WordDocument") word = i;
    if (file.entries()[i].name == u"Data With Space") data = i;
  }
  ASSERT_NE(word, 0u);
  // Point WordDocument's first sector at one past the file, and make Data's chain loop.
  const std::size_t fatAt = (std::size_t{At(bytes, 76)} + 1) * 512;
  Put(bytes, fatAt + 4 * file.entries()[word].start, 0x00FFFFF0);
  Put(bytes, fatAt + 4 * file.entries()[data].start, file.entries()[data].start);
  ASSERT_TRUE(file.Open(Bytes(bytes))) << file.error();
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(file.ReadStream(word, out));
  EXPECT_FALSE(file.ReadStream(data, out));
  // The mini streams are untouched.
  HostStorage storage;
  ASSERT_TRUE(storage.Open(Bytes(bytes)));
  IArchHostStream* table = storage.openStreamByPath(u"/1table", 0);
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->failed());
  EXPECT_EQ(table->size(), 100u);
  IArchHostStream* broken = storage.openStreamByPath(u"/WordDocument", 0);
  ASSERT_NE(broken, nullptr);
  EXPECT_TRUE(broken->failed());
  storage.releaseStream(table);
  storage.releaseStream(broken);
}

TEST_F(CompoundFileTest, PathLookupsIgnoreCaseAndLeadingControlCharacters) {
  HostStorage storage;
  ASSERT_TRUE(storage.Open(Bytes(Sample())));
  IArchHostDirTree* tree = storage.directoryTree();
  struct Case {
    const char16_t* path;
    const char16_t* found;  // its stored name, or null
  } cases[] = {
      {u"/WordDocument", u"WordDocument"},
      {u"/worddocument", u"WordDocument"},
      {u"/SummaryInformation", u"\x05SummaryInformation"},
      {u"/\x05SummaryInformation", u"\x05SummaryInformation"},
      {u"/ObjectPool/_1234/Ole10Native", u"\x01Ole10Native"},
      {u"/ObjectPool/_1234/\x01Ole10Native", u"\x01Ole10Native"},
      {u"/ObjectPool/_1234/Ole10Nativ", nullptr},
      {u"/ObjectPool/_99/Ole10Native", nullptr},
      {u"/Missing", nullptr},
      {u"/", u"Root Entry"},
  };
  for (const Case& c : cases) {
    IArchHostEntry* e = tree->find(c.path, 0, 0, 0);
    if (c.found == nullptr) {
      EXPECT_EQ(e, nullptr) << platform::Utf16ToUtf8(c.path);
      continue;
    }
    ASSERT_NE(e, nullptr) << platform::Utf16ToUtf8(c.path);
    std::uint32_t bytes = 0;
    const char16_t* stored = e->storedName(&bytes);
    EXPECT_EQ(std::u16string(stored, bytes / 2), c.found);
  }
  // A name written back is what later lookups see; the stored name stays.
  IArchHostEntry* word = tree->find(u"/WordDocument", 0, 0, 0);
  word->setWideName(u"Renamed");
  EXPECT_EQ(tree->find(u"/renamed", 0, 0, 0), word);
  EXPECT_EQ(tree->find(u"/WordDocument", 0, 0, 0), nullptr);
  std::uint32_t bytes = 0;
  const char16_t* stored = word->storedName(&bytes);
  EXPECT_EQ(std::u16string(stored, bytes / 2), u"WordDocument");
  // Parents, and the listing of a storage in directory order with full paths.
  IArchHostEntry* native = tree->find(u"/ObjectPool/_1234/Ole10Native", 0, 0, 0);
  IArchHostEntry* holder = tree->entry(native->parentIndex());
  EXPECT_EQ(std::u16string(holder->wideName()), u"_1234");
  EXPECT_EQ(tree->entry(tree->entry(holder->parentIndex())->parentIndex()), storage.rootEntry());
  EXPECT_EQ(storage.rootEntry()->parentIndex(), 0xFFFFFFFFu);
  IArchHostListing* listing = storage.io()->openListing(u"/ObjectPool");
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> seen;
  while (listing->next())
    seen.push_back(platform::Utf16ToUtf8(listing->fullPath()) + (listing->isStorage() ? " storage" : ""));
  listing->release();
  EXPECT_EQ(seen, (std::vector<std::string>{"/ObjectPool/_99 storage", "/ObjectPool/empty storage",
                                            "/ObjectPool/_1234 storage"}));
  EXPECT_EQ(storage.io()->openListing(u"/WordDocument"), nullptr);
}

}  // namespace
