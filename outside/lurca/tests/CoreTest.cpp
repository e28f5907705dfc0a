// The core through its entry point, as the engine drives it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Definitions.h"
#include "Digest.h"
#include "LurcaEvents.h"
#include "LurcaTestKit.h"
#include "Signature.h"
#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/testkit/ThreadState.h"
#include "platform/text.h"
#include "platform/testkit/WaitUntil.h"

extern "C" unsigned char lurcaEventDispatcher(int event, void* block);

namespace {

using namespace lurca;

struct Verdict {
  bool dispatched = false;
  int result = -1;
  int verdicts = 0;
  int threatId = -1;
  int disposition = -1;
  int listType = -1;
  int flags = 0;
  int suspicious = 0;
  std::uint32_t crc = 0;
  std::vector<int> phases;
  const void* buffer = nullptr;
  int stopAtPhase = -1;
};

void Capture(int phase, LurcaObjectDescriptor* d) {
  auto* v = static_cast<Verdict*>(d->context);
  v->phases.push_back(phase);
  if (phase == LURCA_PHASE_CRC32) v->crc = d->crc32;
  if (phase == LURCA_PHASE_VERDICT) {
    ++v->verdicts;
    v->threatId = d->threatId;
    v->disposition = d->disposition;
    v->listType = d->listType;
    v->flags = d->flags;
    v->suspicious = d->suspicious;
    v->buffer = d->buffer;
  }
  d->stop = phase == v->stopAtPhase ? 1 : 0;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0x7F);  // never the patterns' high bytes
  return out;
}

// 200 patterns that never match bytes below 0x80: enough to make the automaton large.
void AddFillerPatterns(DefinitionSet& set, std::uint32_t threat) {
  std::string error;
  for (int i = 0; i < 200; ++i) {
    const std::string hex = "F0 F1 " + std::to_string(80 + i % 20) + " ?? " + std::to_string(80 + i / 20) + " FF";
    ASSERT_TRUE(AddPattern(set, threat, "any", hex, error)) << error;
  }
}

// Definitions of the fixed threats and of threats ids named prefix and their id.
DefinitionSet NamedThreats(const std::string& prefix, std::initializer_list<std::uint32_t> ids) {
  DefinitionSet set;
  set.version = 7;
  set.released = "2024-05-15";
  AddFixedThreats(set);
  for (const std::uint32_t id : ids) {
    set.threats[id].id = id;
    set.threats[id].name = prefix + std::to_string(id);
  }
  return set;
}

class CoreTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);  // the core reads the machine from the setting
    testkit::WritePublicKey(HostPath("C:\\Defs"));
  }
  void TearDown() override {
    lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
    MachineFixture::TearDown();
  }

  static int Startup(const char* folder = "C:\\Defs") {
    const std::u16string wide = platform::Utf8ToUtf16(folder);
    LurcaStartupBlock block{};
    block.size = sizeof block;
    block.three = 3;
    block.coreFolder = wide.c_str();
    const bool ok = lurcaEventDispatcher(LURCA_EV_STARTUP, &block) != 0;
    EXPECT_EQ(ok, block.result == 0);
    return block.result;
  }

  static int Update(const char* file, LurcaLogCallback log = nullptr) {
    const std::u16string wideFile = platform::Utf8ToUtf16(file);
    const std::u16string wideFolder = u"C:\\Defs";
    LurcaUpdateBlock block{};
    block.size = sizeof block;
    block.updateFile = wideFile.c_str();
    block.coreFolder = wideFolder.c_str();
    block.logCallback = log;
    block.three = 3;
    const bool ok = lurcaEventDispatcher(LURCA_EV_APPLY_UPDATE, &block) != 0;
    EXPECT_EQ(ok, block.result == 0);
    return block.result;
  }

  static Verdict Scan(std::string_view bytes, std::uint32_t flags = LURCA_OBJ_MEMORY_BUFFER, int stopAt = -1) {
    Verdict v;
    v.stopAtPhase = stopAt;
    LurcaObjectRequest r{};
    r.size = sizeof r;
    r.flags = flags;
    r.data = bytes.data();
    r.dataLength = static_cast<std::uint32_t>(bytes.size());
    r.objectName = u"C:\\memory";
    r.dispositionCallback = &Capture;
    r.callbackContext = &v;
    v.dispatched = lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &r) != 0;
    v.result = r.result;
    return v;
  }

  static Verdict ScanPath(std::string_view path, std::uint32_t flags = LURCA_OBJ_FILE_PATH) {
    Verdict v;
    const std::u16string wide = platform::Utf8ToUtf16(path);
    LurcaObjectRequest r{};
    r.size = sizeof r;
    r.flags = flags;
    r.objectName = wide.c_str();
    r.dispositionCallback = &Capture;
    r.callbackContext = &v;
    v.dispatched = lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &r) != 0;
    v.result = r.result;
    return v;
  }

  // An update file signed with the development key, whose public key the core folder holds.
  void WriteUpdate(std::string_view path, std::string_view text) { testkit::WriteSignedFile(HostPath(path), text); }

  void WriteSample(std::uint64_t version = 100) {
    testkit::WriteDefinitionsFolder(HostPath("C:\\Defs"), testkit::SampleDefinitions(version));
  }

  void CheckSparseFiles(bool large);

  static ino_t Inode(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// libarchive is loaded with the first object that may be an archive, not with the core:
// this program does not link it. Kept the program's first test: any scan of a file loads it.
TEST_F(CoreTest, TheArchiveLibraryIsLoadedWithTheFirstArchive) {
  const auto loaded = [] { return ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
  ASSERT_FALSE(loaded());
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  EXPECT_EQ(Scan(testkit::kHashedContent).threatId, static_cast<int>(testkit::kHashedThreat));
  EXPECT_FALSE(loaded());
  // The hashed content, gzipped: found as the member.
  const std::string gzipped(
      "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF\x0B\xC9\xC8\x2C\x56\x48\xCE\xCF\x2B\x49\xCD\x2B\x51\x00\x32\x73"
      "\x32\x8B\x4B\x52\x53\x14\x92\x2A\x15\x32\x4B\x8A\x15\x7C\x5D\x4C\x15\x12\xF3\x52\x14\x82\x3D\x1C\x75\x8D"
      "\x4C\xCD\xF4\x00\x9C\x59\xC0\xA5\x2E\x00\x00\x00",
      64);
  const Verdict member = Scan(gzipped);
  EXPECT_EQ(member.verdicts, 2);
  EXPECT_EQ(member.threatId, static_cast<int>(testkit::kHashedThreat));
  EXPECT_TRUE(loaded());
}

TEST_F(CoreTest, WithoutDefinitionsTheCoreStaysUnstartedUntilAGoodUpdate) {
  EXPECT_EQ(Startup(), LURCA_RC_DEFINITION_FILE_NOT_FOUND);
  const Verdict refused = Scan(testkit::kHashedContent);
  EXPECT_FALSE(refused.dispatched);
  EXPECT_EQ(refused.result, LURCA_RC_NOT_INITIALIZED);
  EXPECT_EQ(refused.verdicts, 0);
  LurcaWChar text[16];
  LurcaTextBlock version{sizeof(LurcaTextBlock), text, 16};
  EXPECT_FALSE(lurcaEventDispatcher(LURCA_EV_GET_IDX_VERSION, &version));

  WriteHostFile("C:\\Defs\\lurca.def", "lurca-definitions 1\nversion oops\n");
  EXPECT_EQ(Startup(), LURCA_RC_CORRUPTED_OBJECT);
  WriteUpdate("C:\\Updates\\bad.upd", "lurca-definitions 1\nupdate incremental 5\nversion 6\nreleased 2024-01-01\n");
  EXPECT_EQ(Update("C:\\Updates\\bad.upd"), LURCA_RC_UPDATE_FAILURE);
  EXPECT_FALSE(Scan(testkit::kHashedContent).dispatched);

  WriteUpdate("C:\\Updates\\full.upd", WriteFullUpdate(testkit::SampleDefinitions(7)));
  EXPECT_EQ(Update("C:\\Updates\\full.upd"), LURCA_RC_SUCCESS);
  const Verdict found = Scan(testkit::kHashedContent);
  EXPECT_TRUE(found.dispatched);
  EXPECT_EQ(found.threatId, static_cast<int>(testkit::kHashedThreat));
  ASSERT_TRUE(lurcaEventDispatcher(LURCA_EV_GET_IDX_VERSION, &version));
  EXPECT_EQ(std::u16string(text), u"7");
  EXPECT_TRUE(HostFileExists("C:\\Defs\\lurca.img"));
  // The update's definitions are what the next start-up finds.
  lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
  EXPECT_EQ(Startup(), LURCA_RC_SUCCESS);
}

TEST_F(CoreTest, TheImageIsBuiltOnceAndRebuiltWhenTheDefinitionsChange) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const ino_t first = Inode(HostPath("C:\\Defs\\lurca.img"));
  ASSERT_NE(first, 0u);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  EXPECT_EQ(Inode(HostPath("C:\\Defs\\lurca.img")), first);  // loaded, not compiled again
  WriteSample(101);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  EXPECT_NE(Inode(HostPath("C:\\Defs\\lurca.img")), first);
  // A damaged image is rebuilt rather than used.
  WriteHostFile("C:\\Defs\\lurca.img", "LURCAIMG garbage");
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  EXPECT_EQ(Scan(testkit::kHashedContent).threatId, static_cast<int>(testkit::kHashedThreat));
}

// An image of more than a megabyte is read into room of its own (huge pages): it is loaded
// whole and its digest checks out, so it is not compiled again.
TEST_F(CoreTest, ALargeImageIsLoadedNotCompiledAgain) {
  DefinitionSet set = testkit::SampleDefinitions();
  std::mt19937_64 rng(5);
  for (int i = 0; i < 50000; ++i) {
    std::string digest(16, '\0');
    for (char& c : digest) c = static_cast<char>(rng());
    set.md5[digest] = HashDef{testkit::kHashedThreat, 1000 + rng() % 1000};
  }
  testkit::WriteDefinitionsFolder(HostPath("C:\\Defs"), set);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const ino_t first = Inode(HostPath("C:\\Defs\\lurca.img"));
  ASSERT_GT(ReadHostFile("C:\\Defs\\lurca.img").size(), std::size_t{1} << 20);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  EXPECT_EQ(Inode(HostPath("C:\\Defs\\lurca.img")), first);
  EXPECT_EQ(Scan(testkit::kHashedContent).threatId, static_cast<int>(testkit::kHashedThreat));
}

// The automaton is loaded when first needed, not with the image: one stored whole that does
// not load here (built for another processor) is compiled again from the definitions then,
// and stored for the next start-up; while the definitions no longer match, it is refused.
TEST_F(CoreTest, AnAutomatonThatDoesNotLoadIsBuiltAgainWhenFirstNeeded) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string image = ReadHostFile("C:\\Defs\\lurca.img");
  const std::string unloadable = testkit::WithUnloadableAutomaton(image);
  WriteHostFile("C:\\Defs\\lurca.img", unloadable);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  EXPECT_EQ(ReadHostFile("C:\\Defs\\lurca.img"), unloadable);  // opening did not touch it
  const Verdict found = Scan(std::string(8, 'x') + testkit::kPatternBytes);
  EXPECT_EQ(found.result, LURCA_RC_SUCCESS);
  EXPECT_EQ(found.threatId, static_cast<int>(testkit::kPatternThreat));
  EXPECT_EQ(ReadHostFile("C:\\Defs\\lurca.img"), image);

  WriteHostFile("C:\\Defs\\lurca.img", unloadable);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  WriteSample(101);  // changed under the running core: its image cannot be built again
  for (const std::string& bytes : {testkit::kPatternBytes, testkit::kHashedContent}) {
    const Verdict refused = Scan(bytes);
    EXPECT_FALSE(refused.dispatched);
    EXPECT_EQ(refused.result, LURCA_RC_INIT_ERROR);
    EXPECT_EQ(refused.verdicts, 0);
  }
}

// A process that forks after start-up (the host's parallel scan) makes the automaton
// before the fork, once: each child finds it ready. One stored that does not load here is
// therefore built again and stored by the fork itself, and both sides still judge.
TEST_F(CoreTest, AForkFindsTheAutomatonMadeBeforeIt) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a child of a threaded process under ThreadSanitizer";
#endif
#endif
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string image = ReadHostFile("C:\\Defs\\lurca.img");
  WriteHostFile("C:\\Defs\\lurca.img", testkit::WithUnloadableAutomaton(image));
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string pattern = std::string(8, 'x') + testkit::kPatternBytes;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Verdict found = Scan(pattern);
    ::_exit(found.result == LURCA_RC_SUCCESS && found.threatId == static_cast<int>(testkit::kPatternThreat) ? 0 : 1);
  }
  EXPECT_TRUE(ReadHostFile("C:\\Defs\\lurca.img") == image) << "the automaton was not built again before the fork";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's verdict";
  const Verdict found = Scan(pattern);
  EXPECT_EQ(found.result, LURCA_RC_SUCCESS);
  EXPECT_EQ(found.threatId, static_cast<int>(testkit::kPatternThreat));
}

TEST_F(CoreTest, VerdictsOfEveryKindOfDefinition) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string filler = RandomBytes(300, 1);
  const std::string mz = std::string("\x4D\x5A\x90\x00\x01\x02\x50\x45", 8);
  const std::string range = std::string("\xAA\xBB", 2) + "middle" + std::string("\xCC\xDD", 2);
  const struct {
    const char* what;
    std::string bytes;
    int threatId, disposition, listType, infector, suspicious;
  } cases[] = {
      {"hashed", testkit::kHashedContent, 1001, LURCA_RC_KNOWN_BAD, LURCA_LIST_MD5, 0, 0},
      {"hashed content, other size", testkit::kHashedContent + "x", 0, LURCA_RC_NO_THREAT, 0, 0, 0},
      {"pattern", filler + testkit::kPatternBytes + filler, 1002, LURCA_RC_THREAT_FOUND, LURCA_LIST_PATTERN, 2, 0},
      {"offset pattern at 8", filler.substr(0, 8) + mz + filler, 1003, LURCA_RC_THREAT_FOUND, LURCA_LIST_PATTERN, 0, 0},
      {"offset pattern at 20", filler.substr(0, 20) + mz + filler, 0, LURCA_RC_NO_THREAT, 0, 0, 0},
      {"range pattern at 150", filler.substr(0, 150) + range + filler, 1004, LURCA_RC_THREAT_FOUND, LURCA_LIST_PATTERN,
       0, 0},
      {"range pattern at 250", filler.substr(0, 250) + range + filler, 0, LURCA_RC_NO_THREAT, 0, 0, 0},
      {"known good", testkit::kGoodContent, 0, LURCA_RC_KNOWN_GOOD, LURCA_LIST_KNOWN_GOOD, 0, 0},
      {"suspicious", filler + testkit::kSuspiciousBytes, 0, LURCA_RC_NO_THREAT, LURCA_LIST_HEURISTIC, 0, 1},
      {"clean", filler, 0, LURCA_RC_NO_THREAT, 0, 0, 0},
  };
  for (const auto& c : cases) {
    for (bool byPath : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byPath ? " by path" : " as buffer"));
      WriteHostFile("C:\\Scan\\object.bin", c.bytes);
      const Verdict v = byPath ? ScanPath("C:\\Scan\\object.bin") : Scan(c.bytes);
      ASSERT_TRUE(v.dispatched);
      EXPECT_EQ(v.result, 0);
      EXPECT_EQ(v.verdicts, 1);
      EXPECT_EQ(v.threatId, c.threatId);
      EXPECT_EQ(v.disposition, c.disposition);
      EXPECT_EQ(v.listType, c.listType);
      EXPECT_EQ(v.flags & LURCA_DESC_FILE_INFECTOR, c.infector);
      EXPECT_EQ(v.suspicious, c.suspicious);
      EXPECT_EQ(v.buffer != nullptr, !byPath);
    }
  }
}

TEST_F(CoreTest, FilesReadInPiecesMatchAcrossPieceBoundaries) {
  const std::size_t piece = 256 * 1024;
  // With a large automaton, a file of six pieces is matched on the scan helper piece by
  // piece while the next ones are read; anything smaller is matched in line. The filler
  // patterns' high bytes never occur in the random bytes.
  for (const bool large : {false, true}) {
    DefinitionSet set = testkit::SampleDefinitions();
    if (large) AddFillerPatterns(set, testkit::kPatternThreat);
    testkit::WriteDefinitionsFolder(HostPath("C:\\Defs"), set);
    ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
    for (std::size_t pieces : {std::size_t{3}, std::size_t{6}}) {
      for (std::size_t at : {piece - 1, piece - 5, piece - 10, (pieces - 1) * piece - 5, pieces * piece - 11}) {
        std::string bytes = RandomBytes(pieces * piece, 2);
        bytes.replace(at, testkit::kPatternBytes.size(), testkit::kPatternBytes);
        WriteHostFile("C:\\Scan\\big.bin", bytes);
        for (const std::uint32_t flags : {0u, unsigned{LURCA_OF_NO_CONTAINERS}}) {
          EXPECT_EQ(ScanPath("C:\\Scan\\big.bin", LURCA_OBJ_FILE_PATH | flags).threatId,
                    static_cast<int>(testkit::kPatternThreat))
              << large << ", " << pieces << " pieces, at " << at << ", flags " << flags;
        }
      }
      WriteHostFile("C:\\Scan\\big.bin", RandomBytes(pieces * piece, 2));
      EXPECT_EQ(ScanPath("C:\\Scan\\big.bin").threatId, 0) << large << ", " << pieces << " pieces";
    }
    lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
  }
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const Verdict missing = ScanPath("C:\\Scan\\missing.bin");
  EXPECT_FALSE(missing.dispatched);
  EXPECT_EQ(missing.result, LURCA_RC_OPERATION_FAILED);
}

// A hole is zeros the core never reads, and a long one reaches the automaton shortened:
// what the patterns find in a sparse file is what they would find in its zeros written out,
// whether the automaton matches in line or on the scan helper (large).
TEST_F(CoreTest, SparseFilesAreJudgedAsTheirZerosWrittenOutWouldBe) {
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large automaton" : "small automaton");
    CheckSparseFiles(large);
    lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
  }
}

void CoreTest::CheckSparseFiles(bool large) {
  DefinitionSet set = NamedThreats("Sparse.", {1, 2, 3, 4});
  std::string error;
  ASSERT_TRUE(AddPattern(set, 1, "any", "DE AD ?? EF {2-4} 13 37 C0 DE", error) &&
              AddPattern(set, 2, "0x100000", "4D 5A 90 00", error) &&
              AddPattern(set, 3, "any", "AA BB * CC DD", error) &&
              AddPattern(set, 4, "any", "00 00 00 00 * 00 00 00 00 * 00 00 00 00 * FE ED", error))
      << error;
  if (large) AddFillerPatterns(set, 1);
  testkit::WriteDefinitionsFolder(HostPath("C:\\Defs"), set);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  struct Row {
    const char* what;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::string>> data;  // where bytes are written
    int threat;                                               // 0: none
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string pattern = testkit::kPatternBytes;
  const Row rows[] = {
      {"a pattern after a hole", 1024 * kMiB, {{10, "clean"}, {700 * kMiB, pattern}}, 1},
      {"a pattern at its offset past a hole",
       1024 * kMiB,
       {{10, "clean"}, {kMiB, "\x4D\x5A\x90"}, {kMiB + 3, std::string(1, '\0') + "x"}},
       2},
      {"the same bytes one off",
       1024 * kMiB,
       {{10, "clean"}, {kMiB + 1, "\x4D\x5A\x90"}, {kMiB + 4, std::string(1, '\0') + "x"}},
       0},
      {"parts on either side of a hole", 1024 * kMiB, {{10, "\xAA\xBB"}, {900 * kMiB, "\xCC\xDD"}}, 3},
      {"parts made of the hole's zeros", 1024 * kMiB, {{10, "clean"}, {800 * kMiB, "\xFE\xED"}}, 4},
      {"a terabyte of holes", std::uint64_t{1} << 40, {{10, "clean"}, {(std::uint64_t{1} << 40) - 64, pattern}}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string host = HostPath("C:\\Scan\\sparse.bin");
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    {
      std::ofstream out(host, std::ios::binary | std::ios::trunc);
      for (const auto& [offset, bytes] : row.data) {
        out.seekp(static_cast<std::streamoff>(offset));
        out << bytes;
      }
    }
    std::filesystem::resize_file(host, row.size);
    const Verdict verdict = ScanPath("C:\\Scan\\sparse.bin");
    EXPECT_EQ(verdict.result, LURCA_RC_SUCCESS);
    EXPECT_EQ(verdict.threatId, row.threat);
  }
}

// A large file matched by a large automaton is cut in pieces matched apart on two scan
// helpers, each piece with the end of the one before it, when the patterns allow it (none
// unbounded, none held to offsets past the first piece); else its pieces are matched in
// order by one stream. Either way a file is judged as its bytes are as one buffer: the same
// threat (the first pattern of the definitions that matches), heuristics counted once, the
// same checksum and digests.
TEST_F(CoreTest, LargeFilesAreJudgedAsTheirBytesAreAsOneBuffer) {
  constexpr std::size_t kPiece = 256 * 1024;
  constexpr std::size_t kSize = 6 * kPiece + 1234;
  const std::string wide = std::string("\xC1\xDF", 2);  // "C1 DF {1000-3000} 13 37" begins so
  const std::string mz = std::string("\x4D\x5A\x90\x00", 4);
  const std::string rule1 = std::string("\xE8\x00\x00\x00\x00\x5D", 6);  // score 60
  const std::string rule2 = std::string("\x64\xA1\x30\x00\x00\x00", 6);  // score 50
  struct Row {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> data;  // bytes written over random ones
    int threat;                                             // 0: none
    int suspicious;
    std::size_t size = kSize;
  };
  struct Patterns {
    const char* what;
    std::vector<std::pair<std::string, std::string>> patterns;  // offset, pattern
    std::vector<Row> rows;
  };
  const Patterns sets[] = {
      {"cut apart",
       {{"any", "C1 DF {1000-3000} 13 37"}, {"0x100", "4D 5A 90 00"}, {"any", "DE AD ?? EF {2-4} 13 37 C0 DE"}},
       {
           {"a wide match across a cut", {{2 * kPiece - 1500, wide}, {2 * kPiece + 700, "\x13\x37"}}, 1, 0},
           {"the same parts too far apart", {{2 * kPiece - 1500, wide}, {2 * kPiece + 1600, "\x13\x37"}}, 0, 0},
           {"a short match across a cut", {{3 * kPiece - 5, testkit::kPatternBytes}}, 3, 0},
           {"a match in the short last piece", {{kSize - 11, testkit::kPatternBytes}}, 3, 0},
           // Every piece whole: the end is met by a read past it.
           {"a match ending a file of whole pieces",
            {{6 * kPiece - testkit::kPatternBytes.size(), testkit::kPatternBytes}},
            3,
            0,
            6 * kPiece},
           {"a pattern at its offset", {{0x100, mz}}, 2, 0},
           // The later pieces are matched from the bytes before them: their own offsets
           // are not the file's.
           {"its bytes at that offset of a later piece or of what it is matched from",
            {{kPiece + 0x100, mz}, {2 * kPiece - 3003 + 0x100, mz}, {4 * kPiece - 3003 + 0x100, mz}},
            0,
            0},
           {"the first pattern found last",
            {{100, testkit::kPatternBytes}, {5 * kPiece + 9, wide}, {5 * kPiece + 2000, "\x13\x37"}},
            1,
            0},
           {"a rule in two pieces counts once", {{50, rule1}, {3 * kPiece + 77, rule1}}, 0, 0},
           {"a rule in the bytes two pieces match counts once", {{2 * kPiece - 2000, rule1}}, 0, 0},
           {"two rules, one across a cut", {{50, rule1}, {4 * kPiece - 3, rule2}}, 0, 1},
           {"listed by its digest", {{77, "listed"}}, 5, 0},
       }},
      {"matched in order",
       {{"any", "AA BB * CC DD"}, {"0x100000", "4D 5A 90 00"}},
       {
           {"an unbounded match across the halves", {{100, "\xAA\xBB"}, {5 * kPiece + 7, "\xCC\xDD"}}, 1, 0},
           {"a pattern at its offset in the second half", {{0x100000, mz}}, 2, 0},
           {"its bytes one off", {{0x100001, mz}}, 0, 0},
       }},
  };
  for (const Patterns& patterns : sets) {
    SCOPED_TRACE(patterns.what);
    std::vector<std::string> contents;
    for (const Row& row : patterns.rows) {
      std::string bytes = RandomBytes(row.size, 9);
      for (const auto& [at, data] : row.data) bytes.replace(at, data.size(), data);
      contents.push_back(std::move(bytes));
    }
    DefinitionSet set = NamedThreats("Large.", {1, 2, 3, 5});
    std::string error;
    std::uint32_t threat = 1;
    for (const auto& [offset, pattern] : patterns.patterns)
      ASSERT_TRUE(AddPattern(set, threat++, offset, pattern, error)) << error;
    ASSERT_TRUE(AddHeuristic(set, {.ruleId = 1, .score = 60, .offset = "any", .pattern = "E8 00 00 00 00 5D"}, error) &&
                AddHeuristic(set, {.ruleId = 2, .score = 50, .offset = "any", .pattern = "64 A1 30 00 00 00"}, error))
        << error;
    AddFillerPatterns(set, 3);
    for (std::size_t i = 0; i < patterns.rows.size(); ++i)
      if (patterns.rows[i].threat == 5) AddContentHashes(set, 5, contents[i]);
    testkit::WriteDefinitionsFolder(HostPath("C:\\Defs"), set);
    ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
    for (std::size_t i = 0; i < patterns.rows.size(); ++i) {
      const Row& row = patterns.rows[i];
      SCOPED_TRACE(row.what);
      WriteHostFile("C:\\Scan\\large.bin", contents[i]);
      const Verdict file = ScanPath("C:\\Scan\\large.bin");
      const Verdict buffer = Scan(contents[i]);
      ASSERT_EQ(file.result, LURCA_RC_SUCCESS);
      EXPECT_EQ(file.threatId, row.threat);
      EXPECT_EQ(file.suspicious, row.suspicious);
      EXPECT_EQ(file.threatId, buffer.threatId);
      EXPECT_EQ(file.listType, buffer.listType);
      EXPECT_EQ(file.suspicious, buffer.suspicious);
      EXPECT_EQ(file.crc, buffer.crc);
    }
    lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
  }
}

// A file cut short while it is read is judged as far as it was read, never past its end:
// the pattern near its start is found however much of the rest was there.
TEST_F(CoreTest, AFileThatShrinksWhileReadIsJudgedAsFarAsItWasRead) {
  DefinitionSet set = testkit::SampleDefinitions();
  set.patterns.erase(std::find_if(set.patterns.begin(), set.patterns.end(), [](const auto& entry) {
    return entry.second.threatId == testkit::kRangeThreat;
  }));  // its "*" would have the file matched in order
  AddFillerPatterns(set, testkit::kPatternThreat);
  testkit::WriteDefinitionsFolder(HostPath("C:\\Defs"), set);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  std::string bytes = RandomBytes(12 << 20, 4);
  bytes.replace(1000, testkit::kPatternBytes.size(), testkit::kPatternBytes);
  WriteHostFile("C:\\Scan\\shrinking.bin", bytes);
  const std::string host = HostPath("C:\\Scan\\shrinking.bin");
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    // Cut to a few pieces and written out again, over and over.
    while (!done.load()) {
      std::filesystem::resize_file(host, 300 * 1024);
      std::ofstream out(host, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(300 * 1024);
      out.write(bytes.data() + 300 * 1024, static_cast<std::streamsize>(bytes.size() - 300 * 1024));
    }
  });
  for (int i = 0; i < 30; ++i) {
    const Verdict verdict = ScanPath("C:\\Scan\\shrinking.bin");
    EXPECT_EQ(verdict.result, LURCA_RC_SUCCESS);
    EXPECT_EQ(verdict.threatId, static_cast<int>(testkit::kPatternThreat));
  }
  done.store(true);
  cutter.join();
}

TEST_F(CoreTest, SignaturePhasesComeFirstAndMayStopTheObject) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const Verdict v = Scan("123456789");
  EXPECT_EQ(v.crc, 0xE3069283u);  // CRC-32C check value
  EXPECT_EQ(v.phases, (std::vector<int>{LURCA_PHASE_CRC32, LURCA_PHASE_SIGNATURE, LURCA_PHASE_VERDICT}));
  const Verdict stopped = Scan(testkit::kHashedContent, LURCA_OBJ_MEMORY_BUFFER, LURCA_PHASE_CRC32);
  EXPECT_TRUE(stopped.dispatched);
  EXPECT_EQ(stopped.verdicts, 0);
  const Verdict unsigned_ = Scan(testkit::kHashedContent, LURCA_OBJ_MEMORY_BUFFER | LURCA_OF_NO_SIGNATURE);
  EXPECT_EQ(unsigned_.phases, std::vector<int>{LURCA_PHASE_VERDICT});

  // Longer objects, whose checksum is taken in runs side by side: in memory at lengths about
  // a run's end, and by path across the pieces a file is read in.
  const auto reference = [](std::string_view bytes) {
    std::uint32_t c = ~0u;
    for (const unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return ~c;
  };
  std::string bytes(600000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const std::size_t size : {3071u, 3072u, 3080u, 6151u, 70001u}) {
    const std::string_view object = std::string_view(bytes).substr(0, size);
    EXPECT_EQ(Scan(object).crc, reference(object)) << size;
  }
  WriteHostFile("C:\\Scan\\long.bin", bytes);
  EXPECT_EQ(ScanPath("C:\\Scan\\long.bin").crc, reference(bytes));
}

TEST_F(CoreTest, TheWhiteListQueryAnswersOnlyKnownGood) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  WriteHostFile("C:\\Scan\\good.bin", testkit::kGoodContent);
  WriteHostFile("C:\\Scan\\bad.bin", testkit::kHashedContent);
  const Verdict good = ScanPath("C:\\Scan\\good.bin", LURCA_FLAGS_WHITELIST_QUERY);
  EXPECT_EQ(good.disposition, LURCA_RC_KNOWN_GOOD);
  EXPECT_EQ(good.threatId, 0);
  const Verdict bad = ScanPath("C:\\Scan\\bad.bin", LURCA_FLAGS_WHITELIST_QUERY);
  EXPECT_EQ(bad.disposition, LURCA_RC_NO_THREAT);
  EXPECT_EQ(bad.threatId, 0);
}

TEST_F(CoreTest, RefusesMalformedRequests) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  EXPECT_EQ(Scan("x", 2).result, LURCA_RC_UNKNOWN_OBJECT_TYPE);
  EXPECT_EQ(Scan("", LURCA_OBJ_MEMORY_BUFFER).result, LURCA_RC_ZERO_SIZE_OBJECT);
  LurcaObjectRequest r{};
  r.size = sizeof r;
  r.flags = LURCA_OBJ_MEMORY_BUFFER;
  r.data = "ab";
  r.dataLength = 2;
  EXPECT_FALSE(lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &r));  // no callback
  EXPECT_EQ(r.result, LURCA_RC_BAD_PARAMETER);
  r.size = 12;
  EXPECT_FALSE(lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &r));
  EXPECT_FALSE(lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, nullptr));
  EXPECT_FALSE(lurcaEventDispatcher(99, nullptr));
}

TEST_F(CoreTest, ThreatDataKeysVersionsAndTheThreatWalk) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  QdfwThreatData data{};
  LurcaThreatDataBlock query{sizeof(LurcaThreatDataBlock), testkit::kHashedThreat, &data, sizeof data};
  ASSERT_TRUE(lurcaEventDispatcher(LURCA_EV_QUERY_THREAT_DATA, &query));
  EXPECT_EQ(data.threatId, 1001);
  EXPECT_EQ(std::u16string(data.name), u"Trojan.Hashed");
  EXPECT_EQ(data.level, 4);
  EXPECT_EQ(data.reserved, 7);
  EXPECT_EQ(data.adviseType, 6);
  EXPECT_EQ(data.optionalScan, 1);
  EXPECT_EQ(data.canQuarantine, 0);
  EXPECT_EQ(std::u16string(data.adviceDetails), u"Quarantine it.\nThen reboot.");
  EXPECT_EQ(std::u16string(data.category), u"Trojan");
  EXPECT_EQ(std::u16string(data.type), u"Downloader");
  EXPECT_EQ(std::u16string(data.description), u"Downloads other threats.");
  EXPECT_EQ(std::u16string(data.author), u"Unknown");
  EXPECT_EQ(std::u16string(data.authorUrl), u"http://example.invalid/trojan");
  EXPECT_EQ(std::u16string(data.customData), u"custom-1");
  query.threatId = 5;
  EXPECT_FALSE(lurcaEventDispatcher(LURCA_EV_QUERY_THREAT_DATA, &query));
  query.threatId = 1001;
  query.bufferSize = 100;
  EXPECT_FALSE(lurcaEventDispatcher(LURCA_EV_QUERY_THREAT_DATA, &query));

  const struct {
    std::uint32_t type;
    const char16_t* key;
    int threatId;
    int second;
  } keys[] = {
      {LURCA_TRACE_FILE, u"\\\\WINDOWS\\EVIL.EXE", 1001, 1},
      {LURCA_TRACE_FILE, u"\\\\windows\\evil.exe", 1001, 1},
      {LURCA_TRACE_FOLDER, u"%PROGRAM_FILES%\\EVILCO", 1002, 0},
      {LURCA_TRACE_REGISTRY, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\EVIL", 1003, 0},
      {LURCA_TRACE_COOKIE, u"TRACKER.EXAMPLE", 1004, 1},
      {LURCA_TRACE_FOLDER, u"\\\\WINDOWS\\EVIL.EXE", 0, 0},
  };
  for (const auto& k : keys) {
    std::int32_t id = -1;
    std::int16_t second = -1;
    LurcaThreatIdBlock block{sizeof(LurcaThreatIdBlock), k.type, k.key, &id, &second};
    EXPECT_EQ(lurcaEventDispatcher(LURCA_EV_QUERY_THREAT_ID, &block) != 0, k.threatId != 0);
    EXPECT_EQ(id, k.threatId);
    EXPECT_EQ(second, k.second);
  }

  LurcaWChar text[16];
  LurcaTextBlock block{sizeof(LurcaTextBlock), text, 16};
  ASSERT_TRUE(lurcaEventDispatcher(LURCA_EV_GET_RELEASE_DATE, &block));
  EXPECT_EQ(std::u16string(text), u"2024-05-15");
  block.bufferChars = 3;
  ASSERT_TRUE(lurcaEventDispatcher(LURCA_EV_GET_IDX_VERSION, &block));
  EXPECT_EQ(std::u16string(text), u"10");  // cut within the buffer

  std::vector<std::uint32_t> walked;
  std::int32_t next = 0;
  LurcaNextKeyBlock walk{sizeof(LurcaNextKeyBlock), 0, &next};
  while (lurcaEventDispatcher(LURCA_EV_GET_NEXT_KEY, &walk) && walked.size() < 100) {
    walked.push_back(static_cast<std::uint32_t>(next));
    walk.previousThreatId = static_cast<std::uint32_t>(next);
  }
  std::vector<std::uint32_t> expected;
  for (const auto& [id, t] : testkit::SampleDefinitions().threats) expected.push_back(id);
  EXPECT_EQ(walked, expected);
}

TEST_F(CoreTest, AnIncrementalUpdateChangesWhatIsFound) {
  WriteSample(100);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string newThreat = "brand new threat content";
  WriteUpdate("C:\\Updates\\inc.upd", "lurca-definitions 1\nupdate incremental 100\nversion 101\nreleased 2024-06-01\n"
                                      "threat 3000\nname New.One\nend\nmd5 3000 " +
                                          ToHex(Md5Of(newThreat)) +
                                          " *\n"
                                          "remove threat 1001\n");
  EXPECT_EQ(Scan(newThreat).threatId, 0);
  ASSERT_EQ(Update("C:\\Updates\\inc.upd"), LURCA_RC_SUCCESS);
  EXPECT_EQ(Scan(newThreat).threatId, 3000);
  EXPECT_EQ(Scan(testkit::kHashedContent).threatId, 0);
  // The same update again no longer fits its base: refused, the definitions stay.
  EXPECT_EQ(Update("C:\\Updates\\inc.upd"), LURCA_RC_UPDATE_FAILURE);
  EXPECT_EQ(Scan(newThreat).threatId, 3000);
  EXPECT_EQ(Update("C:\\Updates\\missing.upd"), LURCA_RC_DEFINITION_FILE_NOT_FOUND);
}

std::vector<std::string> gUpdateLog;
void RecordUpdateLog(int, const LurcaWChar* text) { gUpdateLog.push_back(platform::Utf16ToUtf8(text)); }

// Only an update signed for the key of the core folder is applied; anything else leaves
// the installed definitions, and what they find, as they were. Each update adds a pattern
// that every program on the machine carries.
TEST_F(CoreTest, OnlyUpdatesSignedForTheFoldersKeyAreApplied) {
  WriteSample(100);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  DefinitionSet hostile = testkit::SampleDefinitions(200);
  std::string error;
  ASSERT_TRUE(AddPattern(hostile, testkit::kHashedThreat, "0", "7F 45 4C 46", error)) << error;
  const std::string update = WriteFullUpdate(hostile);
  const std::string program = std::string("\x7F"
                                          "ELF\x02\x01\x01\x00",
                                          8) +
                              RandomBytes(56, 7);
  const std::string installed = ReadHostFile("C:\\Defs\\lurca.def");
  const std::string signature = testkit::Sign(update);
  std::string changed = update;
  changed.back() = '#';
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> signature;  // none: no signature file
    bool withKey;
    int result;
    const char* logged;
  } cases[] = {
      {"unsigned", update, std::nullopt, true, LURCA_RC_UNSIGNED_UPDATE, "is not signed"},
      // A signature names no key: another key's and a changed file's read alike.
      {"signed by another key", update, testkit::Sign(update, NewPrivateKey()), true, LURCA_RC_BAD_SIGNATURE,
       "is refused: it is not signed by a key this system trusts (lurca.pub), or it changed after it was signed"},
      {"changed after signing", changed, signature, true, LURCA_RC_BAD_SIGNATURE,
       "is refused: it is not signed by a key this system trusts (lurca.pub), or it changed after it was signed"},
      {"a signature cut short", update, signature.substr(1), true, LURCA_RC_BAD_SIGNATURE, "is not 64 bytes"},
      {"no key in the core folder", update, signature, false, LURCA_RC_BAD_SIGNATURE, "no key to check updates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gUpdateLog.clear();
    WriteHostFile("C:\\Updates\\new.upd", c.bytes);
    std::filesystem::remove(HostPath("C:\\Updates\\new.upd.sig"));
    if (c.signature) WriteHostFile("C:\\Updates\\new.upd.sig", *c.signature);
    if (!c.withKey) std::filesystem::remove(HostPath("C:\\Defs\\lurca.pub"));
    platform::StartDebugOutputCapture();
    EXPECT_EQ(Update("C:\\Updates\\new.upd", &RecordUpdateLog), c.result);
    const std::vector<std::string> said = platform::StopDebugOutputCapture();
    EXPECT_TRUE(std::any_of(gUpdateLog.begin(), gUpdateLog.end(),
                            [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }));
    // The refusal is the call's failure text, which the host's one line for the run gives:
    // the engine writes no line of its own for it.
    EXPECT_NE(platform::GetLastFailureText().find(c.logged), std::string::npos) << platform::GetLastFailureText();
    EXPECT_TRUE(std::none_of(said.begin(), said.end(), [&](const std::string& line) {
      return line.find(c.logged) != std::string::npos;
    })) << ::testing::PrintToString(said);
    EXPECT_EQ(Scan(program).threatId, 0);
    EXPECT_EQ(Scan(testkit::kHashedContent).threatId, static_cast<int>(testkit::kHashedThreat));
    EXPECT_EQ(ReadHostFile("C:\\Defs\\lurca.def"), installed);
    testkit::WritePublicKey(HostPath("C:\\Defs"));
  }
  LurcaWChar text[16];
  LurcaTextBlock version{sizeof(LurcaTextBlock), text, 16};
  ASSERT_TRUE(lurcaEventDispatcher(LURCA_EV_GET_IDX_VERSION, &version));
  EXPECT_EQ(std::u16string(text), u"100");

  WriteUpdate("C:\\Updates\\new.upd", update);
  ASSERT_EQ(Update("C:\\Updates\\new.upd"), LURCA_RC_SUCCESS);
  EXPECT_EQ(Scan(program).threatId, static_cast<int>(testkit::kHashedThreat));
  ASSERT_TRUE(lurcaEventDispatcher(LURCA_EV_GET_IDX_VERSION, &version));
  EXPECT_EQ(std::u16string(text), u"200");
}

bool Logged(std::string_view text) {
  return std::any_of(gUpdateLog.begin(), gUpdateLog.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Definitions never go back: an older full set, however well signed, is refused with a line
// that says why, and the installed set stays; the same version again succeeds and changes
// nothing, whatever it holds. A set that would find nothing is refused: it would end all
// protection. Each refusal leaves its reason for the caller's line.
TEST_F(CoreTest, AFullUpdateNeitherGoesBackNorRedefinesNorEmptiesTheSet) {
  WriteSample(100);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string installed = ReadHostFile("C:\\Defs\\lurca.def");
  DefinitionSet empty;
  empty.version = 200;
  empty.released = "2024-06-01";
  AddFixedThreats(empty);
  DefinitionSet redefined = testkit::SampleDefinitions(100);
  redefined.md5.clear();
  redefined.sha256.clear();
  const struct {
    const char* name;
    std::string update;
    int result;
    const char* reason;  // the failure text's end; none when it succeeds
  } cases[] = {
      {"older", WriteFullUpdate(testkit::SampleDefinitions(99)), LURCA_RC_UPDATE_FAILURE,
       "the update's version 99 is below the installed version 100"},
      {"the installed version again", WriteFullUpdate(redefined), LURCA_RC_SUCCESS, nullptr},
      {"nothing to find", WriteFullUpdate(empty), LURCA_RC_UPDATE_FAILURE, "it would leave no definitions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteUpdate("C:\\Updates\\full.upd", c.update);
    gUpdateLog.clear();
    platform::SetLastFailureText("");
    EXPECT_EQ(Update("C:\\Updates\\full.upd", &RecordUpdateLog), c.result);
    if (c.reason != nullptr) {
      EXPECT_TRUE(Logged(c.reason));
      EXPECT_TRUE(platform::GetLastFailureText().ends_with(c.reason)) << platform::GetLastFailureText();
    }
    EXPECT_EQ(ReadHostFile("C:\\Defs\\lurca.def"), installed);
    EXPECT_EQ(Scan(testkit::kHashedContent).threatId, static_cast<int>(testkit::kHashedThreat));
  }
}

// Keys an admin adds in the folder's update-keys folder apply what their private halves
// sign, beside lurca.pub, and the line of each applied update names the key that verified
// it. A key file that anyone but root could change, or a link, counts for nothing, with a
// line of its own.
TEST_F(CoreTest, KeysTheAdminAddsCountOnlyWhenNobodyElseCanChangeThem) {
  namespace fs = std::filesystem;
  WriteSample(100);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string adminKey = NewPrivateKey();
  const std::string adminPublic = PublicKeyOf(adminKey);
  const std::string keys = HostPath("C:\\Defs\\update-keys");
  fs::create_directories(keys);
  fs::permissions(keys, fs::perms(0755));
  fs::create_directories(HostPath("C:\\Elsewhere"));
  std::ofstream(HostPath("C:\\Elsewhere\\admin.pub"), std::ios::binary) << adminPublic;
  const struct {
    const char* name;
    std::function<void(const std::string& file)> lay;
    bool applies;
    std::string logged;
  } cases[] = {
      {"writable by the group",
       [&](const std::string& file) {
         std::ofstream(file, std::ios::binary) << adminPublic;
         fs::permissions(file, fs::perms(0664));
       },
       false, "is writable by group or others"},
      {"a link to a key",
       [&](const std::string& file) { fs::create_symlink(HostPath("C:\\Elsewhere\\admin.pub"), file); }, false,
       "not a regular file"},
      {"root's, 0644",
       [&](const std::string& file) {
         std::ofstream(file, std::ios::binary) << adminPublic;
         fs::permissions(file, fs::perms(0644));
       },
       true, "signed by update-keys\\admin.pub (key " + KeyFingerprint(adminPublic) + ")"},
  };
  std::uint64_t version = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(keys + "/admin.pub");
    c.lay(keys + "/admin.pub");
    const std::string update = "lurca-definitions 1\nupdate incremental " + std::to_string(version) + "\nversion " +
                               std::to_string(version + 1) + "\nreleased 2024-06-01\n";
    testkit::WriteSignedFile(HostPath("C:\\Updates\\admin.upd"), update, adminKey);
    gUpdateLog.clear();
    platform::StartDebugOutputCapture();
    EXPECT_EQ(Update("C:\\Updates\\admin.upd", &RecordUpdateLog),
              c.applies ? LURCA_RC_SUCCESS : LURCA_RC_BAD_SIGNATURE);
    const std::vector<std::string> said = platform::StopDebugOutputCapture();
    EXPECT_TRUE(Logged(c.logged));
    // A key left out and the key that verified are the admin's to read in the system log.
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& line) {
      return line.find(c.logged) != std::string::npos;
    })) << ::testing::PrintToString(said);
    if (c.applies) ++version;
  }
  EXPECT_EQ(version, 101u);
  // The folder's own key still counts beside the admin's, and is named as such.
  WriteUpdate("C:\\Updates\\own.upd",
              "lurca-definitions 1\nupdate incremental 101\nversion 102\nreleased 2024-06-02\n");
  gUpdateLog.clear();
  EXPECT_EQ(Update("C:\\Updates\\own.upd", &RecordUpdateLog), LURCA_RC_SUCCESS);
  EXPECT_TRUE(Logged("signed by lurca.pub (key " + KeyFingerprint(testkit::DevelopmentPublicKey()) + ")"));
}

// The build signs the shipped definitions as a full update for the public key it puts in
// the engine folders.
TEST_F(CoreTest, TheShippedDefinitionsAreSignedForTheShippedKey) {
#ifndef SHIPPED_PACKAGE
  GTEST_SKIP() << "this build signs no shipped definitions (no signing key)";
#else
  const auto read = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  DefinitionSet shipped;
  ASSERT_TRUE(ParseDefinitions(read(SHIPPED_DEFINITIONS), shipped).ok);
  WriteSample(1);
  testkit::WritePublicKey(HostPath("C:\\Defs"), read(SHIPPED_PUBLIC_KEY));
  WriteHostFile("C:\\Updates\\lurca.upd", read(SHIPPED_PACKAGE));
  WriteHostFile("C:\\Updates\\lurca.upd.sig", read(SHIPPED_PACKAGE ".sig"));
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  ASSERT_EQ(Update("C:\\Updates\\lurca.upd"), LURCA_RC_SUCCESS);
  LurcaWChar text[24];
  LurcaTextBlock version{sizeof(LurcaTextBlock), text, 24};
  ASSERT_TRUE(lurcaEventDispatcher(LURCA_EV_GET_IDX_VERSION, &version));
  EXPECT_EQ(platform::Utf16ToUtf8(text), std::to_string(shipped.version));
#endif
}

// A scan held inside its callback, or an update held inside its log callback. Both waits
// are bounded: a case that goes wrong fails instead of hanging.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  void Enter() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    if (!cv.wait_for(lock, hwtest::kWaitLimit, [this] { return release; }))
      ADD_FAILURE() << "the gate was never released";
  }
  [[nodiscard]] bool WaitEntered() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, hwtest::kWaitLimit, [this] { return entered; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    release = true;
    cv.notify_all();
  }
};
Gate* gGate = nullptr;

std::string IndexVersion() {
  LurcaWChar text[24] = {};
  LurcaTextBlock version{sizeof(LurcaTextBlock), text, 24};
  return lurcaEventDispatcher(LURCA_EV_GET_IDX_VERSION, &version) ? platform::Utf16ToUtf8(text) : "";
}

// An update builds its definitions aside: requests made meanwhile are served by the
// definitions in place, never refused, and the new ones are switched in whole.
TEST_F(CoreTest, RequestsDuringAnUpdateAreServedByTheDefinitionsInPlace) {
  WriteSample(100);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  WriteUpdate("C:\\Updates\\full.upd", WriteFullUpdate(testkit::SampleDefinitions(200)));

  Gate updateGate;
  gGate = &updateGate;
  std::thread updater([] {
    EXPECT_EQ(Update("C:\\Updates\\full.upd",
                     [](int, const LurcaWChar*) {
                       if (!gGate->entered) gGate->Enter();
                     }),
              LURCA_RC_SUCCESS);
  });
  EXPECT_TRUE(updateGate.WaitEntered()) << "the update held in its log callback";
  const Verdict during = Scan(testkit::kHashedContent);
  EXPECT_TRUE(during.dispatched);
  EXPECT_EQ(during.result, LURCA_RC_SUCCESS);
  EXPECT_EQ(during.threatId, static_cast<int>(testkit::kHashedThreat));
  EXPECT_EQ(IndexVersion(), "100");
  // One update at a time.
  EXPECT_EQ(Update("C:\\Updates\\full.upd"), LURCA_RC_CORE_LOCKED);
  updateGate.Release();
  updater.join();
  EXPECT_EQ(IndexVersion(), "200");
  EXPECT_EQ(Scan(testkit::kHashedContent).threatId, static_cast<int>(testkit::kHashedThreat));
  gGate = nullptr;
}

// Real-time protection keeps the core busy: an update neither waits for a quiet moment nor
// fails a request, and a request held in its callback keeps its definitions to its end.
TEST_F(CoreTest, AnUpdateAppliesInABusyCoreAndFailsNoRequest) {
  WriteSample(100);
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  WriteUpdate("C:\\Updates\\full.upd", WriteFullUpdate(testkit::SampleDefinitions(200)));
  std::atomic<bool> done{false};
  std::atomic<int> scans{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> scanners;
  for (int i = 0; i < 4; ++i) {
    scanners.emplace_back([&] {
      while (!done) {
        const Verdict v = Scan(testkit::kHashedContent);
        if (!v.dispatched || v.threatId != static_cast<int>(testkit::kHashedThreat)) ++failed;
        ++scans;
      }
    });
  }
  Gate scanGate;
  gGate = &scanGate;
  std::thread held([] {
    LurcaObjectRequest r{};
    r.size = sizeof r;
    r.flags = LURCA_OBJ_MEMORY_BUFFER;
    r.data = "held scan";
    r.dataLength = 9;
    r.dispositionCallback = [](int phase, LurcaObjectDescriptor* d) {
      if (phase == LURCA_PHASE_VERDICT) gGate->Enter();
      d->stop = 0;
    };
    EXPECT_TRUE(lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &r));
  });
  EXPECT_TRUE(scanGate.WaitEntered()) << "the scan held in its verdict callback";
  EXPECT_TRUE(hwtest::WaitUntil([&] { return scans.load() >= 20; })) << "20 scans; seen " << scans.load();
  EXPECT_EQ(Update("C:\\Updates\\full.upd"), LURCA_RC_SUCCESS);
  const int after = scans.load();
  EXPECT_TRUE(hwtest::WaitUntil([&] { return scans.load() >= after + 20; })) << "scans after the update";
  done = true;
  for (std::thread& t : scanners) t.join();
  scanGate.Release();
  held.join();
  gGate = nullptr;
  EXPECT_EQ(failed.load(), 0) << "of " << scans.load() << " scans";
  EXPECT_EQ(IndexVersion(), "200");
}

// An update that would take away more of the threats the installed definitions detect than
// the admin allows is refused, and the definitions stay; the admin's setting lets it in.
TEST_F(CoreTest, AnUpdateDroppingTooManyThreatsIsRefusedUnlessTheAdminAllowsIt) {
  const auto without = [](const std::vector<std::uint32_t>& ids) {
    DefinitionSet set = testkit::SampleDefinitions(200);
    for (const std::uint32_t id : ids) {
      const auto owned = [id](const auto& entry) { return entry.second.threatId == id; };
      set.threats.erase(id);
      std::erase_if(set.md5, owned);
      std::erase_if(set.sha256, owned);
      std::erase_if(set.patterns, owned);
      std::erase_if(set.traceKeys, owned);
    }
    return WriteFullUpdate(set);
  };
  const std::vector<std::uint32_t> three = {testkit::kHashedThreat, testkit::kPatternThreat, testkit::kOffsetThreat};
  const struct {
    const char* what;
    std::vector<std::uint32_t> dropped;
    const char* allowed;  // UPDATE_MAX_THREAT_DROP; null: unset
    int result;
  } cases[] = {
      {"one of four", {testkit::kRangeThreat}, nullptr, LURCA_RC_SUCCESS},
      {"three of four", three, nullptr, LURCA_RC_UPDATE_FAILURE},
      {"three of four, any drop allowed", three, "100", LURCA_RC_SUCCESS},
      {"two of four, a quarter allowed", {testkit::kRangeThreat, testkit::kOffsetThreat}, "25", LURCA_RC_UPDATE_FAILURE},
      {"three of four, an unreadable setting", three, "lots", LURCA_RC_UPDATE_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSample(100);
    ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
    WriteUpdate("C:\\Updates\\drop.upd", without(c.dropped));
    if (c.allowed != nullptr) setenv("UPDATE_MAX_THREAT_DROP", c.allowed, 1);
    platform::SetLastFailureText("");
    EXPECT_EQ(Update("C:\\Updates\\drop.upd"), c.result);
    unsetenv("UPDATE_MAX_THREAT_DROP");
    EXPECT_EQ(IndexVersion(), c.result == LURCA_RC_SUCCESS ? "200" : "100");
    if (c.result != LURCA_RC_SUCCESS) {
      EXPECT_NE(platform::GetLastFailureText().find("threats the installed definitions detect"), std::string::npos)
          << platform::GetLastFailureText();
    }
  }
}

TEST_F(CoreTest, ManyThreadsScanAtOnce) {
  WriteSample();
  ASSERT_EQ(Startup(), LURCA_RC_SUCCESS);
  const std::string filler = RandomBytes(4096, 3);
  const std::string infected = filler + testkit::kPatternBytes + filler;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const bool bad = (i + t) % 3 == 0;
        const std::string& bytes = (i % 2 == 0) ? (bad ? infected : filler) : (bad ? testkit::kHashedContent : filler);
        const int expected = !bad ? 0 : (i % 2 == 0 ? 1002 : 1001);
        if (Scan(bytes).threatId != expected) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
