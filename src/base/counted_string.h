// Fixed-capacity text: a length byte followed by up to N characters (CP437).
// Assigning a longer text cuts it to N characters, as the program's counted
// strings always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace base {

template <std::size_t N>
struct CountedString {
  static_assert(N >= 1 && N <= 255, "a counted string holds 1 to 255 characters");
  uint8_t length = 0;
  char chars[N] = {};

  CountedString() = default;
  CountedString(std::string_view s) { Assign(s); }  // NOLINT: implicit by design
  CountedString(const char* s) { Assign(std::string_view(s)); }  // NOLINT
  CountedString(const std::string& s) { Assign(std::string_view(s)); }  // NOLINT

  void Assign(std::string_view s) {
    length = static_cast<uint8_t>(s.size() < N ? s.size() : N);
    if (length) std::memcpy(chars, s.data(), length);
  }
  // Sets the contents from raw bytes, the length byte clamped to N.
  void AssignBytes(const void* data, std::size_t len) {
    Assign(std::string_view(static_cast<const char*>(data), len));
  }
  std::string_view view() const { return std::string_view(chars, length); }
  std::string str() const { return std::string(chars, length); }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
  static constexpr std::size_t capacity() { return N; }
  uint8_t operator[](std::size_t i) const { return static_cast<uint8_t>(chars[i]); }

  friend bool operator==(const CountedString& a, const CountedString& b) {
    return a.view() == b.view();
  }
  friend bool operator!=(const CountedString& a, const CountedString& b) {
    return !(a == b);
  }
};

// Cuts a text to at most n characters.
inline std::string CutTo(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, n < s.size() ? n : s.size()));
}

}  // namespace base
