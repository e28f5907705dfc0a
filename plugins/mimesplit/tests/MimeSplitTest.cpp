// The mimesplit plug-in through its exports: messages made by python3's email module and
// uuencode, and hand-written ones for the bounds and the kit's corners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MailKit.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/ArchPlugin.h"
#include "plugins/frame/MemoryStream.h"
#include "plugins/testkit/ArchExports.h"

namespace {

using platform::Narrow;

struct Member {
  std::string name;
  std::string bytes;
  std::uint32_t status;
  bool operator==(const Member&) const = default;
};

class MimeSplit : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ArchInitInfo info{};
    ASSERT_EQ(ArchInit(&info), STAT_OK);
    EXPECT_EQ(info.formatId, FILETYPE_EMAIL);
  }
  void TearDown() override {
    ArchClose(&context_);
    MachineFixture::TearDown();
  }
  std::uint32_t Open(const std::string& bytes) {
    ArchClose(&context_);
    return ArchOpenBuffer(&context_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
  }
  // Walks by reading alone; the walk then ends with 13.
  std::vector<Member> Walk() {
    std::vector<Member> out;
    const std::uint32_t count = context_.itemCount;
    for (std::uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(context_.currentIndex, i);
      Member m{Narrow(context_.currentName), std::string(context_.currentSize, '\0'), 0};
      ArchCount stored{};
      m.status = ArchReadMemberToBuffer(&context_, m.bytes.data(), context_.currentSize, 0, &stored);
      m.bytes.resize(CountValue(stored));
      out.push_back(m);
    }
    EXPECT_EQ(ArchNextItem(&context_), STAT_FAILED);
    return out;
  }
  ArchContext context_{};
};

TEST_F(MimeSplit, MessagesGiveTheirLeafPartsDecoded) {
  const std::string exe = std::string("MZ\x90\0\x03", 5) + std::string(300, '\x7f') + "payload";
  const std::string inner = mailtest::Multipart("inner text\n", {{"inner.bin", "inner bytes\n"}});
  const std::string uu = mailtest::Uuencode("x.com", exe);
  ASSERT_FALSE(inner.empty());
  ASSERT_NE(uu.find("begin 644 x.com"), std::string::npos);
  struct Case {
    const char* name;
    std::string message;
    std::vector<Member> members;
  } cases[] = {
      {"no MIME field", "From: a@example.invalid\nSubject: plain\n\nthe body\n", {{"EmbeddedItem_0_", "the body\n", 0}}},
      {"base64 a.exe",
       mailtest::Multipart("hello\n", {{"a.exe", exe}}),
       {{"EmbeddedItem_0_", "hello\n", 0}, {"EmbeddedItem_1_a.exe", exe, 0}}},
      {"quoted-printable",
       mailtest::Multipart("hi\n", {{"q.txt", "caf\xc3\xa9 = 100%\n", "quoted-printable"}}),
       {{"EmbeddedItem_0_", "hi\n", 0}, {"EmbeddedItem_1_q.txt", "caf\xc3\xa9 = 100%\n", 0}}},
      {"rfc822 leaves in its place",
       mailtest::WithAttachedMessage(inner),
       {{"EmbeddedItem_0_", "before the message\n", 0},
        {"EmbeddedItem_1_", "inner text\n", 0},
        {"EmbeddedItem_2_inner.bin", "inner bytes\n", 0},
        {"EmbeddedItem_3_", "after the message\n", 0}}},
      {"uuencoded x.com",
       "Subject: uu\n\nsee the file:\n" + uu + "bye\n",
       {{"EmbeddedItem_0_", "see the file:\nbye\n", 0}, {"EmbeddedItem_1_x.com", exe, 0}}},
      {"uuencoded without end",
       "Subject: uu\n\ntext\nbegin 600 y.bin\n#86)C\n",
       {{"EmbeddedItem_0_", "text\n", 0}, {"EmbeddedItem_1_y.bin", "abc", 0}}},
      {"prefix line", "From clamav-milter\nSubject: s\n\nbody\n", {{"EmbeddedItem_0_", "body\n", 0}}},
      {"name from the description",
       "Subject: d\nContent-Type: text/plain\nContent-Description: notes\n\nn\n",
       {{"EmbeddedItem_0_notes", "n\n", 0}}},
      {"unknown transfer encoding",
       "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: x-odd\n\nodd\n"
       "--b\nContent-Type: text/plain\n\nfine\n--b--\n",
       {{"EmbeddedItem_0_", "", STAT_FAILED}, {"EmbeddedItem_1_", "fine", 0}}},
  };
  for (Case& c : cases) {
    ASSERT_FALSE(c.message.empty()) << c.name;
    ASSERT_EQ(Open(c.message), STAT_OK) << c.name;
    EXPECT_EQ(context_.isOpen, 1) << c.name;
    EXPECT_EQ(context_.itemCount, c.members.size()) << c.name;
    const std::vector<Member> got = Walk();
    ASSERT_EQ(got.size(), c.members.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.members[i].name) << c.name << " " << i;
      // Multipart writers may end a text part with a line break of their own.
      EXPECT_EQ(got[i].bytes.substr(0, c.members[i].bytes.size()), c.members[i].bytes) << c.name << " " << i;
      EXPECT_LE(got[i].bytes.size(), c.members[i].bytes.size() + 2) << c.name << " " << i;
      EXPECT_EQ(got[i].status, c.members[i].status) << c.name << " " << i;
    }
  }
}

TEST_F(MimeSplit, PartsLostToDamageAreOfferedAndReported) {
  const std::string head = "From: a@example.invalid\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";
  const std::string lost =
      "--c\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nbG9zdA==\n";
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::uint32_t> statuses;  // of the members in turn
    std::string lostText;                 // what the reported member offers
  } cases[] = {
      {"boundary that matches no delimiter", head + lost + "--c--\n", {STAT_FATAL_PARSE}, "bG9zdA=="},
      {"delimiter damaged",
       head + "--b\nContent-Type: text/plain\n\nhello\n" + lost + "--b--\n",
       {STAT_FATAL_PARSE},
       "bG9zdA=="},
      {"next message behind a damaged From line",
       head + "--b\nContent-Type: text/plain\n\nhello\n--b--\nFrxm x\nFrom: b@example.invalid\n\n" + lost,
       {STAT_OK, STAT_FATAL_PARSE},
       "bG9zdA=="},
      {"multipart header damaged",
       "From: a@example.invalid\nMIME-Version: 1.0\nContent-Typx: multipart/mixed; boundary=c\n\n" + lost + "--c--\n",
       {STAT_FATAL_PARSE},
       "bG9zdA=="},
      // Text outside the parts that holds no part, and a message file attached as it is.
      {"preamble and epilogue",
       head + "This is a message in parts.\n--b\nContent-Type: text/plain\n\nhi\n--b--\nbye\n",
       {STAT_OK},
       ""},
      {"message attached as it is",
       head + "--b\nContent-Type: application/octet-stream\n\n--c\nContent-Type: text/plain\n\nx\n--b--\n",
       {STAT_OK},
       ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Open(c.message), STAT_OK) << c.name;
    const std::vector<Member> got = Walk();
    std::vector<std::uint32_t> statuses;
    for (const Member& m : got) {
      statuses.push_back(m.status);
      if (m.status == STAT_FATAL_PARSE) {
        EXPECT_NE(m.bytes.find(c.lostText), std::string::npos) << c.name;
      }
    }
    EXPECT_EQ(statuses, c.statuses) << c.name;
  }
}

TEST_F(MimeSplit, APartAfterANulByteIsFound) {
  const std::string message =
      std::string(
          "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nbefore") +
      '\0' +
      "after\n--b\nContent-Type: application/octet-stream; name=late.bin\nContent-Transfer-Encoding: base64\n\nbGF0ZQ==\n"
      "--b--\n";
  ASSERT_EQ(message.find('\0'), message.find("before") + 6);
  ASSERT_EQ(Open(message), STAT_OK);
  const std::vector<Member> got = Walk();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "EmbeddedItem_1_late.bin");
  EXPECT_EQ(got[1].bytes, "late");
}

TEST_F(MimeSplit, MessagesAreTakenInUpToTheirBound) {
  const std::string head = "Subject: big\n\n";
  const std::string atBound = head + std::string(0x9FFFFF - head.size(), 'x');
  const std::string overBound = atBound + "x";
  WriteHostFile("C:\\at.eml", atBound);
  WriteHostFile("C:\\over.eml", overBound);
  WriteHostFile("C:\\empty.eml", "");
  EXPECT_EQ(ArchOpenFile(&context_, u"C:\\at.eml"), STAT_OK);
  EXPECT_EQ(context_.currentSize, 0x9FFFFF - head.size());
  EXPECT_EQ(ArchOpenFile(&context_, u"C:\\over.eml"), STAT_FATAL_NO_MEMORY);
  EXPECT_EQ(context_.isOpen, 0);
  EXPECT_EQ(ArchOpenFile(&context_, u"C:\\empty.eml"), STAT_FATAL_NO_MEMORY);
  EXPECT_EQ(ArchOpenFile(&context_, u"C:\\missing.eml"), STAT_FATAL_NO_MEMORY);
  EXPECT_EQ(Open(atBound), STAT_OK);
  EXPECT_EQ(Open(overBound), STAT_FATAL_NO_MEMORY);
  cMemoryStream stream(const_cast<char*>(overBound.data()), overBound.size(), 0);
  ASSERT_EQ(stream.open(FIO_MODE_READ, 0), STAT_OK);
  EXPECT_EQ(ArchOpenStream(&context_, &stream), STAT_FATAL_NO_MEMORY);
  // A stream is read whole from its start, wherever it stands.
  const std::string small = "Subject: s\n\nstream body\n";
  cMemoryStream fromStart(const_cast<char*>(small.data()), small.size(), 0);
  ASSERT_EQ(fromStart.open(FIO_MODE_READ, 0), STAT_OK);
  fromStart.seek(5, 0);
  ASSERT_EQ(ArchOpenStream(&context_, &fromStart), STAT_OK);
  EXPECT_EQ(Walk()[0].bytes, "stream body\n");
}

TEST_F(MimeSplit, NestingStopsAtItsBoundAndTheDeeperPartIsOfferedWhole) {
  std::string message = "MIME-Version: 1.0\n";
  const int levels = 40;
  for (int i = 0; i < levels; ++i)
    message +=
        "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) + "\n";
  message += "Content-Type: text/plain\n\ndeep text\n";
  for (int i = levels - 1; i >= 0; --i) message += "--b" + std::to_string(i) + "--\n";
  ASSERT_EQ(Open(message), STAT_OK);
  ASSERT_EQ(context_.itemCount, 1u);
  const std::vector<Member> got = Walk();
  EXPECT_EQ(got[0].status, STAT_FATAL_LIMIT);
  EXPECT_NE(got[0].bytes.find("deep text"), std::string::npos);
  EXPECT_NE(got[0].bytes.find("boundary=\"b39\""), std::string::npos);
}

TEST_F(MimeSplit, LookupAndReplaceWorkOnTheHeldMessage) {
  const std::string message = mailtest::Multipart("text\n", {{"a.exe", "old bytes"}, {"b.txt", "bee"}});
  ASSERT_EQ(Open(message), STAT_OK);
  const std::uint32_t size = context_.currentSize;
  EXPECT_EQ(ArchDoesMemberExist(&context_, u"EmbeddedItem_2_b.txt"), 1u);
  EXPECT_EQ(ArchDoesMemberExist(&context_, u"EmbeddedItem_2_B.txt"), 0u);
  EXPECT_EQ(context_.currentIndex, 0u);
  EXPECT_EQ(Narrow(context_.currentName), "EmbeddedItem_0_");
  EXPECT_EQ(ArchFindItemByPath(&context_, u"EmbeddedItem_1_a.exe"), 1);
  EXPECT_EQ(context_.currentIndex, 1u);
  EXPECT_EQ(context_.currentSize, size);  // name and size stay as they were
  EXPECT_EQ(ArchFindItemByPath(&context_, u"nothing"), 0);
  EXPECT_EQ(context_.currentIndex, 1u);

  ArchCount taken{};
  const std::string fresh = std::string("new\0bytes", 9);
  ASSERT_EQ(ArchWriteMemberFromBuffer(&context_, u"EmbeddedItem_1_a.exe", fresh.data(), 9, 0, &taken), STAT_OK);
  EXPECT_EQ(CountValue(taken), 9u);
  WriteHostFile("C:\\source", "from a file");
  ASSERT_EQ(ArchWriteMemberFromFile(&context_, u"EmbeddedItem_2_b.txt", u"C:\\source", 0, 0, &taken), STAT_OK);
  EXPECT_EQ(ArchWriteMemberFromBuffer(&context_, u"EmbeddedItem_9_", "x", 1, 0, &taken), STAT_FAILED);
  EXPECT_EQ(ArchWriteMemberFromBuffer(&context_, u"EmbeddedItem_0_", "x", 0, 0, &taken), STAT_FAILED);
  WriteHostFile("C:\\empty", "");
  EXPECT_EQ(ArchWriteMemberFromFile(&context_, u"EmbeddedItem_0_", u"C:\\empty", 0, 0, &taken), STAT_FAILED);
  // The replaced parts became plain attachments: their disposition lost its file name.
  EXPECT_EQ(ArchDoesMemberExist(&context_, u"EmbeddedItem_1_a.exe"), 0u);
  ASSERT_EQ(ArchFindItemByPath(&context_, u"EmbeddedItem_1_"), 1);
  std::string buffer(64, '\0');
  ArchCount stored{};
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, buffer.data(), 64, 0, &stored), STAT_OK);
  EXPECT_EQ(buffer.substr(0, CountValue(stored)), fresh);
  EXPECT_EQ(context_.currentSize, 11u);  // reading moved on to the replaced b.txt
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, buffer.data(), 64, 0, &stored), STAT_OK);
  EXPECT_EQ(buffer.substr(0, CountValue(stored)), "from a file");

  // Both members of a uuencoded message can be replaced too.
  ASSERT_EQ(Open("Subject: uu\n\ntext\n" + mailtest::Uuencode("x.com", "XYZ")), STAT_OK);
  ASSERT_EQ(ArchWriteMemberFromBuffer(&context_, u"EmbeddedItem_1_x.com", "changed", 7, 0, &taken), STAT_OK);
  ASSERT_EQ(ArchWriteMemberFromBuffer(&context_, u"EmbeddedItem_0_", "text 2", 6, 0, &taken), STAT_OK);
  ASSERT_EQ(ArchFindItemByPath(&context_, u"EmbeddedItem_0_"), 1);
  for (const char* expected : {"text 2", "changed"}) {
    EXPECT_EQ(ArchReadMemberToBuffer(&context_, buffer.data(), 64, 0, &stored), STAT_OK);
    EXPECT_EQ(buffer.substr(0, CountValue(stored)), expected);
  }
}

TEST_F(MimeSplit, MembersToFilesAndArguments) {
  const std::string message = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                              "--b\nContent-Type: text/plain\n\n\n--b\nContent-Type: text/plain\n\nsecond\n--b--\n";
  ASSERT_EQ(Open(message), STAT_OK);
  EXPECT_EQ(context_.currentSize, 0u);
  ArchCount written{};
  // An empty member makes an empty file and counts as whole.
  EXPECT_EQ(ArchReadMemberToFile(&context_, u"C:\\m0", 0, 0, &written), STAT_OK);
  EXPECT_TRUE(HostFileExists("C:\\m0"));
  EXPECT_EQ(ReadHostFile("C:\\m0"), "");
  EXPECT_EQ(ArchReadMemberToFile(&context_, u"C:\\no\\such\\folder\\m1", 0, 0, &written), STAT_FAILED);
  EXPECT_EQ(context_.currentIndex, 2u);  // moved on all the same

  // A buffer too small fails the member and moves on.
  ASSERT_EQ(Open(mailtest::Multipart("0123456789\n", {{"a", "abc"}})), STAT_OK);
  char small[4];
  ArchCount stored{};
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, small, 4, 0, &stored), STAT_FAILED);
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, small, 4, 0, &stored), STAT_OK);
  EXPECT_EQ(std::string(small, CountValue(stored)), "abc");

  EXPECT_EQ(ArchClose(&context_), STAT_OK);
  EXPECT_EQ(ArchClose(&context_), STAT_FAILED);
  EXPECT_EQ(ArchOpenBuffer(&context_, nullptr, 5, 0), STAT_FATAL_BAD_ARGUMENT);
  EXPECT_EQ(ArchOpenBuffer(&context_, "x", 0, 0), STAT_FATAL_BAD_ARGUMENT);
  EXPECT_EQ(ArchOpenFile(&context_, nullptr), STAT_FATAL_BAD_ARGUMENT);
  EXPECT_EQ(ArchNextItem(&context_), STAT_FAILED);
  EXPECT_EQ(ArchFindItemByPath(&context_, u"EmbeddedItem_0_"), 0);
  EXPECT_EQ(ArchWriteMemberFromBuffer(&context_, u"EmbeddedItem_0_", "x", 1, 0, nullptr), STAT_FAILED);
  EXPECT_EQ(ArchRemoveMember(nullptr, nullptr, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchSetEncryptionKey(nullptr, nullptr, nullptr), STAT_NOT_SUPPORTED);
  EXPECT_EQ(ArchInit(nullptr), STAT_OK);
}

}  // namespace
