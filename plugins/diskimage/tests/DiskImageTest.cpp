// The diskimage plug-in through its exports: images from the test writer, cross-read by
// an independent reader where one is installed, and hostile images that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TeledWriter.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/ArchPlugin.h"
#include "plugins/frame/MemoryStream.h"

extern "C" {
std::uint32_t ArchInit(ArchInitInfo*);
std::uint32_t ArchOpenFile(ArchContext*, const char16_t*);
std::uint32_t ArchOpenBuffer(ArchContext*, const void*, std::uint32_t, std::uint32_t);
std::uint32_t ArchOpenStream(ArchContext*, cAbstractStream*);
std::uint32_t ArchNextItem(ArchContext*);
std::uint8_t ArchFindItemByPath(ArchContext*, const char16_t*);
std::uint32_t ArchDoesMemberExist(ArchContext*, const char16_t*);
std::uint32_t ArchReadMemberToBuffer(ArchContext*, void*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchReadMemberToFile(ArchContext*, const char16_t*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchWriteMemberFromBuffer(ArchContext*, const char16_t*, const void*, std::uint32_t, std::uint32_t,
                                        ArchCount*);
std::uint32_t ArchWriteMemberFromFile(ArchContext*, const char16_t*, const char16_t*, std::uint32_t, std::uint32_t,
                                      ArchCount*);
std::uint32_t ArchRemoveMember(ArchContext*, const void*, const void*);
std::uint32_t ArchSetEncryptionKey(ArchContext*, const void*, const void*);
std::uint32_t ArchClose(ArchContext*);
}

namespace {

using teledtest::Image;
using teledtest::Sector;

// A boot sector with structure: a run, a repeated pair, and literal bytes.
std::string BootBytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(i < 64 ? 0xEB : (i < 200 ? (i % 2 ? 0x55 : 0xAA) : i * 7));
  return s;
}

Image OneSector(std::uint8_t encoding, const std::string& signature = "TD", std::uint8_t sizeCode = 2) {
  Image image;
  image.signature = signature;
  image.sectors.push_back(Sector{1, sizeCode, encoding, BootBytes(128u << std::min<int>(sizeCode, 6))});
  image.sectors.push_back(Sector{2, sizeCode, 0, std::string(128u << std::min<int>(sizeCode, 6), 'x')});
  return image;
}

struct Opened {
  ArchContext context{};
  std::uint32_t status = 0;
  std::string member;
};

Opened OpenBuffer(const std::string& bytes) {
  Opened o;
  o.status = ArchOpenBuffer(&o.context, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
  if (o.status == STAT_OK) {
    std::string buffer(4096, '\0');
    ArchCount stored{};
    EXPECT_EQ(ArchReadMemberToBuffer(&o.context, buffer.data(), 4096, 0, &stored), STAT_OK);
    o.member = buffer.substr(0, CountValue(stored));
  }
  return o;
}

TEST(DiskImage, EncodingsAndCompressionYieldTheBootSector) {
  struct Case {
    std::uint8_t encoding;
    const char* signature;
    const char* comment;
  } cases[] = {{0, "TD", ""},          {1, "TD", ""}, {2, "TD", ""},
               {2, "TD", "a comment"}, {0, "td", ""}, {2, "td", "compressed with a comment"},
               {1, "tD", ""}};
  for (const Case& c : cases) {
    Image image = OneSector(c.encoding, c.signature);
    image.comment = c.comment;
    Opened o = OpenBuffer(teledtest::Write(image));
    ASSERT_EQ(o.status, STAT_OK) << int(c.encoding) << c.signature;
    EXPECT_EQ(o.member, BootBytes(512)) << int(c.encoding) << c.signature;
    EXPECT_EQ(o.context.itemCount, 1u);
    EXPECT_EQ(o.context.currentSize, 512u);
    EXPECT_EQ(std::u16string(o.context.currentName), u"MBR");
    EXPECT_EQ(o.context.currentIndex, 1u);
    EXPECT_EQ(o.context.isOpen, 1);
    EXPECT_EQ(ArchClose(&o.context), STAT_OK);
    EXPECT_EQ(o.context.currentName, nullptr);
  }
}

TEST(DiskImage, SizeCodesAboveThreeKeep1024Bytes) {
  for (std::uint8_t code : {4, 6, 200}) {
    Image image = OneSector(0, "TD", 3);
    image.sectors[0].sizeCode = code;
    Opened o = OpenBuffer(teledtest::Write(image));
    ASSERT_EQ(o.status, STAT_OK);
    EXPECT_EQ(o.context.currentSize, 1024u);
    EXPECT_EQ(o.member, BootBytes(1024));
    ArchClose(&o.context);
  }
}

TEST(DiskImage, RefusesWhatIsNotABootSectorImage) {
  auto secondFirst = OneSector(0);
  std::swap(secondFirst.sectors[0], secondFirst.sectors[1]);
  auto volume = OneSector(0);
  volume.volume = 1;
  // Advanced-compression data behind a header that does not say so is read plain.
  std::string misnamed = teledtest::Write(OneSector(0, "td"));
  misnamed[0] = 'T';
  std::string truncated = teledtest::Write(OneSector(0));
  truncated.resize(12 + 4 + 6 + 3 + 100);
  const std::string cases[] = {teledtest::Write(secondFirst), teledtest::Write(volume), misnamed, truncated, "TD",
                               "MZ not an image at all",      std::string(12, '\0')};
  for (const std::string& bytes : cases) {
    ArchContext context{};
    EXPECT_EQ(ArchOpenBuffer(&context, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0),
              STAT_NOT_THIS_FORMAT);
    EXPECT_EQ(context.isOpen, 0);
    EXPECT_EQ(context.reader, nullptr);
  }
}

TEST(DiskImage, HostileRunsStayInsideTheSectorAndTheInput) {
  struct Case {
    std::uint8_t encoding;
    std::string block;
  } cases[] = {
      {1, std::string("\x00\x00\xAB\xCD", 4)},                  // count 0 forever
      {1, std::string("\xFF\xFF\xAB\xCD", 4)},                  // one pair overfills the sector
      {2, std::string("\x0F\xFF", 2) + std::string(100, 'p')},  // 2^15-byte pattern, 100 bytes left
      {2, std::string("\x00\xFF", 2) + "short"},                // literal run past the block
      {2, std::string("\x02\xFF", 2) + "abcd"},                 // 4-byte pattern 255 times: 1020 > 512
      {7, "anything"},                                          // unknown encoding: accepted, empty
  };
  for (const Case& c : cases) {
    Image image = OneSector(c.encoding);
    image.rawBlock = true;
    image.block = c.block;
    Opened o = OpenBuffer(teledtest::Write(image));
    EXPECT_EQ(o.status, STAT_OK);
    EXPECT_EQ(o.member.size(), 512u);
    ArchClose(&o.context);
  }
}

TEST(DiskImage, ShortBuffersAndTheOtherExports) {
  const std::string bytes = teledtest::Write(OneSector(0));
  ArchContext context{};
  ASSERT_EQ(ArchOpenBuffer(&context, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0), STAT_OK);
  EXPECT_EQ(ArchNextItem(&context), 0xFFFFFFFFu);  // before the only member was read
  char buffer[100];
  ArchCount stored{};
  EXPECT_EQ(ArchReadMemberToBuffer(&context, buffer, 100, 0, &stored), STAT_PARTIAL_READ);
  EXPECT_EQ(CountValue(stored), 100u);
  EXPECT_EQ(std::string(buffer, 100), BootBytes(512).substr(0, 100));
  EXPECT_EQ(ArchReadMemberToBuffer(&context, nullptr, 100, 0, &stored), STAT_FATAL_BAD_ARGUMENT);
  EXPECT_EQ(ArchFindItemByPath(&context, u"MBR"), 0);
  EXPECT_EQ(ArchDoesMemberExist(&context, u"MBR"), 0u);
  // Every stub answers 34, whatever it is given.
  EXPECT_EQ(ArchWriteMemberFromBuffer(nullptr, nullptr, nullptr, 0, 0, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchWriteMemberFromBuffer(&context, u"MBR", buffer, 100, 0, &stored), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchWriteMemberFromFile(nullptr, nullptr, nullptr, 0, 0, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchRemoveMember(nullptr, nullptr, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchRemoveMember(&context, u"MBR", buffer), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchSetEncryptionKey(nullptr, nullptr, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchClose(&context), STAT_OK);
  EXPECT_EQ(ArchClose(&context), STAT_OK);
  EXPECT_EQ(ArchReadMemberToBuffer(&context, buffer, 100, 0, &stored), STAT_FATAL_BAD_ARGUMENT);
  ArchInitInfo info{0, 0, 7};
  EXPECT_EQ(ArchInit(&info), STAT_OK);
  EXPECT_EQ(info.word0, 1u);
  EXPECT_EQ(info.formatId, 1637u);
  EXPECT_EQ(info.word2, 1u);
  EXPECT_EQ(ArchInit(nullptr), STAT_OK);
  EXPECT_EQ(ArchOpenBuffer(nullptr, bytes.data(), 10, 0), STAT_BAD_ARGUMENT);
  EXPECT_EQ(ArchOpenFile(&context, nullptr), STAT_FATAL_BAD_ARGUMENT);
  EXPECT_EQ(ArchOpenStream(&context, nullptr), STAT_FATAL_BAD_ARGUMENT);
}

class DiskImageFiles : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // The plug-in reads the machine from the setting, as the core that loads it does.
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ArchInit(nullptr);
  }
};

TEST_F(DiskImageFiles, OpensFilesAndStreamsAndWritesTheMemberOut) {
  const std::string bytes = teledtest::Write(OneSector(2, "td"));
  WriteHostFile("C:\\disk.td0", bytes);
  ArchContext context{};
  ASSERT_EQ(ArchOpenFile(&context, u"C:\\disk.td0"), STAT_OK);
  ArchCount written{};
  EXPECT_EQ(ArchReadMemberToFile(&context, u"C:\\mbr.bin", 0, 0, &written), STAT_OK);
  EXPECT_EQ(CountValue(written), 512u);
  EXPECT_EQ(ReadHostFile("C:\\mbr.bin"), BootBytes(512));
  ArchClose(&context);
  EXPECT_NE(ArchOpenFile(&context, u"C:\\missing.td0"), STAT_OK);

  // A stream is read from its position on.
  std::string prefixed = "junk" + bytes;
  cMemoryStream stream(prefixed.data(), prefixed.size(), 0);
  stream.seek(4, 0);
  ASSERT_EQ(ArchOpenStream(&context, &stream), STAT_OK);
  EXPECT_EQ(context.currentSize, 512u);
  ArchClose(&context);
}

// The images of the writer are real Teledisk images: an independent reader agrees.
TEST_F(DiskImageFiles, AnIndependentReaderReadsTheSameSector) {
  if (std::system("command -v dsktrans >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "dsktrans (libdsk-utils) is not installed";
  for (const char* signature : {"TD", "td"}) {
    for (std::uint8_t encoding : {0, 1, 2}) {
      const std::string bytes = teledtest::Write(OneSector(encoding, signature));
      WriteHostFile("C:\\x.td0", bytes);
      const std::string in = HostPath("C:\\x.td0");
      const std::string out = HostPath("C:\\x.raw");
      // A one-track image: the reader copies track 0 and then misses the others, so only
      // its output counts, not its exit status.
      const std::string command =
          "dsktrans -itype tele '" + in + "' -otype raw '" + out + "' -format ibm160 >/dev/null 2>&1";
      (void)std::system(command.c_str());
      const std::string raw = ReadHostFile("C:\\x.raw");
      ASSERT_GE(raw.size(), 512u);
      EXPECT_EQ(raw.substr(0, 512), BootBytes(512)) << signature << int(encoding);
      Opened o = OpenBuffer(bytes);
      EXPECT_EQ(o.member, raw.substr(0, 512));
      ArchClose(&o.context);
    }
  }
}

}  // namespace
