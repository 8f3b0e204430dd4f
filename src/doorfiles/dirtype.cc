#include "doorfiles/dirtype.h"

#include <cstring>

#include "doorfiles/door_state.h"
#include "doorfiles/record_file.h"
#include "driver/util/util.h"

namespace doorfiles {

const char* const kFieldNames[kFieldCount] = {"File", "Size", "Date", "Description",
                                              "Area"};

DirType CurrentDirType;

namespace {

constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kFieldsOffset = 12;
constexpr std::size_t kSamplesOffset = 22;
constexpr std::size_t kSampleStride = 81;

template <std::size_t N>
void PutCounted(const base::CountedString<N>& s, uint8_t* out) {
  std::memset(out, 0, N + 1);
  out[0] = s.length;
  if (s.length) std::memcpy(out + 1, s.chars, s.length);
}

template <std::size_t N>
void GetCounted(const uint8_t* in, base::CountedString<N>* s) {
  std::size_t len = in[0] < N ? in[0] : N;
  s->AssignBytes(in + 1, len);
}

}  // namespace

DirType NewDirType() {
  DirType t;
  t.file().start = 1;
  t.file().width = 12;
  return t;
}

void EncodeDirType(const DirType& t, uint8_t out[kDirTypeSize]) {
  std::memset(out, 0, kDirTypeSize);
  PutCounted(t.name, out + kNameOffset);
  for (int i = 0; i < kFieldCount; ++i) {
    out[kFieldsOffset + 2 * i] = t.fields[i].start;
    out[kFieldsOffset + 2 * i + 1] = t.fields[i].width;
  }
  for (int i = 0; i < kSampleLineCount; ++i) {
    PutCounted(t.sampleLines[i], out + kSamplesOffset + kSampleStride * i);
  }
}

void DecodeDirType(const uint8_t in[kDirTypeSize], DirType* out) {
  *out = DirType();
  GetCounted(in + kNameOffset, &out->name);
  for (int i = 0; i < kFieldCount; ++i) {
    out->fields[i].start = in[kFieldsOffset + 2 * i];
    out->fields[i].width = in[kFieldsOffset + 2 * i + 1];
  }
  for (int i = 0; i < kSampleLineCount; ++i) {
    GetCounted(in + kSamplesOffset + kSampleStride * i, &out->sampleLines[i]);
  }
}

void LoadDirType(int32_t n) {
  int record = static_cast<int>(static_cast<uint32_t>(n) & 0xFF);
  util::SetReadOnlyMode();
  uint8_t buffer[kDirTypeSize];
  // Record 0 lies before the start of the file: the read fails with 100.
  ReadRecordOrStop(kDirTypeFile, kDirTypeSize, record - 1, buffer, "LoadDirType");
  DecodeDirType(buffer, &CurrentDirType);
}

std::string FieldText(std::string_view line, const FieldPos& pos) {
  return std::string(FieldView(line, pos));
}

}  // namespace doorfiles
