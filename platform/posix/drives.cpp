#include "platform/posix/drives.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

struct DriveCache {
  std::mutex mutex;
  unsigned generation = 0;
  std::vector<Drive> drives;
};

DriveCache& Cache() {
  static DriveCache cache;
  return cache;
}

// Splits a line into words; a word in double quotes may hold blanks.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      word = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? line.size() : end + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

std::vector<Drive> Load(const std::string& root) {
  std::ifstream in(root + "/drives");
  if (!in) return {Drive{'C', "/", {}}};
  std::vector<Drive> drives;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 2 || words[0].size() != 2 || words[0][1] != ':') continue;
    const char letter = AsciiUpper(words[0][0]);
    if (letter < 'A' || letter > 'Z') continue;
    Drive drive{letter, words[1], {}};
    while (drive.hostFolder.size() > 1 && drive.hostFolder.back() == '/') drive.hostFolder.pop_back();
    for (std::size_t i = 2; i < words.size(); ++i) {
      const std::size_t eq = words[i].find('=');
      if (eq != std::string::npos) drive.properties[ToLowerAscii(words[i].substr(0, eq))] = words[i].substr(eq + 1);
    }
    drives.push_back(std::move(drive));
  }
  return drives;
}

}  // namespace

std::optional<Drive> FindDrive(char letter) {
  DriveCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (cache.generation != MachineGeneration()) {
    cache.drives = Load(MachineRoot());
    cache.generation = MachineGeneration();
  }
  letter = AsciiUpper(letter);
  for (const Drive& drive : cache.drives) {
    if (drive.letter == letter) return drive;
  }
  return std::nullopt;
}

}  // namespace platform
