#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lookup/ConflictScan/ConflictScan.h"
#include "lookup/ConflictScan/PassPhrase.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

struct LogLine {
  int level;
  std::string module, function, text;
};
std::vector<LogLine>* g_lines = nullptr;

int Record(int level, const WCHAR* module, const WCHAR* function, const WCHAR* text) {
  if (g_lines)
    g_lines->push_back({level, platform::Utf16ToUtf8(module), platform::Utf16ToUtf8(function),
                        platform::Utf16ToUtf8(text)});
  return 0;
}

// The 3DES key as the provider derives it from the pass phrase's SHA-1, worked out here
// on its own so a fault in the library's derivation shows.
std::vector<unsigned char> ListKey() {
  unsigned char h[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(conflictscan::kPassPhrase), 8, h);
  unsigned char pad36[64], pad5c[64];
  for (int i = 0; i < 64; ++i) {
    pad36[i] = static_cast<unsigned char>(0x36 ^ (i < 20 ? h[i] : 0));
    pad5c[i] = static_cast<unsigned char>(0x5C ^ (i < 20 ? h[i] : 0));
  }
  unsigned char a[SHA_DIGEST_LENGTH], b[SHA_DIGEST_LENGTH];
  SHA1(pad36, 64, a);
  SHA1(pad5c, 64, b);
  std::vector<unsigned char> key(24);
  std::memcpy(key.data(), a, 20);
  std::memcpy(key.data() + 20, b, 4);
  return key;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The first ciphertext byte of a plaintext (CBC with a zero IV: the first block alone).
unsigned char FirstCipherByte(const std::string& plain) {
  const auto key = ListKey();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char out[16];
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(plain.data()), 8);
  EVP_CIPHER_CTX_free(ctx);
  return out[0];
}

class ConflictScanTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    g_lines = &lines_;
    SetIncompatLoggingCallback(&Record);
  }
  void TearDown() override {
    SetIncompatLoggingCallback(nullptr);
    g_lines = nullptr;
    MachineFixture::TearDown();
  }

  // Encrypts the list with the openssl command, as whoever ships the list does, and puts
  // it at windowsPath behind two leading bytes.
  void WriteList(std::string_view windowsPath, std::u16string_view text) {
    WriteHostFile(windowsPath, "");
    const std::string host = HostPath(windowsPath);
    const std::string plain = host + ".plain";
    std::ofstream(plain, std::ios::binary) << Utf16Le(text);
    const std::string cipher = host + ".enc";
    const std::string command = "openssl enc -des-ede3-cbc -K " + Hex(ListKey()) + " -iv 0000000000000000 -in '" +
                                plain + "' -out '" + cipher + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(cipher, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteHostFile(windowsPath, std::string("\xFF\xFE", 2) + bytes);
  }

  void Install(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::string reg = "Windows Registry Editor Version 5.00\r\n";
    for (const auto& [key, name] : entries) {
      reg += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(key) +
             "]\r\n\"DisplayName\"=\"" + name + "\"\r\n";
    }
    ASSERT_EQ(platform::RegImport(reg), ERROR_SUCCESS);
  }

  bool Logged(int level, std::string_view text) const {
    for (const auto& l : lines_)
      if (l.level == level && l.text.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<LogLine> lines_;
};

const std::u16string kUntouched = u"untouched";

void Fill(WCHAR* out) {
  kUntouched.copy(out, kUntouched.size());
  out[kUntouched.size()] = u'\0';
}

TEST_F(ConflictScanTest, ListsTheMatchingDisplayNamesAsStored) {
  Install({{"A", "Acme BarWare Pro"},
           {"B", "Unrelated Editor"},
           {"C", "Acme BarWare Pro"},         // the same name twice: listed twice
           {"D", "foo tool with barware"}});  // two fragments in one name: listed once
  WriteList("C:\\Definitions\\incompats.dat", u"Foo Tool\r\n  barware ;;;");
  WCHAR out[256];
  ASSERT_TRUE(CheckForIncompatibles(u"C:\\Definitions\\incompats.dat", out, 256));
  EXPECT_EQ(std::u16string(out), u"Acme BarWare Pro;Acme BarWare Pro;foo tool with barware;");
  EXPECT_EQ(lines_.front().level, 2);
  EXPECT_EQ(lines_.front().module, "ConflictScanCheck");
  EXPECT_EQ(lines_.front().function, "CheckForIncompatibles");
  EXPECT_EQ(lines_.front().text, "Checking registry values.");
  EXPECT_TRUE(Logged(2, "Found incompatible program in key [SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\D]"
                        " with DisplayName of [foo tool with barware]."));
}

TEST_F(ConflictScanTest, ABlankPieceEndsTheList) {
  Install({{"A", "Beta Suite"}});
  WriteList("C:\\l.dat", u"alpha;   ;beta");
  WCHAR out[32];
  Fill(out);
  EXPECT_FALSE(CheckForIncompatibles(u"C:\\l.dat", out, 32));
  EXPECT_EQ(std::u16string(out), kUntouched);
}

TEST_F(ConflictScanTest, OutputThatDoesNotFitIsCutAndStillTrue) {
  Install({{"A", "Alpha One"}, {"B", "Alpha Two"}});
  WriteList("C:\\l.dat", u"alpha");
  struct Case {
    int chars;
    std::u16string expected;
  } cases[] = {
      {11, u"Alpha One;"},  // exactly one name, its ';' and the null
      {10, kUntouched},     // the first name does not fit: nothing written
      {0, kUntouched},
      {-5, kUntouched},
  };
  for (const auto& c : cases) {
    lines_.clear();
    WCHAR out[32];
    Fill(out);
    EXPECT_TRUE(CheckForIncompatibles(u"C:\\l.dat", out, c.chars)) << c.chars;
    EXPECT_EQ(std::u16string(out), c.expected) << c.chars;
    EXPECT_TRUE(Logged(1, "The buffer passed in was too small")) << c.chars;
  }
  EXPECT_TRUE(CheckForIncompatibles(u"C:\\l.dat", nullptr, 100));
}

TEST_F(ConflictScanTest, CiphertextStartingWithZeroIsRead) {
  Install({{"A", "Zero Start App"}});
  std::u16string list;
  for (int i = 0; i < 100000; ++i) {
    list = u"Z" + platform::Utf8ToUtf16(std::to_string(i)) + u";zero start";
    if (FirstCipherByte(Utf16Le(list)) == 0) break;
  }
  ASSERT_EQ(FirstCipherByte(Utf16Le(list)), 0);
  WriteList("C:\\z.dat", list);
  WCHAR out[64];
  EXPECT_TRUE(CheckForIncompatibles(u"C:\\z.dat", out, 64));
  EXPECT_EQ(std::u16string(out), u"Zero Start App;");
}

TEST_F(ConflictScanTest, UnreadableListsAreRefusedWithTheirReason) {
  Install({{"A", "Anything"}});
  WriteHostFile("C:\\two.dat", "\xFF\xFE");
  WriteHostFile("C:\\odd.dat", std::string("\xFF\xFE", 2) + "0123456789");
  WriteHostFile("C:\\garbage.dat", std::string("\xFF\xFE", 2) + std::string(2000, 'x'));
  struct Case {
    const char16_t* path;
    int level;
    const char* text;
  } cases[] = {
      {u"C:\\two.dat", 3, "Invalid source buffer"},
      {u"C:\\odd.dat", 3, "dwSourceLen=[10]. Crypt will abort now."},
      {u"C:\\garbage.dat", 1, "Couldn't decrypt block of data. Decryptation will abort now."},
      {u"C:\\missing.dat", 1, "Couldn't open file path <C:\\missing.dat>. Couldn't read file. [Error 2, "},
      {u"", 1, "Invalid source path string length=[0]. Crypt will abort now."},
  };
  for (const auto& c : cases) {
    lines_.clear();
    WCHAR out[16];
    Fill(out);
    EXPECT_FALSE(CheckForIncompatibles(c.path, out, 16)) << c.text;
    EXPECT_EQ(std::u16string(out), kUntouched) << c.text;
    EXPECT_TRUE(Logged(c.level, c.text)) << c.text;
    EXPECT_TRUE(Logged(1, "Unable to decrypt incompatible strings config file [")) << c.text;
  }
}

TEST_F(ConflictScanTest, WithoutACallbackNothingIsLogged) {
  EXPECT_EQ(SetIncompatLoggingCallback(nullptr), nullptr);
  EXPECT_FALSE(CheckForIncompatibles(u"C:\\missing.dat", nullptr, 0));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ConflictScanTest, RegistersItsApplicationIdAndTypeLibraryOnly) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CLASSES_ROOT, "AppID\\ConflictScan.DLL", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE data[128];
  DWORD size = sizeof data;
  ASSERT_EQ(platform::RegQueryValueEx(key, "AppID", nullptr, data, &size), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  const std::string appId = platform::Utf16LeToUtf8(data, size - 2);
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CLASSES_ROOT, "AppID\\" + appId, 0, KEY_READ, &key), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  DWORD typeLibs = 0;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegQueryInfoKey(key, &typeLibs, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  EXPECT_EQ(typeLibs, 1u);
  EXPECT_NE(platform::RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
  void* object = &key;
  EXPECT_NE(DllGetClassObject(nullptr, nullptr, &object), S_OK);
  EXPECT_EQ(object, nullptr);

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_NE(platform::RegOpenKeyEx(HKEY_CLASSES_ROOT, "AppID\\ConflictScan.DLL", 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
