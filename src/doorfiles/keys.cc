#include "doorfiles/keys.h"

#include "driver/util.h"

namespace doorfiles {

uint8_t Code6(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
  if (c >= 0x21 && c <= 0x5F) return static_cast<uint8_t>(c - 0x20);
  return 0;
}

std::string PackPrintable6(std::string_view text, std::size_t n) {
  std::string out(n, '\0');
  std::size_t p = 0;
  unsigned acc = 0;  // 8-bit accumulator
  int bits = 0;
  std::size_t i = 0;
  for (;;) {
    if (p >= n) return out;  // full: the rest of the text and the bits are dropped
    if (i >= text.size()) break;
    uint8_t code = Code6(static_cast<uint8_t>(text[i++]));
    for (int b = 5; b >= 0; --b) {
      // A full byte is stored only when the next bit arrives.
      if (bits == 8) {
        out[p++] = static_cast<char>(acc);
        acc = 0;
        bits = 0;
      }
      acc = ((acc << 1) | ((code >> b) & 1u)) & 0xFFu;
      ++bits;
    }
  }
  if (bits > 0) out[p++] = static_cast<char>((acc << (8 - bits)) & 0xFFu);
  return out;  // the remaining bytes are already 0
}

Key AreaKey(uint16_t area) {
  char bytes[2] = {static_cast<char>(area >> 8), static_cast<char>(area & 0xFF)};
  return Key(std::string_view(bytes, 2));
}

Key NameKey(std::string_view name) {
  std::string padded(name.substr(0, 12));
  padded.resize(12, '\0');
  return Key(PackPrintable6(padded, kNameKeyLength));
}

Key AreaNameKey(uint16_t area, std::string_view name) {
  std::string key = AreaKey(area).str();
  key += NameKey(name.substr(0, 12)).str();
  return Key(key);
}

}  // namespace doorfiles
