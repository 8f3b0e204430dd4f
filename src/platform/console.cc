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

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) { return kCp437[c]; }

void AppendUtf8(char32_t u, std::string* out) {
  if (u < 0x80) {
    out->push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (u >> 6)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (u >> 12)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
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

void ConsoleWrite(std::string_view cp437) {
  if (g_consoleBroken || cp437.empty()) return;
  std::string s = ConsoleToUtf8(cp437);
  if (!WriteAll(1, s.data(), s.size())) g_consoleBroken = true;
}

void ConsoleLine(std::string_view cp437) {
  std::string s(cp437);
  s.push_back('\n');
  ConsoleWrite(s);
}

bool ConsoleIsTerminal() { return isatty(1) == 1; }

}  // namespace platform
