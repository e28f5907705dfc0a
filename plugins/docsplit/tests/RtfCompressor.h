// A compressor for rich-text bodies, for tests and benchmarks: greedy matches against the
// same 4096-byte dictionary the decompressor keeps, an end marker, and the header's CRC.
#pragma once

#include <string>

namespace docsplit::testkit {

// The whole body: header ("LZFu") and tokens. Without usePrefix no reference points into
// the dictionary's preset text (for decoders whose preset text differs).
std::string CompressRtf(const std::string& raw, bool usePrefix = true);
// A stored body ("MELA").
std::string StoreRtf(const std::string& raw);

}  // namespace docsplit::testkit
