#include "doorfiles/keys.h"

#include <cstring>

#include "driver/util/util.h"

namespace doorfiles {

uint8_t Code6(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
  if (c >= 0x21 && c <= 0x5F) return static_cast<uint8_t>(c - 0x20);
  return 0;
}

namespace {

struct Code6Table {
  uint8_t code[256];
};

constexpr Code6Table MakeCode6Table() {
  Code6Table t{};
  for (int c = 0; c < 256; ++c) {
    int u = c >= 'a' && c <= 'z' ? c - 0x20 : c;
    t.code[c] = static_cast<uint8_t>(u >= 0x21 && u <= 0x5F ? u - 0x20 : 0);
  }
  return t;
}

// Code6 of every byte, looked up while packing.
constexpr Code6Table kCode6 = MakeCode6Table();

// The codes of text packed most significant bit first into out[0..n); the
// bytes not reached are set to 0. The first 8n bits of the stream of 6-bit
// codes are kept, the rest dropped.
void PackInto(std::string_view text, uint8_t* out, std::size_t n) {
  std::size_t p = 0;
  std::size_t i = 0;
  auto code = [&](std::size_t k) -> uint32_t {
    return kCode6.code[static_cast<uint8_t>(text[k])];
  };
  // Four codes fill three bytes exactly: whole groups first.
  for (; i + 4 <= text.size() && p + 3 <= n; i += 4, p += 3) {
    const uint32_t group = code(i) << 18 | code(i + 1) << 12 | code(i + 2) << 6 | code(i + 3);
    out[p] = static_cast<uint8_t>(group >> 16);
    out[p + 1] = static_cast<uint8_t>(group >> 8);
    out[p + 2] = static_cast<uint8_t>(group);
  }
  unsigned acc = 0;  // the bits not yet stored, at most 13 of them
  int bits = 0;
  for (; i < text.size() && p < n; ++i) {
    acc = (acc << 6) | code(i);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[p++] = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  if (bits > 0 && p < n) out[p++] = static_cast<uint8_t>(acc << (8 - bits));
  while (p < n) out[p++] = 0;
}

// Names are padded with zero bytes to 12 characters: code 0, the same bits as
// the zero fill, so packing the name as it is gives the same 9 bytes. The
// twelve codes make three groups of four that fill three bytes each.
void PackName(std::string_view name, uint8_t out[kNameKeyLength]) {
  char padded[12] = {};
  const char* chars = name.data();
  if (name.size() < 12) {
    if (!name.empty()) std::memcpy(padded, name.data(), name.size());
    chars = padded;
  }
  auto code = [&](std::size_t k) -> uint32_t {
    return kCode6.code[static_cast<uint8_t>(chars[k])];
  };
  for (std::size_t g = 0; g < 3; ++g) {
    const std::size_t i = 4 * g;
    const uint32_t group = code(i) << 18 | code(i + 1) << 12 | code(i + 2) << 6 | code(i + 3);
    out[3 * g] = static_cast<uint8_t>(group >> 16);
    out[3 * g + 1] = static_cast<uint8_t>(group >> 8);
    out[3 * g + 2] = static_cast<uint8_t>(group);
  }
}

}  // namespace

std::string PackPrintable6(std::string_view text, std::size_t n) {
  std::string out(n, '\0');
  if (n > 0) PackInto(text, reinterpret_cast<uint8_t*>(&out[0]), n);
  return out;
}

Key AreaKey(uint16_t area) {
  char bytes[2] = {static_cast<char>(area >> 8), static_cast<char>(area & 0xFF)};
  return Key(std::string_view(bytes, 2));
}

Key NameKey(std::string_view name) {
  uint8_t bytes[kNameKeyLength];
  PackName(name, bytes);
  Key key;
  key.AssignBytes(bytes, kNameKeyLength);
  return key;
}

Key AreaNameKey(uint16_t area, std::string_view name) {
  uint8_t bytes[kAreaNameKeyLength];
  bytes[0] = static_cast<uint8_t>(area >> 8);
  bytes[1] = static_cast<uint8_t>(area & 0xFF);
  PackName(name, bytes + 2);
  Key key;
  key.AssignBytes(bytes, kAreaNameKeyLength);
  return key;
}

}  // namespace doorfiles
