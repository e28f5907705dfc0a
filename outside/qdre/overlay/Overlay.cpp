/*
 * Converts an overlay between its line-based text and the Overlay structure, and compares paths
 * for code that looks things up in it. ParseOverlay splits the text into lines, Tokenize cuts each
 * line into attributes, and ParseLine hands them to the parser for that kind of line. Those
 * parsers take their attributes from a Line and add an entry only after Finish has found nothing
 * left over. CheckOverlay runs last, because it compares entries across lines. WriteOverlay
 * produces text in the same grammar, so an attribute added to one side has to be added to the
 * other.
 */
#include "Overlay.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/text.h"

namespace qdre {
namespace {

// Reader and writer share this word; changing it makes texts written earlier unreadable.
constexpr const char* kHeader = "qdre-overlay";

// hasValue tells name= with an empty value from a bare name, which matters because flags refuse a
// value and other attributes demand one.
struct Token {
  std::string name;
  std::string value;
  bool hasValue = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits one line into tokens: bare words and name=value pairs, where a value in double
// quotes may hold blanks and a doubled quote stands for one.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& why) {
  tokens.clear();
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    // This is the way out on success, also for a line that ends in blanks.
    if (pos >= line.size()) return true;
    Token token;
    const std::size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos]) && line[pos] != '=') ++pos;
    token.name.assign(line.substr(start, pos - start));
    // Happens when a word starts with the equals sign, since the name then ends before its first
    // character.
    if (token.name.empty()) {
      why = "a value without a name";
      return false;
    }
    if (pos < line.size() && line[pos] == '=') {
      token.hasValue = true;
      ++pos;
      // A quote opens a quoted value only directly after the equals sign; elsewhere it is an
      // ordinary character.
      if (pos < line.size() && line[pos] == '"') {
        ++pos;
        bool closed = false;
        while (pos < line.size()) {
          const char c = line[pos++];
          if (c != '"') {
            token.value.push_back(c);
          } else if (pos < line.size() && line[pos] == '"') {
            // A doubled quote adds one quote and the value goes on, so "a ""b"" c" reads as a "b"
            // c. A single quote falls to the branch below and closes the value.
            token.value.push_back('"');
            ++pos;
          } else {
            closed = true;
            break;
          }
        }
        if (!closed) {
          why = "an unterminated quoted value";
          return false;
        }
        if (pos < line.size() && !IsBlank(line[pos])) {
          why = "text right after a quoted value";
          return false;
        }
      } else {
        // A plain value runs to the next blank and may hold further equals signs: x=a=b has the
        // name x and the value a=b.
        const std::size_t valueStart = pos;
        while (pos < line.size() && !IsBlank(line[pos])) ++pos;
        token.value.assign(line.substr(valueStart, pos - valueStart));
      }
    }
    tokens.push_back(std::move(token));
  }
}

// Reads a decimal number, or a hexadecimal one after 0x, that is at most max. Signs, blanks and
// empty text are refused, and a leading zero does not change the base, so 010 is ten. On failure
// out may hold a partial value.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  out = 0;
  if (text.empty()) return false;
  unsigned base = 10;
  // The prefix needs at least one digit behind it. A bare 0x stays decimal and is then refused at
  // the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Tests before multiplying, so out can neither pass max nor wrap. With max 255 and the text
    // 256, out is 25 and the digit 6: (255 - 6) / 10 is 24, so it is refused, while 255 gives 25
    // and passes. The first test keeps max - digit from wrapping.
    if (digit > max || out > (max - digit) / base) return false;
    out = out * base + digit;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks are skipped wherever they stand, even between the two digits of a byte, so "0A 1B" and "0
// A1B" both give the bytes 0x0A and 0x1B. Empty text succeeds with no bytes.
bool ParseHex(std::string_view text, std::string& out) {
  out.clear();
  int high = -1;
  for (const char c : text) {
    if (IsBlank(c)) continue;
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    // high holds the first digit of a byte until the second arrives, and -1 means that none is
    // waiting.
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>((high << 4) | digit));
      high = -1;
    }
  }
  // A digit still waiting means an odd number of digits, which is refused.
  return high < 0;
}

std::string Hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Reading the bytes as unsigned keeps the shifted value between 0 and 15; a negative char would
  // index outside the digits.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

std::string HexNumber(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // The digits come out lowest first and are reversed afterwards: 0x1F yields F, then 1. Testing
  // at the end of the loop makes zero come out as 0x0 and not as a bare prefix.
  do {
    digits.push_back(kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return "0x" + digits;
}

// Accepts a letter, a colon and a backslash at the start; forward slashes and relative paths do
// not pass.
bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

struct HookTypeName {
  std::int32_t type;
  const char* name;
};
// The numbers are the item types themselves, running from 6 to 14 without a gap. ParseHookLine
// accepts that same range as plain numbers, so a new kind needs its bounds widened too.
constexpr HookTypeName kHookTypes[] = {
    {6, "ssdt"},      {7, "idt"},     {8, "ntdll"},  {9, "ntos"},   {10, "iat"},
    {11, "sysenter"}, {12, "device"}, {13, "ring0"}, {14, "ring3"},
};

struct TypeName {
  std::uint32_t type;
  const char* name;
};
// These names are for reading only: WriteOverlay gives the number, so a type outside this table
// survives being written and read again.
constexpr TypeName kValueTypes[] = {
    {kRegNone, "none"},     {kRegSz, "sz"},       {kRegExpandSz, "expand_sz"},
    {kRegBinary, "binary"}, {kRegDword, "dword"}, {kRegMultiSz, "multi_sz"},
    {kRegQword, "qword"},
};

// The attributes of one line, each taken once; what is left over at the end is an error.
class Line {
 public:
  explicit Line(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Call this before the attributes are read. Find returns the first match only, so a repeated
  // attribute would otherwise surface in Finish under the misleading name of an unknown one. The
  // loops here begin at 1 because token 0 is the line's kind.
  bool Prepare(std::string& why) {
    std::set<std::string> seen;
    for (std::size_t i = 1; i < tokens_.size(); ++i) {
      if (!seen.insert(tokens_[i].name).second) {
        why = "attribute " + tokens_[i].name + " given twice";
        return false;
      }
    }
    return true;
  }

  // Finding an attribute also marks it as used, even when the caller only tests whether it is
  // there. Names are compared with their case, and the pointer is valid as long as this Line.
  const Token* Find(std::string_view name) {
    for (std::size_t i = 1; i < tokens_.size(); ++i) {
      if (tokens_[i].name == name) {
        used_.insert(i);
        return &tokens_[i];
      }
    }
    return nullptr;
  }

  // name=value text; false (with why) when it is a bare word.
  bool Text(std::string_view name, std::string& out, bool required, std::string& why) {
    const Token* token = Find(name);
    if (token == nullptr) {
      if (required) why = "missing " + std::string(name) + "=";
      // A missing optional attribute counts as success and leaves out untouched, so the caller's
      // initial value serves as the default.
      return !required;
    }
    if (!token->hasValue) {
      why = std::string(name) + " needs a value";
      return false;
    }
    out = token->value;
    return true;
  }

  // T has to be an unsigned type, because its largest value is used as the limit for the parsed
  // number. As in Text, a missing optional attribute leaves out as it was.
  template <typename T>
  bool Number(std::string_view name, T& out, bool required, std::string& why) {
    const Token* token = Find(name);
    if (token == nullptr) {
      if (required) why = "missing " + std::string(name) + "=";
      return !required;
    }
    std::uint64_t value = 0;
    // ~T{0} is the limit. For a 16-bit T the operand is widened to int before the inversion and
    // gives -1; the cast back to T turns that into 0xFFFF, and only then is it widened to 64 bits.
    if (!token->hasValue || !ParseNumber(token->value, static_cast<std::uint64_t>(static_cast<T>(~T{0})), value)) {
      why = "bad number in " + std::string(name) + "=";
      return false;
    }
    out = static_cast<T>(value);
    return true;
  }

  // The flag is only ever set here, never cleared, and a form such as visible=yes is an error and
  // not a second way to write it.
  bool Flag(std::string_view name, bool& out, std::string& why) {
    const Token* token = Find(name);
    if (token == nullptr) return true;
    if (token->hasValue) {
      why = std::string(name) + " takes no value";
      return false;
    }
    out = true;
    return true;
  }

  // Bytes from hex=, or text=. False when both or a bad hex text is given.
  bool Bytes(std::string& out, bool& given, std::string& why) {
    // given separates an attribute with empty bytes from no attribute at all, which AddMemoryLine
    // needs for its check. Bytes from text= are taken over as they stand, without conversion to
    // UTF-16.
    given = false;
    std::string hex;
    const bool hasText = Find("text") != nullptr;
    const bool hasHex = Find("hex") != nullptr;
    if (hasText && hasHex) {
      why = "both text= and hex=";
      return false;
    }
    if (hasText) {
      if (!Text("text", out, true, why)) return false;
      given = true;
    } else if (hasHex) {
      if (!Text("hex", hex, true, why)) return false;
      if (!ParseHex(hex, out)) {
        why = "bad hex=";
        return false;
      }
      given = true;
    }
    return true;
  }

  // Has to come after the last read of an attribute, because whatever has not been looked up by
  // then is reported as unknown.
  bool Finish(std::string& why) {
    for (std::size_t i = 1; i < tokens_.size(); ++i) {
      if (used_.count(i) == 0) {
        why = "unknown attribute " + tokens_[i].name;
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<Token> tokens_;
  std::set<std::size_t> used_;
};

// Splits at the first backslash: HKLM\Software\Test becomes the hive 0x80000002 and the path
// Software\Test. Backslashes at either end of the path are dropped, while doubled ones inside it
// are kept.
bool ParseRegistryPath(std::string_view text, std::uint32_t& hive, std::string& path, std::string& why) {
  const std::size_t slash = text.find('\\');
  hive = HiveFromName(text.substr(0, slash));
  if (hive == 0) {
    why = "unknown hive in " + std::string(text);
    return false;
  }
  // Without a backslash the whole text was taken as the hive, and the empty rest leads to the
  // error below.
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) {
    why = "a registry path needs a key below its hive";
    return false;
  }
  path.assign(rest);
  return true;
}

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::vector<std::uint8_t> wide = platform::Utf8ToUtf16Le(text, true);
  out.insert(out.end(), wide.begin(), wide.end());
}

// Builds the stored bytes of a value from its readable text. Only string and number types have
// such a form; binary, none and types known by number alone have to come through hex=.
bool ValueData(std::uint32_t type, const std::string& text, std::vector<std::uint8_t>& data, std::string& why) {
  data.clear();
  switch (type) {
    case kRegSz:
    case kRegExpandSz: AppendUtf16Le(data, text); return true;
    case kRegMultiSz: {
      std::size_t start = 0;
      // The bound includes the end of the text so that empty text and a trailing bar make one more
      // pass, which finds no further bar and leaves the loop.
      while (start <= text.size()) {
        const std::size_t bar = text.find('|', start);
        const std::string_view item =
            std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // An empty string would mark the end of the list for its readers, so empty items are
        // dropped: a||b gives just a and b. A bar always separates, so an item that contains one
        // needs hex=.
        if (!item.empty()) AppendUtf16Le(data, item);
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      // These two bytes are the empty string that closes the list. Text without items produces
      // nothing but them.
      data.push_back(0);
      data.push_back(0);
      return true;
    }
    case kRegDword:
    case kRegQword: {
      std::uint64_t value = 0;
      const std::uint64_t max = type == kRegDword ? 0xFFFFFFFFull : ~0ull;
      if (!ParseNumber(text, max, value)) {
        why = "bad number in text=";
        return false;
      }
      // Writes the lowest byte first, as Windows stores numbers: the dword 0x12345678 becomes 78
      // 56 34 12.
      for (int i = 0; i < (type == kRegDword ? 4 : 8); ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
      return true;
    }
    default: why = "text= needs a string or number type; use hex="; return false;
  }
}

// The attribute is optional; without it hex stays empty, which parses to an empty code. The limit
// in the message is written out by hand and has to follow kHookCodeBytes.
bool ParseCode(Line& line, const char* name, std::vector<std::uint8_t>& out, std::string& why) {
  std::string hex;
  if (!line.Text(name, hex, false, why)) return false;
  std::string bytes;
  if (!ParseHex(hex, bytes) || bytes.size() > kHookCodeBytes) {
    why = std::string("bad ") + name + "= (at most 20 bytes of hex)";
    return false;
  }
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Reads a comma-separated list: 12@0x401000:s,16 gives thread 12, suspended, with that start
// address, and thread 16 with start address 0. Empty text means no threads, and a comma at the
// very end is accepted, but an empty item between two commas is refused as a bad number.
bool ParseThreads(std::string_view text, std::vector<OverlayThread>& threads, std::string& why) {
  threads.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? text.size() : comma + 1;
    if (threads.size() >= kMaxThreads) {
      why = "too many threads";
      return false;
    }
    OverlayThread thread;
    std::string_view rest = item;
    // The suffix has to come off first, otherwise it would be read as part of the address or the
    // id.
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == ":s") {
      thread.suspended = true;
      rest.remove_suffix(2);
    }
    const std::size_t at = rest.find('@');
    std::uint64_t id = 0;
    std::uint64_t address = 0;
    // Without an at sign the first substr takes the whole item as the id and the address stays 0.
    // Thread id 0 is refused here; repeated ids are found later by CheckOverlay.
    if (!ParseNumber(rest.substr(0, at), 0xFFFFFFFFull, id) || id == 0 ||
        (at != std::string_view::npos && !ParseNumber(rest.substr(at + 1), 0xFFFFFFFFull, address))) {
      why = "bad thread " + std::string(item) + " (id[@start][:s])";
      return false;
    }
    thread.id = static_cast<std::uint32_t>(id);
    thread.startAddress = static_cast<std::uint32_t>(address);
    threads.push_back(thread);
  }
  return true;
}

// The caller still has to call Finish. Without withPid a pid= is never looked up, so Finish
// rejects it on a system module's line.
bool ParseModuleLine(Line& line, OverlayModule& module, bool withPid, std::string& why) {
  bool visible = false;
  if (withPid && !line.Number("pid", module.pid, true, why)) return false;
  if (!line.Text("path", module.path, true, why) || !line.Number("base", module.base, true, why) ||
      !line.Number("size", module.size, true, why) || !line.Number("entry", module.entry, false, why) ||
      !line.Flag("visible", visible, why)) {
    return false;
  }
  if (module.path.empty()) {
    why = "an empty path=";
    return false;
  }
  // Entries are hidden unless the line says visible; processes and hooks follow the same rule.
  module.hidden = !visible;
  return true;
}

// Takes the type by name, in either case, or by number. The pid is not compared with the process
// lines, so a hook may name a process that the overlay does not describe.
bool ParseHookLine(Line& line, OverlayHook& hook, std::string& why) {
  std::string type;
  if (!line.Text("type", type, true, why)) return false;
  hook.itemType = 0;
  for (const HookTypeName& known : kHookTypes) {
    if (platform::EqualsNoCase(type, known.name)) hook.itemType = known.type;
  }
  std::uint64_t number = 0;
  // Zero serves as the mark for not found, which works because the accepted numbers begin at 6.
  if (hook.itemType == 0 && ParseNumber(type, 14, number) && number >= 6)
    hook.itemType = static_cast<std::int32_t>(number);
  if (hook.itemType == 0) {
    why = "unknown hook type " + type;
    return false;
  }
  bool visible = false;
  if (!line.Flag("visible", visible, why) || !line.Number("flags", hook.flags, false, why) ||
      !line.Number("index", hook.ssdtIndex, false, why) || !line.Number("pid", hook.pid, false, why) ||
      !line.Text("process", hook.processPath, false, why) || !line.Number("patches", hook.patchCount, false, why) ||
      !line.Text("section", hook.sectionName, false, why) ||
      !line.Text("target-module", hook.targetModule, false, why) ||
      !line.Text("target-function", hook.targetFunction, false, why) ||
      !line.Number("target-address", hook.targetAddress, false, why) ||
      !line.Number("target-base", hook.targetBase, false, why) ||
      !line.Number("target-size", hook.targetSize, false, why) ||
      !line.Text("rootkit-module", hook.rootkitModule, false, why) ||
      !line.Text("rootkit-function", hook.rootkitFunction, false, why) ||
      !line.Number("rootkit-address", hook.rootkitAddress, false, why) ||
      !line.Number("rootkit-base", hook.rootkitBase, false, why) ||
      !line.Number("rootkit-size", hook.rootkitSize, false, why) ||
      !ParseCode(line, "target-code", hook.targetCode, why) ||
      !ParseCode(line, "rootkit-code", hook.rootkitCode, why) || !line.Text("device", hook.device, false, why) ||
      !line.Text("driver", hook.driver, false, why) || !line.Number("irp", hook.irp, false, why) ||
      !line.Flag("fastio", hook.fastIo, why)) {
    return false;
  }
  hook.hidden = !visible;
  // One code length serves both arrays.
  const std::size_t length = std::max(hook.targetCode.size(), hook.rootkitCode.size());
  // The shorter code is filled up with zero bytes: 5 and 3 bytes become 5 and 5. HookItem copies
  // the smaller of both lengths, so without this the longer code would lose its end.
  hook.targetCode.resize(length, 0);
  hook.rootkitCode.resize(length, 0);
  return true;
}

bool AddFileLine(Line& line, bool folder, Overlay& out, std::string& why) {
  OverlayFile file;
  file.folder = folder;
  bool attributesGiven = false;
  bool contentGiven = false;
  bool sizeGiven = false;
  if (!line.Text("path", file.path, true, why) || !line.Number("time", file.time, false, why) ||
      !line.Flag("locked", file.locked, why)) {
    return false;
  }
  // Presence is noted apart from the value, so that a given attributes=0 is not replaced by the
  // default for files.
  attributesGiven = line.Find("attributes") != nullptr;
  if (attributesGiven && !line.Number("attributes", file.attributes, true, why)) return false;
  file.path = NormalizePath(file.path);
  if (!IsDrivePath(file.path) || file.path.size() <= 3) {
    why = "path= must name a file or folder below a drive (X:\\...)";
    return false;
  }
  if (file.folder) {
    // The folder bit 0x10 follows the kind of line and not the attribute: it is forced on for
    // folders and cleared for files. A file given attributes=0x30 therefore ends up with 0x20.
    file.attributes = (attributesGiven ? file.attributes : 0) | 0x10;
  } else {
    // Size and content are looked up for files only, so on a folder line Finish reports them as
    // unknown.
    sizeGiven = line.Find("size") != nullptr;
    if (sizeGiven && !line.Number("size", file.size, true, why)) return false;
    if (!line.Bytes(file.content, contentGiven, why)) return false;
    // Without size= the content's length is used. A larger size may be given, as size=1000 with
    // text=abc, which keeps the size at 1000 beside three bytes of content; a smaller one is
    // refused.
    if (!sizeGiven) file.size = file.content.size();
    if (file.size < file.content.size()) {
      why = "size= is smaller than the content";
      return false;
    }
    file.attributes = (attributesGiven ? file.attributes : 0x20) & ~std::uint32_t{0x10};
  }
  if (!line.Finish(why)) return false;
  out.files.push_back(std::move(file));
  return true;
}

bool AddKeyLine(Line& line, Overlay& out, std::string& why) {
  OverlayKey key;
  std::string path;
  if (!line.Text("path", path, true, why) || !ParseRegistryPath(path, key.hive, key.path, why) || !line.Finish(why))
    return false;
  out.keys.push_back(std::move(key));
  return true;
}

// A value type by its name or its number.
bool ParseValueType(const std::string& text, std::uint32_t& type) {
  bool known = false;
  // Names are tried first, then any 32-bit number, whether or not the table knows it.
  for (const TypeName& t : kValueTypes) {
    if (platform::EqualsNoCase(text, t.name)) {
      type = t.type;
      known = true;
    }
  }
  std::uint64_t number = 0;
  if (!known && ParseNumber(text, 0xFFFFFFFFull, number)) {
    type = static_cast<std::uint32_t>(number);
    known = true;
  }
  return known;
}

// The name must be given but may be empty, and the type is sz when left out. Bytes from hex= are
// stored as they are, without a check that their length suits the type.
bool AddValueLine(Line& line, Overlay& out, std::string& why) {
  OverlayValue value;
  std::string key;
  std::string type = "sz";
  if (!line.Text("key", key, true, why) || !ParseRegistryPath(key, value.hive, value.keyPath, why) ||
      !line.Text("name", value.name, true, why) || !line.Text("type", type, false, why)) {
    return false;
  }
  if (!ParseValueType(type, value.type)) {
    why = "unknown value type " + type;
    return false;
  }
  std::string text;
  std::string hex;
  const bool hasText = line.Find("text") != nullptr;
  const bool hasHex = line.Find("hex") != nullptr;
  // Equal answers mean that both or neither were given, and both cases are errors.
  if (hasText == hasHex) {
    why = "a value needs one of text= and hex=";
    return false;
  }
  if (hasText) {
    if (!line.Text("text", text, true, why) || !ValueData(value.type, text, value.data, why)) return false;
  } else {
    std::string bytes;
    if (!line.Text("hex", hex, true, why) || !ParseHex(hex, bytes)) {
      // Text has already set a reason if hex stood there as a bare word; ParseHex gives none, so
      // it is added here.
      if (why.empty()) why = "bad hex=";
      return false;
    }
    value.data.assign(bytes.begin(), bytes.end());
  }
  if (!line.Finish(why)) return false;
  out.values.push_back(std::move(value));
  return true;
}

// Threads are optional, and ParseThreads turns their absence into an empty list. Repeated process
// ids are left to CheckOverlay, which sees the other lines.
bool AddProcessLine(Line& line, Overlay& out, std::string& why) {
  OverlayProcess process;
  std::string threads;
  bool visible = false;
  if (!line.Number("pid", process.pid, true, why) || !line.Text("path", process.path, true, why) ||
      !line.Number("parent", process.parent, false, why) || !line.Text("threads", threads, false, why) ||
      !line.Flag("visible", visible, why) || !ParseThreads(threads, process.threads, why) || !line.Finish(why)) {
    return false;
  }
  if (process.pid == 0 || process.path.empty()) {
    why = "a process needs a pid above 0 and a path";
    return false;
  }
  process.hidden = !visible;
  out.processes.push_back(std::move(process));
  return true;
}

bool AddMemoryLine(Line& line, Overlay& out, std::string& why) {
  OverlayMemory memory;
  bool given = false;
  if (!line.Number("pid", memory.pid, true, why) || !line.Number("base", memory.base, true, why) ||
      !line.Bytes(memory.bytes, given, why) || !line.Finish(why)) {
    return false;
  }
  // The 64-bit constant keeps the subtraction from wrapping: a base of 0xFFFFFFF0 leaves room for
  // 16 bytes. Empty regions are refused, which also lets WriteOverlay leave their hex unquoted.
  if (!given || memory.bytes.empty() || memory.bytes.size() > 0x100000000ull - memory.base) {
    why = "memory needs bytes that fit the 32-bit address space";
    return false;
  }
  out.memory.push_back(std::move(memory));
  return true;
}

// Every attribute is optional, so a sector may come without data; BootRecordWalk then passes a
// null pointer and a length of 0.
bool AddSectorLine(Line& line, Overlay& out, std::string& why) {
  OverlaySector sector;
  bool given = false;
  if (!line.Number("number", sector.number, false, why) || !line.Bytes(sector.data, given, why) ||
      !line.Flag("rootkit", sector.rootkit, why) || !line.Number("dispatch", sector.dispatch, false, why) ||
      !line.Number("leads", sector.leads, false, why) || !line.Text("module", sector.module, false, why) ||
      !line.Finish(why)) {
    return false;
  }
  if (sector.data.size() > kMaxSectorBytes) {
    why = "a sector holds at most 4096 bytes";
    return false;
  }
  out.sectors.push_back(std::move(sector));
  return true;
}

bool AddBootHookLine(Line& line, Overlay& out, std::string& why) {
  OverlayBootHook hook;
  std::string details;
  bool given = false;
  if (!line.Number("rootkit-address", hook.rootkitAddress, false, why) ||
      !line.Number("target-address", hook.targetAddress, false, why) || !line.Flag("rootkit", hook.rootkit, why) ||
      !line.Bytes(details, given, why) || !line.Finish(why)) {
    return false;
  }
  // The limit applies to the bytes, whether they came from text= or hex=. The number in the
  // message is typed by hand and has to follow kBootHookDetailBytes.
  if (details.size() > kBootHookDetailBytes) {
    why = "a boot hook holds at most 268 bytes of details";
    return false;
  }
  hook.details.assign(details.begin(), details.end());
  out.bootHooks.push_back(std::move(hook));
  return true;
}

// The words are matched exactly, so Yes is refused. A second machine line is caught in
// ParseOverlay, because a stored no cannot be told from a line that was never given.
bool AddMachineLine(Line& line, Overlay& out, std::string& why) {
  std::string processes;
  if (!line.Text("processes", processes, true, why) || !line.Finish(why)) return false;
  if (processes != "yes" && processes != "no") {
    why = "processes= is yes or no";
    return false;
  }
  out.machineProcesses = processes == "yes";
  return true;
}

// Expects at least one token, which ParseOverlay ensures by skipping blank lines. A new kind of
// line needs a branch here, a parser that ends in Finish, and its counterpart in WriteOverlay.
bool ParseLine(const std::vector<Token>& tokens, Overlay& out, std::string& why) {
  const std::string directive = tokens.front().name;
  if (tokens.front().hasValue) {
    why = "a line must begin with its kind";
    return false;
  }
  // The Line works on a copy of the tokens, as ParseOverlay still looks at the first one after
  // this returns.
  Line line(tokens);
  if (!line.Prepare(why)) return false;
  if (directive == "file" || directive == "folder") return AddFileLine(line, directive == "folder", out, why);
  if (directive == "key") return AddKeyLine(line, out, why);
  if (directive == "value") return AddValueLine(line, out, why);
  if (directive == "process") return AddProcessLine(line, out, why);
  if (directive == "module" || directive == "sysmodule") {
    OverlayModule module;
    if (!ParseModuleLine(line, module, directive == "module", why) || !line.Finish(why)) return false;
    (directive == "module" ? out.modules : out.systemModules).push_back(std::move(module));
    return true;
  }
  if (directive == "memory") return AddMemoryLine(line, out, why);
  if (directive == "hook") {
    OverlayHook hook;
    if (!ParseHookLine(line, hook, why) || !line.Finish(why)) return false;
    out.hooks.push_back(std::move(hook));
    return true;
  }
  if (directive == "sector") return AddSectorLine(line, out, why);
  if (directive == "boothook") return AddBootHookLine(line, out, why);
  if (directive == "machine") return AddMachineLine(line, out, why);
  why = "unknown kind " + directive;
  return false;
}

// Checks that hold across lines: unique paths, pids and thread ids, and modules and
// memory of declared processes.
bool CheckOverlay(const Overlay& overlay, std::string& why) {
  std::set<std::string> paths;
  for (const OverlayFile& file : overlay.files) {
    // Files and folders share this set, so one path cannot be both. Upper case makes the
    // comparison ignore the case of ASCII letters.
    if (!paths.insert(platform::ToUpperAscii(file.path)).second) {
      why = "path " + file.path + " given twice";
      return false;
    }
  }
  std::set<std::string> values;
  for (const OverlayValue& value : overlay.values) {
    // The newlines keep the three parts apart, so key ab with name c does not collide with key a
    // and name bc. Parsed text cannot contain a newline, since lines are split there first.
    if (!values
             .insert(std::to_string(value.hive) + "\n" + platform::ToUpperAscii(value.keyPath) + "\n" +
                     platform::ToUpperAscii(value.name))
             .second) {
      why = "value " + value.name + " of " + value.keyPath + " given twice";
      return false;
    }
  }
  std::set<std::uint32_t> pids;
  // This set spans all processes, which gives a thread id one owner across the overlay;
  // ThreadStartAddress depends on that.
  std::set<std::uint32_t> threads;
  for (const OverlayProcess& process : overlay.processes) {
    if (!pids.insert(process.pid).second) {
      why = "pid " + std::to_string(process.pid) + " given twice";
      return false;
    }
    for (const OverlayThread& thread : process.threads) {
      if (!threads.insert(thread.id).second) {
        why = "thread " + std::to_string(thread.id) + " given twice";
        return false;
      }
    }
  }
  // By now all process lines are known, so a module or memory line may stand ahead of the process
  // it belongs to.
  for (const OverlayModule& module : overlay.modules) {
    if (pids.count(module.pid) == 0) {
      why = "module of pid " + std::to_string(module.pid) + ", which no process line declares";
      return false;
    }
  }
  for (const OverlayMemory& memory : overlay.memory) {
    if (pids.count(memory.pid) == 0) {
      why = "memory of pid " + std::to_string(memory.pid) + ", which no process line declares";
      return false;
    }
  }
  return true;
}

// Leaves simple text bare and quotes the rest, doubling inner quotes, so that Tokenize gets the
// same text back: a "b" is written as "a ""b""". Empty text becomes a pair of quotes.
std::string Quote(std::string_view text) {
  bool plain = !text.empty();
  for (const char c : text) {
    // The cast keeps UTF-8 bytes from 0x80 up out of this test; as negative chars they would count
    // as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"') plain = false;
  }
  if (plain) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

std::string Registry(std::uint32_t hive, const std::string& path) {
  const char* name = HiveShortName(hive);
  // The question mark keeps a null name out of the std::string. Hives that came through
  // HiveFromName do not reach it, as both functions know the same five.
  return Quote(std::string(name != nullptr ? name : "?") + "\\" + path);
}

void WriteModule(std::string& out, const char* kind, const OverlayModule& module, bool withPid) {
  out += kind;
  if (withPid) out += " pid=" + std::to_string(module.pid);
  out += " path=" + Quote(module.path) + " base=" + HexNumber(module.base) + " size=" + HexNumber(module.size) +
         " entry=" + HexNumber(module.entry);
  // The mark is written for visible modules because the parser takes its absence to mean hidden.
  if (!module.hidden) out += " visible";
  out += "\n";
}

const char* HookTypeText(std::int32_t type) {
  for (const HookTypeName& known : kHookTypes) {
    if (known.type == type) return known.name;
  }
  // Hooks that came through ParseHookLine have a type from the table and do not get here.
  return "ssdt";
}

}  // namespace

// Only the lists count. machineProcesses is not looked at, so an overlay with nothing but that
// setting is still empty.
bool Overlay::Empty() const {
  return files.empty() && keys.empty() && values.empty() && processes.empty() && modules.empty() && memory.empty() &&
         systemModules.empty() && hooks.empty() && sectors.empty() && bootHooks.empty();
}

// Starts from a fresh Overlay and fills it line by line. After a failure out holds whatever was
// read up to that point, so use it only when this returns true; error then names the line, except
// for faults that concern the text as a whole.
bool ParseOverlay(std::string_view text, Overlay& out, std::string& error) {
  out = Overlay();
  error.clear();
  if (text.size() > kMaxOverlayBytes) {
    error = "the overlay is larger than 16 MiB";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    error = "the overlay holds a NUL byte";
    return false;
  }
  std::size_t lineNumber = 0;
  std::size_t entries = 0;
  bool headerSeen = false;
  bool machineSeen = false;
  std::size_t pos = 0;
  std::vector<Token> tokens;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    // Blank lines and comments are counted too, so the number in a message matches what an editor
    // shows.
    ++lineNumber;
    // Accepts texts with Windows line ends; left in place, the carriage return would become part
    // of the last value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    // A # opens a comment only as the first character after blanks. Further along the line it is
    // ordinary text and can be part of a value.
    if (first == line.size() || line[first] == '#') continue;
    std::string why;
    if (!Tokenize(line, tokens, why)) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    if (!headerSeen) {
      // The header must be exactly two bare words. Comments and blank lines may precede it, as
      // they are skipped above.
      if (tokens.size() != 2 || tokens[0].name != kHeader || tokens[0].hasValue || tokens[1].name != "1" ||
          tokens[1].hasValue) {
        error = "line " + std::to_string(lineNumber) + ": the overlay must begin with \"qdre-overlay 1\"";
        return false;
      }
      headerSeen = true;
      continue;
    }
    // The header has already been passed by, so only real entries count towards the limit.
    if (++entries > kMaxEntries) {
      error = "line " + std::to_string(lineNumber) + ": more than 100000 entries";
      return false;
    }
    if (tokens[0].name == "machine" && machineSeen) why = "machine given twice";
    // The first test keeps a second machine line from being parsed, so it cannot overwrite the
    // setting or the reason.
    if (!why.empty() || !ParseLine(tokens, out, why)) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    machineSeen = machineSeen || tokens[0].name == "machine";
  }
  if (!headerSeen) {
    error = "the overlay must begin with \"qdre-overlay 1\"";
    return false;
  }
  return CheckOverlay(out, error);
}

// Writes a uniform form: bytes as hex, hidden entries without a mark, and comments of the text
// that was read are gone. The order inside each list is kept, but the kinds are grouped.
std::string WriteOverlay(const Overlay& overlay) {
  std::string out = std::string(kHeader) + " 1\n";
  // For false no line is written, so reading the text back relies on the default of a fresh
  // Overlay.
  if (overlay.machineProcesses) out += "machine processes=yes\n";
  for (const OverlayFile& file : overlay.files) {
    out += file.folder ? "folder" : "file";
    out += " path=" + Quote(file.path) + " attributes=" + HexNumber(file.attributes) +
           " time=" + std::to_string(file.time);
    // A size or hex on a folder line would be refused when read back. For files the size is
    // written beside the content because it may be larger.
    if (!file.folder)
      out += " size=" + std::to_string(file.size) + " hex=" + Quote(Hex(file.content.data(), file.content.size()));
    if (file.locked) out += " locked";
    out += "\n";
  }
  for (const OverlayKey& key : overlay.keys) out += "key path=" + Registry(key.hive, key.path) + "\n";
  for (const OverlayValue& value : overlay.values) {
    // Number and hex carry any type and any bytes unchanged. Empty data still gives hex="", which
    // is needed because AddValueLine demands one of text= and hex=.
    out += "value key=" + Registry(value.hive, value.keyPath) + " name=" + Quote(value.name) +
           " type=" + std::to_string(value.type) + " hex=" + Quote(Hex(value.data.data(), value.data.size())) + "\n";
  }
  for (const OverlayProcess& process : overlay.processes) {
    out += "process pid=" + std::to_string(process.pid) + " path=" + Quote(process.path) +
           " parent=" + std::to_string(process.parent);
    if (!process.threads.empty()) {
      out += " threads=";
      for (std::size_t i = 0; i < process.threads.size(); ++i) {
        const OverlayThread& thread = process.threads[i];
        if (i > 0) out += ",";
        // This is the form ParseThreads takes apart. It contains no blanks, so the list needs no
        // quotes.
        out += std::to_string(thread.id) + "@" + HexNumber(thread.startAddress);
        if (thread.suspended) out += ":s";
      }
    }
    if (!process.hidden) out += " visible";
    out += "\n";
  }
  for (const OverlayModule& module : overlay.modules) WriteModule(out, "module", module, true);
  for (const OverlayMemory& memory : overlay.memory) {
    out += "memory pid=" + std::to_string(memory.pid) + " base=" + HexNumber(memory.base) +
           " hex=" + Hex(memory.bytes.data(), memory.bytes.size()) + "\n";
  }
  // No pid is written, since a sysmodule line does not accept one.
  for (const OverlayModule& module : overlay.systemModules) WriteModule(out, "sysmodule", module, false);
  for (const OverlayHook& hook : overlay.hooks) {
    out += std::string("hook type=") + HookTypeText(hook.itemType);
    // Unset texts are written as empty quotes and unset numbers as zero; the parser reads both
    // back as the same values.
    out += " flags=" + HexNumber(hook.flags) + " index=" + std::to_string(hook.ssdtIndex) +
           " pid=" + std::to_string(hook.pid) + " process=" + Quote(hook.processPath) +
           " patches=" + std::to_string(hook.patchCount) + " section=" + Quote(hook.sectionName) +
           " target-module=" + Quote(hook.targetModule) + " target-function=" + Quote(hook.targetFunction) +
           " target-address=" + HexNumber(hook.targetAddress) + " target-base=" + HexNumber(hook.targetBase) +
           " target-size=" + HexNumber(hook.targetSize) + " rootkit-module=" + Quote(hook.rootkitModule) +
           " rootkit-function=" + Quote(hook.rootkitFunction) + " rootkit-address=" + HexNumber(hook.rootkitAddress) +
           " rootkit-base=" + HexNumber(hook.rootkitBase) + " rootkit-size=" + HexNumber(hook.rootkitSize) +
           " target-code=" + Quote(Hex(hook.targetCode.data(), hook.targetCode.size())) +
           " rootkit-code=" + Quote(Hex(hook.rootkitCode.data(), hook.rootkitCode.size())) +
           " device=" + Quote(hook.device) + " driver=" + Quote(hook.driver) + " irp=" + std::to_string(hook.irp);
    if (hook.fastIo) out += " fastio";
    if (!hook.hidden) out += " visible";
    out += "\n";
  }
  for (const OverlaySector& sector : overlay.sectors) {
    out += "sector number=" + std::to_string(sector.number) +
           " hex=" + Quote(Hex(sector.data.data(), sector.data.size())) + " dispatch=" + HexNumber(sector.dispatch) +
           " leads=" + HexNumber(sector.leads) + " module=" + Quote(sector.module);
    if (sector.rootkit) out += " rootkit";
    out += "\n";
  }
  for (const OverlayBootHook& hook : overlay.bootHooks) {
    out += "boothook rootkit-address=" + HexNumber(hook.rootkitAddress) +
           " target-address=" + HexNumber(hook.targetAddress) +
           " hex=" + Quote(Hex(hook.details.data(), hook.details.size()));
    if (hook.rootkit) out += " rootkit";
    out += "\n";
  }
  return out;
}

// Knows the short and the full name in either case. Zero is not the value of a listed hive, so it
// serves as the answer for an unknown name.
std::uint32_t HiveFromName(std::string_view name) {
  struct Name {
    const char* shortName;
    const char* fullName;
    std::uint32_t hive;
  };
  static constexpr Name kHives[] = {
      {"HKCR", "HKEY_CLASSES_ROOT", 0x80000000u},   {"HKCU", "HKEY_CURRENT_USER", 0x80000001u},
      {"HKLM", "HKEY_LOCAL_MACHINE", 0x80000002u},  {"HKU", "HKEY_USERS", 0x80000003u},
      {"HKCC", "HKEY_CURRENT_CONFIG", 0x80000005u},
  };
  for (const Name& hive : kHives) {
    if (platform::EqualsNoCase(name, hive.shortName) || platform::EqualsNoCase(name, hive.fullName)) return hive.hive;
  }
  return 0;
}

// Has to list the same hives as the table in HiveFromName, otherwise Registry would write a
// question mark that cannot be read back.
const char* HiveShortName(std::uint32_t hive) {
  switch (hive) {
    case 0x80000000u: return "HKCR";
    case 0x80000001u: return "HKCU";
    case 0x80000002u: return "HKLM";
    case 0x80000003u: return "HKU";
    case 0x80000005u: return "HKCC";
    default: return nullptr;
  }
}

std::string NormalizePath(std::string_view path) {
  for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      // At most one prefix is taken off.
      break;
    }
  }
  std::string out(path);
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  if (out.size() == 2 && out[1] == ':') out.push_back('\\');
  return out;
}

// Both sides are normalized here, so callers can pass paths with a prefix or a trailing backslash.
bool SamePath(std::string_view a, std::string_view b) {
  return platform::EqualsNoCase(NormalizePath(a), NormalizePath(b));
}

// True only for something strictly inside the folder, at any depth; a folder is not below itself,
// and an empty folder name contains nothing.
bool IsBelow(std::string_view folder, std::string_view path) {
  const std::string f = NormalizePath(folder);
  const std::string p = NormalizePath(path);
  if (f.empty()) return false;
  const bool root = f.back() == '\\';
  // A drive root already ends in its backslash, while other folders need one more character for
  // the separator.
  const std::size_t cut = root ? f.size() : f.size() + 1;
  // The length test comes first and keeps p[f.size()] in range. The separator test keeps
  // C:\Temp2\a from counting as below C:\Temp, although the first seven characters agree.
  return p.size() > cut && platform::EqualsNoCase(std::string_view(p).substr(0, f.size()), f) &&
         (root || p[f.size()] == '\\');
}

bool IsDirectChild(std::string_view folder, std::string_view child) {
  if (!IsBelow(folder, child)) return false;
  const std::string f = NormalizePath(folder);
  const std::string c = NormalizePath(child);
  const std::size_t cut = f.back() == '\\' ? f.size() : f.size() + 1;
  // A further backslash after the child's first name means that it lies deeper. For C:\Temp the
  // search starts at 8: C:\Temp\a has none and is a direct child, while C:\Temp\a\b has one at 9.
  return c.find('\\', cut) == std::string::npos;
}

}  // namespace qdre
