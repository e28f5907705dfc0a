#include "InstallerKit.h"

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nsistest {
namespace {

void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(s[at + i])} << (8 * i);
  return v;
}

std::string FirstHeader(std::uint32_t dataLength) {
  std::string h;
  Put32(h, 0);
  h += std::string("\xEF\xBE\xAD\xDE", 4) + "NullsoftInst";
  Put32(h, 100);  // header length: not read
  Put32(h, dataLength);
  return h;
}

// Bits of a byte string, most significant first.
class Bits {
 public:
  explicit Bits(const std::string& s) : s_(s) {}
  std::uint64_t Get(std::size_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t b = at + i;
      v = (v << 1) | ((static_cast<std::uint8_t>(s_[b / 8]) >> (7 - b % 8)) & 1);
    }
    return v;
  }
  std::size_t size() const { return s_.size() * 8; }

 private:
  const std::string& s_;
};

class BitWriter {
 public:
  void Put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((v >> i) & 1));
      if (++count_ == 8) {
        out_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        count_ = 0;
      }
    }
  }
  std::string Finish() {
    if (count_ > 0) out_.push_back(static_cast<char>(acc_ << (8 - count_)));
    return out_;
  }

 private:
  std::string out_;
  std::uint8_t acc_ = 0;
  int count_ = 0;
};

constexpr std::uint64_t kBlockMagic = 0x314159265359ull;
constexpr std::uint64_t kEndMagic = 0x177245385090ull;

}  // namespace

std::string MakeInstaller(const std::string& compressor, bool solid, const std::vector<File>& files) {
  char pattern[] = "/tmp/nsistest_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const std::filesystem::path dir(pattern);
  std::ostringstream script;
  script
      << "SetCompressor " << (solid ? "/SOLID " : "") << compressor << "\n"
      << "OutFile \"setup.exe\"\nRequestExecutionLevel user\nInstallDir \"$TEMP\\t\"\nSection\nSetOutPath \"$INSTDIR\"\n";
  for (const File& f : files) {
    std::ofstream(dir / f.name, std::ios::binary) << f.bytes;
    script << "File \"" << f.name << "\"\n";
  }
  script << "SectionEnd\n";
  std::ofstream(dir / "setup.nsi") << script.str();
  const std::string command = "cd '" + dir.string() + "' && makensis -V1 setup.nsi >makensis.log 2>&1";
  std::string out;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(dir / "setup.exe", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove_all(dir);
  return out;
}

std::string Synthetic(const std::vector<Block>& blocks, std::size_t at, std::int64_t dataLength) {
  std::string body;
  for (const Block& b : blocks) {
    Put32(body, static_cast<std::uint32_t>(b.bytes.size()) | (b.compressed ? 0x80000000u : 0));
    body += b.bytes;
  }
  Put32(body, 0x12345678);  // CRC
  std::string out(at, 'S');
  out.replace(0, 2, "MZ");
  const std::uint32_t length =
      dataLength >= 0 ? static_cast<std::uint32_t>(dataLength) : static_cast<std::uint32_t>(28 + body.size());
  return out + FirstHeader(length) + body;
}

std::string SyntheticSolid(const std::string& stream, std::size_t at) {
  std::string out(at, 'S');
  out.replace(0, 2, "MZ");
  return out + FirstHeader(static_cast<std::uint32_t>(28 + stream.size() + 4)) + stream + "CRC!";
}

std::string BlockSequence(const std::vector<std::string>& blocks) {
  std::string out;
  for (const std::string& b : blocks) {
    Put32(out, static_cast<std::uint32_t>(b.size()));
    out += b;
  }
  return out;
}

std::string Deflate(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Lzma(const std::string& bytes, std::uint32_t dictionary) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionary;
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&z, &options) != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::string out(bytes.size() + bytes.size() / 2 + 65536, '\0');
  z.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  z.avail_in = bytes.size();
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = out.size();
  while (lzma_code(&z, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(z.total_out);
  lzma_end(&z);
  // The alone format's 8-byte size field is not part of the installers' stream.
  return out.substr(0, 5) + out.substr(13);
}

std::string Bzip2(const std::string& bytes, int blockSize100k) {
  unsigned int size = static_cast<unsigned int>(bytes.size() + bytes.size() / 100 + 1024);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(bytes.data()),
                               static_cast<unsigned int>(bytes.size()), blockSize100k, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 compress");
  out.resize(size);
  return out;
}

std::string ToVariant(const std::string& standard) {
  if (standard.size() < 4 || standard.compare(0, 3, "BZh") != 0) throw std::runtime_error("not a bzip2 stream");
  const Bits bits(standard);
  BitWriter out;
  std::size_t at = 32;
  for (;;) {
    const std::uint64_t magic = bits.Get(at, 48);
    if (magic == kEndMagic) {
      out.Put(0x17, 8);
      return out.Finish();
    }
    if (magic != kBlockMagic) throw std::runtime_error("bzip2 stream: no block magic");
    out.Put(0x31, 8);
    at += 48 + 32 + 1;  // magic, block CRC, randomisation bit
    // The block's bits run to the next magic.
    std::size_t end = at;
    std::uint64_t window = bits.Get(at, 48);
    while (window != kBlockMagic && window != kEndMagic) {
      if (end + 48 >= bits.size()) throw std::runtime_error("bzip2 stream: no end");
      window = ((window << 1) | bits.Get(end + 48, 1)) & ((std::uint64_t{1} << 48) - 1);
      ++end;
    }
    for (std::size_t p = at; p < end;) {
      const int n = static_cast<int>(std::min<std::size_t>(32, end - p));
      out.Put(bits.Get(p, n), n);
      p += n;
    }
    at = end;
  }
}

std::vector<std::string> RawBlocks(const std::string& installer) {
  const std::size_t sig = installer.find(std::string("\xEF\xBE\xAD\xDE", 4) + "NullsoftInst");
  std::vector<std::string> out;
  if (sig == std::string::npos) return out;
  const std::size_t start = sig - 4;
  const std::size_t end = start + Get32(installer, start + 24);
  for (std::size_t at = start + 28; at + 4 <= end;) {
    const std::uint32_t length = Get32(installer, at) & 0x7FFFFFFF;
    if (length > end - at - 4) break;
    out.push_back(installer.substr(at + 4, length));
    at += 4 + length;
  }
  return out;
}

}  // namespace nsistest
