// The engine's printf-style formatter. Log and message formats are used as written for
// Windows: "%s" and "%S" both take text, "%d", "%ld" and "%lu" are 32-bit, "%I64d" and
// "%lld" 64-bit, "%p" prints a pointer in full. Arguments carry their types, so a
// conversion that does not fit its argument, or a missing argument, prints a marker
// instead of reading garbage: the formatter never crashes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Double, Text, Text16, Pointer };

  template <typename T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>) FormatArg(T v)
      : kind_(Kind::Signed), signed_(v) {}
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FormatArg(T v)
      : kind_(Kind::Unsigned), unsigned_(v) {}
  FormatArg(bool v) : kind_(Kind::Unsigned), unsigned_(v ? 1 : 0) {}
  FormatArg(char v) : kind_(Kind::Signed), signed_(static_cast<unsigned char>(v)) {}
  FormatArg(char16_t v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FormatArg(char32_t v) : kind_(Kind::Unsigned), unsigned_(v) {}
  template <typename T>
  requires std::is_enum_v<T> FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(double v) : kind_(Kind::Double), double_(v) {}
  FormatArg(const char* v)
      : kind_(Kind::Text), text_(v ? std::string_view(v) : std::string_view()), null_(v == nullptr) {}
  FormatArg(char* v) : FormatArg(static_cast<const char*>(v)) {}
  FormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const char16_t* v)
      : kind_(Kind::Text16), text16_(v ? std::u16string_view(v) : std::u16string_view()), null_(v == nullptr) {}
  FormatArg(std::u16string_view v) : kind_(Kind::Text16), text16_(v) {}
  FormatArg(const std::u16string& v) : kind_(Kind::Text16), text16_(v) {}
  FormatArg(std::nullptr_t) : kind_(Kind::Pointer), pointer_(0) {}
  template <typename T>
  requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t>) FormatArg(T* v)
      : kind_(Kind::Pointer), pointer_(reinterpret_cast<std::uintptr_t>(v)) {}

  Kind kind() const { return kind_; }
  std::int64_t AsSigned() const;
  std::uint64_t AsUnsigned() const;
  double AsDouble() const { return double_; }
  std::string_view Text() const { return text_; }
  std::u16string_view Text16() const { return text16_; }
  bool IsNullText() const { return null_; }
  std::uintptr_t Pointer() const { return pointer_; }

 private:
  Kind kind_;
  union {
    std::int64_t signed_;
    std::uint64_t unsigned_;
    double double_;
    std::uintptr_t pointer_;
  };
  std::string_view text_;
  std::u16string_view text16_;
  bool null_ = false;
};

using FormatArgs = std::span<const FormatArg>;

// Appends the formatted text to out.
void FormatAppend(std::string& out, std::string_view format, FormatArgs args);

inline std::string FormatV(std::string_view format, FormatArgs args) {
  std::string out;
  FormatAppend(out, format, args);
  return out;
}

template <typename... A>
std::string Format(std::string_view format, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> packed{FormatArg(args)...};
  return FormatV(format, FormatArgs(packed.data(), packed.size()));
}
