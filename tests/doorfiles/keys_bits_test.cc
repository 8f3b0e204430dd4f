// Key packing against its definition bit by bit: the 6-bit codes of the text
// one after the other, most significant bit first, the first 8 n bits kept
// and zero bits after the text. Random texts of every byte value.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "doorfiles/keys.h"

namespace {

std::string PackedBitByBit(const std::string& text, size_t n) {
  std::string out(n, '\0');
  size_t bit = 0;
  for (char c : text) {
    uint8_t code = doorfiles::Code6(static_cast<uint8_t>(c));
    for (int b = 5; b >= 0; --b, ++bit) {
      if (bit >= 8 * n) return out;
      if ((code >> b) & 1) out[bit / 8] = static_cast<char>(out[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
  return out;
}

TEST(KeyPacking, RandomTextsPackAsTheirBitStream) {
  std::mt19937 rng(4711);
  for (int t = 0; t < 20000; ++t) {
    std::string text;
    for (size_t i = rng() % 20; i > 0; --i) text.push_back(static_cast<char>(rng() % 256));
    size_t n = rng() % 17;
    ASSERT_EQ(doorfiles::PackPrintable6(text, n), PackedBitByBit(text, n)) << t;
    std::string name = PackedBitByBit(text.substr(0, 12), doorfiles::kNameKeyLength);
    ASSERT_EQ(doorfiles::NameKey(text).str(), name) << t;
    uint16_t area = static_cast<uint16_t>(rng());
    std::string areaName = {static_cast<char>(area >> 8), static_cast<char>(area & 0xFF)};
    ASSERT_EQ(doorfiles::AreaNameKey(area, text).str(), areaName + name) << t;
  }
}

}  // namespace
