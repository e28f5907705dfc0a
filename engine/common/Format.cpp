#include "engine/common/Format.h"

#include <cstdio>

#include "platform/text.h"

namespace {

constexpr int kMaxWidth = 4096;  // keeps a stray "%*d" from asking for gigabytes
constexpr std::string_view kMismatch = "<?>";
constexpr std::string_view kMissing = "<missing>";

struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  int bits = 32;  // integer size as Windows reads it
  bool wide = false;
  char conversion = 0;
};

bool IsInteger(const FormatArg& arg) {
  return arg.kind() == FormatArg::Kind::Signed || arg.kind() == FormatArg::Kind::Unsigned ||
         arg.kind() == FormatArg::Kind::Pointer;
}

std::uint64_t Truncate(std::uint64_t value, int bits) {
  return bits >= 64 ? value : (value & ((std::uint64_t{1} << bits) - 1));
}

std::int64_t SignExtend(std::uint64_t value, int bits) {
  if (bits >= 64) return static_cast<std::int64_t>(value);
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  value = Truncate(value, bits);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

std::string NumberSpec(const Spec& spec, const char* length, char conversion) {
  std::string out = "%" + spec.flags;
  if (spec.width >= 0) out += std::to_string(spec.width);
  if (spec.precision >= 0) out += "." + std::to_string(spec.precision);
  out += length;
  out += conversion;
  return out;
}

template <typename T>
void AppendNumber(std::string& out, const std::string& spec, T value) {
  char buffer[kMaxWidth + 64];
  const int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  if (n > 0)
    out.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
}

void AppendPadded(std::string& out, const Spec& spec, std::string_view text) {
  std::string body;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (spec.precision >= 0 && chars == static_cast<std::size_t>(spec.precision)) break;
    const std::size_t start = pos;
    platform::DecodeUtf8(text, pos);
    body.append(text.substr(start, pos - start));
    ++chars;
  }
  const std::size_t pad = spec.width > 0 && chars < static_cast<std::size_t>(spec.width) ? spec.width - chars : 0;
  const bool left = spec.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, ' ');
  out += body;
  if (left) out.append(pad, ' ');
}

void AppendText(std::string& out, const Spec& spec, const FormatArg& arg) {
  if (arg.kind() == FormatArg::Kind::Text) {
    AppendPadded(out, spec, arg.IsNullText() ? std::string_view("(null)") : arg.Text());
  } else if (arg.kind() == FormatArg::Kind::Text16) {
    AppendPadded(out, spec, arg.IsNullText() ? std::string("(null)") : platform::Utf16ToUtf8(arg.Text16()));
  } else if (arg.kind() == FormatArg::Kind::Pointer && arg.Pointer() == 0) {
    AppendPadded(out, spec, "(null)");
  } else {
    out += kMismatch;
  }
}

void AppendConversion(std::string& out, const Spec& spec, const FormatArg& arg) {
  switch (spec.conversion) {
    case 'd':
    case 'i':
      if (!IsInteger(arg)) break;
      AppendNumber(out, NumberSpec(spec, "ll", 'd'), static_cast<long long>(SignExtend(arg.AsUnsigned(), spec.bits)));
      return;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (!IsInteger(arg)) break;
      AppendNumber(out, NumberSpec(spec, "ll", spec.conversion),
                   static_cast<unsigned long long>(Truncate(arg.AsUnsigned(), spec.bits)));
      return;
    case 'p':
      if (!IsInteger(arg)) break;
      AppendNumber(out, std::string("%016llX"), static_cast<unsigned long long>(arg.AsUnsigned()));
      return;
    case 'c':
    case 'C': {
      if (!IsInteger(arg)) break;
      std::string ch;
      const std::uint64_t code = arg.AsUnsigned() & 0x1FFFFF;
      if (code != 0) platform::AppendUtf8(ch, static_cast<char32_t>(code));
      AppendPadded(out, Spec{spec.flags, spec.width, -1, 32, false, 'c'}, ch);
      return;
    }
    case 's':
    case 'S':
    case 'Z': AppendText(out, spec, arg); return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      double value;
      if (arg.kind() == FormatArg::Kind::Double) {
        value = arg.AsDouble();
      } else if (arg.kind() == FormatArg::Kind::Signed) {
        value = static_cast<double>(arg.AsSigned());
      } else if (arg.kind() == FormatArg::Kind::Unsigned) {
        value = static_cast<double>(arg.AsUnsigned());
      } else {
        break;
      }
      AppendNumber(out, NumberSpec(spec, "", spec.conversion), value);
      return;
    }
    default: break;
  }
  out += kMismatch;
}

// Reads a width or precision: digits, or "*" taken from the arguments.
int ReadCount(std::string_view format, std::size_t& i, FormatArgs args, std::size_t& next, bool& missing) {
  if (i < format.size() && format[i] == '*') {
    ++i;
    if (next >= args.size()) {
      missing = true;
      return -1;
    }
    const FormatArg& arg = args[next++];
    if (!IsInteger(arg)) return -1;
    const std::int64_t value = SignExtend(arg.AsUnsigned(), 32);
    return value < 0 ? -1 : static_cast<int>(value > kMaxWidth ? kMaxWidth : value);
  }
  int value = 0;
  bool any = false;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    any = true;
    value = value * 10 + (format[i++] - '0');
    if (value > kMaxWidth) value = kMaxWidth;
  }
  return any ? value : -1;
}

bool Consume(std::string_view format, std::size_t& i, std::string_view token) {
  if (format.substr(i, token.size()) != token) return false;
  i += token.size();
  return true;
}

}  // namespace

std::int64_t FormatArg::AsSigned() const {
  switch (kind_) {
    case Kind::Signed: return signed_;
    case Kind::Unsigned: return static_cast<std::int64_t>(unsigned_);
    case Kind::Pointer: return static_cast<std::int64_t>(pointer_);
    case Kind::Double: return static_cast<std::int64_t>(double_);
    default: return 0;
  }
}

std::uint64_t FormatArg::AsUnsigned() const {
  switch (kind_) {
    case Kind::Signed: return static_cast<std::uint64_t>(signed_);
    case Kind::Unsigned: return unsigned_;
    case Kind::Pointer: return pointer_;
    case Kind::Double: return static_cast<std::uint64_t>(double_);
    default: return 0;
  }
}

void FormatAppend(std::string& out, std::string_view format, FormatArgs args) {
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      return;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;
    if (i >= format.size()) {
      out += '%';
      return;
    }
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) {
      if (spec.flags.find(format[i]) == std::string::npos) spec.flags += format[i];
      ++i;
    }
    bool missing = false;
    spec.width = ReadCount(format, i, args, next, missing);
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.precision = ReadCount(format, i, args, next, missing);
      if (spec.precision < 0) spec.precision = 0;
    }
    if (Consume(format, i, "I64") || Consume(format, i, "ll") || Consume(format, i, "j")) {
      spec.bits = 64;
    } else if (Consume(format, i, "I32")) {
      spec.bits = 32;
    } else if (Consume(format, i, "hh")) {
      spec.bits = 8;
    } else if (Consume(format, i, "h")) {
      spec.bits = 16;
    } else if (Consume(format, i, "I") || Consume(format, i, "z") || Consume(format, i, "t")) {
      spec.bits = 64;  // pointer-sized
    } else if (Consume(format, i, "l") || Consume(format, i, "w") || Consume(format, i, "L")) {
      spec.bits = 32;  // long is 32-bit on Windows
      spec.wide = true;
    }
    if (i >= format.size()) {
      out.append(format.substr(percent));
      return;
    }
    spec.conversion = format[i++];
    if (spec.conversion == 'n') {
      if (next < args.size()) ++next;  // never written through
      continue;
    }
    if (std::string_view("diuoxXpcCsSZfFeEgGaA").find(spec.conversion) == std::string_view::npos) {
      out.append(format.substr(percent, i - percent));  // not a conversion: keep it as written
      continue;
    }
    if (missing || next >= args.size()) {
      out += kMissing;
      continue;
    }
    AppendConversion(out, spec, args[next++]);
  }
}
