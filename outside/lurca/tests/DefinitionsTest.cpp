/*
 * Follows definitions from text to use: patterns and offset ranges are parsed, whole sets are
 * read, written back and updated, and a set is then built into an image that is serialized, loaded
 * and queried. Sets are compared by the text WriteDefinitions gives for them, so a difference in
 * anything written shows up as a difference in text. Image::Build takes the digest of the source
 * text, and Image::Load compares it with the digest its caller expects. The later tests damage
 * serialized bytes on purpose, to show which faults stop the load and which appear only when the
 * automaton is first needed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "Definitions.h"
#include "Digest.h"
#include "Image.h"
#include "LurcaTestKit.h"
#include "Patterns.h"

namespace {

using namespace lurca;

// Each source text must give a canonical spelling, an expression and the least and greatest number
// of bytes a match can span. Widths add up over the parts: AA BB {2-4} CC is 2 + 2..4 + 1, so 5 to
// 7. An alternation takes its shortest branch as the minimum and its longest as the maximum, here
// 2 and 3. A * adds nothing to the minimum and makes the maximum kUnbounded.
TEST(PatternsTest, SyntaxBecomesExpressionsWithWidths) {
  // A half-byte wildcard becomes a character class. With the low half open the sixteen values are
  // contiguous, so 4? is the range 40 to 4f; with the high half open they lie 16 apart, so ?1 has
  // to list each one.
  const struct {
    const char* text;
    const char* canonical;
    const char* expression;
    std::uint64_t minWidth, maxWidth;
  } cases[] = {
      {"4d5a", "4D 5A", "\\x4d\\x5a", 2, 2},
      {"4D ?? 5A", "4D ?? 5A", "\\x4d.\\x5a", 3, 3},
      {"4? 5A 4D", "4? 5A 4D", "[\\x40-\\x4f]\\x5a\\x4d", 3, 3},
      {"?1 5A 4D", "?1 5A 4D",
       "[\\x01\\x11\\x21\\x31\\x41\\x51\\x61\\x71\\x81\\x91\\xa1\\xb1\\xc1\\xd1\\xe1\\xf1]\\x5a\\x4d", 3, 3},
      {"AA BB {2-4} CC", "AA BB {2-4} CC", "\\xaa\\xbb.{2,4}\\xcc", 5, 7},
      {"AA BB {3} CC", "AA BB {3} CC", "\\xaa\\xbb.{3}\\xcc", 6, 6},
      {"AA BB * CC", "AA BB * CC", "\\xaa\\xbb.*\\xcc", 3, kUnbounded},
      {"(AA BB|CC DD EE)", "(AA BB|CC DD EE)", "(?:\\xaa\\xbb|\\xcc\\xdd\\xee)", 2, 3},
  };
  for (const auto& c : cases) {
    CompiledPattern p;
    std::string error;
    // ASSERT rather than EXPECT, because the fields below mean nothing if the pattern did not
    // compile.
    ASSERT_TRUE(CompilePattern(c.text, p, error)) << c.text << ": " << error;
    EXPECT_EQ(p.canonical, c.canonical) << c.text;
    EXPECT_EQ(p.expression, c.expression) << c.text;
    EXPECT_EQ(p.minWidth, c.minWidth) << c.text;
    EXPECT_EQ(p.maxWidth, c.maxWidth) << c.text;
  }
}

// The refusals fall into three groups: too few fixed bytes in a row (4D alone, wildcards alone, or
// one alternative that is only a wildcard), bad syntax (an odd digit, a G, unbalanced or empty
// brackets), and limits (a reversed, zero or 70000-byte gap, ten nested groups).
TEST(PatternsTest, RefusesPatternsThatCannotBeMatchedSafely) {
  for (const char* text : {"", "4D", "?? ?? ??", "4D ??", "(4D 5A|?\?)", "4D 5G", "4D 5", "AA BB {5-2}",
                           "AA BB {70000}", "AA BB {0}", "AA (BB", "AA BB)", "((((((((((AA BB))))))))))", "AA () BB"}) {
    CompiledPattern p;
    std::string error;
    EXPECT_FALSE(CompilePattern(text, p, error)) << text;
    // A refusal must also say why, since callers put this text in their own messages, as the
    // assertions here do.
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Each bound may be hexadecimal or decimal, and formatting gives decimal: 0x10-32 comes back as
// 16-32. A single offset is written back as one number, not as a range.
TEST(PatternsTest, OffsetRanges) {
  OffsetRange r;
  std::string error;
  ASSERT_TRUE(ParseOffsetRange("any", r, error));
  EXPECT_TRUE(r.IsAny());
  ASSERT_TRUE(ParseOffsetRange("0x10-32", r, error));
  EXPECT_EQ(r.first, 16u);
  EXPECT_EQ(r.last, 32u);
  EXPECT_EQ(FormatOffsetRange(r), "16-32");
  ASSERT_TRUE(ParseOffsetRange("7", r, error));
  EXPECT_EQ(FormatOffsetRange(r), "7");
  // The last text has 17 digits and would fit in 64 bits, yet it is refused, so the limit is on
  // its length and not on overflow.
  for (const char* bad : {"", "-", "5-3", "x", "1-", "0x", "12345678901234567"})
    EXPECT_FALSE(ParseOffsetRange(bad, r, error)) << bad;
}

// Writing, reading and writing again must give the same text. That alone would not notice a field
// the writer leaves out, so some fields are also checked by value below.
TEST(DefinitionsTest, WrittenDefinitionsReadBackTheSame) {
  const DefinitionSet set = testkit::SampleDefinitions();
  const std::string text = WriteDefinitions(set);
  DefinitionSet back;
  const ParseResult result = ParseDefinitions(text, back);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(WriteDefinitions(back), text);
  const ThreatRecord& t = back.threats.at(testkit::kHashedThreat);
  // The advice holds a line feed although the format is made of lines, so the writer has to escape
  // it and the reader has to restore it.
  EXPECT_EQ(t.advice, "Quarantine it.\nThen reboot.");
  EXPECT_EQ(t.reserved, 7);
  EXPECT_FALSE(t.canQuarantine);
  EXPECT_TRUE(back.threats.at(testkit::kPatternThreat).fileInfector);
  // The records with fixed ids must be in the set after reading, each under its own id.
  for (std::uint32_t fixed : {kUserDesignatedThreatId, kSuspiciousThreatId, kBootRecordRootkitThreatId, kBulkThreatId})
    EXPECT_EQ(back.threats.count(fixed), 1u) << fixed;
  // A trace key is a pair of kind and text. The path is in upper case, and the literal stands for
  // two leading backslashes.
  EXPECT_EQ(back.traceKeys.count({4, "\\\\WINDOWS\\EVIL.EXE"}), 1u);
}

TEST(DefinitionsTest, BadLinesAreRefusedWithTheirLineNumber) {
  const std::string head = "lurca-definitions 1\nversion 5\nreleased 2024-01-02\n";
  const std::string threat = "threat 7\nname X\nend\n";
  // The second field is a piece of the expected error, either the line or the reason, so the rest
  // of the wording can change without breaking the test.
  const struct {
    std::string text;
    const char* where;
  } cases[] = {
      {"lurca-definitions 2\n", "line 1"},
      {"version 5\n", "line 1"},
      {"lurca-definitions 1\nupdate full\n", "line 2"},
      {"lurca-definitions 1\nversion x\n", "line 2"},
      {"lurca-definitions 1\nversion 5\nreleased 2024-13-01\n", "line 3"},
      {head + "threat 0\n", "line 4"},
      {head + "threat 7\nname X\n", "lacks its end"},
      {head + "threat 7\nend\n", "no name"},
      {head + "threat 7\nname X\nlevel 300\nend\n", "line 6"},
      {head + "threat 7\nname " + std::string(255, 'n') + "\nend\n", "line 5"},
      {head + threat + threat, "line 7"},
      {head + threat + "md5 7 00112233\n", "line 7"},
      {head + threat + "md5 8 " + std::string(32, 'a') + " 10\n", "unknown threat 8"},
      {head + threat + "md5 7 " + std::string(32, 'a') + "\n", "line 7"},
      {head + threat + "pattern 7 any 4D\n", "line 7"},
      {head + threat + "trace disk 7 0 X\n", "line 7"},
      {head + threat + "remove threat 7\n", "line 7"},
      {head + threat + "frobnicate\n", "line 7"},
      {head + threat + "name " + std::string(70000, 'x') + "\n", "line 7"},
      {"", "empty"},
      // Cut short inside its last line, though what is left would parse.
      {head + threat + "pattern 7 any 4D 5A", "line 7: the last line has no line feed"},
  };
  for (const auto& c : cases) {
    // A fresh set for each case, so that nothing read from an earlier text can affect this one.
    DefinitionSet set;
    const ParseResult result = ParseDefinitions(c.text, set);
    EXPECT_FALSE(result.ok) << c.text.substr(0, 120);
    EXPECT_NE(result.error.find(c.where), std::string::npos) << result.error;
  }
}

// An incremental update names the version it starts from and edits the set in place; a full one
// replaces the set. The steps build on each other: current goes from version 100 to 101 here and
// to 120 further down, and each later check counts on the version left before it.
TEST(DefinitionsTest, IncrementalUpdatesEditAndFullUpdatesReplace) {
  DefinitionSet current = testkit::SampleDefinitions(100);
  // The update names a digest in hex, while Md5Of gives raw bytes.
  const std::string md5 = ToHex(Md5Of(testkit::kHashedContent));
  const std::string update = "lurca-definitions 1\nupdate incremental 100\nversion 101\nreleased 2024-06-01\n"
                             "threat 2000\nname New.Threat\nend\n"
                             "md5 2000 " +
                             std::string(32, 'b') +
                             " *\n"
                             "remove threat 1002\n"
                             "remove md5 " +
                             md5 +
                             "\n"
                             "remove trace cookie TRACKER.EXAMPLE\n";
  const ParseResult result = ApplyUpdateText(update, current);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.kind, UpdateKind::Incremental);
  EXPECT_EQ(current.version, 101u);
  EXPECT_EQ(current.threats.count(2000), 1u);
  EXPECT_EQ(current.threats.count(testkit::kPatternThreat), 0u);
  for (const auto& [key, def] : current.patterns)
    EXPECT_NE(def.threatId, testkit::kPatternThreat);  // its patterns go too
  // One digest was added and one removed, so a single entry is left.
  EXPECT_EQ(current.md5.size(), 1u);
  EXPECT_EQ(current.traceKeys.count({1, "TRACKER.EXAMPLE"}), 0u);

  // A wrong base, a version that does not rise, an older full set (however it is signed:
  // it would bring back what later sets removed), or any bad line leaves the set as it was.
  const DefinitionSet before = current;
  // The installed version is now 101. The first text starts from 100 instead, the second stays at
  // 101, and the third has a right base and version but removes a threat that does not exist. The
  // fourth has no update line and is refused although 102 is newer. The last two are full sets of
  // versions 90 and 100.
  for (const std::string& bad : {
           std::string("lurca-definitions 1\nupdate incremental 100\nversion 102\nreleased 2024-06-02\n"),
           std::string("lurca-definitions 1\nupdate incremental 101\nversion 101\nreleased 2024-06-02\n"),
           std::string(
               "lurca-definitions 1\nupdate incremental 101\nversion 102\nreleased 2024-06-02\nremove threat 99\n"),
           std::string("lurca-definitions 1\nversion 102\nreleased 2024-06-02\n"),
           WriteFullUpdate(testkit::SampleDefinitions(90)),
           WriteFullUpdate(testkit::SampleDefinitions(100)),
       }) {
    EXPECT_FALSE(ApplyUpdateText(bad, current).ok) << bad;
    // Comparing the whole written text shows that a refused update left no partial edit behind,
    // even when the fault is in its last line.
    EXPECT_EQ(WriteDefinitions(current), WriteDefinitions(before));
  }

  // A full set of the installed version (a set mended) or a newer one replaces it.
  for (const std::uint64_t version : {101u, 120u}) {
    // Version 101 equals the installed one and is accepted. After 120 the set stays at that
    // version, so 119 below is refused for being just one short.
    const ParseResult full = ApplyUpdateText(WriteFullUpdate(testkit::SampleDefinitions(version)), current);
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.kind, UpdateKind::Full);
    EXPECT_EQ(WriteDefinitions(current), WriteDefinitions(testkit::SampleDefinitions(version)));
  }
  EXPECT_THAT(ApplyUpdateText(WriteFullUpdate(testkit::SampleDefinitions(119)), current).error,
              testing::HasSubstr("below the installed version 120"));
}

// The definitions' digest is the standard one: a hash line written from another tool's
// digest, and an image built by an older core, must still match. Lengths around the
// 64-byte block and its 56-byte padding limit, and a text of several blocks.
TEST(DigestTest, Sha256IsTheStandardDigestAtEveryPaddingBoundary) {
  // Sha256Of returns the 32 raw bytes, so it goes through ToHex to be compared with the published
  // digests.
  EXPECT_EQ(ToHex(Sha256Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Sha256Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string text;
  // The factor 37 is odd, so the bytes run through all 256 values before they repeat and no two
  // 64-byte blocks are alike. A digest that read the wrong block would show.
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 37 + 11);
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56 needs a
  // second one. In the same way 119 + 9 = 128 fills two blocks and 120 needs a third.
  for (const std::size_t length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 300}) {
    const std::string_view bytes(text.data(), length);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // OpenSSL computes the expected value, independent of the core's own code.
    ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(Sha256Of(bytes), std::string(reinterpret_cast<const char*>(out), size)) << length;
  }
}

// An image must survive being serialized and loaded: the bytes come out the same again, and
// lookups by threat id, digest and size give the answers the definitions call for.
TEST(ImageTest, ALoadedImageAnswersAsTheBuiltOne) {
  const DefinitionSet set = testkit::SampleDefinitions();
  const std::string text = WriteDefinitions(set);
  std::string error;
  auto built = Image::Build(set, Sha256Of(text), error);
  ASSERT_NE(built, nullptr) << error;
  // A copy of its own, so that the bytes can be altered and cut below while the built image stays
  // as it was.
  const std::string bytes(built->Serialize());
  auto loaded = Image::Load(bytes, Sha256Of(text), error);
  ASSERT_NE(loaded, nullptr) << error;
  EXPECT_EQ(loaded->Serialize(), bytes);
  EXPECT_EQ(loaded->version, 100u);
  ASSERT_NE(loaded->FindThreat(testkit::kHashedThreat), nullptr);
  EXPECT_EQ(loaded->FindThreat(testkit::kHashedThreat)->custom, "custom-1");
  EXPECT_TRUE(loaded->md5.Find(Md5Of(testkit::kHashedContent), testkit::kHashedContent.size()));
  EXPECT_FALSE(loaded->md5.Find(Md5Of(testkit::kHashedContent), 3));  // the size is part of the entry
  EXPECT_TRUE(loaded->md5.MayHold(testkit::kHashedContent.size()));
  // MayHold answers from the size alone, so a caller can skip hashing a file whose size no entry
  // lists.
  EXPECT_FALSE(loaded->md5.MayHold(12345));
  EXPECT_EQ(loaded->patterns.size(), 5u);
  // The image never holds a pattern's bytes as they are: scanning the core folder must not
  // find the definitions themselves.
  EXPECT_EQ(bytes.find(testkit::kPatternBytes), std::string::npos);

  // Another source, a changed byte anywhere, or a cut image: nothing is used.
  EXPECT_EQ(Image::Load(bytes, Sha256Of("other"), error), nullptr);
  // The first byte, one near the start, the middle and the last byte are each changed in turn.
  // Flipping a bit with XOR changes the byte whatever it held, which writing a fixed value would
  // not.
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    EXPECT_EQ(Image::Load(damaged, "", error), nullptr) << at;
  }
  EXPECT_EQ(Image::Load(bytes.substr(0, bytes.size() - 1), "", error), nullptr);
}

// Lookups are tried at the first, middle and last entry of a list and right beside them, where a
// search over sorted digests goes wrong most easily.
TEST(ImageTest, DigestListsAnswerAtTheirEdges) {
  DefinitionSet set = testkit::SampleDefinitions();
  // The sample's own digests are cleared, so that the entries below really are the first and last
  // in their lists.
  set.md5.clear();
  set.sha256.clear();
  // Digests starting at 0x80 or above sort last only if bytes are compared as unsigned; as signed
  // char they would come before the zeros and be missed.
  const std::string low(16, '\x00'), middle(16, '\x80'), high(16, '\xFF');
  set.md5[low] = HashDef{testkit::kHashedThreat, 10};
  // kUnbounded as the size means that a file of any size matches, which the cases with sizes 0 and
  // 12345 rely on.
  set.md5[middle] = HashDef{testkit::kHashedThreat, kUnbounded};
  set.md5[high] = HashDef{testkit::kHashedThreat, 30};
  set.sha256[std::string(32, '\x11')] = HashDef{testkit::kHashedThreat, 20};
  set.sha256[std::string(32, '\x22')] = HashDef{testkit::kHashedThreat, 40};
  std::string error;
  auto built = Image::Build(set, Sha256Of("text"), error);
  ASSERT_NE(built, nullptr) << error;
  auto image = Image::Load(std::string(built->Serialize()), Sha256Of("text"), error);
  ASSERT_NE(image, nullptr) << error;

  // Apart from the exact entries, the table holds digests one step away from the first and last
  // entry, one just below the middle, right digests with a wrong size, and a 32-byte digest whose
  // first 16 bytes equal the lowest entry.
  const struct {
    std::string digest;
    std::uint64_t size;
    bool found;
  } cases[] = {
      {low, 10, true},
      {low, 11, false},
      {middle, 0, true},
      {middle, 12345, true},
      {high, 30, true},
      {high, 10, false},
      {std::string(15, '\x00') + '\x01', 10, false},
      {std::string(15, '\xFF') + '\xFE', 30, false},
      {std::string(16, '\x7F'), 10, false},
      {std::string(32, '\x00'), 10, false},  // a digest of the other width
  };
  for (const auto& c : cases) {
    const auto hit = image->md5.Find(c.digest, c.size);
    EXPECT_EQ(hit.has_value(), c.found) << ToHex(c.digest) << " " << c.size;
    if (hit) {
      EXPECT_EQ(hit->threatId, testkit::kHashedThreat);
    }
  }
  EXPECT_TRUE(image->sha256.Find(std::string(32, '\x11'), 20));
  // This digest falls between the two entries, 0x11 and 0x22.
  EXPECT_FALSE(image->sha256.Find(std::string(32, '\x12'), 20));
  EXPECT_FALSE(image->goodMd5.Find(low, 10));
  // An entry of any size makes every size worth a digest; without one only the listed sizes are.
  EXPECT_TRUE(image->md5.MayHold(999));
  for (const std::uint64_t size : {20, 40}) EXPECT_TRUE(image->sha256.MayHold(size)) << size;
  // The neighbours of 20 and 40 must not pass, nor kUnbounded, which marks an entry of any size
  // but is not itself a listed size here.
  for (const std::uint64_t size :
       {std::uint64_t{0}, std::uint64_t{19}, std::uint64_t{21}, std::uint64_t{41}, kUnbounded})
    EXPECT_FALSE(image->sha256.MayHold(size)) << size;
  EXPECT_FALSE(image->goodSha256.MayHold(20));
}

// A matching digest proves only that the bytes are the ones that were sealed, not that their
// structure is right. Load therefore checks the order of the hash lists, and the automaton is
// checked when it is first used.
TEST(ImageTest, ACraftedImageWithItsDigestIsStillChecked) {
  DefinitionSet set = testkit::SampleDefinitions();
  // Both entries have the same threat and size, so swapping their digests alone leaves two
  // well-formed entries whose only fault is their order.
  set.md5[std::string(16, '\x01')] = HashDef{testkit::kHashedThreat, 5};
  set.md5[std::string(16, '\x02')] = HashDef{testkit::kHashedThreat, 5};
  std::string error;
  auto built = Image::Build(set, Sha256Of("text"), error);
  ASSERT_NE(built, nullptr) << error;
  const std::string bytes(built->Serialize());

  // Two digests out of order: a lookup could miss one, so the list is refused.
  std::string swapped = bytes;
  const std::size_t first = swapped.find(std::string(16, '\x01'));
  const std::size_t second = swapped.find(std::string(16, '\x02'));
  ASSERT_NE(first, std::string::npos);
  // An entry is 28 bytes long, a 16-byte digest and 12 bytes more. The assertion makes sure the
  // two entries are neighbours before they are swapped.
  ASSERT_EQ(second, first + 28);
  std::swap_ranges(swapped.begin() + static_cast<long>(first), swapped.begin() + static_cast<long>(first + 16),
                   swapped.begin() + static_cast<long>(second));
  // Without resealing, the load would already fail on the image's digest and never reach the check
  // of the list.
  testkit::ResealImage(swapped);
  EXPECT_EQ(Image::Load(swapped, "", error), nullptr);
  EXPECT_EQ(error, "damaged image: hash list");

  // A damaged automaton loads with the image (its digest is right) but is refused where it
  // is first needed, and the image then gives no scratch space to scan with.
  const std::string damaged = testkit::WithUnloadableAutomaton(bytes);
  auto image = Image::Load(damaged, "", error);
  ASSERT_NE(image, nullptr) << error;
  // Hash lookups do not need the automaton, so they go on working in this image.
  EXPECT_TRUE(image->md5.Find(std::string(16, '\x01'), 5));
  EXPECT_EQ(image->BlockDb(), nullptr);
  EXPECT_EQ(image->AcquireScratch(), nullptr);
  EXPECT_EQ(image->AutomatonError(), "the pattern automaton does not load here");

  // An image read for its structure alone never hands its automaton to the matcher.
  auto unchecked = Image::Load(bytes, "", error, false);
  ASSERT_NE(unchecked, nullptr) << error;
  EXPECT_EQ(unchecked->StreamDb(), nullptr);
  EXPECT_FALSE(unchecked->AutomatonError().empty());

  // The good image loads its automaton on first use.
  auto good = Image::Load(bytes, "", error);
  ASSERT_NE(good, nullptr) << error;
  EXPECT_NE(good->BlockDb(), nullptr);
  EXPECT_NE(good->StreamDb(), nullptr);
  EXPECT_EQ(good->AutomatonError(), "");
  // Scratch space is borrowed from the image and has to be handed back to the same one.
  hs_scratch* scratch = good->AcquireScratch();
  EXPECT_NE(scratch, nullptr);
  good->ReleaseScratch(scratch);
}

}  // namespace

namespace {

// The disinfect line holds an offset and the bytes that belong there, and both must come through
// the text form and the image unchanged.
TEST(DefinitionsTest, DisinfectLineSurvivesTextAndImageAndBadOnesAreRefused) {
  // The head leaves threat 9 open, so each text below can add lines to the record before closing
  // it.
  const std::string head =
      "lurca-definitions 1\nversion 5\nreleased 2024-01-01\nthreat 9\nname X\ninfector 1\nderivatives 1\n";
  DefinitionSet set;
  // The offset may be hexadecimal, so 0x10 gives 16, and the bytes may be in either case.
  ASSERT_TRUE(lurca::ParseDefinitions(head + "disinfect 0x10 4d 5A 00\nend\n", set).ok);
  ASSERT_EQ(set.threats.count(9u), 1u);
  EXPECT_EQ(set.threats[9].repairOffset, 16u);
  // The length is given because the last byte is zero; without it the string would end after two
  // bytes.
  EXPECT_EQ(set.threats[9].repairBytes, std::string("\x4D\x5A\x00", 3));

  DefinitionSet again;
  const std::string text = WriteDefinitions(set);
  ASSERT_TRUE(lurca::ParseDefinitions(text, again).ok) << text;
  EXPECT_EQ(again.threats[9].repairOffset, 16u);
  EXPECT_EQ(again.threats[9].repairBytes, set.threats[9].repairBytes);
  EXPECT_TRUE(again.threats[9].derivatives);

  std::string error;
  auto image = Image::Build(set, Sha256Of(text), error);
  ASSERT_NE(image, nullptr) << error;
  auto loaded = Image::Load(std::string(image->Serialize()), {}, error);
  ASSERT_NE(loaded, nullptr) << error;
  ASSERT_NE(loaded->FindThreat(9), nullptr);
  EXPECT_EQ(loaded->FindThreat(9)->repairBytes, set.threats[9].repairBytes);
  EXPECT_EQ(loaded->FindThreat(9)->repairOffset, 16u);
  EXPECT_TRUE(loaded->FindThreat(9)->derivatives);
  EXPECT_TRUE(loaded->FindThreat(9)->fileInfector);

  // 257 bytes are more than one disinfect line may carry, though each of them is well formed.
  const std::string tooMany = [] {
    std::string line = "disinfect 0";
    for (int i = 0; i < 257; ++i) line += " AA";
    return line;
  }();
  // The other texts lack the offset or the bytes, have an offset that is no number or is negative,
  // a byte of three digits or with a G, a second disinfect line in the same record, or a
  // derivatives value of 2.
  for (const std::string& bad :
       {std::string("disinfect"), std::string("disinfect 0"), std::string("disinfect x AA"),
        std::string("disinfect 0 AAA"), std::string("disinfect 0 G1"), std::string("disinfect -1 AA"), tooMany,
        std::string("disinfect 0 AA\ndisinfect 1 BB"), std::string("derivatives 2")}) {
    DefinitionSet refused;
    // The end line is added to every text, so a refusal cannot come from a record left open.
    EXPECT_FALSE(lurca::ParseDefinitions(head + bad + "\nend\n", refused).ok) << bad;
  }
}

}  // namespace
