// Console lines on standard output, CP437 shown as UTF-8.
//
// The console behaves like the DOS console: BEL (07h), BS (08h), TAB (09h),
// LF (0Ah) and CR (0Dh) act as control characters; every other byte, the
// remaining control codes included, is shown as its CP437 glyph.
//
// Writes go straight to file descriptor 1, unbuffered, so console lines and
// the positioned writes of the screen keep their order. A closed pipe (EPIPE;
// SIGPIPE is ignored) makes every later console write a quiet no-op.
#include <unistd.h>

#include <cerrno>

#include "platform/console_internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr char32_t kCp437[256] = {
#include "platform/cp437_table.inc"
};

bool g_consoleBroken = false;

bool IsConsoleControl(uint8_t c) {
  return c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D;
}

// The UTF-8 form of a code point below 10000h (every CP437 glyph is one);
// returns its length, 1 to 3.
size_t EncodeUtf8(char32_t u, char* out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) { return kCp437[c]; }

void AppendUtf8(char32_t u, std::string* out) {
  char bytes[3];
  out->append(bytes, EncodeUtf8(u, bytes));
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) AppendUtf8(kCp437[static_cast<uint8_t>(c)], &out);
  return out;
}

std::string ConsoleToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    uint8_t b = static_cast<uint8_t>(c);
    if (IsConsoleControl(b))
      out.push_back(c);
    else
      AppendUtf8(kCp437[b], &out);
  }
  return out;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

namespace {

// Writes the text, shown as UTF-8, and then the line end if asked, in one
// write. Short texts (every status line) are converted on the stack.
void WriteConverted(std::string_view cp437, bool lineEnd) {
  // A report on the console ends the full screen first, so it is written on
  // the normal screen and stays readable there.
  if (GetScreenOutput() == kScreenFull) SetScreenOutput(kScreenNone);
  if (g_consoleBroken) return;
  constexpr size_t kShort = 170;  // up to 3 bytes a character, and the LF
  char small[3 * kShort + 1];
  if (cp437.size() <= kShort) {
    size_t n = 0;
    for (char c : cp437) {
      uint8_t b = static_cast<uint8_t>(c);
      n += EncodeUtf8(IsConsoleControl(b) ? b : kCp437[b], small + n);
    }
    if (lineEnd) small[n++] = '\n';
    if (n > 0 && !WriteAll(1, small, n)) g_consoleBroken = true;
    return;
  }
  std::string s = ConsoleToUtf8(cp437);
  if (lineEnd) s.push_back('\n');
  if (!WriteAll(1, s.data(), s.size())) g_consoleBroken = true;
}

}  // namespace

void ConsoleWrite(std::string_view cp437) {
  if (cp437.empty()) return;
  WriteConverted(cp437, false);
}

void ConsoleLine(std::string_view cp437) { WriteConverted(cp437, true); }

bool ConsoleIsTerminal() { return isatty(1) == 1; }

}  // namespace platform
