#include "driver/util/util.h"

#include "driver/util/run_state.h"
#include "platform/platform.h"

namespace util {

namespace {

std::string Cut(std::string s) {
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string TwoDigits(int v) {
  std::string s = IntToText(v);
  if (v >= 0 && v < 10) s = "0" + s;
  return s;
}

}  // namespace

// ----- text -------------------------------------------------------------------

std::string UpperCase(std::string_view text) {
  std::string s(text.substr(0, kMaxText));
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return s;
}

std::string IntToText(int32_t n) {
  int64_t v = n;
  bool negative = v < 0;
  if (negative) v = -v;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
  return negative ? "-" + digits : digits;
}

int32_t TextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return 0;
  uint32_t value = 0;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
      int h = HexValue(text[i]);
      if (h < 0) return 0;
      if (value != 0 || h != 0) ++significant;
      if (significant > 8) return 0;
      value = (value << 4) | static_cast<uint32_t>(h);
    }
  } else {
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
      if (!IsDigit(text[i])) return 0;
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      if (v > 2147483647u) return 0;
    }
    value = static_cast<uint32_t>(v);
  }
  // Hexadecimal values above 7FFFFFFFh wrap to negative numbers, as the
  // 32-bit conversion always did.
  uint32_t result = negative ? 0u - value : value;
  return static_cast<int32_t>(result);
}

std::string FormatThousands(int32_t n, uint8_t width) {
  std::string s = IntToText(n);
  if (n > 999) s.insert(s.size() - 3, ",");
  if (n > 999999) s.insert(s.size() - 7, ",");
  return PadLeft(s, ' ', width);
}

std::string PadRight(std::string_view text, char fill, uint8_t width) {
  std::string s(text.substr(0, kMaxText));
  if (s.size() < width) s.append(width - s.size(), fill);
  return s;
}

std::string PadLeft(std::string_view text, char fill, uint8_t width) {
  std::string s(text.substr(0, kMaxText));
  if (s.size() < width) s.insert(0, width - s.size(), fill);
  return s;
}

std::string RemoveBlanks(std::string_view text) {
  std::string s;
  for (char c : text.substr(0, kMaxText)) {
    if (c != ' ') s.push_back(c);
  }
  return s;
}

// ----- dates ------------------------------------------------------------------

std::string TodayText() {
  platform::Date d = platform::Today();
  int yy = d.year % 100;
  if (yy < 0) yy += 100;
  return Cut(TwoDigits(d.month) + "/" + TwoDigits(d.day) + "/" + TwoDigits(yy));
}

int32_t DayNumber(uint8_t month, uint8_t day, uint8_t year) {
  static const int32_t kDaysBefore[12] = {0,   31,  59,  90,  120, 151,
                                          181, 212, 243, 273, 304, 334};
  int32_t y = year;
  int32_t n = 365 * y + y / 4 - 2;
  if (y > 0 && y % 4 == 0 && month < 3) n -= 1;
  if (month >= 1 && month <= 12) n += kDaysBefore[month - 1];
  return n + day + 1;
}

uint8_t YearFieldToYear(int32_t v) {
  if (v >= 0 && v <= 79) return static_cast<uint8_t>(v + 100);
  if (v >= 80 && v <= 255) return static_cast<uint8_t>(v);
  if (v >= 1900 && v <= 2155) return static_cast<uint8_t>(v - 1900);
  return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
}

namespace {

// The first three fields of a date text, each ended by a non-digit or the
// end of the text; *digits counts the fields that held at least one digit.
void DateFields(std::string_view text, int32_t fields[3], int* digits) {
  // The common form of listings, two digits, a separator, two digits, a
  // separator and two digits ending the text or followed by a non-digit
  // ("07-05-94"), read at once.
  const char* t = text.data();
  if (text.size() >= 8 && IsDigit(t[0]) && IsDigit(t[1]) && !IsDigit(t[2]) && IsDigit(t[3]) &&
      IsDigit(t[4]) && !IsDigit(t[5]) && IsDigit(t[6]) && IsDigit(t[7]) &&
      (text.size() == 8 || !IsDigit(t[8]))) {
    fields[0] = (t[0] - '0') * 10 + (t[1] - '0');
    fields[1] = (t[3] - '0') * 10 + (t[4] - '0');
    fields[2] = (t[6] - '0') * 10 + (t[7] - '0');
    *digits = 3;
    return;
  }
  *digits = 0;
  // A field holds digits only: its value as TextToInt reads it (0 when
  // empty or above 2147483647).
  const char* p = text.data();
  const char* const end = p + text.size();
  for (int field = 0; field < 3; ++field) {
    const char* const start = p;
    uint64_t value = 0;
    bool tooLarge = false;
    for (; p < end && IsDigit(*p); ++p) {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
      tooLarge |= value > 2147483647u;
    }
    if (p > start) ++*digits;
    fields[field] = tooLarge ? 0 : static_cast<int32_t>(value);
    if (p == end) break;  // the fields after it stay as they are
    ++p;                  // the character that ended the field
  }
}

}  // namespace

namespace {

int32_t FieldsToDayNumber(const int32_t fields[3]) {
  uint8_t month = static_cast<uint8_t>(static_cast<uint32_t>(fields[0]) & 0xFF);
  uint8_t day = static_cast<uint8_t>(static_cast<uint32_t>(fields[1]) & 0xFF);
  return DayNumber(month, day, YearFieldToYear(fields[2]));
}

bool FieldsReadAsDate(const int32_t fields[3], int digits) {
  // A field ended by a separator right after another (or by a leading
  // blank) held no digits.
  if (digits < 3) return false;
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t month = fields[0], day = fields[1];
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const uint8_t year = YearFieldToYear(fields[2]);
  if (month == 2 && day == 29 && (year == 0 || year % 4 != 0)) return false;
  return true;
}

}  // namespace

int32_t DateTextToDayNumber(std::string_view text) {
  int32_t fields[3] = {0, 0, 0};
  int digits = 0;
  DateFields(text, fields, &digits);
  return FieldsToDayNumber(fields);
}

bool DateTextReadsAsDate(std::string_view text) {
  int32_t fields[3] = {0, 0, 0};
  int digits = 0;
  DateFields(text, fields, &digits);
  return FieldsReadAsDate(fields, digits);
}

int32_t DateTextToDayNumber(std::string_view text, bool* readsAsDate) {
  int32_t fields[3] = {0, 0, 0};
  int digits = 0;
  DateFields(text, fields, &digits);
  *readsAsDate = FieldsReadAsDate(fields, digits);
  return FieldsToDayNumber(fields);
}

// ----- files ------------------------------------------------------------------

uint8_t FileOpenMode = platform::kOpenSharedRead;

void SetReadOnlyMode() { FileOpenMode = platform::kOpenSharedRead; }
void SetReadWriteMode() { FileOpenMode = platform::kOpenSharedReadWrite; }

bool FileExists(const std::string& name) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  bool ok = !name.empty() && env->Open(name, platform::kOpenSharedRead, &h) == 0;
  if (ok) env->Close(h);
  SetReadWriteMode();
  return ok;
}

uint32_t FileSizeOf(const std::string& name) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  if (env->Open(name, FileOpenMode, &h) != 0) return 0;
  int64_t size = 0;
  if (env->FileSize(h, &size) != 0 || size < 0) size = 0;
  env->Close(h);
  return static_cast<uint32_t>(size);
}

void RenameReplacing(const std::string& oldName, const std::string& newName) {
  if (!FileExists(oldName)) return;
  platform::Env* env = platform::CurrentEnv();
  env->Delete(newName);  // no such file is no error here
  env->Rename(oldName, newName);
}

// ----- command keys -----------------------------------------------------------


CommandCode CommandCodeOf(uint8_t ch, uint8_t scan) {
  if (ch != 0) {
    switch (ch) {
      case 9: return kCmdTab;
      case 13: return kCmdEnter;
      case 27: return kCmdEsc;
      case 32: return kCmdSpace;
      case 83: return kCmdDel;  // the capital S deletes, as Del does
      default: return kCmdNone;
    }
  }
  switch (scan) {
    case 59: return kCmdF1;
    case 60: return kCmdF2;
    case 61: return kCmdF3;
    case 68: return kCmdF10;
    case 71: return kCmdHome;
    case 72: return kCmdUp;
    case 73: return kCmdPgUp;
    case 75: return kCmdLeft;
    case 77: return kCmdRight;
    case 79: return kCmdEnd;
    case 80: return kCmdDown;
    case 81: return kCmdPgDn;
    case 82: return kCmdIns;
    case 83: return kCmdDel;
    case 18: return kCmdAltE;
    case 19: return kCmdAltR;
    case 22: return kCmdAltU;
    case 23: return kCmdAltI;
    case 24: return kCmdAltO;
    case 25: return kCmdAltP;
    case 31: return kCmdAltS;
    case 32: return kCmdAltD;
    case 34: return kCmdAltG;
    case 46: return kCmdAltC;
    case 49: return kCmdAltN;
    case 50: return kCmdAltM;
    default: return kCmdNone;
  }
}

void ReadCommandKey() {
  driver::LastCommand = kCmdNone;
  platform::Key k = platform::ReadKey();
  driver::LastCommand = CommandCodeOf(k.ch, k.scan);
}

void InsertCursor() {
  platform::CursorState& c = platform::Cursor();
  c.startLine = 4;
  c.endLine = 7;
}

// ----- CRC --------------------------------------------------------------------

namespace {
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    for (int k = 0; k < 8; ++k) {
      r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
      r &= 0xFFFF;
    }
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}
}  // namespace

constexpr std::array<uint16_t, 256> CrcTable = MakeCrcTable();

uint16_t Crc16Update(uint8_t b, uint16_t crc) {
  return static_cast<uint16_t>(((crc << 8) & 0xFFFF) ^ CrcTable[crc >> 8] ^ b);
}

uint16_t Crc16(std::string_view text) {
  uint16_t crc = 0;
  for (char c : text) crc = Crc16Update(static_cast<uint8_t>(c), crc);
  return crc;
}

}  // namespace util
