// docsplit through its exports over the core's storage of libgsf-written documents: the
// kinds it tells apart, the objects it finds, Outlook members and their bodies.
#include <gtest/gtest.h>

#include <filesystem>

#include "CompoundKit.h"
#include "HostStorage.h"
#include "RtfCompressor.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"
#include "plugins/docsplit/Splitter.h"

extern "C" {
// The exports are declared by hand. C linkage does not encode parameter types, so a declaration
// that no longer matches its definition would still link and then pass wrong arguments.
std::uint32_t ArchInit(ArchInitInfo*);
std::uint32_t ArchOpenBuffer(ArchContext*, IArchHostStorage*);
std::uint32_t ArchNextItem(ArchContext*);
std::uint8_t ArchFindItemByPath(ArchContext*, const char16_t*);
std::uint32_t ArchReadMemberToBuffer(ArchContext*, void*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchReadMemberToFile(ArchContext*, const char16_t*, std::uint32_t, std::uint32_t, ArchCount*);
std::uint32_t ArchClose(ArchContext*);
}

namespace {

using lurca::testkit::CompoundItem;

// An OLE1 package stream: label, source path, the type word (X = 3 in its third byte),
// the temporary path and the data.
std::string Ole10(const std::string& label, const std::string& data, const std::string& source = "C:\\src\\x",
                  const std::string& temp = "C:\\tmp\\x") {
  // Writes a 32-bit value with its lowest byte first, whatever the byte order of the machine.
  auto word = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // The length 2 keeps the zero byte of the leading pair, which a plain literal would drop. The
  // length of the temporary path counts its terminating zero, while the length of the data is
  // exact.
  std::string body = std::string("\x02\x00", 2) + label + '\0' + source + '\0' + word(0x00030000) +
                     word(static_cast<std::uint32_t>(temp.size() + 1)) + temp + '\0' + word(data.size()) + data;
  // The leading size counts what follows it and not its own four bytes.
  return word(static_cast<std::uint32_t>(body.size())) + body;
}

// Gives the raw bytes of the string in the machine's byte order and without a terminating zero.
std::string Utf16(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

std::string Name(const ArchContext& c) {
  return c.currentName == nullptr ? "<null>" : platform::Utf16ToUtf8(std::u16string_view(c.currentName));
}

// Each test writes a compound document, opens it in storage_ and drives the exports through
// context_. The plug-in works on storage_ for as long as the context is open; TearDown closes the
// context while both members still exist.
class Docsplit : public MachineFixture {
 protected:
  void SetUp() override {
    // The skip returns before the base fixture is set up. GoogleTest still calls TearDown then,
    // which is why that checks root_ before tearing the base down.
    if (!lurca::testkit::CompoundToolsAvailable()) GTEST_SKIP() << "python3-gi or gir1.2-gsf-1 missing";
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ArchInitInfo info{};
    ArchInit(&info);
    EXPECT_EQ(info.formatId, FILETYPE_OLE_ARCHIVE);
  }
  void TearDown() override {
    // A context still open at the end of a test is closed here, and the close itself must succeed.
    if (context_.parser != nullptr) {
      EXPECT_EQ(ArchClose(&context_), STAT_OK);
    }
    if (!root_.empty()) MachineFixture::TearDown();
  }
  // Writes the document and opens it through the plug-in.
  std::uint32_t Open(const std::vector<CompoundItem>& items) {
    const std::string bytes = lurca::testkit::WriteCompound(HostPath("C:\\doc.bin"), items);
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(storage_.Open({bytes.begin(), bytes.end()})) << storage_.error();
    // The context is overwritten, not closed, so a test that opens several documents has to call
    // ArchClose before the next Open.
    context_ = ArchContext{};
    return ArchOpenBuffer(&context_, &storage_);
  }
  // Opening already stands on the first member, so its name is taken before the first
  // ArchNextItem. Afterwards the context is past its last member, so this works once per open.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    if (context_.itemCount == 0) return names;
    names.push_back(Name(context_));
    while (ArchNextItem(&context_) == STAT_OK) names.push_back(Name(context_));
    return names;
  }
  // The size is the most bytes to write. The count reported by the plug-in must match the length
  // of the file, on failed reads as well. A caller that expects a failure passes status to see it.
  std::string ReadFile(std::uint32_t size, std::uint32_t* status = nullptr) {
    ArchCount n{};
    const std::uint32_t s = ArchReadMemberToFile(&context_, u"C:\\out.bin", size, 0, &n);
    if (status != nullptr) *status = s;
    const std::string out = ReadHostFile("C:\\out.bin");
    EXPECT_EQ(CountValue(n), out.size());
    return out;
  }
  // The exports do not report the kind of document, so a second Splitter probes the same storage.
  std::uint32_t Type() {
    docsplit::Splitter s;
    s.storage = &storage_;
    return s.Probe();
  }
  lurca::cfb::HostStorage storage_;
  ArchContext context_{};
};

// Each case gives a document's streams, the kind Probe must see and the names of its members in
// order. Streams that hold no object, such as ObjInfo, CompObj or the VBA directory, must not be
// listed.
TEST_F(Docsplit, DocumentKindsAndTheirObjects) {
  // The two headers differ only in their third byte, which is what separates the kinds. A stream
  // of two bytes is too short to tell, so that document counts as plain OLE.
  const std::string word97("\xEC\xA5\xC1\x00", 4), word6("\xEC\xA5\x68\x00", 4);
  struct Case {
    const char* what;
    std::vector<CompoundItem> items;
    std::uint32_t type;
    std::vector<std::string> names;
  } cases[] = {
      {"Word 97",
       {{"WordDocument", word97 + std::string(600, 'w')},
        {"ObjectPool/_1/\x01Ole10Native", Ole10("one.exe", "first object")},
        {"ObjectPool/_2/\x03ObjInfo", "info"},
        {"ObjectPool/_3/\x01Ole10Native", Ole10("two.txt", std::string(5000, 't'))}},
       docsplit::FILETYPE_WORD,
       {"one.exe", "two.txt"}},
      {"Word 6",
       {{"WordDocument", word6}, {"ObjectPool/_1/\x01Ole10Native", Ole10("one.exe", "x")}},
       docsplit::FILETYPE_WORD6,
       {"one.exe"}},
      {"short Word stream", {{"WordDocument", "ab"}}, docsplit::FILETYPE_OLE, {}},
      {"Excel",
       {{"Workbook", "book"},
        {"MBD0001A2B3/\x01Ole10Native", Ole10("sheet.bin", "embedded")},
        {"_VBA_PROJECT_CUR/VBA/dir", "vba"},
        {"mbd0002/\x01Ole10Native", Ole10("lower.bin", "not an MBD storage, read all the same")}},
       docsplit::FILETYPE_EXCEL,
       {"sheet.bin", "lower.bin"}},
      {"Excel 5", {{"Book", "book"}}, docsplit::FILETYPE_EXCEL5, {}},
      {"PowerPoint", {{"PowerPoint Document", "slides"}}, docsplit::FILETYPE_POWERPOINT, {}},
      {"package",
       {{"ITEM000/\x01Ole10Native", Ole10("readme.txt", "read me")}},
       docsplit::FILETYPE_OLE_PACKAGE,
       {"readme.txt"}},
      {"plain", {{"Contents", "x"}}, docsplit::FILETYPE_OLE, {}},
      // Objects are read wherever the file holds them: at its root (as a document's zip
      // keeps one), and under a damaged name when the stream holds one.
      {"object at the root", {{"\x01Ole10Native", Ole10("root.exe", "x")}}, docsplit::FILETYPE_OLE, {"root.exe"}},
      {"object under a damaged name",
       {{"ITEM000/\x01Ole10Natxve", Ole10("renamed.exe", "x")}, {"ITEM000/\x01CompObj", "not an object"}},
       docsplit::FILETYPE_OLE,
       {"renamed.exe"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Open(c.items), STAT_OK) << c.what;
    EXPECT_EQ(Type(), c.type) << c.what;
    EXPECT_EQ(context_.itemCount, c.names.size()) << c.what;
    EXPECT_EQ(context_.isEmpty, c.names.empty() ? 1 : 0);
    EXPECT_EQ(context_.isOpen, 1);
    EXPECT_EQ(Names(), c.names) << c.what;
    // Asking again past the end keeps giving the same answer, and so does asking in a document
    // without members.
    EXPECT_EQ(ArchNextItem(&context_), STAT_NO_MORE_ITEMS);
    ArchClose(&context_);
  }
}

// Drives a Splitter by hand to see the data offset, which the exports do not show. The order
// matters: storage, then the type from Probe, then Collect, and only then Select.
TEST_F(Docsplit, APackageGivesItsLabelDataAndOffset) {
  const std::string source = "C:\\Users\\me\\readme.txt", temp = "C:\\Temp\\readme.txt";
  ASSERT_EQ(Open({{"ITEM000/\x01Ole10Native", Ole10("readme.txt", "the data", source, temp)}}), STAT_OK);
  docsplit::Splitter s;
  s.storage = &storage_;
  s.type = s.Probe();
  s.Collect();
  ASSERT_TRUE(s.Select(0));
  const std::uint32_t l1 = 11, l2 = static_cast<std::uint32_t>(source.size() + 1),
                      l3 = static_cast<std::uint32_t>(temp.size() + 1);
  // The 14 is the leading size (4), the first two bytes of the body, the type word (4) and the
  // length of the temporary path (4); the last 4 is the length of the data. With strings of 11, 23
  // and 19 bytes the data starts at 11 + 23 + 14 + 19 + 4 = 71.
  EXPECT_EQ(s.dataOffset, l1 + l2 + 14 + l3 + 4);
  EXPECT_EQ(s.size, 8u);
  EXPECT_EQ(Name(context_), "readme.txt");
  EXPECT_EQ(context_.currentSize, 8u);
  EXPECT_EQ(ReadFile(8), "the data");
}

// A damaged object must not hide itself or the ones after it: it stays in the list, its reads
// fail, and the walk goes on to the next.
TEST_F(Docsplit, ObjectsThatCannotBeReadAreMembersWhoseReadsFail) {
  const std::string longLabel(300, 'L');
  std::string wrapped = Ole10("wrap.bin", "x");
  // The stream ends with the data size and one byte of data, so the size starts five bytes before
  // the end. The data starts at 45, and 45 + 0xFFFFFFF0 wraps to 29 in 32 bits, so a bounds check
  // done in 32 bits would let it through.
  wrapped.replace(wrapped.size() - 5, 4, std::string("\xF0\xFF\xFF\xFF", 4));  // data size past the stream
  ASSERT_EQ(Open({{"WordDocument", std::string("\xEC\xA5\xC1\x00", 4)},
                  {"ObjectPool/_1/\x01Ole10Native", Ole10(longLabel, "kept")},
                  {"ObjectPool/_2/\x01Ole10Native", wrapped},
                  {"ObjectPool/_3/\x01Ole10Native", Ole10("good.exe", "found")}}),
            STAT_OK);
  EXPECT_EQ(context_.itemCount, 3u);
  // A long label names the object by its start; its data is read all the same.
  EXPECT_EQ(Name(context_), std::string(255, 'L'));
  EXPECT_EQ(ReadFile(4), "kept");
  // Data that does not fit its stream: listed, and every read of it fails.
  ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
  // An object whose data does not fit gets this general name instead of its label.
  EXPECT_EQ(Name(context_), "object");
  std::uint32_t status = STAT_OK;
  EXPECT_EQ(ReadFile(1, &status), "");
  EXPECT_EQ(status, STAT_FATAL_DECODE);
  char byte = 0;
  ArchCount n{};
  // The read into a buffer must fail in the same way and report no bytes.
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, &byte, 1, 0, &n), STAT_FATAL_DECODE);
  EXPECT_EQ(CountValue(n), 0u);
  ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
  EXPECT_EQ(Name(context_), "good.exe");
  EXPECT_EQ(ReadFile(5), "found");
  EXPECT_EQ(ArchNextItem(&context_), STAT_NO_MORE_ITEMS);
}

// The two kinds of read treat a cut differently. A buffer smaller than the member gives
// STAT_PARTIAL_READ, while a file limited to 300 of the 5000 bytes gives STAT_OK, because only
// what was asked for is written.
TEST_F(Docsplit, ReadsStayOnTheMemberAndReportCuts) {
  ASSERT_EQ(Open({{"ITEM000/\x01Ole10Native", Ole10("big.bin", std::string(5000, 'b') + "")}}), STAT_OK);
  std::string buf(10000, '\0');
  ArchCount n{};
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, buf.data(), 100, 0, &n), STAT_PARTIAL_READ);
  EXPECT_EQ(CountValue(n), 100u);
  // A buffer larger than the member is no error: the count tells how much of it was filled.
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, buf.data(), 10000, 0, &n), STAT_OK);
  EXPECT_EQ(CountValue(n), 5000u);
  EXPECT_EQ(buf.substr(0, 5000), std::string(5000, 'b'));
  EXPECT_EQ(Name(context_), "big.bin");
  std::uint32_t status = 0;
  EXPECT_EQ(ReadFile(0, &status), "");
  EXPECT_EQ(status, STAT_OK);
  EXPECT_EQ(ReadFile(300, &status), std::string(300, 'b'));
  EXPECT_EQ(status, STAT_OK);
  // More than the member holds: the member, and the data ran out.
  EXPECT_EQ(ReadFile(9000, &status), std::string(5000, 'b'));
  EXPECT_EQ(status, STAT_FATAL_DECODE);
  // The search by path finds nothing even for the name of a member that is there.
  EXPECT_EQ(ArchFindItemByPath(&context_, u"big.bin"), 0);
  EXPECT_EQ(ArchNextItem(nullptr), STAT_FATAL_BAD_ARGUMENT);
  // A context that was never opened gets its own status, distinct from the one for a null pointer.
  ArchContext closed{};
  EXPECT_EQ(ArchNextItem(&closed), STAT_FATAL_NOT_OPEN);
  EXPECT_EQ(ArchOpenBuffer(&closed, nullptr), STAT_FATAL_BAD_ARGUMENT);
}

const char kRtf[] = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} \\f0\\fs24 The body of the mail, the body.\\par}";

// Stream names carry the property and its type in hex: 1009 is the compressed rich text, 1013 the
// HTML, 3701 an attachment's data and 3707 its long name. The first attachment has data and a
// name, the second only data, the third only a short name.
std::vector<CompoundItem> Message(const std::string& rtfBody) {
  return {{"__substg1.0_001A001F", Utf16(u"IPM.Note")},
          {"__substg1.0_10090102", rtfBody},
          {"__substg1.0_1013001E", "<html><body>hello</body></html>"},
          {"__attach_version1.0_#00000000/__substg1.0_37010102", "report bytes"},
          {"__attach_version1.0_#00000000/__substg1.0_3707001F", Utf16(u"report.doc")},
          {"__attach_version1.0_#00000001/__substg1.0_37010102", "unnamed bytes"},
          {"__attach_version1.0_#00000002/__substg1.0_3704001F", Utf16(u"no data")},
          {"__nameid_version1.0/__substg1.0_00020102", "x"}};
}

TEST_F(Docsplit, OutlookMessagesGiveBodiesAndAttachments) {
  const std::string body = docsplit::testkit::CompressRtf(kRtf);
  ASSERT_EQ(Open(Message(body)), STAT_OK);
  EXPECT_EQ(Type(), docsplit::FILETYPE_OUTLOOK_MSG);
  // Two bodies and two attachments. The attachment without data is not a member, nor is the stream
  // under __nameid.
  EXPECT_EQ(context_.itemCount, 4u);
  // The rich-text body: stored bytes into a buffer, decompressed into a file.
  EXPECT_EQ(Name(context_), "mail.rtf");
  // The size is that of the stored, compressed body and not of the text it expands to.
  EXPECT_EQ(context_.currentSize, body.size());
  std::string buf(body.size(), '\0');
  ArchCount n{};
  EXPECT_EQ(ArchReadMemberToBuffer(&context_, buf.data(), static_cast<std::uint32_t>(buf.size()), 0, &n), STAT_OK);
  EXPECT_EQ(buf, body);
  // The size passed is the stored one, yet the file must hold the whole decompressed text.
  EXPECT_EQ(ReadFile(context_.currentSize), kRtf);
  ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
  EXPECT_EQ(Name(context_), "mail.htm");
  EXPECT_EQ(ReadFile(context_.currentSize), "<html><body>hello</body></html>");
  ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
  EXPECT_EQ(Name(context_), "report.doc");
  EXPECT_EQ(ReadFile(context_.currentSize), "report bytes");
  ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
  EXPECT_EQ(Name(context_), "object");
  EXPECT_EQ(ReadFile(context_.currentSize), "unnamed bytes");
  EXPECT_EQ(ArchNextItem(&context_), STAT_NO_MORE_ITEMS);
}

// The members of nested messages appear in one flat list with those of the outermost message, each
// message's file before what lies deeper.
TEST_F(Docsplit, AttachedMessagesAreReadAsMessagesInTurn) {
  std::vector<CompoundItem> items = {{"__substg1.0_001A001F", Utf16(u"IPM.Note")}};
  // Each message carries a file and the next message, 34 deep: past the bound, a message
  // is a member whose reads say so.
  std::string at;
  for (int depth = 0; depth < 34; ++depth) {
    // Attachment 0 is the file of this level and attachment 1 the next message. Its storage,
    // 3701000D, becomes the prefix for everything one level further in.
    const std::string attach = at + "__attach_version1.0_#00000001/";
    items.push_back({at + "__attach_version1.0_#00000000/__substg1.0_37010102", "file " + std::to_string(depth)});
    items.push_back({attach + "__substg1.0_3707001F", Utf16(u"inner.msg")});
    at = attach + "__substg1.0_3701000D/";
    items.push_back({at + "__substg1.0_001A001F", Utf16(u"IPM.Note")});
  }
  ASSERT_EQ(Open(items), STAT_OK);
  // One file for each level within the bound, plus the first message beyond it. The 34 levels
  // built above must not be fewer than kMsgMaxNesting, or the bound would not be reached.
  ASSERT_EQ(context_.itemCount, static_cast<std::uint32_t>(plugin_limits::kMsgMaxNesting) + 1);
  for (int depth = 0; depth < plugin_limits::kMsgMaxNesting; ++depth) {
    // These files have no name property, so they get the general name.
    EXPECT_EQ(Name(context_), "object") << depth;
    EXPECT_EQ(ReadFile(context_.currentSize), "file " + std::to_string(depth));
    ASSERT_EQ(ArchNextItem(&context_), STAT_OK);
  }
  // The message past the bound is listed under a fixed name, although its attachment is called
  // inner.msg.
  EXPECT_EQ(Name(context_), "message");
  std::uint32_t status = STAT_OK;
  ReadFile(1, &status);
  EXPECT_EQ(status, STAT_FATAL_LIMIT);
  EXPECT_EQ(ArchNextItem(&context_), STAT_NO_MORE_ITEMS);
}

TEST_F(Docsplit, RichTextBodiesOfEveryKind) {
  // The first word is 16, the 20 bytes less the word itself, and the second claims 4 GiB of text.
  // The literal is split because a, b and c are hex digits and would otherwise join the escape
  // before them.
  const std::string huge("\x10\x00\x00\x00\xFF\xFF\xFF\xFFLZFu\x00\x00\x00\x00\x00"
                         "abc",
                         20);
  // A body that cannot be decoded is still listed as mail.rtf; only reading it fails, and the file
  // is then left empty.
  struct Case {
    const char* what;
    std::string body;
    std::uint32_t status;
    std::string file;
  } cases[] = {
      {"stored", docsplit::testkit::StoreRtf(kRtf), STAT_OK, kRtf},
      {"claims 4 GiB in 20 bytes", huge, STAT_FATAL_DECODE, ""},
      {"empty", "", STAT_FATAL_DECODE, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Open(Message(c.body)), STAT_OK) << c.what;
    ASSERT_EQ(Name(context_), "mail.rtf");
    std::uint32_t status = 0;
    EXPECT_EQ(ReadFile(context_.currentSize, &status), c.file) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    // Closed here because the next Open overwrites the context.
    ArchClose(&context_);
  }
  // A message with only an HTML body, and a long attachment name.
  ASSERT_EQ(Open({{"__substg1.0_001A001E", "IPM.Note"},
                  {"__substg1.0_1013001E", "<p>only</p>"},
                  {"__attach_version1.0_#00000000/__substg1.0_37010102", "data"},
                  {"__attach_version1.0_#00000000/__substg1.0_3707001F", Utf16(std::u16string(600, u'n'))}}),
            STAT_OK);
  // An attachment name of 600 characters is replaced by the general name, unlike the long label of
  // an OLE object, which is cut to 255.
  EXPECT_EQ(Names(), (std::vector<std::string>{"mail.htm", "object"}));
}

}  // namespace
