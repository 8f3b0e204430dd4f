// The input format of the Fileblock fuzz harnesses, shared with the tests
// that replay their corpora: byte 0 = flags (bit 0 read-only, bit 1 shared,
// bit 2 make a dialog file from the tail of the input, bit 3 no index file;
// each harness uses the bits it needs); then operations of 7 bytes: file (0
// data, 1 index, 2 dialog), kind (0 byte, 1 32-bit value, 2 cut, 3 extend,
// 4 16-bit value), offset (2 bytes, little-endian), value (3 bytes: the low
// two bytes of a number; bit 7 of the third makes the upper bytes 0xFF
// (small negatives), bit 6 takes them from the input instead); the rest of
// the input is the tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz_input {

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void Mutate(std::string& file, uint8_t kind, uint32_t offset, const uint8_t* v) {
  switch (kind % 5) {
    case 0:
      if (file.empty()) return;
      file[offset % file.size()] = static_cast<char>(v[0]);
      break;
    case 1:
    case 4: {
      if (file.empty()) return;
      size_t at = offset % file.size();
      int bytes = kind % 5 == 1 ? 4 : 2;
      // Small values and -1/-2 matter most for counts and numbers.
      uint8_t val[4] = {v[0], v[1], static_cast<uint8_t>(v[2] & 0x80 ? 0xFF : 0),
                        static_cast<uint8_t>(v[2] & 0x80 ? 0xFF : 0)};
      if (v[2] & 0x40) {
        val[2] = v[2];
        val[3] = v[1];
      }
      for (int i = 0; i < bytes && at + i < file.size(); ++i) file[at + i] = static_cast<char>(val[i]);
      break;
    }
    case 2:
      file.resize(file.empty() ? 0 : offset % (file.size() + 1));
      break;
    case 3:
      file.append(offset % 4096, static_cast<char>(v[0]));
      break;
  }
}

// The files an input makes of the template's data and index files.
struct Files {
  uint8_t flags = 0;
  std::string dat, ix, dia;
  bool dialog = false;  // a dialog file is to be written
  const uint8_t* tail = nullptr;
  size_t tailSize = 0;
};

// False for an empty input.
inline bool Apply(const uint8_t* input, size_t size, const std::string& dat,
                  const std::string& ix, Files* out) {
  if (size < 1) return false;
  out->flags = input[0];
  out->dat = dat;
  out->ix = ix;
  out->dia.clear();
  size_t pos = 1;
  size_t ops = 0;
  while (pos + 7 <= size && ops < 64) {
    const uint8_t* op = input + pos;
    uint32_t offset = static_cast<uint32_t>(op[2] | (op[3] << 8));
    std::string& file = op[0] % 3 == 0 ? out->dat : op[0] % 3 == 1 ? out->ix : out->dia;
    Mutate(file, op[1], offset, op + 4);
    pos += 7;
    ++ops;
  }
  out->tail = input + pos;
  out->tailSize = size - pos;
  if (out->flags & 4) out->dia.insert(0, reinterpret_cast<const char*>(out->tail), out->tailSize);
  out->dialog = (out->flags & 4) || !out->dia.empty();
  return true;
}

// Writes base.DAT, base.IX (unless bit 3 asks for none) and base.DIA (or
// removes it).
inline void Write(const std::string& base, const Files& files) {
  WriteAll(base + ".DAT", files.dat);
  std::remove((base + ".IX").c_str());
  std::remove((base + ".IXO").c_str());
  if (!(files.flags & 8)) WriteAll(base + ".IX", files.ix);
  std::remove((base + ".DIA").c_str());
  if (files.dialog) WriteAll(base + ".DIA", files.dia);
}

}  // namespace fuzz_input
