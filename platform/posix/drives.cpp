/*
 * Reads the text file "drives" under the machine's root into a map of drive letters, network
 * shares and single folders placed inside a drive, and answers lookups from it. Every lookup goes
 * through WithMap, which takes the one cache lock, reloads the map when the machine's generation
 * has changed, and runs the lookup on it. Load tells the three kinds of line apart by the shape of
 * the first word and skips a line that fits none. Lookups hand out copies, because the next reload
 * replaces the map.
 */
#include "platform/posix/drives.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

struct DriveMap {
  std::vector<Drive> drives;
  std::vector<Share> shares;
  std::vector<Place> places;
};

struct DriveCache {
  std::mutex mutex;
  // The map stays empty until MachineGeneration gives something other than this 0.
  unsigned generation = 0;
  DriveMap map;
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
    // A quote counts only at the start of a word, so a property with blanks is quoted whole:
    // "device=a b" is one word, while device="a b" splits in two. An unclosed quote runs to the
    // end of the line, and an empty pair gives an empty word.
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

// A number, or one of the names of the table; fallback when neither.
int Named(const std::string& value, std::initializer_list<std::pair<const char*, int>> names, int fallback) {
  // Names go before digits, since a name may look like a number: the bus "1394" gives 4, not 1394.
  for (const auto& [name, number] : names) {
    if (EqualsNoCase(value, name)) return number;
  }
  // At most five digits, so atoi cannot overflow. A sign or a sixth digit gives the fallback.
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 6) {
    return std::atoi(value.c_str());
  }
  return fallback;
}

bool Yes(const std::string& value) { return EqualsNoCase(value, "yes") || EqualsNoCase(value, "true") || value == "1"; }

void ApplyProperties(Drive& drive) {
  const auto& p = drive.properties;
  if (auto it = p.find("type"); it != p.end()) {
    drive.type = static_cast<UINT>(Named(
        it->second,
        {{"unknown", 0}, {"noroot", 1}, {"removable", 2}, {"fixed", 3}, {"remote", 4}, {"cdrom", 5}, {"ramdisk", 6}},
        3));
  }
  // The bus a drive of this type usually sits on; remote and RAM drives answer no query.
  switch (drive.type) {
    // The numbers are those of the bus table below: usb for removable, sata for fixed, atapi for
    // CD. They are set before "bus" is read, so that an explicit bus wins.
    case 2: drive.busType = 7; break;
    case 3: drive.busType = 11; break;
    case 5: drive.busType = 2; break;
    default: drive.busType = -1; break;
  }
  if (auto it = p.find("bus"); it != p.end()) {
    // An unrecognised bus becomes 0, unknown; it does not fall back to the default for the type.
    drive.busType = Named(it->second,
                          {{"none", -1},
                           {"unknown", 0},
                           {"scsi", 1},
                           {"atapi", 2},
                           {"ata", 3},
                           {"1394", 4},
                           {"ssa", 5},
                           {"fibre", 6},
                           {"usb", 7},
                           {"raid", 8},
                           {"iscsi", 9},
                           {"sas", 10},
                           {"sata", 11},
                           {"sd", 12},
                           {"mmc", 13},
                           {"virtual", 14},
                           {"filebackedvirtual", 15}},
                          0);
  }
  if (auto it = p.find("media"); it != p.end()) {
    // "unchecked" has to be tested first, as Yes would turn it into Absent.
    drive.media = EqualsNoCase(it->second, "unchecked") ? MediaState::Unchecked
                  : Yes(it->second)                     ? MediaState::Present
                                                        : MediaState::Absent;
  }
  if (auto it = p.find("openable"); it != p.end()) drive.openable = Yes(it->second);
  if (auto it = p.find("device"); it != p.end()) drive.device = it->second;
}

// Device names in the order Windows numbers them: disks by volume, CD drives apart.
void NameDevices(std::vector<Drive>& drives) {
  // Numbers follow the order of lines in the file, as Load sorts by letter only afterwards: fixed
  // drives D: then C: become HarddiskVolume1 and HarddiskVolume2. A drive with its own "device"
  // still uses up a number, so naming one does not shift the rest.
  int volume = 0;
  int cdrom = 0;
  for (Drive& drive : drives) {
    const bool named = drive.properties.count("device") != 0;
    switch (drive.type) {
      case 5:
        if (!named) drive.device = "\\Device\\CdRom" + std::to_string(cdrom);
        ++cdrom;
        break;
      case 4:
        if (!named) drive.device = std::string("\\Device\\LanmanRedirector\\;") + drive.letter + ":";
        break;
      default:
        ++volume;
        if (!named) drive.device = "\\Device\\HarddiskVolume" + std::to_string(volume);
        break;
    }
  }
}

void TrimHostFolder(std::string& folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

DriveMap Load(const std::string& root) {
  DriveMap map;
  std::ifstream in(root + "/drives");
  // Without the file there is one drive over the whole host. A file with no usable line gives no
  // drives at all.
  if (!in) {
    Drive drive;
    drive.hostFolder = "/";
    map.drives.push_back(drive);
    NameDevices(map.drives);
    return map;
  }
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 2 || words[0].empty() || words[0][0] == '#') continue;
    if (words[0].size() > 2 && words[0][0] == '\\' && words[0][1] == '\\') {
      const std::string unc = words[0].substr(2);
      const std::size_t slash = unc.find('\\');
      // For \\srv\data, unc is srv\data and slash is 3, giving server srv and name data. A missing
      // server or name drops the line, and so does a deeper path such as \\srv\data\sub.
      if (slash == std::string::npos || slash == 0 || slash + 1 >= unc.size()) continue;
      Share share{unc.substr(0, slash), unc.substr(slash + 1), words[1]};
      while (!share.name.empty() && share.name.back() == '\\') share.name.pop_back();
      if (share.name.empty() || share.name.find('\\') != std::string::npos) continue;
      TrimHostFolder(share.hostFolder);
      map.shares.push_back(std::move(share));
      continue;
    }
    if (words[0].size() > 3 && words[0][1] == ':' && words[0][2] == '\\' && !words[1].empty() && words[1][0] == '/') {
      Place place{words[0], words[1]};
      place.windows[0] = AsciiUpper(place.windows[0]);
      while (place.windows.size() > 3 && place.windows.back() == '\\') place.windows.pop_back();
      TrimHostFolder(place.hostFolder);
      if (place.windows.size() > 3 && place.windows.find("\\\\") == std::string::npos)
        map.places.push_back(std::move(place));
      continue;
    }
    if (words[0].size() != 2 || words[0][1] != ':') continue;
    const char letter = AsciiUpper(words[0][0]);
    if (letter < 'A' || letter > 'Z') continue;
    Drive drive;
    drive.letter = letter;
    drive.hostFolder = words[1];
    TrimHostFolder(drive.hostFolder);
    for (std::size_t i = 2; i < words.size(); ++i) {
      const std::size_t eq = words[i].find('=');
      // Keys are lowered to match the lookups in ApplyProperties. The first = splits, so a value
      // may hold more of them, and a repeated key keeps its last value.
      if (eq != std::string::npos) drive.properties[ToLowerAscii(words[i].substr(0, eq))] = words[i].substr(eq + 1);
    }
    ApplyProperties(drive);
    // A letter given twice keeps its first line.
    if (std::none_of(map.drives.begin(), map.drives.end(), [&](const Drive& d) { return d.letter == letter; })) {
      map.drives.push_back(std::move(drive));
    }
  }
  NameDevices(map.drives);
  std::sort(map.drives.begin(), map.drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return map;
}

template <typename F>
auto WithMap(F&& f) {
  DriveCache& cache = Cache();
  // Held while f runs, so the copy it returns is complete before another thread can reload. The
  // mutex is not recursive: f must not call FindDrive or another lookup of this file.
  std::lock_guard lock(cache.mutex);
  if (cache.generation != MachineGeneration()) {
    cache.map = Load(MachineRoot());
    cache.generation = MachineGeneration();
  }
  return f(cache.map);
}

}  // namespace

std::optional<Drive> FindDrive(char letter) {
  letter = AsciiUpper(letter);
  return WithMap([&](const DriveMap& map) -> std::optional<Drive> {
    for (const Drive& drive : map.drives) {
      if (drive.letter == letter) return drive;
    }
    return std::nullopt;
  });
}

std::optional<Place> FindPlace(std::string_view fullPath) {
  return WithMap([&](const DriveMap& map) -> std::optional<Place> {
    const Place* best = nullptr;
    for (const Place& place : map.places) {
      const std::size_t n = place.windows.size();
      // The match must end at a separator: C:\Data holds C:\Data\x but not C:\Database. Of nested
      // places the longest wins.
      const bool holds = fullPath.size() >= n && EqualsNoCase(fullPath.substr(0, n), place.windows) &&
                         (fullPath.size() == n || fullPath[n] == '\\');
      if (holds && (best == nullptr || n > best->windows.size())) best = &place;
    }
    return best ? std::optional<Place>(*best) : std::nullopt;
  });
}

std::optional<Place> FindPlaceOfHost(std::string_view hostPath) {
  return WithMap([&](const DriveMap& map) -> std::optional<Place> {
    const Place* best = nullptr;
    for (const Place& place : map.places) {
      const std::string& folder = place.hostFolder;
      // Host paths are compared with case, unlike the Windows side. A place whose folder is / is
      // passed over below, so it is not found from a host path.
      const bool holds = hostPath.size() >= folder.size() && hostPath.substr(0, folder.size()) == folder &&
                         (hostPath.size() == folder.size() || hostPath[folder.size()] == '/');
      if (holds && folder != "/" && (best == nullptr || folder.size() > best->hostFolder.size())) best = &place;
    }
    return best ? std::optional<Place>(*best) : std::nullopt;
  });
}

std::vector<Drive> AllDrives() {
  return WithMap([](const DriveMap& map) { return map.drives; });
}

std::optional<Share> FindShare(std::string_view server, std::string_view name) {
  return WithMap([&](const DriveMap& map) -> std::optional<Share> {
    for (const Share& share : map.shares) {
      if (EqualsNoCase(share.server, server) && EqualsNoCase(share.name, name)) return share;
    }
    return std::nullopt;
  });
}

}  // namespace platform
