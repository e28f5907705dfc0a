#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lookup/domainlist/DomainCandidates.h"
#include "lookup/domainlist/DomainKey.h"
#include "lookup/domainlist/DomainList.h"
#include "platform/testkit/MachineFixture.h"

namespace {

using domainlist::DomainKey;
using domainlist::MakeDomainKey;

std::string KeyBytes(DomainKey key) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
  return bytes;
}

std::string KeyFile(std::vector<std::u16string> texts) {
  std::vector<DomainKey> keys;
  for (const auto& t : texts) keys.push_back(MakeDomainKey(t));
  std::sort(keys.begin(), keys.end());
  std::string file;
  for (DomainKey k : keys) file += KeyBytes(k);
  return file;
}

std::vector<std::u16string> Candidates(std::u16string_view url) {
  std::vector<std::u16string> seen;
  domainlist::ForEachCandidate(url, [&](std::u16string_view c) {
    seen.emplace_back(c);
    return false;
  });
  return seen;
}

TEST(DomainKeyTest, KnownKeys) {
  EXPECT_EQ(KeyBytes(MakeDomainKey(u"abc")), std::string("\x06\x00\xFB\xAE\x4F\x85\x6A\x52", 8));
  EXPECT_EQ(MakeDomainKey(u""), 0xFFFFFFFFFFFF0000ull);
  // The length half wraps at 65536 bytes.
  EXPECT_EQ(MakeDomainKey(std::u16string(32769, u'a')) & 0xFFFF, 2u);
}

TEST(DomainCandidatesTest, OrderOfTheTextsTried) {
  EXPECT_EQ(Candidates(u"http://L1.L2.L3:8080/A/B?q=1&r"),
            (std::vector<std::u16string>{u"l1.l2.l3:8080/a/b?q=1&r", u"l1.l2.l3:8080/a/b?q=1", u"l1.l2.l3:8080/a/b",
                                         u"l1.l2.l3:8080/a", u"l1.l2.l3:8080", u"l1.l2.l3", u"l2.l3"}));
  EXPECT_EQ(Candidates(u"a.b.c.d"), (std::vector<std::u16string>{u"a.b.c.d", u"b.c.d", u"c.d"}));
  EXPECT_EQ(Candidates(u"example.com"), (std::vector<std::u16string>{u"example.com"}));
  // "://" at index 7 is not a scheme: the text stays and the host is cut at its first '/'.
  EXPECT_EQ(Candidates(u"abcdefg://x.com"),
            (std::vector<std::u16string>{u"abcdefg://x.com", u"abcdefg:/", u"abcdefg:", u"abcdefg"}));
  EXPECT_EQ(Candidates(u"abcdef://x.com"), (std::vector<std::u16string>{u"x.com"}));
}

class DomainListTest : public MachineFixture {
 protected:
  void TearDown() override {
    ClearBadDomains();
    MachineFixture::TearDown();
  }
  BOOL Load(std::string_view windowsPath, std::string_view bytes) {
    WriteHostFile(windowsPath, bytes);
    std::u16string path(windowsPath.begin(), windowsPath.end());
    return LoadBadDomains(path.c_str());
  }
};

TEST_F(DomainListTest, LooksUpAddressesAndTheirParts) {
  ASSERT_TRUE(Load("C:\\Definitions\\domainlist.dat", KeyFile({u"bad.example", u"evil.test:81/x"})));
  struct Case {
    const char16_t* url;
    BOOL listed;
  } cases[] = {
      {u"http://bad.example/", TRUE},
      {u"HTTPS://WWW.BAD.EXAMPLE/index.html?a=b", TRUE},  // parent domain, in capitals
      {u"ftp://evil.test:81/x/y", TRUE},                  // a path prefix
      {u"evil.test:81/xy", FALSE},
      {u"example", FALSE},  // never the top-level label alone
      {u"verylongscheme://bad.example", FALSE},
      {u"", FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBadDomain(c.url), c.listed) << std::u16string(c.url).size();
  EXPECT_FALSE(IsBadDomain(nullptr));
}

TEST_F(DomainListTest, FileSizesAndTrailingBytes) {
  // 20 bytes: two keys, the last four bytes ignored.
  ASSERT_TRUE(Load("C:\\k.dat", KeyFile({u"one.test", u"two.test"}) + "\x01\x02\x03\x04"));
  EXPECT_TRUE(IsBadDomain(u"one.test"));
  EXPECT_TRUE(IsBadDomain(u"two.test"));
}

TEST_F(DomainListTest, FailedLoadsKeepTheListInUse) {
  ASSERT_TRUE(Load("C:\\good.dat", KeyFile({u"kept.test"})));
  std::string unsorted = KeyFile({u"a.test", u"b.test"});
  std::rotate(unsorted.begin(), unsorted.begin() + 8, unsorted.end());
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"seven bytes", "1234567"}, {"empty", ""}, {"unsorted", unsorted}};
  for (const auto& c : cases) {
    EXPECT_FALSE(Load("C:\\bad.dat", c.bytes)) << c.name;
    EXPECT_TRUE(IsBadDomain(u"kept.test")) << c.name;
  }
  EXPECT_FALSE(LoadBadDomains(u"C:\\missing.dat"));
  EXPECT_FALSE(LoadBadDomains(u""));
  EXPECT_FALSE(LoadBadDomains(nullptr));
  EXPECT_TRUE(IsBadDomain(u"kept.test"));
}

TEST_F(DomainListTest, ClearAndReloadReplaceTheList) {
  ASSERT_TRUE(Load("C:\\a.dat", KeyFile({u"first.test"})));
  ASSERT_TRUE(Load("C:\\b.dat", KeyFile({u"second.test"})));
  EXPECT_FALSE(IsBadDomain(u"first.test"));
  EXPECT_TRUE(IsBadDomain(u"second.test"));
  ClearBadDomains();
  EXPECT_FALSE(IsBadDomain(u"second.test"));
}

}  // namespace
