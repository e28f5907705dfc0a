// A core context for tests: its services act on the test machine through the library's
// own registry exports and the platform's files, and every event is recorded with copies
// of what it pointed to.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "remediation/RemSystemBlocks.h"

struct RecordedEvent {
  std::int32_t code = 0;
  std::uint32_t kind = 0;  // the derivative's kind (event 68)
  std::uint32_t removed = 0;
  // Registry derivatives.
  std::string key;
  bool hasValueName = false;
  std::string valueName;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> oldData;
  std::vector<std::uint8_t> newData;
  // File and folder derivatives.
  std::string path;
  std::string line;
  std::uint32_t fileKind = 0;
};

class RecordingContext {
 public:
  explicit RecordingContext(std::uint32_t detectionKind);
  ~RecordingContext();
  RecordingContext(const RecordingContext&) = delete;
  RecordingContext& operator=(const RecordingContext&) = delete;

  // Runs RemScanDerivatives on the path.
  std::int32_t Scan(const std::string& path, bool allUsers, bool remove);

  RemScanContext context{};
  RemDetectionRecord record{};
  RemDetectionRecord* recordPointer = &record;
  bool loadPoint = true;
  bool module = false;
  // Removal services that answer 36 for these paths or keys (upper case).
  std::set<std::string> refuse;
  std::vector<RecordedEvent> events;
  // Every removal service called, as "service:target".
  std::vector<std::string> removals;
  // 0x16C as each event saw it.
  std::vector<std::uint32_t> inProgressSeen;
};

std::u16string Utf16(const std::string& text);
