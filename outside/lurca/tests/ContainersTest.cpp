// Containers through the core's entry point: what the disposition callback learns of each
// member, the bounds that stop a walk, and the plug-ins of the core folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ArchiveKit.h"
#include "CompoundKit.h"
#include "LurcaEvents.h"
#include "LurcaTestKit.h"
#include "TeledWriter.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/faults.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/ArchPlugin.h"

extern "C" unsigned char lurcaEventDispatcher(int event, void* block);

namespace {

using namespace lurca;
using testkit::ArchiveKind;
using testkit::MakeArchive;

std::string Wide(const LurcaWChar* text) {
  return text == nullptr ? std::string() : platform::Utf16ToUtf8(std::u16string_view(text));
}

struct Event {
  int phase;
  std::string fullPath;
  std::string memberName;
  std::string parentPath;
  int archiveType;
  int disposition;
  int listType;
  int threatId;
  std::string copy;  // the content of fileName, when it names a file
  bool copyNamed;    // an entry of its folder has fileName's name
  std::uint32_t crc32;
  std::uint64_t objectSize;
};

struct Recorder {
  std::vector<Event> events;
  int stopAtPhase = -1;
  std::vector<Event> Verdicts(bool membersOnly = true) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.phase == LURCA_PHASE_VERDICT && (!membersOnly || !e.parentPath.empty() || !e.memberName.empty()))
        out.push_back(e);
    return out;
  }
  std::vector<int> Phases() const {
    std::vector<int> out;
    for (const Event& e : events) out.push_back(e.phase);
    return out;
  }
};

void Record(int phase, LurcaObjectDescriptor* d) {
  auto* r = static_cast<Recorder*>(d->context);
  Event e{phase,
          Wide(d->fullPath),
          Wide(d->memberName),
          d->parent ? Wide(d->parent->fullPath) : std::string(),
          d->archiveType,
          d->disposition,
          d->listType,
          d->threatId,
          {},
          false,
          d->crc32,
          d->objectSize};
  if (phase == LURCA_PHASE_VERDICT && d->fileName != nullptr && d->parent != nullptr) {
    std::string host;
    // Read as the engine reads it for its digest.
    if (std::FILE* in = platform::OpenFile(Wide(d->fileName), "rb")) {
      char block[4096];
      for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) e.copy.append(block, n);
      std::fclose(in);
    }
    std::error_code error;
    e.copyNamed = platform::ToHostPath(Wide(d->fileName), host) &&
                  std::filesystem::symlink_status(host, error).type() != std::filesystem::file_type::not_found;
  }
  r->events.push_back(e);
  d->stop = phase == r->stopAtPhase ? 1 : 0;
}

class Containers : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    WriteProfile("[environment]\nTEMP = C:\\Temp\n");
    MakeHostFolder("C:\\Temp");
    testkit::WriteDefinitionsFolder(HostPath("C:\\Defs"), testkit::SampleDefinitions());
    std::filesystem::copy_file(DISKIMAGE_LIBRARY, HostPath("C:\\Defs") + "/libdiskimage.so");
    std::filesystem::copy_file(DOCSPLIT_LIBRARY, HostPath("C:\\Defs") + "/libdocsplit.so");
    std::filesystem::copy_file(PKGSTREAMS_LIBRARY, HostPath("C:\\Defs") + "/libpkgstreams.so");
    std::filesystem::copy_file(VFSWALK_LIBRARY, HostPath("C:\\Defs") + "/libvfswalk.so");
    ASSERT_EQ(Startup(), 0);
  }
  void TearDown() override {
    lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
    // No temporary copy of a member outlives its scan.
    for (const auto& entry : std::filesystem::directory_iterator(HostPath("C:\\Temp"))) ADD_FAILURE() << entry.path();
    MachineFixture::TearDown();
  }
  static int Startup(const char16_t* folder = u"C:\\Defs") {
    LurcaStartupBlock block{};
    block.size = sizeof block;
    block.three = 3;
    block.coreFolder = folder;
    block.logCallback = &Log;
    lurcaEventDispatcher(LURCA_EV_STARTUP, &block);
    return block.result;
  }
  static void Log(int, const LurcaWChar* text) { logLines.push_back(Wide(text)); }

  static Recorder Scan(const std::string& bytes, std::uint32_t flags = LURCA_OBJ_MEMORY_BUFFER, int stopAt = -1) {
    Recorder r;
    r.stopAtPhase = stopAt;
    LurcaObjectRequest q{};
    q.size = sizeof q;
    q.flags = flags;
    q.data = bytes.data();
    q.dataLength = static_cast<std::uint32_t>(bytes.size());
    q.objectName = u"C:\\box";
    q.dispositionCallback = &Record;
    q.callbackContext = &r;
    EXPECT_TRUE(lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &q));
    return r;
  }
  Recorder ScanFile(const std::string& bytes) {
    WriteHostFile("C:\\box", bytes);
    return ScanBox();
  }
  static Recorder ScanBox(int stopAt = -1) {
    Recorder r;
    r.stopAtPhase = stopAt;
    LurcaObjectRequest q{};
    q.size = sizeof q;
    q.flags = LURCA_OBJ_FILE_PATH;
    q.objectName = u"C:\\box";
    q.dispositionCallback = &Record;
    q.callbackContext = &r;
    EXPECT_TRUE(lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &q));
    return r;
  }
  static inline std::vector<std::string> logLines;
};

std::string Bad() { return "some text before " + testkit::kPatternBytes + " and after"; }

std::string Teledisk(const std::string& boot) {
  teledtest::Image image;
  image.signature = "td";
  image.sectors.push_back({1, 2, 0, boot});
  return teledtest::Write(image);
}

TEST_F(Containers, AThreatInsideIsReportedOnceAsAKnownBadMember) {
  const std::string inner7z =
      MakeArchive(ArchiveKind::SevenZip, {{"inner.zip", MakeArchive(ArchiveKind::Zip, {{"bad.bin", Bad()}})}});
  std::string boot = Bad();
  boot.resize(512, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    std::string path;
    int type;
    std::string lead;  // the member's bytes before Bad()
  } cases[] = {
      {"zip", MakeArchive(ArchiveKind::Zip, {{"clean.txt", "hello"}, {"bad.bin", Bad()}}), "C:\\box|bad.bin",
       FILETYPE_ZIP, ""},
      {"tar.gz", MakeArchive(ArchiveKind::TarGz, {{"dir/bad.bin", Bad()}}), "C:\\box|dir\\bad.bin", FILETYPE_TAR, ""},
      // Members are matched to their bytes by place, not by name.
      {"zip, one name twice", MakeArchive(ArchiveKind::Zip, {{"a.bin", "clean"}, {"a.bin", Bad()}, {"a.bin", "clean"}}),
       "C:\\box|a.bin", FILETYPE_ZIP, ""},
      {"gzip", MakeArchive(ArchiveKind::Gzip, {{"bad.bin", Bad()}}), "C:\\box|data", FILETYPE_GZIP, ""},
      // Zeros first look like a tar's end blocks: the stream is still read whole.
      {"gzip, zeros first", MakeArchive(ArchiveKind::Gzip, {{"bad.bin", std::string(4096, '\0') + Bad()}}),
       "C:\\box|data", FILETYPE_GZIP, std::string(4096, '\0')},
      // Names beyond ASCII come through in UTF-8.
      {"zip, name beyond ASCII", MakeArchive(ArchiveKind::Zip, {{"d\xC3\xA9j\xC3\xA0.bin", Bad()}}),
       "C:\\box|d\xC3\xA9j\xC3\xA0.bin", FILETYPE_ZIP, ""},
      {"zip in 7z", inner7z, "C:\\box|inner.zip|bad.bin", FILETYPE_ZIP, ""},
      {"teledisk", Teledisk(boot), "C:\\box|MBR", FILETYPE_TELEDISK, ""},
  };
  for (const Case& c : cases) {
    const Recorder r = Scan(c.bytes);
    std::vector<Event> bad;
    for (const Event& e : r.Verdicts())
      if (e.threatId != 0) bad.push_back(e);
    ASSERT_EQ(bad.size(), 1u) << c.name;
    EXPECT_EQ(bad[0].fullPath, c.path) << c.name;
    EXPECT_EQ(bad[0].archiveType, c.type) << c.name;
    EXPECT_EQ(bad[0].disposition, LURCA_RC_KNOWN_BAD) << c.name;
    EXPECT_EQ(bad[0].listType, LURCA_LIST_PATTERN) << c.name;
    EXPECT_EQ(bad[0].threatId, static_cast<int>(testkit::kPatternThreat)) << c.name;
    EXPECT_EQ(bad[0].parentPath + "|" + bad[0].memberName, bad[0].fullPath) << c.name;
    // fileName names a copy of the bad member for its digest.
    EXPECT_EQ(bad[0].copy.substr(0, c.lead.size() + Bad().size()), c.lead + Bad()) << c.name;
  }
}

// A self-extracting zip: the end record near the end tells it, wherever it lies.
TEST_F(Containers, AZipBehindAProgramIsFoundByItsEndRecord) {
  const std::string zip = MakeArchive(ArchiveKind::Zip, {{"bad.bin", Bad()}});
  for (std::size_t stub = 1; stub <= 32; ++stub) {
    std::string bytes(stub, 'x');
    // The record at each place of the search's 32-byte step, behind bytes that start like it.
    for (std::size_t i = 0; i < stub; i += 3) bytes[i] = 'P';
    bytes += zip;
    std::size_t found = 0;
    for (const Event& e : Scan(bytes).Verdicts()) found += e.threatId != 0 && e.fullPath == "C:\\box|bad.bin";
    EXPECT_EQ(found, 1u) << stub;
  }
}

TEST_F(Containers, PhasesComeInTheEngineOrder) {
  // A buffer of 4 KiB or more has its own scan run ahead while its first members are read:
  // the phases and where a stop ends them are the same.
  std::mt19937 rng(6);
  std::string noise(6000, '\0');
  for (char& c : noise) c = static_cast<char>(rng() & 0x7F);  // never the pattern's high bytes
  for (const std::string& beta : {std::string("beta"), noise}) {
    SCOPED_TRACE(beta.size());
    const std::string zip = MakeArchive(ArchiveKind::Zip, {{"a.txt", "alpha"}, {"b.txt", beta}});
    ASSERT_EQ(zip.size() >= 4096, beta.size() > 4096);
    const Recorder r = Scan(zip);
    EXPECT_EQ(r.Phases(), (std::vector<int>{4, 5, 0, 1, 6, 4, 5, 0, 6, 4, 5, 0}));
    for (const Event& e : r.Verdicts()) EXPECT_EQ(e.disposition, LURCA_RC_NO_THREAT);
    EXPECT_EQ(Scan(zip, LURCA_OBJ_MEMORY_BUFFER, 4).Phases(), (std::vector<int>{4}));
    EXPECT_EQ(Scan(zip, LURCA_OBJ_MEMORY_BUFFER, 1).Phases(), (std::vector<int>{4, 5, 0, 1}));
  }
  // Stopped at phase 1, or forbidden by flag 0x20: no member is looked at.
  EXPECT_EQ(Scan(MakeArchive(ArchiveKind::Zip, {{"a", Bad()}}), LURCA_OBJ_MEMORY_BUFFER, 1).Phases(),
            (std::vector<int>{4, 5, 0, 1}));
  EXPECT_EQ(
      Scan(MakeArchive(ArchiveKind::Zip, {{"a", Bad()}}), LURCA_OBJ_MEMORY_BUFFER | LURCA_OF_NO_CONTAINERS).Phases(),
      (std::vector<int>{4, 5, 0}));
  // Plain data is no container.
  EXPECT_EQ(Scan("just some text").Phases(), (std::vector<int>{4, 5, 0}));
}

TEST_F(Containers, FilesByPathAreWalkedFromTheirOpenHandle) {
  const Recorder r = ScanFile(MakeArchive(ArchiveKind::Tar, {{"bad.bin", Bad()}}));
  ASSERT_EQ(r.Verdicts().size(), 1u);
  EXPECT_EQ(r.Verdicts()[0].fullPath, "C:\\box|bad.bin");
  EXPECT_EQ(r.Verdicts()[0].threatId, static_cast<int>(testkit::kPatternThreat));
  std::string boot = Bad();
  boot.resize(512, '\0');
  const Recorder disk = ScanFile(Teledisk(boot));
  ASSERT_EQ(disk.Verdicts().size(), 1u);
  EXPECT_EQ(disk.Verdicts()[0].fullPath, "C:\\box|MBR");
}

// Each aligned block of zeros in the file left as a hole; false when the file system keeps none.
// A file with no such block has nothing to punch, and is read as it is.
bool PunchZeroBlocks(const std::string& host, const std::string& bytes) {
  const int fd = ::open(host.c_str(), O_RDWR);
  if (fd < 0) return false;
  constexpr std::size_t kBlock = 4096;
  bool punched = false;
  for (std::size_t at = 0; at + kBlock <= bytes.size(); at += kBlock)
    if (bytes.find_first_not_of('\0', at) >= at + kBlock) {
      ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), kBlock);
      punched = true;
    }
  struct stat st {};
  const bool holes = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 < bytes.size();
  ::close(fd);
  return holes || !punched;
}

std::string Rendered(const Recorder& r) {
  std::string out;
  for (const Event& e : r.events)
    out += std::to_string(e.phase) + " " + e.fullPath + " " + std::to_string(e.archiveType) + " " +
           std::to_string(e.disposition) + " " + std::to_string(e.threatId) + " " + std::to_string(e.crc32) + " " +
           std::to_string(e.objectSize) + "\n";
  return out;
}

// A small file is read whole once: its own scan runs on the helper while its first members
// are read, and its walk reads those bytes. A file with holes is read by its data regions
// and walked through its handle, one step after another. The same bytes give the same
// events, wherever the callback stops.
TEST_F(Containers, FilesReadWholeAndThroughTheirHandleAreWalkedAlike) {
  const std::string zeros(64 * 1024, '\0');
  const std::string tar = MakeArchive(ArchiveKind::Tar, {{"zeros.bin", zeros}, {"bad.bin", Bad()}});
  // Members large enough to be matched on the helper, one of them an archive itself.
  std::string large(20000, 'x');
  large += Bad();
  const std::string inner = MakeArchive(ArchiveKind::Zip, {{"deep.bin", large}});
  // More members than one batch takes, the threat in the last.
  std::vector<std::pair<std::string, std::string>> many{{"zeros.bin", zeros}};
  for (int i = 0; i < 1100; ++i) many.emplace_back("m" + std::to_string(i), "member " + std::to_string(i));
  many.emplace_back("bad.bin", Bad());
  // More bytes than one batch takes.
  std::vector<std::pair<std::string, std::string>> heavy;
  for (int i = 0; i < 5; ++i)
    heavy.emplace_back("h" + std::to_string(i), std::string(1 << 20, static_cast<char>('a' + i)));
  heavy.emplace_back("bad.bin", Bad());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"tar", tar},
      {"tar cut inside its first member", tar.substr(0, 40 * 1024)},
      {"stored zip", MakeArchive(ArchiveKind::StoredZip, {{"zeros.bin", zeros}, {"bad.bin", Bad()}})},
      {"tar of large members and a zip",
       MakeArchive(
           ArchiveKind::Tar,
           {{"zeros.bin", zeros}, {"large.bin", large}, {"inner.zip", inner}, {"clean.bin", std::string(9000, 'c')}})},
      {"more members than a batch", MakeArchive(ArchiveKind::StoredZip, many)},
      {"more bytes than a batch", MakeArchive(ArchiveKind::StoredZip, heavy)},
  };
  for (const auto& [what, bytes] : cases) {
    // Stopped at the checksum, the signature, the verdict, the container, or not at all.
    for (const int stopAt :
         std::vector<int>{-1, LURCA_PHASE_CRC32, LURCA_PHASE_SIGNATURE, LURCA_PHASE_VERDICT, LURCA_PHASE_CONTAINER}) {
      SCOPED_TRACE(std::string(what) + ", stopped at phase " + std::to_string(stopAt));
      WriteHostFile("C:\\box", bytes);
      const Recorder whole = ScanBox(stopAt);
      if (!PunchZeroBlocks(HostPath("C:\\box"), bytes)) GTEST_SKIP() << "no holes on this file system";
      const Recorder sparse = ScanBox(stopAt);
      EXPECT_EQ(Rendered(whole), Rendered(sparse));
      if (stopAt == -1) {
        EXPECT_GE(whole.Verdicts().size(), 1u);
      }
    }
  }
}

// Members of later batches are read into buffers that held earlier ones, larger ones among
// them: each keeps its own bytes and size, and only the threats are reported.
TEST_F(Containers, MembersReadIntoBuffersUsedBeforeKeepOnlyTheirOwnBytes) {
  std::vector<std::pair<std::string, std::string>> members;
  std::map<std::string, std::uint64_t> sizes;
  std::set<std::string> threats;
  // More members than one batch takes: the first batch's threats end past the room the
  // clean members after them need, so a buffer handed on with its old bytes shows them.
  for (int i = 0; i < 1200; ++i) {
    const std::string name = "m" + std::to_string(i);
    std::string bytes(1024 + (i * 733) % 6000, static_cast<char>('a' + i % 26));
    if (i < 1000 && i % 50 == 0) {
      bytes += Bad();
      threats.insert("C:\\box|" + name);
    } else if (i >= 1024) {
      bytes.resize(1024 + (i * 311) % 7000);
    }
    sizes[name] = bytes.size();
    members.emplace_back(name, bytes);
  }
  const Recorder r = ScanFile(MakeArchive(ArchiveKind::StoredZip, members));
  std::set<std::string> found;
  std::size_t verdicts = 0;
  for (const Event& e : r.Verdicts()) {
    ++verdicts;
    EXPECT_EQ(e.objectSize, sizes.at(e.memberName)) << e.fullPath;
    if (e.threatId != 0) found.insert(e.fullPath);
  }
  EXPECT_EQ(verdicts, members.size());
  EXPECT_EQ(found, threats);
}

std::string Nested(int levels) {
  std::string bytes = MakeArchive(ArchiveKind::StoredZip, {{"inner.txt", "innermost"}});
  for (int i = levels; i >= 2; --i)
    bytes = MakeArchive(ArchiveKind::StoredZip, {{"z" + std::to_string(i) + ".zip", bytes}});
  return bytes;
}

TEST_F(Containers, ContainersNestedTooDeepAreReportedOnTheFirstOneNotOpened) {
  // Eleven levels of zips: the eleventh is not opened.
  {
    const Recorder r = Scan(Nested(11));
    std::vector<Event> limited;
    for (const Event& e : r.Verdicts())
      if (e.disposition == LURCA_RC_CONTAINER_RECURSION_LIMIT) limited.push_back(e);
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0].fullPath, "C:\\box|z2.zip|z3.zip|z4.zip|z5.zip|z6.zip|z7.zip|z8.zip|z9.zip|z10.zip|z11.zip");
    // Ten levels are fine.
    for (const Event& e : Scan(Nested(10)).Verdicts()) EXPECT_EQ(e.disposition, LURCA_RC_NO_THREAT) << e.fullPath;
  }
}

TEST_F(Containers, AGibibyteOfZerosHitsTheExpansionBound) {
  {
    const Recorder r = Scan(testkit::MakeZeroZip("zeros.bin", 1ull << 30));
    const std::vector<Event> v = r.Verdicts();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].fullPath, "C:\\box|zeros.bin");
    EXPECT_EQ(v[0].disposition, LURCA_RC_RATIO_LIMIT);
  }
}

TEST_F(Containers, EncryptedAndDamagedContainersAreReported) {
  {
    const Recorder r = Scan(MakeArchive(ArchiveKind::EncryptedZip, {{"secret.bin", Bad()}}));
    ASSERT_EQ(r.Verdicts().size(), 1u);
    EXPECT_EQ(r.Verdicts()[0].disposition, LURCA_RC_ENCRYPTED_OBJECT);
    EXPECT_EQ(r.Verdicts()[0].fullPath, "C:\\box|secret.bin");
    std::string damaged = MakeArchive(ArchiveKind::TarGz, {{"a.bin", std::string(300000, 'a') + Bad()}});
    damaged.resize(damaged.size() / 2);
    const Recorder d = Scan(damaged);
    bool reported = false;
    for (const Event& e : d.events) reported |= e.phase == 0 && e.disposition == LURCA_RC_CORRUPTED_OBJECT;
    EXPECT_TRUE(reported);
  }
  {
    // A member read whole whose bytes no longer match the checksum the archive holds for
    // it: the reader's check is what tells it from a clean one.
    const std::string content = "stored " + std::string(4000, 's');
    std::string flipped = MakeArchive(ArchiveKind::StoredZip, {{"a.bin", content}});
    const std::size_t at = flipped.find(content);
    ASSERT_NE(at, std::string::npos);
    flipped[at + content.size() / 2] ^= 1;
    const Recorder f = Scan(flipped);
    ASSERT_EQ(f.Verdicts().size(), 1u);
    EXPECT_EQ(f.Verdicts()[0].fullPath, "C:\\box|a.bin");
    EXPECT_EQ(f.Verdicts()[0].disposition, LURCA_RC_CORRUPTED_OBJECT);
  }
  // An empty compressed tar is read, not damaged.
  const std::vector<Event> empty = Scan(MakeArchive(ArchiveKind::TarGz, {})).Verdicts(false);
  ASSERT_FALSE(empty.empty());
  for (const Event& e : empty) EXPECT_EQ(e.disposition, LURCA_RC_NO_THREAT) << e.fullPath;
}

TEST_F(Containers, TheMemberBoundEndsTheWalkOnTheFirstMemberPastIt) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 1; i <= 100001; ++i) members.emplace_back(std::to_string(i), "");
  members.back().second = "last";
  const Recorder r = Scan(MakeArchive(ArchiveKind::StoredZip, members));
  const std::vector<Event> v = r.Verdicts();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().fullPath, "C:\\box|100001");
  EXPECT_EQ(v.back().disposition, LURCA_RC_MEMBER_COUNT_LIMIT);
  std::size_t limited = 0;
  for (const Event& e : v) limited += e.disposition == LURCA_RC_MEMBER_COUNT_LIMIT;
  EXPECT_EQ(limited, 1u);
}

// A plug-in is loaded when a container of its kind is first met, and a broken one is
// logged then, once, and skipped.
TEST_F(Containers, PlugInsAreLoadedWhenFirstNeededAndBrokenOnesSkipped) {
  lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
  // Another folder: a library once loaded stays mapped under its path.
  testkit::WriteDefinitionsFolder(HostPath("C:\\Broken"), testkit::SampleDefinitions());
  WriteHostFile("C:\\Broken\\libdiskimage.so", "not a shared object");
  logLines.clear();
  const auto timesLogged = [] {
    int n = 0;
    for (const std::string& line : logLines) n += line.find("cannot load the archive plug-in") != std::string::npos;
    return n;
  };
  ASSERT_EQ(Startup(u"C:\\Broken"), 0);
  EXPECT_EQ(timesLogged(), 0);
  // Neither a zip nor plain bytes that are no image need the image reader.
  EXPECT_EQ(Scan(MakeArchive(ArchiveKind::Zip, {{"bad.bin", Bad()}})).Verdicts().size(), 1u);
  EXPECT_TRUE(Scan("td but not an image").Verdicts().empty());
  EXPECT_EQ(timesLogged(), 0);
  std::string boot = Bad();
  boot.resize(512, '\0');
  // The image is now only a file.
  EXPECT_TRUE(Scan(Teledisk(boot)).Verdicts().empty());
  EXPECT_TRUE(Scan(Teledisk(boot)).Verdicts().empty());
  EXPECT_EQ(timesLogged(), 1);
}

// An OLE1 package stream holding data, named by its label.
std::string Ole10(const std::string& label, const std::string& data) {
  auto word = [](std::size_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string body = std::string("\x02\x00", 2) + label + '\0' + "C:\\s" + '\0' + word(0x00030000) + word(5) +
                           "C:\\t" + '\0' + word(data.size()) + data;
  return word(body.size()) + body;
}

TEST_F(Containers, CompoundFilesGiveTheirEmbeddedThreats) {
  if (!testkit::CompoundToolsAvailable()) GTEST_SKIP() << "python3-gi or gir1.2-gsf-1 missing";
  std::string out;
  const bool haveMsibuild = testkit::RunCommand("command -v msibuild", out);
  const std::u16string attachName = u"bad.exe";
  struct Case {
    const char* name;
    std::vector<testkit::CompoundItem> items;
    std::string path;
    int type;
  } cases[] = {
      {"Word",
       {{"WordDocument", std::string("\xEC\xA5\xC1\x00", 4)},
        {"ObjectPool/_1/\x01Ole10Native", Ole10("clean.txt", "clean")},
        {"ObjectPool/_2/\x01Ole10Native", Ole10("evil.exe", Bad())}},
       "C:\\box|evil.exe",
       FILETYPE_OLE_ARCHIVE},
      {"Excel",
       {{"Workbook", "book"}, {"MBD00A1/\x01Ole10Native", Ole10("evil.exe", Bad())}},
       "C:\\box|evil.exe",
       FILETYPE_OLE_ARCHIVE},
      {"package", {{"ITEM000/\x01Ole10Native", Ole10("readme.txt", Bad())}}, "C:\\box|readme.txt", FILETYPE_OLE_ARCHIVE},
      {"Outlook",
       {{"__substg1.0_001A001E", "IPM.Note"},
        {"__substg1.0_1013001E", "<p>hello</p>"},
        {"__attach_version1.0_#00000000/__substg1.0_37010102", Bad()},
        {"__attach_version1.0_#00000000/__substg1.0_3707001F",
         std::string(reinterpret_cast<const char*>(attachName.data()), attachName.size() * 2)}},
       "C:\\box|bad.exe",
       FILETYPE_OLE_ARCHIVE},
  };
  std::vector<std::pair<std::string, Case>> samples;
  for (const Case& c : cases) samples.emplace_back(testkit::WriteCompound(HostPath("C:\\sample.bin"), c.items), c);
  if (haveMsibuild) {
    WriteHostFile("C:\\s\\payload.bin", Bad());
    const std::string q = "cd '" + HostPath("C:\\s") + "' && msibuild p.msi";
    EXPECT_TRUE(testkit::RunCommand(q + " -s T A 'Intel;1033' '{12345678-1234-1234-1234-123456789012}'", out));
    EXPECT_TRUE(testkit::RunCommand(q + " -a Binary.payload payload.bin", out));
    samples.emplace_back(ReadHostFile("C:\\s\\p.msi"), Case{"MSI", {}, "C:\\box|/Binary.payload", FILETYPE_MSI});
  }
  for (const auto& [bytes, c] : samples) {
    ASSERT_FALSE(bytes.empty()) << c.name;
    for (bool byPath : {false, true}) {
      const Recorder r = byPath ? ScanFile(bytes) : Scan(bytes);
      std::vector<Event> bad;
      for (const Event& e : r.Verdicts())
        if (e.threatId != 0) bad.push_back(e);
      ASSERT_EQ(bad.size(), 1u) << c.name << byPath;
      EXPECT_EQ(bad[0].fullPath, c.path) << c.name;
      EXPECT_EQ(bad[0].archiveType, c.type) << c.name;
      EXPECT_EQ(bad[0].disposition, LURCA_RC_KNOWN_BAD) << c.name;
      EXPECT_EQ(bad[0].copy, Bad()) << c.name;
    }
  }
  // A rich-text body is scanned decompressed; a document without objects is no container.
  const std::string plainDoc = testkit::WriteCompound(HostPath("C:\\plain.doc"), {{"WordDocument", "x"}});
  EXPECT_EQ(Scan(plainDoc).Phases(), (std::vector<int>{4, 5, 0}));
}

// Real-time protection judges every open by a name, and would take the core's own copy of
// a bad member for a detection: the copies have no name, and are read only through what
// the core holds, also where a plug-in writes the member to a file.
TEST_F(Containers, MemberCopiesAreNeverOpenedByAName) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string path;
  };
  std::vector<Case> cases = {
      {"zip", MakeArchive(ArchiveKind::Zip, {{"clean.txt", "hello"}, {"bad.bin", Bad()}}), "C:\\box|bad.bin"}};
  if (testkit::CompoundToolsAvailable()) {
    cases.push_back({"document, its member written by the plug-in",
                     testkit::WriteCompound(HostPath("C:\\sample.bin"),
                                            {{"ITEM000/\x01Ole10Native", Ole10("readme.txt", Bad())}}),
                     "C:\\box|readme.txt"});
  }
  // Every open by a name is refused, as protection refuses a threat's.
  platform::InjectFault("OpenFile", "", ERROR_ACCESS_DENIED);
  for (const Case& c : cases) {
    const Recorder r = Scan(c.bytes);
    std::vector<Event> bad;
    for (const Event& e : r.Verdicts()) {
      EXPECT_NE(e.disposition, LURCA_RC_CORRUPTED_OBJECT) << c.name << " " << e.fullPath;
      if (e.threatId != 0) bad.push_back(e);
    }
    ASSERT_EQ(bad.size(), 1u) << c.name;
    EXPECT_EQ(bad[0].fullPath, c.path) << c.name;
    EXPECT_EQ(bad[0].copy, Bad()) << c.name;
    EXPECT_FALSE(bad[0].copyNamed) << c.name;
  }
  platform::ClearFaults();
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// An empty stream behind each filter, and an empty archive: read to their end, a container
// with nothing in it, never damaged; and bytes no reader signs are no container.
TEST_F(Containers, EmptyStreamsAndArchivesAreReadAsWhatTheyAre) {
  const struct {
    const char* name;
    const char* hex;
  } cases[] = {
      {"gzip", "1f8b080000000000020303000000000000000000"},
      {"bzip2", "425a683917724538509000000000"},
      {"xz", "fd377a585a000004e6d6b446000000001cdf44211fb6f37d010000000004595a"},
      {"zstd", "28b52ffd240001000099e9d851"},
      {"lzma", "5d00008000ffffffffffffffff0083fffbffffc0000000"},
      {"lzip", "4c5a4950010c0083fffbffffc00000000000000000000000000000002400000000000000"},
      {"compress", "1f9d90"},
      {"zip", "504b0506000000000000000000000000000000000000"},
      {"7z", "377abcaf271c00048d9bd50f0000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    const std::string bytes = FromHex(c.hex);
    for (const bool byPath : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byPath ? " by path" : " in memory"));
      const Recorder r = byPath ? ScanFile(bytes) : Scan(bytes);
      EXPECT_EQ(r.Phases(), (std::vector<int>{4, 5, 0, 1}));
      for (const Event& e : r.Verdicts(false)) EXPECT_EQ(e.disposition, LURCA_RC_NO_THREAT) << e.fullPath;
    }
  }
  // Cut short, the same stream is damaged; zeros, an empty tar, are plain bytes.
  const Recorder cut = Scan(FromHex("1f8b0800000000000203030000000000"));
  bool damaged = false;
  for (const Event& e : cut.events) damaged |= e.phase == 0 && e.disposition == LURCA_RC_CORRUPTED_OBJECT;
  EXPECT_TRUE(damaged);
  EXPECT_EQ(ScanFile(std::string(10240, '\0')).Phases(), (std::vector<int>{4, 5, 0}));
}

std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A program of size bytes, its image ending where the file does: what a self-extractor's
// stub looks like. "ELF" a 64-bit ELF program with one segment; "PE" a Windows program with
// one section; else bytes that begin with kind.
std::string Program(const std::string& kind, std::size_t size) {
  std::mt19937 rng(97);
  std::string stub(size, '\0');
  for (char& c : stub) c = static_cast<char>(rng() & 0x7F);
  std::string head = kind;
  if (kind == "ELF") {
    head = std::string("\x7F"
                       "ELF\x02\x01\x01",
                       7) +
           std::string(9, '\0') + Le(2, 2) + Le(62, 2) + Le(1, 4) + Le(0, 8) + Le(64, 8) + Le(0, 8) + Le(0, 4) +
           Le(64, 2) + Le(56, 2) + Le(1, 2) + Le(64, 2) + Le(0, 2) + Le(0, 2);
    head += Le(1, 4) + Le(5, 4) + Le(0, 8) + Le(0, 8) + Le(0, 8) + Le(size, 8) + Le(size, 8) + Le(4096, 8);
  } else if (kind == "PE") {
    head = "MZ" + std::string(0x3A, '\0') + Le(0x40, 4) + std::string("PE\0\0", 4) + Le(0x14C, 2) + Le(1, 2) +
           std::string(12, '\0') + Le(0, 2) + Le(0x102, 2);
    head += std::string(".text\0\0\0", 8) + Le(size - 0x200, 4) + Le(0x1000, 4) + Le(size - 0x200, 4) + Le(0x200, 4) +
            std::string(16, '\0');
  }
  stub.replace(0, head.size(), head);
  return stub;
}

// The same container gets the same verdict read from memory, from a file read whole, and
// from a file read through its handle (past 1 MiB), whatever stands in front of it.
TEST_F(Containers, AContainerGetsTheSameVerdictWhereverItLies) {
  std::mt19937 rng(84);
  std::string noise(1200 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const auto zipWithZeroLocalSizes = [](const std::vector<std::pair<std::string, std::string>>& members) {
    // The first member's local header says 0 bytes; its central directory entry holds.
    std::string zip = MakeArchive(ArchiveKind::Zip, members);
    for (int i = 18; i < 26; ++i) zip[static_cast<std::size_t>(i)] = '\0';
    return zip;
  };
  const struct {
    const char* name;
    std::function<std::string(const std::vector<std::pair<std::string, std::string>>&)> make;
  } cases[] = {
      {"7z", [](const auto& m) { return MakeArchive(ArchiveKind::SevenZip, m); }},
      {"zip behind a program",
       [](const auto& m) { return Program("ELF", 200 * 1024) + MakeArchive(ArchiveKind::Zip, m); }},
      {"zip behind junk", [](const auto& m) { return Program("junk", 3000) + MakeArchive(ArchiveKind::Zip, m); }},
      {"zip whose local header says 0 bytes", zipWithZeroLocalSizes},
      {"zip whose directory lists nothing",
       [](const auto& m) {
         // Read from its start instead, member after member.
         std::string zip = MakeArchive(ArchiveKind::Zip, m);
         const std::size_t end = zip.rfind("PK\x05\x06");
         for (std::size_t i = 8; i < 12; ++i) zip[end + i] = '\0';
         return zip;
       }},
      // Stubs inside the place libarchive's own readers look at, and past it.
      {"7z behind a program",
       [](const auto& m) { return Program("ELF", 0x30000) + MakeArchive(ArchiveKind::SevenZip, m); }},
      {"7z behind a large program",
       [](const auto& m) { return Program("ELF", 0x80000) + MakeArchive(ArchiveKind::SevenZip, m); }},
      {"7z behind a Windows program",
       [](const auto& m) { return Program("PE", 0x28000) + MakeArchive(ArchiveKind::SevenZip, m); }},
      {"rar", [](const auto& m) { return testkit::MakeStoredRar(m); }},
      {"rar behind a Windows program",
       [](const auto& m) { return Program("PE", 0x10000) + testkit::MakeStoredRar(m); }},
      {"rar behind a large program", [](const auto& m) { return Program("ELF", 0x50000) + testkit::MakeStoredRar(m); }},
      {"cabinet behind a Windows program",
       [](const auto& m) { return Program("PE", 0x9000) + testkit::MakeStoredCab(m); }},
      {"cabinet", [](const auto& m) { return testkit::MakeStoredCab(m); }},
  };
  for (const auto& c : cases) {
    const std::string small = c.make({{"bad.bin", Bad()}, {"clean.txt", "clean"}});
    const std::string large = c.make({{"bad.bin", Bad()}, {"noise.bin", noise}});
    const std::pair<const char*, std::function<Recorder()>> roads[] = {
        {"in memory", [&] { return Scan(small); }},
        {"read whole", [&] { return ScanFile(small); }},
        {"large in memory", [&] { return Scan(large); }},
        {"through its handle", [&] { return ScanFile(large); }},
    };
    for (const auto& [road, scan] : roads) {
      SCOPED_TRACE(std::string(c.name) + ", " + road);
      std::vector<Event> bad;
      for (const Event& e : scan().Verdicts()) {
        EXPECT_NE(e.disposition, LURCA_RC_CORRUPTED_OBJECT) << e.fullPath;
        if (e.threatId != 0) bad.push_back(e);
      }
      EXPECT_EQ(bad.size(), 1u);
      if (bad.empty()) continue;
      EXPECT_EQ(bad[0].fullPath, "C:\\box|bad.bin");
      EXPECT_EQ(bad[0].disposition, LURCA_RC_KNOWN_BAD);
    }
  }
}

// A deflated member whose checksum field alone is wrong is read whole and scanned: its threat
// is found, and a clean one is named damaged, as a member whose data was changed is.
TEST_F(Containers, AMemberWhoseChecksumDoesNotHoldIsScannedAndNamed) {
  const std::string filler(20000, 'f');
  const auto withCrc = [](std::string zip, std::uint32_t crc) {
    // The local header's field, and the central directory's.
    for (std::size_t at : {std::size_t{14}, zip.find("PK\x01\x02") + 16})
      for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
    return zip;
  };
  std::string changed = MakeArchive(ArchiveKind::Zip, {{"a.bin", filler + "changed"}});
  changed[changed.find("PK\x01\x02") / 2] ^= 0x10;
  const struct {
    const char* name;
    std::string bytes;
    int disposition;
  } cases[] = {
      {"threat, checksum field wrong", withCrc(MakeArchive(ArchiveKind::Zip, {{"a.bin", filler + Bad()}}), 0x12345678),
       LURCA_RC_KNOWN_BAD},
      {"stored threat, checksum field wrong",
       withCrc(MakeArchive(ArchiveKind::StoredZip, {{"a.bin", filler + Bad()}}), 0x12345678), LURCA_RC_KNOWN_BAD},
      {"clean, checksum field wrong", withCrc(MakeArchive(ArchiveKind::Zip, {{"a.bin", filler}}), 0x12345678),
       LURCA_RC_CORRUPTED_OBJECT},
      {"clean, data changed", changed, LURCA_RC_CORRUPTED_OBJECT},
  };
  for (const auto& c : cases) {
    for (const bool byPath : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byPath ? " by path" : " in memory"));
      const Recorder r = byPath ? ScanFile(c.bytes) : Scan(c.bytes);
      ASSERT_EQ(r.Verdicts().size(), 1u);
      EXPECT_EQ(r.Verdicts()[0].fullPath, "C:\\box|a.bin");
      EXPECT_EQ(r.Verdicts()[0].disposition, c.disposition);
    }
  }
}

// An installer package whose files lie in a compressed cabinet stream: the cabinet is opened.
TEST_F(Containers, AnInstallersCabinetIsOpened) {
  std::string out;
  if (!testkit::RunCommand("command -v msibuild", out) || !testkit::RunCommand("command -v gcab", out))
    GTEST_SKIP() << "msitools or gcab missing";
  WriteHostFile("C:\\s\\bad.bin", Bad());
  const std::string q = "cd '" + HostPath("C:\\s") + "' && ";
  ASSERT_TRUE(testkit::RunCommand(q + "gcab -cz files.cab bad.bin", out)) << out;
  ASSERT_TRUE(testkit::RunCommand(q + "msibuild p.msi -s T A 'Intel;1033' '{12345678-1234-1234-1234-123456789012}'",
                                  out));
  ASSERT_TRUE(testkit::RunCommand(q + "msibuild p.msi -a files.cab files.cab", out)) << out;
  const std::string msi = ReadHostFile("C:\\s\\p.msi");
  for (const bool byPath : {false, true}) {
    SCOPED_TRACE(byPath ? "by path" : "in memory");
    std::vector<Event> bad;
    for (const Event& e : (byPath ? ScanFile(msi) : Scan(msi)).Verdicts())
      if (e.threatId != 0) bad.push_back(e);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].memberName, "bad.bin");
    EXPECT_EQ(bad[0].archiveType, FILETYPE_OTHER_ARCHIVE);
  }
}

}  // namespace
