// Key packing: each character of a name becomes a 6-bit code and the codes
// are packed without gaps, so a 12-character DOS name becomes a 9-byte key
// that still sorts like the upper-cased name. On top sit the key builders of
// the catalogue: key 1 = area + packed name, key 2 = packed name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"

namespace doorfiles {

// The engine's key text (the same type as engine::KeyString).
using Key = base::CountedString<30>;

constexpr std::size_t kNameKeyLength = 9;
constexpr std::size_t kAreaNameKeyLength = 11;

// 6-bit code of a character: "!" to "_" give 1 to 63 (character - 20h),
// a to z the code of their capital, everything else (blank, control
// characters, "`", "{" to "~", 7Fh and up, the zero byte) 0.
uint8_t Code6(uint8_t c);
// The codes of the text packed most significant bit first into exactly n
// bytes; the rest of the text is dropped once n bytes are full, a partial
// last byte has its low bits 0, and zero bytes fill up to n.
std::string PackPrintable6(std::string_view text, std::size_t n);

// The area number as 2 bytes, high byte first.
Key AreaKey(uint16_t area);
// The name padded with zero bytes to 12 characters and packed into 9 bytes.
Key NameKey(std::string_view name);
// AreaKey(area) followed by NameKey of the name cut to 12 characters.
Key AreaNameKey(uint16_t area, std::string_view name);

}  // namespace doorfiles
