#include "CompoundKit.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace lurca::testkit {
namespace {

const std::string kPython = "/usr/bin/python3";

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CompoundToolsAvailable() {
  std::string out;
  return RunCommand(kPython + " -c \"import gi; gi.require_version('Gsf', '1'); from gi.repository import Gsf; import "
                              "olefile\" 2>/dev/null",
                    out);
}

std::string WriteCompound(const std::string& hostPath, const std::vector<CompoundItem>& items,
                          const std::string& classId, int block) {
  const std::string specPath = hostPath + ".json";
  {
    std::ofstream spec(specPath, std::ios::binary);
    spec << "{\"out\":" << JsonString(hostPath) << ",\"block\":" << block;
    if (!classId.empty()) spec << ",\"clsid\":" << JsonString(classId);
    spec << ",\"items\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      spec << (i ? "," : "") << "{\"path\":" << JsonString(items[i].path);
      if (items[i].storage)
        spec << ",\"storage\":true}";
      else
        spec << ",\"hex\":\"" << Hex(items[i].bytes) << "\"}";
    }
    spec << "]}";
  }
  std::string out;
  const bool ok = RunCommand(kPython + " " + Quote(std::string(LURCA_SAMPLES_DIR) + "/compound_writer.py") + " <" +
                                 Quote(specPath) + " 2>/dev/null",
                             out);
  std::remove(specPath.c_str());
  if (!ok) return {};
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string OracleListing(const std::string& hostPath) {
  std::string out;
  if (!RunCommand(kPython + " " + Quote(std::string(LURCA_SAMPLES_DIR) + "/olefile_dump.py") + " " + Quote(hostPath) +
                      " 2>&1",
                  out))
    return "oracle failed: " + out;
  return out;
}

}  // namespace lurca::testkit
