// The setupunpack plug-in through its exports: installers made by makensis with each
// compressor, synthetic ones for the first-header search and for broken and oversized
// blocks, and the bounds that keep a small installer from filling the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "InstallerKit.h"
#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/ArchPlugin.h"
#include "plugins/frame/MemoryStream.h"
#include "plugins/setupunpack/NsisInstaller.h"
#include "plugins/testkit/ArchExports.h"

namespace {

using nsistest::Block;
using nsistest::Synthetic;

std::vector<nsistest::File> KnownFiles() {
  std::mt19937 random(11);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of a readme that compresses well\n";
  return {{"readme.txt", text}, {"noise.bin", noise}, {"tiny.cfg", "k=v\n"}};
}

class SetupUnpack : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    WriteProfile("[environment]\nTEMP = C:\\Temp\n");
    MakeHostFolder("C:\\Temp");
    ArchInitInfo info{};
    ASSERT_EQ(ArchInit(&info), STAT_OK);
    EXPECT_EQ(info.formatId, FILETYPE_NSIS);
  }
  bool TempIsEmpty() const { return std::filesystem::is_empty(HostPath("C:\\Temp")); }

  struct Walked {
    std::vector<std::string> names;
    std::vector<std::string> members;
    std::vector<std::uint32_t> statuses;
  };
  // Walks by reading alone, as the core does.
  static Walked Walk(ArchContext& context) {
    Walked w;
    const std::uint32_t count = context.itemCount;
    for (std::uint32_t i = 0; i < count; ++i) {
      w.names.push_back(Narrow(context.currentName));
      std::string buffer(std::max<std::uint32_t>(context.currentSize, 1), '\0');
      ArchCount stored{};
      w.statuses.push_back(ArchReadMemberToBuffer(&context, buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0,
                                                  &stored));
      w.members.push_back(buffer.substr(0, CountValue(stored)));
    }
    return w;
  }
  static std::string Narrow(const char16_t* text) { return platform::Narrow(text); }
};

TEST_F(SetupUnpack, MakensisInstallersGiveTheHeaderAndEachFile) {
  const std::vector<nsistest::File> files = KnownFiles();
  for (const char* compressor : {"zlib", "bzip2", "lzma"}) {
    for (bool solid : {false, true}) {
      const std::string label = std::string(compressor) + (solid ? " solid" : "");
      const std::string installer = nsistest::MakeInstaller(compressor, solid, files);
      ASSERT_FALSE(installer.empty()) << label << ": makensis failed";
      ArchContext context{};
      ASSERT_EQ(ArchOpenBuffer(&context, installer.data(), static_cast<std::uint32_t>(installer.size()), 0), STAT_OK)
          << label;
      EXPECT_EQ(context.itemCount, 4u) << label;
      EXPECT_EQ(context.flag3, 1) << label;
      const Walked w = Walk(context);
      EXPECT_EQ(w.names, (std::vector<std::string>{"NSIS_HEADER_BLOCKS", "EmbeddedItem_00000001",
                                                   "EmbeddedItem_00000002", "EmbeddedItem_00000003"}))
          << label;
      ASSERT_EQ(w.members.size(), 4u);
      EXPECT_EQ(w.statuses, (std::vector<std::uint32_t>(4, STAT_OK))) << label;
      EXPECT_FALSE(w.members[0].empty()) << label;
      for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(w.members[i + 1] == files[i].bytes) << label << " " << i;
      EXPECT_EQ(ArchNextItem(&context), STAT_NO_MORE_ITEMS) << label;
      EXPECT_EQ(ArchClose(&context), STAT_OK);
      EXPECT_EQ(ArchClose(&context), STAT_FAILED);
      EXPECT_TRUE(TempIsEmpty()) << label;

      if (std::string(compressor) == "bzip2" && !solid) {
        // The test-side converter writes libbz2's streams exactly as makensis writes its
        // blocks, so the decoder's round trips stand for real installers.
        const std::vector<std::string> raw = nsistest::RawBlocks(installer);
        ASSERT_GE(raw.size(), 2u);
        EXPECT_TRUE(raw[1] == nsistest::ToVariant(nsistest::Bzip2(files[0].bytes, 9)));
      }
    }
  }
}

// Real-time protection refuses to open a file that holds a threat: the members, once
// unpacked, are read through the temporary files the plug-in holds open, never reopened.
TEST_F(SetupUnpack, MembersAreReadWithoutOpeningTheirTemporaryFilesAgain) {
  const std::vector<nsistest::File> files = KnownFiles();
  for (bool solid : {false, true}) {
    const std::string installer = nsistest::MakeInstaller("zlib", solid, files);
    ASSERT_FALSE(installer.empty()) << solid << ": makensis failed";
    ArchContext context{};
    ASSERT_EQ(ArchOpenBuffer(&context, installer.data(), static_cast<std::uint32_t>(installer.size()), 0), STAT_OK);
    platform::InjectFault("CreateFile", "", ERROR_ACCESS_DENIED);
    const Walked w = Walk(context);
    platform::ClearFaults();
    EXPECT_EQ(w.statuses, (std::vector<std::uint32_t>(4, STAT_OK))) << solid;
    ASSERT_EQ(w.members.size(), 4u) << solid;
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(w.members[i + 1] == files[i].bytes) << solid << i;
    EXPECT_EQ(ArchClose(&context), STAT_OK);
    EXPECT_TRUE(TempIsEmpty()) << solid;
  }
}

TEST_F(SetupUnpack, OpensFilesAndStreamsAndReadsMembersToFiles) {
  const std::vector<nsistest::File> files = KnownFiles();
  const std::string installer = nsistest::MakeInstaller("lzma", false, files);
  ASSERT_FALSE(installer.empty());
  WriteHostFile("C:\\setup.exe", installer);
  ArchContext context{};
  ASSERT_EQ(ArchOpenFile(&context, u"C:\\setup.exe"), STAT_OK);
  ArchCount written{};
  // Reading moves on: member 0 to a file, then member 1 is current.
  EXPECT_EQ(ArchReadMemberToFile(&context, u"C:\\out0", 0, 0, &written), STAT_OK);
  EXPECT_EQ(context.currentIndex, 1u);
  EXPECT_EQ(ArchReadMemberToFile(&context, u"C:\\out1", 0, 0, &written), STAT_OK);
  EXPECT_EQ(CountValue(written), files[0].bytes.size());
  EXPECT_TRUE(ReadHostFile("C:\\out1") == files[0].bytes);
  // A caller that also steps skips a member.
  EXPECT_EQ(ArchNextItem(&context), STAT_OK);
  EXPECT_EQ(Narrow(context.currentName), "EmbeddedItem_00000003");
  EXPECT_EQ(ArchClose(&context), STAT_OK);

  // A stream is read from its position on.
  std::string shifted = "0123456789" + installer;
  cMemoryStream stream(shifted.data(), shifted.size(), 0);
  ASSERT_EQ(stream.open(FIO_MODE_READ, 0), STAT_OK);
  ASSERT_EQ(stream.seek(10, 0), STAT_OK);
  ArchContext fromStream{};
  ASSERT_EQ(ArchOpenStream(&fromStream, &stream), STAT_OK);
  EXPECT_EQ(fromStream.itemCount, 4u);
  EXPECT_EQ(ArchClose(&fromStream), STAT_OK);
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(SetupUnpack, FirstHeaderIsSearchedAtBoundariesFrom0x4000) {
  // Long enough that a second candidate lies well before the end.
  const std::string large(2000, 'f');
  const std::vector<Block> blocks = {{"header", false}, {"file one", false}, {large, false}};
  const std::string at4000 = Synthetic(blocks, 0x4000);
  const std::string at4200 = Synthetic(blocks, 0x4200);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t status;
  } cases[] = {
      {"0x4000, first try", at4000, STAT_OK},
      {"0x4200, second try", at4200, STAT_OK},
      {"0x4100, not a boundary", Synthetic(blocks, 0x4100), STAT_FAILED},
      {"0x3E00, before the search", Synthetic(blocks, 0x3E00), STAT_FAILED},
      // A candidate near the end is tried too (a small installer is still read), but not
      // one whose first header runs past the end.
      {"0x4200 near the end", Synthetic({{"h", false}, {"f", false}}, 0x4200), STAT_OK},
      {"0x4200 cut inside its first header", at4200.substr(0, 0x4200 + 27), STAT_FAILED},
      {"one block only, no solid stream", Synthetic({{"header", false}}), STAT_FAILED},
      {"data length inside the first header", Synthetic(blocks, 0x4000, 27), STAT_FAILED},
  };
  for (const Case& c : cases) {
    ArchContext context{};
    EXPECT_EQ(ArchOpenBuffer(&context, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), 0), c.status)
        << c.name;
    if (c.status != STAT_OK) continue;
    if (c.bytes.size() > 0x4200 + 2000) {
      EXPECT_EQ(context.itemCount, 3u) << c.name;
      EXPECT_EQ(Walk(context).members, (std::vector<std::string>{"header", "file one", large})) << c.name;
    }
    ArchClose(&context);
  }
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(SetupUnpack, BlockLengthsAreCheckedAgainstTheDataEnd) {
  const std::vector<Block> blocks = {{"header", false}, {"file one", false}, {"file two", false}};
  // A data length that claims more than there is ends at the data's end, and the data was
  // cut: a member past the last whole block, whose read fails, says so. One that ends inside
  // a block ends the count there.
  const std::string claimsMore = Synthetic(blocks, 0x4000, 0x7FFFFFFF);
  const std::string cutsLast = Synthetic(blocks, 0x4000, 28 + 4 + 6 + 4 + 8 + 4 + 7);
  std::string cutInLast = Synthetic(blocks, 0x4000, -1);
  cutInLast.resize(cutInLast.size() - 4 - 3);  // the CRC and the last block's end
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint32_t> statuses;
  } cases[] = {{"claims more", claimsMore, {STAT_OK, STAT_OK, STAT_OK, STAT_FAILED}},
               {"cut inside the last block", cutInLast, {STAT_OK, STAT_OK, STAT_FAILED}},
               {"ends inside the last block", cutsLast, {STAT_OK, STAT_OK}}};
  for (const Case& c : cases) {
    ArchContext context{};
    ASSERT_EQ(ArchOpenBuffer(&context, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), 0), STAT_OK)
        << c.name;
    EXPECT_EQ(context.itemCount, c.statuses.size()) << c.name;
    EXPECT_EQ(Walk(context).statuses, c.statuses) << c.name;
    ArchClose(&context);
  }
}

TEST_F(SetupUnpack, ACorruptDeflateBlockFailsOnlyItsMember) {
  std::string broken = nsistest::Deflate(std::string(20000, 'q') + "tail");
  broken[broken.size() / 2] ^= 0x77;
  broken.resize(broken.size() - 2);
  const std::string installer = Synthetic({{nsistest::Deflate("the header block"), true},
                                           {broken, true},
                                           {nsistest::Deflate("the third member"), true},
                                           {"stored", false}});
  ArchContext context{};
  ASSERT_EQ(ArchOpenBuffer(&context, installer.data(), static_cast<std::uint32_t>(installer.size()), 0), STAT_OK);
  const Walked w = Walk(context);
  EXPECT_EQ(w.statuses, (std::vector<std::uint32_t>{STAT_OK, STAT_FAILED, STAT_OK, STAT_OK}));
  EXPECT_EQ(w.members, (std::vector<std::string>{"the header block", "", "the third member", "stored"}));
  ArchClose(&context);

  // A bzip2-variant stream of the end marker alone is an empty member.
  const std::string bzip2 = Synthetic({{nsistest::ToVariant(nsistest::Bzip2("the header")), true}, {"\x17", true}});
  ASSERT_EQ(ArchOpenBuffer(&context, bzip2.data(), static_cast<std::uint32_t>(bzip2.size()), 0), STAT_OK);
  const Walked empty = Walk(context);
  EXPECT_EQ(empty.statuses, (std::vector<std::uint32_t>{STAT_OK, STAT_OK}));
  EXPECT_EQ(empty.members, (std::vector<std::string>{"the header", ""}));
  ArchClose(&context);

  // When no method reads the first compressed block, later ones are not tried; stored
  // blocks still extract.
  const std::string unknown = Synthetic(
      {{"\x01\x02\x03 none of the three", true}, {nsistest::Deflate("would inflate"), true}, {"stored", false}});
  ASSERT_EQ(ArchOpenBuffer(&context, unknown.data(), static_cast<std::uint32_t>(unknown.size()), 0), STAT_OK);
  EXPECT_EQ(Walk(context).statuses, (std::vector<std::uint32_t>{STAT_FAILED, STAT_FAILED, STAT_OK}));
  ArchClose(&context);
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(SetupUnpack, HundredMegabytesOfZerosTripTheRatioGuard) {
  const std::string zeros(100u << 20, '\0');
  const std::string deflated = nsistest::Deflate(zeros);
  // As a member: the limit status, an empty member, and the walk goes on.
  const std::string installer =
      Synthetic({{nsistest::Deflate("header"), true}, {deflated, true}, {nsistest::Deflate("after"), true}});
  ArchContext context{};
  ASSERT_EQ(ArchOpenBuffer(&context, installer.data(), static_cast<std::uint32_t>(installer.size()), 0), STAT_OK);
  std::string buffer(16, '\0');
  ArchCount stored{};
  EXPECT_EQ(ArchReadMemberToBuffer(&context, buffer.data(), 16, 0, &stored), STAT_OK);
  EXPECT_EQ(context.currentSize, 0u);
  for (const auto& entry : std::filesystem::directory_iterator(HostPath("C:\\Temp")))
    EXPECT_EQ(entry.file_size(), 0u) << "a partial member stays on disk";
  EXPECT_EQ(ArchReadMemberToBuffer(&context, buffer.data(), 16, 0, &stored), STAT_FATAL_LIMIT);
  EXPECT_TRUE(RSLT_IS_FATAL(STAT_FATAL_LIMIT));
  EXPECT_EQ(ArchReadMemberToBuffer(&context, buffer.data(), 16, 0, &stored), STAT_OK);
  EXPECT_EQ(buffer.substr(0, CountValue(stored)), "after");
  ArchClose(&context);

  // As a solid stream: the open reports the limit and leaves no temp file.
  const std::string solid = nsistest::SyntheticSolid(nsistest::Deflate(nsistest::BlockSequence({"header", zeros})));
  EXPECT_EQ(ArchOpenBuffer(&context, solid.data(), static_cast<std::uint32_t>(solid.size()), 0), STAT_FATAL_LIMIT);
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(SetupUnpack, MemberAndInstallerCapsStopExtraction) {
  const std::string stored(3000, 's');
  const std::string packed = nsistest::Lzma(std::string(3000, 'p'));
  const std::string installer = Synthetic({{"head", false}, {stored, false}, {packed, true}, {"small", false}});
  struct Case {
    const char* name;
    setupunpack::InstallerCaps caps;
    std::vector<std::uint32_t> statuses;
  } cases[] = {
      {"member cap", {2000, 1u << 30, 1u << 30, 250, 1u << 20}, {STAT_OK, STAT_FATAL_LIMIT, STAT_FATAL_LIMIT, STAT_OK}},
      {"installer cap", {1u << 30, 3100, 1u << 30, 250, 1u << 20}, {STAT_OK, STAT_OK, STAT_FATAL_LIMIT, STAT_OK}},
      {"ratio", {1u << 30, 1u << 30, 1u << 30, 2, 100}, {STAT_OK, STAT_OK, STAT_FATAL_LIMIT, STAT_OK}},
  };
  for (const Case& c : cases) {
    cMemoryStream input(const_cast<char*>(installer.data()), installer.size(), 0);
    ASSERT_EQ(input.open(FIO_MODE_READ, 0), STAT_OK);
    setupunpack::cNsisInstaller reader(input, c.caps);
    ASSERT_TRUE(reader.isValid()) << c.name;
    std::vector<std::uint32_t> statuses;
    for (std::uint32_t i = 0; i < reader.blockCount(); ++i) {
      statuses.push_back(reader.itemFailed() ? reader.itemStatus() : STAT_OK);
      reader.nextBlock();
    }
    EXPECT_EQ(statuses, c.statuses) << c.name;
  }
  // The input copy has its bound too.
  cMemoryStream input(const_cast<char*>(installer.data()), installer.size(), 0);
  ASSERT_EQ(input.open(FIO_MODE_READ, 0), STAT_OK);
  setupunpack::cNsisInstaller tooBig(input, {1u << 30, 1u << 30, 1000, 250, 1u << 20});
  EXPECT_FALSE(tooBig.isValid());
  EXPECT_EQ(tooBig.openStatus(), STAT_FATAL_LIMIT);
}

TEST_F(SetupUnpack, ArgumentsAndStubs) {
  EXPECT_EQ(ArchInit(nullptr), STAT_FAILED);
  ArchContext context{};
  EXPECT_EQ(ArchOpenFile(nullptr, u"C:\\x"), STAT_BAD_ARGUMENT);
  EXPECT_EQ(ArchOpenFile(&context, u"C:\\missing.exe"), STAT_FATAL_IO_OPEN);
  EXPECT_EQ(ArchOpenBuffer(&context, "x", 0, 0), STAT_FAILED);
  EXPECT_EQ(ArchOpenStream(&context, nullptr), STAT_BAD_ARGUMENT);
  const std::string notAnInstaller(0x5000, 'n');
  EXPECT_EQ(ArchOpenBuffer(&context, notAnInstaller.data(), 0x5000, 0), STAT_FAILED);
  EXPECT_EQ(ArchNextItem(&context), STAT_FAILED);
  EXPECT_EQ(ArchFindItemByPath(&context, u"x"), 0);
  EXPECT_EQ(ArchDoesMemberExist(&context, u"x"), 0u);
  EXPECT_EQ(ArchWriteMemberFromBuffer(&context, u"x", "x", 1, 0, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchWriteMemberFromFile(&context, u"x", u"y", 0, 0, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchRemoveMember(nullptr, nullptr, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchSetEncryptionKey(nullptr, nullptr, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchClose(&context), STAT_FAILED);
  EXPECT_TRUE(TempIsEmpty());
}

}  // namespace
