// pkgstreams through its exports over the core's storage: packages built by msibuild,
// and libgsf-written files for what msibuild cannot make (a signature, other class ids).
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <fstream>

#include "CompoundKit.h"
#include "HostStorage.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/ArchPlugin.h"

extern "C" {
// With C linkage the linker matches these by name alone, so a parameter list that differs from the
// definition would still link and then misbehave at run time.
std::uint32_t ArchInit(ArchInitInfo*);
std::uint32_t ArchOpenBuffer(ArchContext*, IArchHostStorage*);
std::uint32_t ArchNextItem(ArchContext*);
std::uint8_t ArchFindItemByPath(ArchContext*, const char16_t*);
std::uint32_t ArchDoesMemberExist(ArchContext*, const char16_t*);
std::uint32_t ArchReadMemberToBuffer(ArchContext*, void*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchReadMemberToFile(ArchContext*, const char16_t*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchClose(ArchContext*);
}

namespace {

// The class id as its bytes lie in the file: the leading fields are little-endian, so 000C1084
// appears as 84100c00.
const char kPackageClass[] = "84100c0000000000c000000000000046";

std::string Name(const ArchContext& c) {
  return c.currentName == nullptr ? "<null>" : platform::Utf16ToUtf8(std::u16string_view(c.currentName));
}

// The i >> 9 term shifts the pattern by one every 512 bytes: byte 0 is 0, byte 512 is 1. Without
// it all 512-byte blocks would be equal, and a reader that repeated or swapped sectors would go
// unnoticed.
std::string Payload(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + (i >> 9));
  return s;
}

class Pkgstreams : public MachineFixture {
 protected:
  void SetUp() override {
    std::string out;
    // The skip returns before the base SetUp has run, so root_ is still empty. TearDown runs even
    // then, which is why it tests root_ first.
    if (!lurca::testkit::CompoundToolsAvailable() || !lurca::testkit::RunCommand("command -v msibuild", out))
      GTEST_SKIP() << "msibuild, python3-gi or gir1.2-gsf-1 missing";
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ArchInitInfo info{};
    ArchInit(&info);
    EXPECT_EQ(info.formatId, FILETYPE_MSI);
    EXPECT_EQ(info.word2, 1u);
  }
  void TearDown() override {
    if (context_.parser != nullptr) {
      EXPECT_EQ(ArchClose(&context_), STAT_OK);
    }
    if (!root_.empty()) MachineFixture::TearDown();
  }
  // A package with summary information, msibuild's tables and two added streams.
  std::string Msi() {
    // The payload is above the compound format's 4096-byte cutoff and so lies in ordinary sectors
    // chained through the FAT, while the small file goes to the mini stream. The broken-chain test
    // depends on this.
    const std::string msi = HostPath("C:\\p.msi");
    WriteHostFile("C:\\payload.bin", Payload(10000));
    WriteHostFile("C:\\small.txt", "small one");
    std::string out;
    const std::string q = "cd '" + HostPath("C:\\") + "' && msibuild p.msi";
    EXPECT_TRUE(lurca::testkit::RunCommand(q + " -s Test Someone 'Intel;1033' '{12345678-1234-1234-1234-123456789012}'",
                                           out));
    EXPECT_TRUE(lurca::testkit::RunCommand(q + " -a Binary.payload payload.bin", out));
    EXPECT_TRUE(lurca::testkit::RunCommand(q + " -a small.txt small.txt", out));
    return ReadHostFile("C:\\p.msi");
  }
  // Overwrites context_ without closing it, so a test that opens twice must call ArchClose in
  // between.
  std::uint32_t Open(const std::string& bytes) {
    EXPECT_TRUE(storage_.Open({bytes.begin(), bytes.end()})) << storage_.error();
    context_ = ArchContext{};
    return ArchOpenBuffer(&context_, &storage_);
  }
  lurca::cfb::HostStorage storage_;
  ArchContext context_{};
};

TEST_F(Pkgstreams, AddedStreamsAreTheMembersWithDecodedNames) {
  ASSERT_EQ(Open(Msi()), STAT_OK);
  EXPECT_EQ(context_.isOpen, 1);
  EXPECT_EQ(context_.hasSignature, 0);
  EXPECT_EQ(context_.itemCount, 2u);
  std::vector<std::pair<std::string, std::string>> members;
  // Opening already stands on the first member, so the body runs before the first ArchNextItem.
  do {
    std::string buf(context_.currentSize, '\0');
    ArchCount n{};
    EXPECT_EQ(ArchReadMemberToBuffer(&context_, buf.data(), context_.currentSize, 0, &n), STAT_OK);
    members.emplace_back(Name(context_), buf.substr(0, CountValue(n)));
  } while (ArchNextItem(&context_) == STAT_OK);
  // Sorted so that the test does not depend on the order in which the storage lists its streams.
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{{"/Binary.payload", Payload(10000)},
                                                                       {"/small.txt", "small one"}}));
  // Names written back: the decoded paths now find their streams.
  EXPECT_EQ(ArchDoesMemberExist(&context_, u"/small.txt"), 1u);
  EXPECT_EQ(ArchFindItemByPath(&context_, u"/Binary.payload"), 1);
  EXPECT_EQ(Name(context_), "/Binary.payload");
  EXPECT_EQ(context_.currentSize, 10000u);
  EXPECT_EQ(ArchFindItemByPath(&context_, u"/missing"), 0);
  EXPECT_EQ(ArchDoesMemberExist(&context_, u"/SummaryInformation"), 0u);
}

TEST_F(Pkgstreams, AStreamWhoseChainIsBrokenIsAMemberWhoseReadsFail) {
  std::string msi = Msi();
  // The FAT link after the payload's first sector marked free.
  lurca::cfb::CompoundFile file;
  ASSERT_TRUE(file.Open({msi.begin(), msi.end()}));
  std::uint32_t start = 0xFFFFFFFFu;
  for (const lurca::cfb::DirEntry& e : file.entries())
    if (e.type == lurca::cfb::kStream && e.size == 10000) start = e.start;
  // The header lists the first 109 FAT sectors, and one of 512 bytes holds 128 links. The bound
  // keeps the link's FAT sector in that list, and also fails when no stream matched and start is
  // still 0xFFFFFFFF.
  ASSERT_LT(start, 109u * 128u);
  const std::size_t sector = std::size_t{1} << static_cast<std::uint8_t>(msi[30]);
  std::uint32_t fatSector = 0;
  // Header byte 30 is the sector size as a power of two, and the FAT sector list begins at byte
  // 76. With 512-byte sectors, start 200 uses list entry 200 / 128 = 1, at byte 80.
  std::memcpy(&fatSector, msi.data() + 76 + 4 * (start / (sector / 4)), 4);
  const std::uint32_t freed = 0xFFFFFFFFu;
  // The header takes the place of one sector, hence the + 1. For start 200 the link is number 200
  // % 128 = 72, 288 bytes into its FAT sector.
  std::memcpy(msi.data() + (fatSector + 1) * sector + 4 * (start % (sector / 4)), &freed, 4);
  ASSERT_EQ(Open(msi), STAT_OK);
  EXPECT_EQ(context_.itemCount, 2u);
  std::vector<std::pair<std::string, std::uint32_t>> members;
  do {
    std::string buf(std::max<std::uint32_t>(context_.currentSize, 1), '\0');
    ArchCount n{};
    const std::uint32_t status = ArchReadMemberToBuffer(&context_, buf.data(), context_.currentSize, 0, &n);
    members.emplace_back(Name(context_), status);
    if (Name(context_) == "/Binary.payload") {
      // A broken chain yields no bytes at all, not even those of the intact first sector.
      EXPECT_EQ(CountValue(n), 0u);
      EXPECT_EQ(ArchReadMemberToFile(&context_, u"C:\\out.bin", 10000, 0, &n), STAT_FATAL_DECODE);
    }
  } while (ArchNextItem(&context_) == STAT_OK);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::pair<std::string, std::uint32_t>>{{"/Binary.payload", STAT_FATAL_DECODE},
                                                                         {"/small.txt", STAT_OK}}));
}

TEST_F(Pkgstreams, ReadsContinueWhereTheyStoppedAndSayWhenCut) {
  ASSERT_EQ(Open(Msi()), STAT_OK);
  while (Name(context_) != "/Binary.payload") ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
  std::string a(5000, '\0'), b(5000, '\0');
  ArchCount n{};
  // The second read delivers the last byte and still reports a partial read; only the third, which
  // finds nothing left, returns STAT_OK. Asking for the full size at once, as the first test does,
  // gives STAT_OK straight away.
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, a.data(), 5000, 0, &n), STAT_PARTIAL_READ);
  EXPECT_EQ(CountValue(n), 5000u);
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, b.data(), 5000, 0, &n), STAT_PARTIAL_READ);
  EXPECT_EQ(a + b, Payload(10000));
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, a.data(), 5000, 0, &n), STAT_OK);
  EXPECT_EQ(CountValue(n), 0u);
}

TEST_F(Pkgstreams, FileReadsCopyUpToTheSize) {
  const std::string msi = Msi();
  struct Case {
    std::uint32_t size;
    std::uint32_t status;
    std::size_t written;
  } cases[] = {
      {0, STAT_PARTIAL_READ, 0}, {4097, STAT_PARTIAL_READ, 4097}, {10000, STAT_OK, 10000}, {1 << 20, STAT_OK, 10000}};
  for (const Case& c : cases) {
    // Opened anew for each case, so that no read starts from a position the previous one left.
    ASSERT_EQ(Open(msi), STAT_OK);
    while (Name(context_) != "/Binary.payload") ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
    ArchCount n{};
    EXPECT_EQ(ArchReadMemberToFile(&context_, u"C:\\out.bin", c.size, 0, &n), c.status) << c.size;
    EXPECT_EQ(CountValue(n), c.written);
    // The same output file serves all cases, so this also shows that a later read replaces the
    // earlier content and does not append to it.
    EXPECT_EQ(ReadHostFile("C:\\out.bin"), Payload(10000).substr(0, c.written));
    ArchClose(&context_);
  }
}

// The signature's name is split into two literals because D is a hex digit and would be read as
// part of the \x05 escape. The S of SummaryInformation is not, so that name stays whole.
TEST_F(Pkgstreams, SignaturesAndClassIds) {
  // A signature stream alone: signed, no member.
  const std::string signedOnly = lurca::testkit::WriteCompound(HostPath("C:\\s.msi"),
                                                               {{"\x05"
                                                                 "DigitalSignature",
                                                                 "sig"},
                                                                {"\x05SummaryInformation", "sum"}},
                                                               kPackageClass);
  ASSERT_EQ(Open(signedOnly), STAT_OK);
  EXPECT_EQ(context_.hasSignature, 1);
  EXPECT_EQ(context_.itemCount, 0u);
  EXPECT_EQ(context_.isEmpty, 1);
  EXPECT_EQ(ArchNextItem(&context_), STAT_NO_MORE_ITEMS);
  ArchClose(&context_);
  // A patch's class id is accepted; a document's is not.
  const std::string patch =
      lurca::testkit::WriteCompound(HostPath("C:\\p.msp"), {{"plain", "x"}}, "86100c0000000000c000000000000046");
  ASSERT_EQ(Open(patch), STAT_OK);
  EXPECT_EQ(Name(context_), "/plain");
  ArchClose(&context_);
  const std::string doc =
      lurca::testkit::WriteCompound(HostPath("C:\\d.doc"), {{"WordDocument", "x"}}, "0609020000000000c000000000000046");
  // A refused open leaves parser null, so there is nothing to close here and TearDown skips
  // ArchClose.
  EXPECT_EQ(Open(doc), STAT_FATAL_PARSE);
  EXPECT_EQ(context_.isOpen, 0);
  EXPECT_EQ(context_.parser, nullptr);
}

}  // namespace
