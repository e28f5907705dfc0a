// The overlay reader and writer.
#include <gtest/gtest.h>

#include <string>

#include "Overlay.h"

namespace {

using qdre::Overlay;
using qdre::ParseOverlay;
using qdre::WriteOverlay;

constexpr const char* kFullOverlay = R"(qdre-overlay 1
# every kind of entry once
machine processes=yes
file path=C:\Windows\system32\drivers\hide.sys text="MZ hidden ""driver""" attributes=0x6 time=129000000000000000
file path=\??\C:\Big\huge.bin size=5000000000 locked
folder path=C:\Hidden\
key path=HKLM\SOFTWARE\Hidden\Deep
value key=HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run name=Updater type=expand_sz text="%SystemRoot%\evil.exe -q"
value key=HKCU\Software\X name="" type=multi_sz text=a|b
value key=HKCU\Software\X name=Count type=dword text=0x10
value key=HKCU\Software\X name=Blob type=binary hex="01 02 ff"
process pid=1234 path=C:\Hidden\evil.exe parent=4 threads=1240@0x401000,1241@0x402000:s
process pid=20 path=C:\Windows\explorer.exe visible
module pid=1234 path=C:\Hidden\evil.dll base=0x10000000 size=0x8000 entry=0x10001000
memory pid=1234 base=0x10000000 text=MZ
sysmodule path=C:\Windows\system32\drivers\hide.sys base=0xF7A00000 size=0x4000
hook type=ssdt index=17 target-module=C:\Windows\system32\ntoskrnl.exe target-function=NtOpenProcess target-address=0x80500000 rootkit-module=C:\Windows\system32\drivers\hide.sys rootkit-address=0xF7A01000 target-code=8BFF rootkit-code=E9
hook type=device device=\Device\Harddisk0\DR0 driver=\Driver\Disk irp=3 fastio rootkit-module=C:\x.sys target-address=0x1
sector number=0 hex=33C0 rootkit dispatch=0x80100000 leads=0xF7A02000 module=C:\x.sys
boothook rootkit-address=0xF7A03000 target-address=0x80101000 rootkit hex=AA
)";

TEST(OverlayTest, ReadsEveryKindOfEntry) {
  Overlay overlay;
  std::string error;
  ASSERT_TRUE(ParseOverlay(kFullOverlay, overlay, error)) << error;
  ASSERT_EQ(overlay.files.size(), 3u);
  EXPECT_EQ(overlay.files[0].content, "MZ hidden \"driver\"");
  EXPECT_EQ(overlay.files[0].attributes, 0x6u);
  EXPECT_EQ(overlay.files[0].time, 129000000000000000ull);
  EXPECT_EQ(overlay.files[1].path, "C:\\Big\\huge.bin");
  EXPECT_EQ(overlay.files[1].size, 5000000000ull);
  EXPECT_TRUE(overlay.files[1].locked);
  EXPECT_EQ(overlay.files[1].attributes, 0x20u);
  EXPECT_TRUE(overlay.files[2].folder);
  EXPECT_EQ(overlay.files[2].path, "C:\\Hidden");
  EXPECT_EQ(overlay.files[2].attributes, 0x10u);

  ASSERT_EQ(overlay.keys.size(), 1u);
  EXPECT_EQ(overlay.keys[0].hive, 0x80000002u);
  ASSERT_EQ(overlay.values.size(), 4u);
  EXPECT_EQ(overlay.values[0].type, qdre::kRegExpandSz);
  EXPECT_EQ(overlay.values[0].data.size(), (24u + 1u) * 2u);  // UTF-16LE with its NUL
  EXPECT_EQ(overlay.values[1].name, "");
  EXPECT_EQ(overlay.values[1].data, (std::vector<std::uint8_t>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(overlay.values[2].data, (std::vector<std::uint8_t>{0x10, 0, 0, 0}));
  EXPECT_EQ(overlay.values[3].data, (std::vector<std::uint8_t>{1, 2, 0xFF}));

  ASSERT_EQ(overlay.processes.size(), 2u);
  ASSERT_EQ(overlay.processes[0].threads.size(), 2u);
  EXPECT_EQ(overlay.processes[0].threads[0].startAddress, 0x401000u);
  EXPECT_TRUE(overlay.processes[0].threads[1].suspended);
  EXPECT_TRUE(overlay.processes[0].hidden);
  EXPECT_FALSE(overlay.processes[1].hidden);
  EXPECT_EQ(overlay.modules.at(0).entry, 0x10001000u);
  EXPECT_EQ(overlay.memory.at(0).bytes, "MZ");
  EXPECT_EQ(overlay.systemModules.at(0).base, 0xF7A00000u);

  ASSERT_EQ(overlay.hooks.size(), 2u);
  EXPECT_EQ(overlay.hooks[0].itemType, 6);
  EXPECT_EQ(overlay.hooks[0].ssdtIndex, 17u);
  // One code length for both arrays: the shorter is filled with zeros.
  EXPECT_EQ(overlay.hooks[0].rootkitCode, (std::vector<std::uint8_t>{0xE9, 0}));
  EXPECT_EQ(overlay.hooks[1].itemType, 12);
  EXPECT_TRUE(overlay.hooks[1].fastIo);
  EXPECT_EQ(overlay.hooks[1].irp, 3);
  EXPECT_TRUE(overlay.sectors.at(0).rootkit);
  EXPECT_EQ(overlay.sectors[0].data, "\x33\xC0");
  EXPECT_EQ(overlay.bootHooks.at(0).details, (std::vector<std::uint8_t>{0xAA}));
  EXPECT_TRUE(overlay.machineProcesses);
}

TEST(OverlayTest, CanonicalTextReadsBackTheSame) {
  Overlay overlay;
  std::string error;
  ASSERT_TRUE(ParseOverlay(kFullOverlay, overlay, error)) << error;
  const std::string canonical = WriteOverlay(overlay);
  Overlay again;
  ASSERT_TRUE(ParseOverlay(canonical, again, error)) << error << "\n" << canonical;
  EXPECT_EQ(WriteOverlay(again), canonical);
  EXPECT_EQ(again.files[0].content, overlay.files[0].content);
  EXPECT_EQ(again.values[1].data, overlay.values[1].data);
  EXPECT_EQ(again.processes[0].threads[1].suspended, true);
  EXPECT_TRUE(again.machineProcesses);
}

TEST(OverlayTest, EmptyAndCommentOnlyOverlaysHoldNothing) {
  Overlay overlay;
  std::string error;
  ASSERT_TRUE(ParseOverlay("# a machine\r\nqdre-overlay 1\r\n\r\n   # nothing hidden\r\n", overlay, error)) << error;
  EXPECT_TRUE(overlay.Empty());
  EXPECT_FALSE(overlay.machineProcesses);
}

struct BadCase {
  const char* text;
  const char* error;
};

class OverlayRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(OverlayRejects, NamesTheLineAndTheFault) {
  Overlay overlay;
  std::string error;
  EXPECT_FALSE(ParseOverlay(GetParam().text, overlay, error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OverlayRejects,
    ::testing::Values(
        BadCase{"", "must begin with"}, BadCase{"file path=C:\\x\n", "line 1: the overlay must begin"},
        BadCase{"qdre-overlay 2\n", "must begin with"},
        BadCase{"qdre-overlay 1\nthing path=C:\\x\n", "line 2: unknown kind thing"},
        BadCase{"qdre-overlay 1\nfile path=\"C:\\x\n", "unterminated quoted value"},
        BadCase{"qdre-overlay 1\nfile path=\"C:\\x\"y\n", "text right after a quoted value"},
        BadCase{"qdre-overlay 1\nfile path=C:\\x =1\n", "a value without a name"},
        BadCase{"qdre-overlay 1\nfile path=x.exe\n", "below a drive"},
        BadCase{"qdre-overlay 1\nfile path=C:\\\n", "below a drive"},
        BadCase{"qdre-overlay 1\nfile path=C:\\x colour=red\n", "unknown attribute colour"},
        BadCase{"qdre-overlay 1\nfile path=C:\\x path=C:\\y\n", "given twice"},
        BadCase{"qdre-overlay 1\nfile path=C:\\x text=a hex=61\n", "both text= and hex="},
        BadCase{"qdre-overlay 1\nfile path=C:\\x hex=6\n", "bad hex="},
        BadCase{"qdre-overlay 1\nfile path=C:\\x text=abc size=2\n", "smaller than the content"},
        BadCase{"qdre-overlay 1\nfile path=C:\\x locked=yes\n", "takes no value"},
        BadCase{"qdre-overlay 1\nfile path=C:\\x\nfile path=c:\\X\\\n", "given twice"},
        BadCase{"qdre-overlay 1\nfolder path=C:\\x text=a\n", "unknown attribute text"},
        BadCase{"qdre-overlay 1\nkey path=HKXX\\a\n", "unknown hive"},
        BadCase{"qdre-overlay 1\nkey path=HKLM\n", "needs a key below its hive"},
        BadCase{"qdre-overlay 1\nvalue key=HKLM\\a name=x\n", "one of text= and hex="},
        BadCase{"qdre-overlay 1\nvalue key=HKLM\\a name=x type=dword text=0x100000000\n", "bad number"},
        BadCase{"qdre-overlay 1\nvalue key=HKLM\\a name=x type=binary text=ab\n", "use hex="},
        BadCase{"qdre-overlay 1\nvalue key=HKLM\\a name=x type=weird text=ab\n", "unknown value type"},
        BadCase{"qdre-overlay 1\nvalue key=HKLM\\a name=x text=1\nvalue key=hklm\\A name=X text=2\n", "given twice"},
        BadCase{"qdre-overlay 1\nprocess pid=0 path=C:\\a.exe\n", "pid above 0"},
        BadCase{"qdre-overlay 1\nprocess pid=5 path=C:\\a.exe threads=7@x\n", "bad thread"},
        BadCase{"qdre-overlay 1\nprocess pid=5 path=a threads=7\nprocess pid=6 path=b threads=7\n",
                "thread 7 given twice"},
        BadCase{"qdre-overlay 1\nprocess pid=5 path=a\nprocess pid=5 path=b\n", "pid 5 given twice"},
        BadCase{"qdre-overlay 1\nmodule pid=9 path=C:\\m.dll base=1 size=1\n", "which no process line declares"},
        BadCase{"qdre-overlay 1\nprocess pid=9 path=a\nmemory pid=9 base=0xFFFFFFFF hex=0102\n",
                "32-bit address space"},
        BadCase{"qdre-overlay 1\nprocess pid=9 path=a\nmemory pid=9 base=0x10\n", "32-bit address space"},
        BadCase{"qdre-overlay 1\nsysmodule path=C:\\m.sys base=0x100000000 size=1\n", "bad number in base="},
        BadCase{"qdre-overlay 1\nhook type=iat2\n", "unknown hook type"},
        BadCase{"qdre-overlay 1\nhook type=15\n", "unknown hook type"},
        BadCase{"qdre-overlay 1\nhook type=ssdt target-code=000102030405060708090A0B0C0D0E0F1011121314\n",
                "at most 20 bytes"},
        BadCase{"qdre-overlay 1\nhook type=device irp=70000\n", "bad number in irp="},
        BadCase{"qdre-overlay 1\nsector text=a text=b\n", "given twice"},
        BadCase{"qdre-overlay 1\nmachine processes=maybe\n", "processes= is yes or no"},
        BadCase{"qdre-overlay 1\nmachine\n", "line 2"},
        BadCase{"qdre-overlay 1\nmachine processes=yes\nmachine processes=no\n", "line 3: machine given twice"}),
    [](const ::testing::TestParamInfo<BadCase>& c) { return "Case" + std::to_string(c.index); });

TEST(OverlayTest, RefusesOversizedContentInsteadOfCuttingIt) {
  Overlay overlay;
  std::string error;
  EXPECT_FALSE(ParseOverlay("qdre-overlay 1\nboothook hex=" + std::string(269 * 2, 'A') + "\n", overlay, error));
  EXPECT_NE(error.find("268 bytes"), std::string::npos) << error;
  EXPECT_FALSE(ParseOverlay("qdre-overlay 1\nsector hex=" + std::string(4097 * 2, 'A') + "\n", overlay, error));
  EXPECT_NE(error.find("4096 bytes"), std::string::npos) << error;
  EXPECT_FALSE(ParseOverlay(std::string("qdre-overlay 1\nfile path=C:\\x text=a\0b\n", 39), overlay, error));
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;
  EXPECT_FALSE(ParseOverlay(std::string(qdre::kMaxOverlayBytes + 1, '#'), overlay, error));
  EXPECT_NE(error.find("16 MiB"), std::string::npos) << error;
}

TEST(OverlayTest, PathHelpersIgnoreCaseAndPrefixes) {
  EXPECT_TRUE(qdre::SamePath("\\\\?\\c:\\a\\B\\", "C:\\A\\b"));
  EXPECT_EQ(qdre::NormalizePath("C:"), "C:\\");
  EXPECT_TRUE(qdre::IsDirectChild("C:\\", "c:\\x"));
  EXPECT_TRUE(qdre::IsDirectChild("C:\\a", "C:\\A\\x"));
  EXPECT_FALSE(qdre::IsDirectChild("C:\\a", "C:\\a\\x\\y"));
  EXPECT_FALSE(qdre::IsDirectChild("C:\\a", "C:\\ab"));
  EXPECT_TRUE(qdre::IsBelow("C:\\a", "C:\\a\\x\\y"));
  EXPECT_FALSE(qdre::IsBelow("C:\\a", "C:\\a"));
  EXPECT_EQ(qdre::HiveFromName("hkey_users"), 0x80000003u);
  EXPECT_EQ(qdre::HiveFromName("HKPD"), 0u);
  EXPECT_STREQ(qdre::HiveShortName(0x80000000u), "HKCR");
  EXPECT_EQ(qdre::HiveShortName(7), nullptr);
}

}  // namespace
