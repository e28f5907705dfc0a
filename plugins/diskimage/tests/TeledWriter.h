// Writes Teledisk images for tests: one track 0, head 0, with the sectors given, each
// stored by one of the three encodings, optionally with a comment and advanced
// compression. The CRCs are the format's own, so other readers take the images too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace teledtest {

struct Sector {
  std::uint8_t number = 1;
  std::uint8_t sizeCode = 2;  // 128 << code bytes
  std::uint8_t encoding = 0;
  std::string data;  // the sector's bytes
};

struct Image {
  std::string signature = "TD";  // "td" compresses everything after the header
  std::uint8_t volume = 0;
  std::string comment;  // non-empty: stepping bit 7 and a comment block
  std::vector<Sector> sectors;
  // Appended raw after the sectors' data header, replacing the encoded block (for faults).
  bool rawBlock = false;
  std::string block;
};

std::string Write(const Image& image);
// The encodings of one sector's bytes.
std::string EncodeSector(std::uint8_t encoding, const std::string& data);
// LZHUF of the whole input, with runs coded as matches.
std::string LzhufEncode(const std::string& input);

}  // namespace teledtest
