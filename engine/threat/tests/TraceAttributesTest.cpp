#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/threat/Trace.h"
#include "engine/threat/TraceAttributes.h"
#include "platform/xml_dom.h"

namespace {

class TraceAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(parser_.InitializeNewDocument(), 0);
    element_ = parser_.AddDocElement("trace", *parser_.Document());
    ASSERT_TRUE(element_);
  }

  // The `v` text of the attr child named name, "<none>" when there is none.
  std::string Written(std::string_view name) const {
    for (XmlNode attr = element_.child("attr"); attr; attr = attr.next_sibling("attr")) {
      if (name == attr.attribute("n").value()) return attr.attribute("v").value();
    }
    return "<none>";
  }

  // The element's attributes as a trace class reads them.
  TraceAttributes Read() const { return TraceAttributes(&parser_, element_); }

  std::size_t ChildCount() const {
    std::size_t count = 0;
    for (XmlNode child = element_.first_child(); child; child = child.next_sibling()) ++count;
    return count;
  }

  // An attr child written by hand, as a hostile document may hold it.
  void Put(std::string_view name, std::string_view value) {
    XmlNode attr = element_.append_child("attr");
    attr.append_attribute("n").set_value(std::string(name).c_str());
    attr.append_attribute("v").set_value(std::string(value).c_str());
  }

  CustomXMLParser parser_;
  XmlNode element_;
};

TEST_F(TraceAttributesTest, NumbersAreWrittenByTheirFlags) {
  struct Case {
    std::uint32_t value;
    bool isSigned;
    bool hex;
    const char* text;
  };
  const Case cases[] = {
      {255, false, true, "FF"},
      {255, true, true, "FF"},  // hex wins over signed
      {0xFFFFFFFFu, true, false, "-1"},
      {0xFFFFFFFFu, false, false, "4294967295"},
      {0xFFFFFFFFu, false, true, "FFFFFFFF"},
      {0x80000000u, true, false, "-2147483648"},
      {0, false, false, "0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "n" + std::to_string(n++);
    ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, name, c.value, {.isSigned = c.isSigned, .hex = c.hex}));
    EXPECT_EQ(Written(name), c.text);
    std::uint32_t back = 12345;
    ASSERT_TRUE(Trace::GetTraceAttribute(Read(), name, back, {.isSigned = c.isSigned, .hex = c.hex}));
    EXPECT_EQ(back, c.value) << c.text;
  }
}

TEST_F(TraceAttributesTest, NumbersAreReadAsTheCLibraryWould) {
  struct Case {
    const char* text;
    bool isSigned;
    bool hex;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"ff", false, true, 255},
      {"0x1F", false, true, 31},
      {"-1", false, false, 0xFFFFFFFFu},
      {"-1", true, false, 0xFFFFFFFFu},
      {"  42", false, false, 42},
      {"+7", true, false, 7},
      {"12abc", false, false, 12},
      {"abc", false, false, 0},
      {"4294967296", false, false, 0xFFFFFFFFu},  // clamped, not wrapped
      {"123456789012345678901234567890", false, false, 0xFFFFFFFFu},
      {"1FFFFFFFF", false, true, 0xFFFFFFFFu},
      {"2147483648", true, false, 0x7FFFFFFFu},
      {"-2147483649", true, false, 0x80000000u},
  };
  for (const Case& c : cases) {
    Put(c.text, c.text);
    std::uint32_t value = 12345;
    ASSERT_TRUE(Trace::GetTraceAttribute(Read(), c.text, value, {.isSigned = c.isSigned, .hex = c.hex})) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(TraceAttributesTest, Bools) {
  ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, "off", false));
  ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, "on", true));
  EXPECT_EQ(Written("off"), "false");
  EXPECT_EQ(Written("on"), "true");

  Put("upper", "TRUE");
  Put("yes", "yes");
  Put("empty", "");
  bool value = false;
  EXPECT_TRUE(Trace::GetTraceAttribute(Read(), "upper", value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(Trace::GetTraceAttribute(Read(), "yes", value));
  EXPECT_FALSE(value);
  value = true;
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "empty", value));
  EXPECT_TRUE(value);
}

TEST_F(TraceAttributesTest, Crc8IsItsEightBytesInOrder) {
  const QdfwCRC8 crc{0x04030201u, 0x08070605u};
  ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, "crc8", crc));
  EXPECT_EQ(Written("crc8"), "0102030405060708");

  QdfwCRC8 back;
  ASSERT_TRUE(Trace::GetTraceAttribute(Read(), "crc8", back));
  EXPECT_EQ(back, crc);

  Put("lower", "a1b2c3d4e5f60718");
  ASSERT_TRUE(Trace::GetTraceAttribute(Read(), "lower", back));
  EXPECT_EQ(back, (QdfwCRC8{0xD4C3B2A1u, 0x1807F6E5u}));
}

TEST_F(TraceAttributesTest, Crc8OfAnyOtherLengthIsRefused) {
  Put("short", "01020304");
  Put("long", "010203040506070809");
  Put("odd", "010203040506070");
  Put("notHex", "01020304050607ZZ");
  Put("empty", "");
  const QdfwCRC8 before{0xAAAAAAAAu, 0xBBBBBBBBu};
  for (const char* name : {"short", "long", "odd", "notHex", "empty"}) {
    QdfwCRC8 value = before;
    EXPECT_FALSE(Trace::GetTraceAttribute(Read(), name, value)) << name;
    EXPECT_EQ(value, before) << name;
  }
}

TEST_F(TraceAttributesTest, MissingAttributeLeavesEveryOutputAlone) {
  Put("present", "1");
  std::string text = "kept";
  std::uint32_t number = 77;
  bool flag = true;
  QdfwCRC8 crc{1, 2};
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "absent", text));
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "absent", number, {}));
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "absent", flag));
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "absent", crc));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 77u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(crc, (QdfwCRC8{1, 2}));

  // A matching attr without a value is not a value either.
  element_.append_child("attr").append_attribute("n").set_value("noValue");
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "noValue", text));
  EXPECT_EQ(text, "kept");
}

TEST_F(TraceAttributesTest, EmptyNumberIsNotANumber) {
  Put("empty", "");
  std::uint32_t number = 77;
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "empty", number, {.isSigned = true}));
  EXPECT_EQ(number, 77u);
}

TEST_F(TraceAttributesTest, TextRoundTripsAsItIs) {
  const std::string text = "C:\\Program Files\\\"quoted\" <&> \xC3\xA9t\xC3\xA9";
  ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, "path", text));
  ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, "empty", std::string_view()));
  ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, "narrow", "8-bit"));

  std::string back;
  ASSERT_TRUE(Trace::GetTraceAttribute(Read(), "path", back));
  EXPECT_EQ(back, text);
  ASSERT_TRUE(Trace::GetTraceAttribute(Read(), "empty", back));
  EXPECT_EQ(back, "");
  ASSERT_TRUE(Trace::GetTraceAttribute(Read(), "narrow", back));
  EXPECT_EQ(back, "8-bit");
}

TEST_F(TraceAttributesTest, ReaderFindsTheFirstOfTwoWithOneName) {
  Put("dup", "first");
  Put("dup", "second");
  std::string value;
  ASSERT_TRUE(Trace::GetTraceAttribute(Read(), "dup", value));
  EXPECT_EQ(value, "first");
}

TEST_F(TraceAttributesTest, ManyChildrenAreAllReadAndTheFirstOfANameWins) {
  // More children than a trace class writes: the later ones are found all the same.
  auto name = [](int i) { return std::string(1, 'a') += std::to_string(i); };
  for (int i = 0; i < 40; ++i) Put(name(i), std::to_string(i));
  Put("a3", "late");
  element_.append_child("attr").append_attribute("n").set_value("a50");  // no value
  Put("a50", "shadowed");
  const TraceAttributes attributes(&parser_, element_);
  for (int i = 0; i < 40; ++i) {
    std::uint32_t value = 12345;
    ASSERT_TRUE(Trace::GetTraceAttribute(attributes, name(i), value, {})) << i;
    EXPECT_EQ(value, static_cast<std::uint32_t>(i));
  }
  std::string text = "kept";
  EXPECT_FALSE(Trace::GetTraceAttribute(attributes, "a50", text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(Trace::GetTraceAttribute(attributes, "a", text));  // a prefix is not a name
}

TEST_F(TraceAttributesTest, ElementWithoutAParentHasNone) {
  XmlNode loose;
  ASSERT_TRUE(SUCCEEDED(dom::CreateElement(parser_.Document(), "trace", loose)));
  ASSERT_TRUE(Trace::AddTraceAttribute(&parser_, element_, "path", std::string_view("x")));
  XmlNode attr = loose.append_child("attr");
  attr.append_attribute("n").set_value("path");
  attr.append_attribute("v").set_value("loose");
  std::string value = "kept";
  EXPECT_FALSE(Trace::GetTraceAttribute(TraceAttributes(&parser_, loose), "path", value));
  EXPECT_FALSE(Trace::GetTraceAttribute(TraceAttributes(nullptr, element_), "path", value));
  EXPECT_EQ(value, "kept");
  ASSERT_TRUE(Trace::GetTraceAttribute(Read(), "path", value));
  EXPECT_EQ(value, "x");

  // A document holding nothing but elements waiting for a parent: still none placed.
  CustomXMLParser empty;
  ASSERT_EQ(empty.InitializeNewDocument(), 0);
  XmlNode alone;
  ASSERT_TRUE(SUCCEEDED(dom::CreateElement(empty.Document(), "trace", alone)));
  XmlNode lone = alone.append_child("attr");
  lone.append_attribute("n").set_value("path");
  lone.append_attribute("v").set_value("alone");
  value = "kept";
  EXPECT_FALSE(Trace::GetTraceAttribute(TraceAttributes(&empty, alone), "path", value));
  EXPECT_EQ(value, "kept");
}

TEST_F(TraceAttributesTest, BadWritesLeaveTheDocumentUntouched) {
  EXPECT_FALSE(Trace::AddTraceAttribute(&parser_, element_, "", std::string_view("x")));
  EXPECT_FALSE(Trace::AddTraceAttribute(&parser_, element_, "", 5u, {}));
  EXPECT_FALSE(Trace::AddTraceAttribute(&parser_, element_, "narrow", static_cast<const char*>(nullptr)));
  EXPECT_FALSE(Trace::AddTraceAttribute(nullptr, element_, "name", std::string_view("x")));
  EXPECT_FALSE(Trace::AddTraceAttribute(&parser_, XmlNode(), "name", std::string_view("x")));
  EXPECT_EQ(ChildCount(), 0u);

  // An element of another document: nothing may be left behind in either.
  CustomXMLParser other;
  ASSERT_EQ(other.InitializeNewDocument(), 0);
  XmlNode foreign = other.AddDocElement("trace", *other.Document());
  EXPECT_FALSE(Trace::AddTraceAttribute(&parser_, foreign, "name", std::string_view("x")));
  EXPECT_FALSE(foreign.first_child());
  EXPECT_EQ(ChildCount(), 0u);
}

TEST_F(TraceAttributesTest, AQuoteOrNulAnywhereInANameIsRefused) {
  // Names are checked several bytes at a time: every length and place is tried, with
  // bytes next to a quote's and a NUL's in the rest.
  const TraceAttributes attributes(&parser_, element_);
  for (const char odd : {'"', '\0'}) {
    for (std::size_t length = 1; length <= 20; ++length) {
      std::string name(length, '#');  // one more than a quote
      std::string_view value;
      ASSERT_EQ(attributes.Find(name, value), TraceAttributes::Lookup::kMissing) << length;
      name.assign(length, '\x01');
      ASSERT_EQ(attributes.Find(name, value), TraceAttributes::Lookup::kMissing) << length;
      for (std::size_t at = 0; at < length; ++at) {
        name.assign(length, '!');  // one less than a quote
        name[at] = odd;
        EXPECT_EQ(attributes.Find(name, value), TraceAttributes::Lookup::kBadInput)
            << length << " " << at << " " << static_cast<int>(odd);
      }
    }
  }
}

TEST_F(TraceAttributesTest, ANameIsFoundOnlyByItself) {
  // Names are compared several bytes at a time: for every length, one that differs from a
  // held name at any single place, first byte aside, is not that name.
  for (std::size_t length = 1; length <= 20; ++length) {
    std::string held(length, 'a');
    held[0] = 'n';
    Put(held, "v" + std::to_string(length));
  }
  const TraceAttributes attributes(&parser_, element_);
  for (std::size_t length = 1; length <= 20; ++length) {
    std::string name(length, 'a');
    name[0] = 'n';
    std::string_view value;
    ASSERT_EQ(attributes.Find(name, value), TraceAttributes::Lookup::kFound) << length;
    EXPECT_EQ(value, "v" + std::to_string(length));
    for (std::size_t at = 1; at < length; ++at) {
      name[at] = 'b';
      EXPECT_EQ(attributes.Find(name, value), TraceAttributes::Lookup::kMissing) << length << " " << at;
      name[at] = 'a';
    }
  }
}

TEST_F(TraceAttributesTest, NameCannotRewriteTheQuery) {
  Put("secret", "hidden value");
  std::string value = "kept";
  // Pasted between the query's quotes, this name would select the "secret" attr.
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "none\" or @n=\"secret", value));
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), std::string_view("secret\0x", 8), value));
  EXPECT_FALSE(Trace::GetTraceAttribute(Read(), "", value));
  EXPECT_EQ(value, "kept");

  // Refused even when a child carries that very name, found or not.
  Put("say\"so", "quoted");
  std::string_view found = "kept";
  EXPECT_EQ(Read().Find("say\"so", found), TraceAttributes::Lookup::kBadInput);
  EXPECT_EQ(Read().Find("say\"not", found), TraceAttributes::Lookup::kBadInput);
  EXPECT_EQ(Read().Find("missing", found), TraceAttributes::Lookup::kMissing);
  EXPECT_EQ(Read().Find("secret", found), TraceAttributes::Lookup::kFound);
  EXPECT_EQ(found, "hidden value");
}

}  // namespace
