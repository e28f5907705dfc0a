// lurca-defc: checks and compiles definitions, and makes their lines from sample files.
//   lurca-defc check DEFS             read DEFS and report what it holds
//   lurca-defc compile DEFS IMAGE     write the compiled image of DEFS
//   lurca-defc normalize DEFS         print DEFS in its canonical form
//   lurca-defc full-update DEFS OUT   write DEFS as a full update file
//   lurca-defc hash THREAT FILE...    print md5 and sha256 lines of each FILE for THREAT
//   lurca-defc sign KEY FILE          write FILE.sig, FILE's signature by the private KEY
//   lurca-defc verify PUBKEY FILE     check FILE.sig against FILE and the public PUBKEY
// Paths are host paths.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "../defs/Definitions.h"
#include "../defs/Digest.h"
#include "../defs/Image.h"
#include "../defs/Signature.h"

namespace {

bool ReadFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const char* path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

int Usage() {
  std::cerr << "usage: lurca-defc check DEFS | compile DEFS IMAGE | normalize DEFS | full-update DEFS OUT |"
               " hash THREAT FILE... | sign KEY FILE | verify PUBKEY FILE\n";
  return 2;
}

bool Load(const char* path, std::string& text, lurca::DefinitionSet& set) {
  if (!ReadFile(path, text)) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  const lurca::ParseResult result = lurca::ParseDefinitions(text, set);
  if (!result.ok) std::cerr << path << ": " << result.error << "\n";
  return result.ok;
}

// sign KEY FILE and verify PUBKEY FILE: the signature lies beside FILE as FILE.sig.
int Signature(const std::string& command, const char* keyPath, const char* path) {
  std::string key;
  std::string bytes;
  for (const auto& [from, into] : {std::pair{keyPath, &key}, std::pair{path, &bytes}}) {
    if (!ReadFile(from, *into)) {
      std::cerr << from << ": cannot read\n";
      return 1;
    }
  }
  const std::string signaturePath = std::string(path) + std::string(lurca::kSignatureSuffix);
  std::string signature;
  std::string error;
  if (command == "sign") {
    if (!lurca::SignDetached(key, bytes, signature, error) || !WriteFile(signaturePath.c_str(), signature)) {
      std::cerr << keyPath << ": " << (error.empty() ? "cannot write " + signaturePath : error) << "\n";
      return 1;
    }
    return 0;
  }
  if (!ReadFile(signaturePath.c_str(), signature) || !lurca::VerifyDetached(key, bytes, signature, error)) {
    std::cerr << path << ": " << (error.empty() ? "no signature " + signaturePath : error) << "\n";
    return 1;
  }
  std::cout << path << ": signed\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::string text;
  lurca::DefinitionSet set;
  if (command == "hash") {
    for (int i = 3; i < argc; ++i) {
      std::string content;
      if (!ReadFile(argv[i], content)) {
        std::cerr << argv[i] << ": cannot read\n";
        return 1;
      }
      std::cout << "md5 " << argv[2] << " " << lurca::ToHex(lurca::Md5Of(content)) << " " << content.size() << "\n"
                << "sha256 " << argv[2] << " " << lurca::ToHex(lurca::Sha256Of(content)) << " " << content.size()
                << "\n";
    }
    return 0;
  }
  if ((command == "sign" || command == "verify") && argc == 4) return Signature(command, argv[2], argv[3]);
  if (!Load(argv[2], text, set)) return 1;
  if (command == "check" && argc == 3) {
    std::cout << "version " << set.version << ", released " << set.released << ": " << set.threats.size()
              << " threats, " << set.md5.size() << " md5, " << set.sha256.size() << " sha256, "
              << set.goodMd5.size() + set.goodSha256.size() << " known good, " << set.patterns.size() << " patterns, "
              << set.traceKeys.size() << " trace keys, " << set.heuristics.size() << " heuristic rules\n";
    return 0;
  }
  if (command == "compile" && argc == 4) {
    std::string error;
    auto image = lurca::Image::Build(set, lurca::Sha256Of(text), error);
    if (image == nullptr) {
      std::cerr << argv[2] << ": " << error << "\n";
      return 1;
    }
    return WriteFile(argv[3], image->Serialize()) ? 0 : 1;
  }
  if (command == "normalize" && argc == 3) {
    std::cout << lurca::WriteDefinitions(set);
    return 0;
  }
  if (command == "full-update" && argc == 4) return WriteFile(argv[3], lurca::WriteFullUpdate(set)) ? 0 : 1;
  return Usage();
}
