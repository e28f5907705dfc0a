/*
 * Checks lookups in version resource blocks and how files are matched to those blocks. The tests
 * build a block in memory and ask for values by path; a hit returns a pointer into the block
 * itself, so the block must outlive the value. Lengths count UTF-16 units for strings and bytes
 * for binary values. Damaged blocks may fail or still give a value, but that value must lie within
 * the bytes passed in.
 */
#include "platform/version_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/VersionResource.h"
#include "platform/text.h"

namespace {

class VersionInfoTest : public MachineFixture {};

std::string Query(const std::vector<BYTE>& block, const char* subBlock) {
  const void* value = nullptr;
  UINT length = 0;
  if (!platform::VerQueryValue(block.data(), static_cast<DWORD>(block.size()), subBlock, &value, &length))
    return "<none>";
  std::string text = platform::Utf16LeToUtf8(static_cast<const BYTE*>(value), length * 2);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

TEST_F(VersionInfoTest, ValuesAreFoundByTheirKeysWithoutRegardToCase) {
  // The language and code page words form the table's key in hex: 0x0409 and 0x04B0 become
  // 040904B0.
  const std::vector<BYTE> block =
      BuildVersionResource({{0x0409, 0x04B0, {{"FileVersion", "1.2.3.4"}, {"CompanyName", "Ünïcode Ltd"}}},
                            {0x0407, 0x04E4, {{"FileVersion", "9"}}}});
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040904B0\\FileVersion"), "1.2.3.4");
  EXPECT_EQ(Query(block, "\\stringfileinfo\\040904b0\\COMPANYNAME"), "Ünïcode Ltd");
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040704E4\\FileVersion"), "9");
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040904B0\\ProductName"), "<none>");
  const void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(platform::VerQueryValue(block.data(), static_cast<DWORD>(block.size()), "\\VarFileInfo\\Translation",
                                      &value, &length));
  ASSERT_EQ(length, 8u);
  // Each table adds two little-endian words, language before code page, so 0x0409 is stored as 09
  // 04. Two tables make the 8 bytes.
  const BYTE expected[] = {0x09, 0x04, 0xB0, 0x04, 0x07, 0x04, 0xE4, 0x04};
  EXPECT_EQ(std::memcmp(value, expected, 8), 0);
  ASSERT_TRUE(platform::VerQueryValue(block.data(), static_cast<DWORD>(block.size()), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  // Copied out because a pointer into a byte block need not be aligned for the struct.
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
}

TEST_F(VersionInfoTest, MalformedBlocksFailWithoutReadingPastThem) {
  const std::vector<BYTE> good = BuildVersionResource({{0x0409, 0x04B0, {{"FileVersion", "1.0"}}}});
  const char* path = "\\StringFileInfo\\040904B0\\FileVersion";
  // Every cut of the block: the lengths inside claim more than is there.
  for (std::size_t size = 0; size < good.size(); ++size) {
    std::vector<BYTE> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    const void* value = nullptr;
    UINT length = 0;
    // A cut may still succeed when the value itself is complete, so success is allowed. What is
    // checked is that offset plus length stays within the cut.
    if (platform::VerQueryValue(cut.data(), static_cast<DWORD>(cut.size()), path, &value, &length)) {
      const auto* begin = cut.data();
      const auto* at = static_cast<const BYTE*>(value);
      EXPECT_LE(static_cast<std::size_t>(at - begin) + length * 2, cut.size()) << size;
    }
  }
  // Lengths of zero or beyond the block, and a key without its end.
  std::vector<BYTE> zero = good;
  // The block opens with its own length as a 16-bit word, so these two bytes claim a size of zero.
  // Further down, 0xFFFF claims 65535 bytes, far more than there are.
  zero[0] = zero[1] = 0;
  const void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(platform::VerQueryValue(zero.data(), static_cast<DWORD>(zero.size()), path, &value, &length));
  std::vector<BYTE> huge = good;
  huge[0] = huge[1] = 0xFF;
  EXPECT_FALSE(platform::VerQueryValue(huge.data(), static_cast<DWORD>(huge.size()), path, &value, &length));
  std::vector<BYTE> unterminated(16, 'A');
  // The length word matches the 16 bytes, so only the key is wrong: it runs to the end of the
  // block without a NUL.
  unterminated[0] = 16;
  unterminated[1] = 0;
  EXPECT_FALSE(platform::VerQueryValue(unterminated.data(), 16, "\\", &value, &length));
}

TEST_F(VersionInfoTest, FilesGetTheirResourceFromTheMetadataStore) {
  WriteHostFile("C:\\app.exe", "MZ");
  WriteHostFile("C:\\plain.exe", "MZ");
  const std::vector<BYTE> block = BuildVersionResource({{0x0409, 0x04B0, {{"FileVersion", "2.0"}}}});
  SetVersionResource("C:\\app.exe", block);
  // Starts at 7 to show that the call itself writes the 0.
  DWORD handle = 7;
  // The size is found under a path in another case than the one it was stored with. The file holds
  // only two letters, so the block can't come from its content.
  ASSERT_EQ(platform::GetFileVersionInfoSize("C:\\APP.EXE", &handle), block.size());
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> copy(block.size());
  ASSERT_TRUE(platform::GetFileVersionInfo("c:\\app.exe", 0, static_cast<DWORD>(copy.size()), copy.data()));
  EXPECT_EQ(copy, block);
  // Both failures return 0, so only the last error tells a file without a resource from a file
  // that doesn't exist.
  EXPECT_EQ(platform::GetFileVersionInfoSize("C:\\plain.exe", &handle), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(platform::GetFileVersionInfoSize("C:\\missing.exe", &handle), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
